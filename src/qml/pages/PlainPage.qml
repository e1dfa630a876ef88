import QtQuick

// Scrolling column with the page margins shared by the smaller pages.
Item {
    id: page
    property var theme
    default property alias content: column.data
    property alias spacing: column.spacing

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 14
        anchors.bottomMargin: 10
        contentHeight: column.height + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            width: parent.width
            spacing: 14
        }
    }
}
