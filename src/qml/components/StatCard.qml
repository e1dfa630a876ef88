import QtQuick

Rectangle {
    id: card
    property var theme
    property string title
    property string value
    property string icon

    implicitHeight: 74
    color: theme.surface2
    radius: theme.radius
    border.width: 1
    border.color: theme.border

    Column {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text { text: card.icon; color: card.theme.accent; font.pixelSize: 18 }
        Text {
            width: parent.width
            text: card.value
            color: card.theme.text
            font.pixelSize: 18
            font.bold: true
            // Narrow cards shrink a long value rather than cut it.
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
        }
        Text {
            width: parent.width
            text: card.title
            color: card.theme.textDim
            font.pixelSize: 11
            elide: Text.ElideRight
        }
    }
}
