import QtQuick
import QtQuick.Controls

Button {
    id: button
    property var theme
    property bool primary: false
    property color tint: theme.accent

    implicitHeight: 38
    Accessible.name: text
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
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
        // The keyboard focus shows as an outline in both looks.
        border.width: button.visualFocus ? 2 : (button.primary ? 0 : 1)
        border.color: button.visualFocus ? (button.primary ? button.theme.text : button.theme.accent) : button.theme.border
    }
}
