import QtQuick

Rectangle {
    id: toast
    property var theme
    property alias text: label.text

    function show(message) {
        label.text = message
        visible = true
        fadeIn.restart()
        hideTimer.restart()
    }

    height: 44
    radius: 22
    color: theme.surface2
    border.width: 1
    border.color: theme.border
    visible: false
    opacity: 0

    Text {
        id: label
        objectName: "toastText"
        textFormat: Text.PlainText
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
        color: toast.theme.text
        font.pixelSize: 12
        elide: Text.ElideRight
    }

    NumberAnimation on opacity {
        id: fadeIn
        running: false
        from: 0
        to: 1
        duration: 200
    }

    Timer {
        id: hideTimer
        interval: 3000
        onTriggered: {
            toast.visible = false
            toast.opacity = 0
        }
    }
}
