import QtQuick
import Norvane.Core
import "../lib/i18n.js" as I18n

// The power button: a turning ring of arc segments around a disc.
Item {
    id: button
    property var theme
    property real k: 1
    signal clicked()

    readonly property bool busy: VPN.state === 1 || VPN.state === 3
    property bool connected: VPN.connected
    readonly property string lang: Settings.language

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: I18n.t(busy ? "连接中…" : (connected ? "断开" : "连接"), lang)
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    Canvas {
        id: ring
        objectName: "ring"
        width: Math.round(156 * button.k)
        height: width
        anchors.horizontalCenter: parent.horizontalCenter
        y: 0
        antialiasing: true
        property color c0: button.theme.accent
        property color c1: button.theme.accent2
        onC0Changed: requestPaint()
        onWidthChanged: requestPaint()

        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var n = 96
            var lw = Math.max(2.5, 4 * button.k)
            var r = width / 2 - lw
            var cx = width / 2, cy = height / 2
            ctx.lineWidth = lw
            ctx.lineCap = "round"
            for (var i = 0; i < n; ++i) {
                var t = i / n
                var a0 = -Math.PI / 2 + t * 2 * Math.PI
                var a1 = a0 + 2 * Math.PI / n * 0.55
                var op = 0.18 + 0.82 * Math.pow(Math.sin(Math.PI * t), 1.4)
                ctx.strokeStyle = Qt.rgba(c0.r + (c1.r - c0.r) * t, c0.g + (c1.g - c0.g) * t,
                                          c0.b + (c1.b - c0.b) * t, op)
                ctx.beginPath()
                ctx.arc(cx, cy, r, a0, a1, false)
                ctx.stroke()
            }
        }

        RotationAnimator on rotation {
            id: spin
            from: 0
            to: 360
            loops: Animation.Infinite
            duration: button.busy ? 950 : 6200
            running: button.visible
            onDurationChanged: if (running) restart()
        }
    }

    Rectangle {
        id: disc
        objectName: "disc"
        width: Math.round(132 * button.k)
        height: width
        radius: width / 2
        anchors.centerIn: ring
        color: button.connected ? button.theme.accent : button.theme.inputBg
        opacity: discArea.pressed ? 0.88 : 1
        border.width: button.activeFocus ? 3 : 0
        border.color: button.theme.text
        Behavior on color { ColorAnimation { duration: 180 } }

        Image {
            id: icon
            width: parent.width * 0.44
            height: width
            anchors.centerIn: parent
            source: button.connected ? "qrc:/assets/power_white.png" : "qrc:/assets/power_accent.png"
            sourceSize.width: 128
            sourceSize.height: 128
            smooth: true
            mipmap: true
            RotationAnimator on rotation {
                from: 0
                to: 360
                loops: Animation.Infinite
                duration: 900
                running: button.busy
                onRunningChanged: if (!running) icon.rotation = 0
            }
        }

        MouseArea {
            id: discArea
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }

    Text {
        objectName: "caption"
        anchors.top: ring.bottom
        anchors.topMargin: Math.round(14 * button.k)
        anchors.horizontalCenter: parent.horizontalCenter
        text: I18n.t(button.busy ? "连接中…" : (button.connected ? "已连接" : "点击连接"), button.lang)
        color: button.connected && !button.busy ? button.theme.success : button.theme.text
        font.bold: true
        font.pixelSize: Math.max(13, Math.round(16 * button.k))
    }
}
