import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../lib/i18n.js" as I18n

Popup {
    id: dialog
    property var theme
    signal messagesRequested()
    signal copyDeviceIdRequested()
    readonly property string lang: Settings.language

    parent: Overlay.overlay
    modal: true
    // Takes the keyboard when opened, so Escape reaches the close policy.
    focus: true
    width: Math.min(330, parent ? parent.width - 28 : 330)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    padding: 18
    background: Rectangle {
        color: dialog.theme.surface
        radius: 16
        border.width: 1
        border.color: dialog.theme.border
    }

    contentItem: Column {
        spacing: 12
        Text {
            text: I18n.t("联系客服", dialog.lang)
            color: dialog.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            width: parent.width
            text: I18n.t("遇到问题或有建议？点击「在线留言」写下问题或建议，客服会在后台查看并尽快回复。", dialog.lang)
            color: dialog.theme.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
            lineHeight: 1.3
        }
        DialogButton {
            width: parent.width
            theme: dialog.theme
            primary: true
            text: I18n.t("在线留言", dialog.lang)
            onClicked: dialog.messagesRequested()
        }
        DialogButton {
            width: parent.width
            theme: dialog.theme
            text: I18n.t("复制设备 ID", dialog.lang)
            onClicked: dialog.copyDeviceIdRequested()
        }
        DialogButton {
            width: parent.width
            theme: dialog.theme
            text: I18n.t("关闭", dialog.lang)
            onClicked: dialog.close()
        }
    }
}
