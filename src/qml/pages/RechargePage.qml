import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    property bool active: false
    signal contactRequested()
    readonly property string lang: Settings.language
    // Plans come from the service when the account client offers them.
    readonly property var plans: Auth.plans !== undefined && Auth.plans !== null ? Auth.plans : []

    onActiveChanged: {
        if (active && typeof Auth.fetchPlans === "function")
            Auth.fetchPlans()
    }

    Text {
        width: parent.width
        text: I18n.t("选择适合你的套餐，开通后节点会自动下发到客户端。", page.lang)
        color: page.theme.textDim
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    Rectangle {
        width: parent.width
        height: 74
        radius: page.theme.radius
        color: page.theme.card
        InfoRow {
            x: 14
            width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            theme: page.theme
            label: Auth.planName.length > 0 ? I18n.t(Auth.planName, page.lang) : I18n.t("无套餐", page.lang)
            value: I18n.t(Auth.expireText, page.lang)
            good: Auth.expireTime * 1000 > Date.now()
        }
    }

    // Payment happens outside the client: each plan leads to the support contact.
    Repeater {
        model: page.plans
        delegate: Rectangle {
            objectName: "planRow"
            width: page.width - 32
            height: 62
            radius: page.theme.radius
            color: page.theme.card
            border.width: 1
            border.color: page.theme.border
            Column {
                x: 14
                width: parent.width - 28 - priceText.width - 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    textFormat: Text.PlainText
                    text: I18n.t(String(modelData.name || ""), page.lang)
                    color: page.theme.text
                    font.pixelSize: 14
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: modelData.days > 0 ? I18n.t(modelData.days + " 天", page.lang) : I18n.t("不限期", page.lang)
                    color: page.theme.textDim
                    font.pixelSize: 11
                    elide: Text.ElideRight
                }
            }
            Text {
                id: priceText
                objectName: "planPrice"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width * 0.45)
                textFormat: Text.PlainText
                text: String(modelData.price || "")
                color: page.theme.accent
                font.pixelSize: 15
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }

    DialogButton {
        objectName: "planContact"
        visible: page.plans.length > 0
        width: parent.width
        theme: page.theme
        primary: true
        text: I18n.t("联系客服开通", page.lang)
        Accessible.name: text
        onClicked: page.contactRequested()
    }

    Text {
        visible: page.plans.length === 0
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        topPadding: 24
        text: I18n.t("暂无可购买的套餐", page.lang)
        color: page.theme.textDim
        font.pixelSize: 13
    }
}
