import QtQuick
import QtQuick.Controls

TextField {
    id: field
    property var theme
    implicitHeight: 44
    color: theme.text
    placeholderTextColor: theme.textDim
    selectByMouse: true
    Accessible.name: placeholderText
    font.pixelSize: 14
    leftPadding: 14
    rightPadding: 14
    background: Rectangle {
        radius: 11
        color: field.theme.inputBg
        border.width: 1
        border.color: field.activeFocus ? field.theme.accent : field.theme.border
    }
}
