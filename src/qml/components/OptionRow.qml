import QtQuick

Rectangle {
    id: row
    property var theme
    property string glyph
    property string title
    property string desc
    property bool selected: false
    signal clicked()

    // One choice of a group: reachable with Tab, chosen with Enter or Space.
    activeFocusOnTab: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: desc.length > 0 ? title + "，" + desc : title
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: row.clicked()
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onSpacePressed: row.clicked()
    // Up and Down walk the list the row is in, as Tab does.
    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()

    implicitHeight: Math.max(58, textCol.implicitHeight + 20)
    height: implicitHeight
    radius: 12
    color: selected ? Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, theme.dark ? 0.14 : 0.10)
                    : (area.containsMouse ? theme.muted : "transparent")
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? theme.accent
                  : (selected ? Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.4) : "transparent")

    Rectangle {
        id: tile
        width: 36
        height: 36
        radius: 10
        anchors.left: parent.left
        anchors.leftMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        color: row.selected ? row.theme.accent : row.theme.muted
        Text {
            anchors.centerIn: parent
            text: row.glyph
            color: row.selected ? "white" : row.theme.textDim
            font.pixelSize: row.glyph.length > 2 ? 11 : 14
            font.bold: true
        }
    }

    Column {
        id: textCol
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.title
            color: row.theme.text
            font.pixelSize: 14
            font.bold: row.selected
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: row.desc.length > 0
            text: row.desc
            color: row.theme.textDim
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: row.clicked()
    }
}
