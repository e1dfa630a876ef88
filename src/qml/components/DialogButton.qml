import QtQuick
import QtQuick.Controls

Button {
    id: button
    property var theme
    property bool primary: false
    property color tint: theme.accent

    implicitHeight: 38
    opacity: enabled ? 1 : 0.6
    contentItem: Text {
        text: button.text
        color: button.primary ? "white" : button.theme.text
        font.pixelSize: 13
        font.bold: button.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 10
        color: button.primary ? (button.down ? Qt.darker(button.tint, 1.15) : button.tint)
                              : (button.down ? button.theme.muted : button.theme.surface2)
        border.width: button.primary ? 0 : 1
        border.color: button.theme.border
    }
}
