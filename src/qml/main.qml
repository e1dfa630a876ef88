import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    width: 340
    height: 585
    minimumWidth: 340
    maximumWidth: 340
    minimumHeight: 585
    maximumHeight: 585
    visible: true
    title: "澜途"
}
