import QtQuick

// One catalogue row with its latency badge.
Rectangle {
    id: row
    property var theme
    property string name
    property string endpoint
    property int ping: -1
    property string pingText
    property bool selected: false
    signal clicked()

    readonly property color badgeColor: ping >= 1 && ping <= 149 ? theme.success
                                        : (ping >= 150 ? theme.warning : theme.surface2)

    height: 72
    radius: 12
    color: selected ? theme.surface2 : (area.containsMouse ? theme.surface : "transparent")
    border.width: selected ? 2 : 1
    border.color: selected ? theme.accent : theme.border

    Rectangle {
        id: tile
        width: 40
        height: 40
        radius: 10
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        color: row.theme.muted
        Text {
            anchors.centerIn: parent
            text: "◆"
            color: row.theme.accent
            font.pixelSize: 16
        }
    }
    Column {
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: badge.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            width: parent.width
            text: row.name
            color: row.theme.text
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: row.endpoint
            color: row.theme.textDim
            font.pixelSize: 11
            elide: Text.ElideMiddle
        }
    }
    Rectangle {
        id: badge
        objectName: "latencyBadge"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: badgeText.implicitWidth + 16
        height: 24
        radius: 12
        color: row.badgeColor
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: row.pingText
            color: row.ping >= 1 ? "white" : row.theme.textDim
            font.pixelSize: 11
            font.bold: true
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }
}
