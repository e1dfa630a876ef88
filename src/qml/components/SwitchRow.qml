import QtQuick

Item {
    id: row
    property var theme
    property string label
    property string hint
    property bool checked: false
    signal toggled(bool checked)

    activeFocusOnTab: true
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.description: hint
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: row.toggled(!row.checked)
    Accessible.onPressAction: row.toggled(!row.checked)
    Keys.onReturnPressed: row.toggled(!row.checked)
    Keys.onEnterPressed: row.toggled(!row.checked)
    Keys.onSpacePressed: row.toggled(!row.checked)

    // The keyboard focus, visible in both looks.
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: row.theme.accent
        visible: row.activeFocus
    }

    // 48, or 64 with a hint; a hint longer than two lines makes the row grow rather than clip.
    implicitHeight: hint.length > 0 ? Math.max(64, texts.implicitHeight + 20) : 48
    height: implicitHeight

    Column {
        id: texts
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: track.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            width: parent.width
            text: row.label
            color: row.theme.text
            font.pixelSize: 13
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            visible: row.hint.length > 0
            text: row.hint
            color: row.theme.textDim
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        id: track
        objectName: "switchTrack"
        width: 42
        height: 24
        radius: 12
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        color: row.checked ? row.theme.accent : row.theme.border
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            width: 18
            height: 18
            radius: 9
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
            x: row.checked ? parent.width - width - 3 : 3
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled(!row.checked)
    }
}
