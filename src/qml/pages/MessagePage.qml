import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

// Messages to support. The account client supplies the list and the sending
// operation; the page only shows what it has.
Rectangle {
    id: page
    property var theme
    signal backRequested()
    signal faqRequested()
    readonly property string lang: Settings.language
    readonly property var messages: Auth.messages !== undefined && Auth.messages !== null ? Auth.messages : []
    readonly property bool sending: Auth.msgSending === true

    color: theme.bg
    MouseArea { anchors.fill: parent }

    Rectangle {
        id: header
        width: parent.width
        height: 48
        color: page.theme.surface
        Rectangle { width: parent.width; height: 1; anchors.bottom: parent.bottom; color: page.theme.border }
        ToolButton {
            id: backButton
            objectName: "messagesBack"
            width: 40
            height: 40
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            flat: true
            Accessible.name: I18n.t("返回", page.lang)
            // Drawn here, like the window header's: no light square on the dark look.
            background: Rectangle {
                radius: 10
                color: backButton.down || backButton.hovered ? page.theme.surface2 : "transparent"
                border.width: backButton.visualFocus ? 2 : 0
                border.color: page.theme.accent
            }
            contentItem: Text {
                text: "←"
                font.pixelSize: 22
                color: page.theme.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: page.backRequested()
        }
        Text {
            x: 48
            anchors.verticalCenter: parent.verticalCenter
            text: I18n.t("我的留言", page.lang)
            color: page.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            id: faqLink
            objectName: "faqLink"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: I18n.t("常见问题", page.lang)
            color: page.theme.accent
            font.pixelSize: 12
            activeFocusOnTab: true
            Accessible.role: Accessible.Link
            Accessible.name: text
            Accessible.onPressAction: page.faqRequested()
            Keys.onReturnPressed: page.faqRequested()
            Keys.onEnterPressed: page.faqRequested()
            Keys.onSpacePressed: page.faqRequested()
            Rectangle {
                anchors.fill: parent
                anchors.margins: -4
                radius: 6
                color: "transparent"
                border.width: 2
                border.color: page.theme.accent
                visible: faqLink.activeFocus
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                cursorShape: Qt.PointingHandCursor
                onClicked: page.faqRequested()
            }
        }
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.top: header.bottom
        anchors.topMargin: 10
        anchors.bottom: composer.top
        anchors.bottomMargin: 10
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 14
        spacing: 8
        clip: true
        model: page.messages
        delegate: Rectangle {
            width: list.width
            height: msg.implicitHeight + 20
            radius: 12
            color: page.theme.card
            Column {
                id: msg
                x: 12
                y: 10
                width: parent.width - 24
                spacing: 4
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: String(modelData.content || "")
                    color: page.theme.text
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: modelData.reply ? I18n.t("客服回复", page.lang) + "：" + modelData.reply
                                          : I18n.t("等待回复", page.lang)
                    color: modelData.reply ? page.theme.success : page.theme.textDim
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }
        Text {
            visible: list.count === 0
            anchors.centerIn: parent
            text: I18n.t("暂无留言", page.lang)
            color: page.theme.textDim
            font.pixelSize: 13
        }
    }

    Row {
        id: composer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 14
        spacing: 8
        InputField {
            id: input
            objectName: "messageInput"
            width: parent.width - sendButton.width - 8
            theme: page.theme
            placeholderText: I18n.t("写下你的问题或建议…", page.lang)
            // the service's own bound
            maximumLength: 500
            onAccepted: if (sendButton.enabled) sendButton.clicked()
        }
        DialogButton {
            id: sendButton
            objectName: "sendButton"
            width: 72
            height: 44
            theme: page.theme
            primary: true
            enabled: !page.sending && input.text.trim().length > 0 && typeof Auth.sendMessage === "function"
            text: I18n.t(page.sending ? "发送中…" : "发送", page.lang)
            onClicked: {
                Auth.sendMessage(input.text.trim())
                input.text = ""
            }
        }
    }
}
