import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

PlainPage {
    id: page
    signal copyRequested(string text, string tip)
    readonly property string lang: Settings.language
    readonly property string website: Auth.apiBase

    Text {
        width: parent.width
        text: I18n.t("在其他设备上使用澜途：安装对应平台的客户端，用同一账号登录即可。", page.lang)
        color: page.theme.textDim
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }

    // The desktop entry names the system this copy runs on.
    readonly property bool onWindows: Qt.platform.os === "windows"

    Repeater {
        model: [
            { glyph: "PC", title: page.onWindows ? "Windows" : "Linux", desc: "电脑版，当前正在使用。" },
            { glyph: "PC", title: page.onWindows ? "Linux" : "Windows", desc: "电脑版客户端。" },
            { glyph: "A", title: "Android", desc: "安卓版客户端。" },
            { glyph: "i", title: "iOS", desc: "iPhone 与 iPad 客户端。" }
        ]
        delegate: OptionRow {
            width: page.width - 32
            theme: page.theme
            glyph: modelData.glyph
            title: modelData.title
            desc: I18n.t(modelData.desc, page.lang)
            selected: index === 0
        }
    }

    DialogButton {
        width: parent.width
        theme: page.theme
        primary: true
        text: I18n.t("复制官网地址", page.lang)
        onClicked: page.copyRequested(page.website, "已复制官网地址")
    }
}
