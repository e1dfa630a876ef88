import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    signal checkUpdateRequested()
    signal termsRequested()
    signal privacyRequested()
    readonly property string lang: Settings.language
    readonly property string version: typeof appVersion !== "undefined" ? appVersion : ""
    readonly property string channel: typeof buildChannel !== "undefined" ? buildChannel : "release"

    Column {
        width: parent.width
        spacing: 8
        topPadding: 10
        Rectangle {
            width: 72
            height: 72
            radius: 20
            anchors.horizontalCenter: parent.horizontalCenter
            gradient: Gradient {
                GradientStop { position: 0; color: page.theme.accent }
                GradientStop { position: 1; color: page.theme.accent2 }
            }
            Text { anchors.centerIn: parent; text: "⚡"; color: "white"; font.pixelSize: 36 }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: I18n.t("澜途", page.lang)
            color: page.theme.text
            font.pixelSize: 22
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t("一键连接全球网络的桌面客户端。", page.lang)
            color: page.theme.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    Rectangle {
        width: parent.width
        height: rows.implicitHeight + 16
        radius: page.theme.radius
        color: page.theme.card
        Column {
            id: rows
            x: 14
            y: 8
            width: parent.width - 28
            InfoRow {
                objectName: "versionRow"
                width: parent.width; theme: page.theme
                label: I18n.t("版本", page.lang)
                value: "v" + page.version
            }
            InfoRow {
                width: parent.width; theme: page.theme
                label: I18n.t("渠道", page.lang)
                value: I18n.t(page.channel === "test" ? "测试版" : "正式版", page.lang)
            }
        }
    }

    DialogButton {
        width: parent.width
        theme: page.theme
        primary: true
        text: I18n.t("检查更新", page.lang)
        onClicked: page.checkUpdateRequested()
    }
    DialogButton {
        width: parent.width
        theme: page.theme
        text: I18n.t("用户协议", page.lang)
        onClicked: page.termsRequested()
    }
    DialogButton {
        width: parent.width
        theme: page.theme
        text: I18n.t("隐私政策", page.lang)
        onClicked: page.privacyRequested()
    }
}
