import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    signal openRecharge()
    signal toast(string text)
    signal copyRequested(string text, string tip)
    readonly property string lang: Settings.language

    Rectangle {
        width: parent.width
        height: 76
        radius: page.theme.radius
        color: page.theme.card
        Rectangle {
            id: avatar
            width: 48
            height: 48
            radius: 24
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            gradient: Gradient {
                GradientStop { position: 0; color: page.theme.accent }
                GradientStop { position: 1; color: page.theme.accent2 }
            }
            Text {
                anchors.centerIn: parent
                text: Auth.userName.length > 0 ? Auth.userName.charAt(0).toUpperCase() : "?"
                color: "white"
                font.pixelSize: 20
                font.bold: true
            }
        }
        Column {
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                width: parent.width
                textFormat: Text.PlainText
                text: I18n.t(Auth.userName, page.lang)
                color: page.theme.text
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: Auth.guest ? I18n.t("游客账号", page.lang)
                                 : (Auth.userEmail.length > 0 ? Auth.userEmail : I18n.t("未设置", page.lang))
                color: page.theme.textDim
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
    }

    Rectangle {
        width: parent.width
        height: info.implicitHeight + 16
        radius: page.theme.radius
        color: page.theme.card
        Column {
            id: info
            x: 14
            y: 8
            width: parent.width - 28
            InfoRow {
                width: parent.width; theme: page.theme
                label: I18n.t("套餐", page.lang)
                value: Auth.planName.length > 0 ? I18n.t(Auth.planName, page.lang) : I18n.t("无套餐", page.lang)
            }
            InfoRow {
                width: parent.width; theme: page.theme
                label: I18n.t("到期时间", page.lang)
                value: I18n.t(Auth.expireText, page.lang)
                good: Auth.expireTime * 1000 > Date.now()
            }
            InfoRow {
                width: parent.width; theme: page.theme
                label: I18n.t("设备 ID", page.lang)
                value: Auth.deviceId
            }
        }
        MouseArea {
            anchors.fill: parent
            onPressAndHold: page.copyRequested(Auth.deviceId, "已复制设备 ID")
        }
    }

    Text {
        visible: Auth.guest
        width: parent.width
        text: I18n.t("游客账号仅保存在本设备，注册账号后可在多台设备使用。", page.lang)
        color: page.theme.textDim
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }

    Text {
        text: I18n.t("本次连接", page.lang)
        color: page.theme.text
        font.pixelSize: 14
        font.bold: true
    }
    Row {
        width: parent.width
        spacing: 8
        StatCard { width: (parent.width - 16) / 3; theme: page.theme; icon: "↓"; title: I18n.t("下载", page.lang); value: VPN.rxText }
        StatCard { width: (parent.width - 16) / 3; theme: page.theme; icon: "↑"; title: I18n.t("上传", page.lang); value: VPN.txText }
        StatCard { width: (parent.width - 16) / 3; theme: page.theme; icon: "◷"; title: I18n.t("时长", page.lang); value: VPN.sessionText }
    }

    DialogButton {
        width: parent.width
        theme: page.theme
        primary: true
        text: I18n.t("会员充值", page.lang)
        onClicked: page.openRecharge()
    }
    DialogButton {
        width: parent.width
        theme: page.theme
        text: I18n.t("退出登录", page.lang)
        onClicked: Auth.logout()
    }
}
