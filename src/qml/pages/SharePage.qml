import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    signal copyRequested(string text, string tip)
    readonly property string lang: Settings.language
    readonly property string inviteCode: Auth.inviteCode !== undefined && Auth.inviteCode !== null ? String(Auth.inviteCode) : ""

    Rectangle {
        width: parent.width
        height: 120
        radius: 20
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "#1B2A6B" }
            GradientStop { position: 1; color: page.theme.accent2 }
        }
        Column {
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text { text: I18n.t("好友邀请计划", page.lang); color: "#7CF5D2"; font.pixelSize: 11; font.bold: true }
            Text { text: I18n.t("邀好友得奖励", page.lang); color: "white"; font.pixelSize: 20; font.bold: true }
            Text {
                width: parent.width
                text: I18n.t("邀请好友注册并开通会员，双方都能获得会员时长奖励。", page.lang)
                color: "#E4EAFF"
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }

    Rectangle {
        width: parent.width
        height: 96
        radius: page.theme.radius
        color: page.theme.card
        Column {
            anchors.centerIn: parent
            width: parent.width - 28
            spacing: 8
            Text { text: I18n.t("我的邀请码", page.lang); color: page.theme.textDim; font.pixelSize: 12 }
            Text {
                width: parent.width
                text: page.inviteCode.length > 0 ? page.inviteCode
                      : I18n.t(Auth.guest ? "注册账号后即可获得邀请码。" : "邀请码功能暂未开放，敬请期待。", page.lang)
                color: page.theme.text
                font.pixelSize: page.inviteCode.length > 0 ? 22 : 13
                font.bold: page.inviteCode.length > 0
                font.letterSpacing: page.inviteCode.length > 0 ? 3 : 0
                wrapMode: Text.Wrap
            }
        }
    }

    DialogButton {
        visible: page.inviteCode.length > 0
        width: parent.width
        theme: page.theme
        primary: true
        text: I18n.t("复制邀请码", page.lang)
        onClicked: page.copyRequested(page.inviteCode, "已复制邀请码")
    }
}
