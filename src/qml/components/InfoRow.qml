import QtQuick

Item {
    id: row
    property var theme
    property string label
    property string value
    property bool good: false

    height: 32
    Text {
        anchors.left: parent.left
        anchors.right: val.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: row.theme.textDim
        font.pixelSize: 12
        elide: Text.ElideRight
    }
    Text {
        id: val
        width: row.width * 0.55
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        text: row.value
        color: row.good ? row.theme.success : row.theme.text
        font.pixelSize: 12
        elide: Text.ElideMiddle
    }
}
