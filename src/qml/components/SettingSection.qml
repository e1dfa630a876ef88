import QtQuick

// A heading with an optional subtitle above a card holding the rows.
Column {
    id: section
    property var theme
    property string title
    property string subtitle
    default property alias rows: body.data

    spacing: 8

    Column {
        width: parent.width
        spacing: 3
        Text {
            width: parent.width
            text: section.title
            color: section.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            width: parent.width
            visible: section.subtitle.length > 0
            text: section.subtitle
            color: section.theme.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        width: parent.width
        height: body.implicitHeight + 12
        radius: 16
        color: section.theme.card
        Column {
            id: body
            x: 6
            y: 6
            width: parent.width - 12
            spacing: 2
        }
    }
}
