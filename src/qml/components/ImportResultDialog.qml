import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../lib/i18n.js" as I18n

// What a paste of share links left out, one line per bad link.
Popup {
    id: dialog
    property var theme
    // ServerList.importLinks' answer: {imported, failures: [{line, reason}]}
    property var result: ({ imported: 0, failures: [] })
    readonly property string lang: Settings.language

    parent: Overlay.overlay
    modal: true
    width: Math.min(320, parent ? parent.width - 24 : 320)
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
            text: I18n.t("导入结果", dialog.lang)
            color: dialog.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            objectName: "importSummary"
            width: parent.width
            textFormat: Text.PlainText
            text: I18n.t("已导入 " + dialog.result.imported + " 个节点，" + dialog.result.failures.length + " 条链接无效",
                         dialog.lang)
            color: dialog.theme.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        Flickable {
            width: parent.width
            height: Math.min(failureList.height, 180)
            contentHeight: failureList.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: failureList
                width: parent.width
                spacing: 6
                Repeater {
                    model: dialog.result.failures
                    delegate: Text {
                        objectName: "importFailure"
                        width: failureList.width
                        textFormat: Text.PlainText
                        text: I18n.f("第 {0} 条链接：", dialog.lang, modelData.line)
                              + I18n.t(modelData.reason, dialog.lang)
                        color: dialog.theme.text
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        DialogButton {
            width: parent.width
            theme: dialog.theme
            text: I18n.t("关闭", dialog.lang)
            onClicked: dialog.close()
        }
    }
}
