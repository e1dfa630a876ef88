import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../lib/i18n.js" as I18n

Popup {
    id: dialog
    property var theme
    signal dismissRequested()
    signal retryRequested()

    readonly property string lang: Settings.language
    // Set by the screenshot run when no update is announced; otherwise the
    // dialog shows the account client's update state.
    property var preview: null
    readonly property string st: preview ? preview.state : (Auth.updateState || "idle")
    readonly property int progress: preview ? preview.progress : (Auth.updateProgress || 0)
    readonly property string version: preview ? preview.version : (Auth.updateVersion || "")
    readonly property string notesText: preview ? preview.notes : (Auth.updateNotes || "")

    function statusText() {
        if (st === "downloading")
            return progress > 0 ? I18n.t("正在自动下载新版本… ", lang) + progress + "%"
                                           : I18n.t("正在连接下载服务器…", lang)
        if (st === "verifying")
            return I18n.t("下载完成，正在校验安装包…", lang)
        if (st === "ready")
            return I18n.t("新版本已下载并校验完成，安装后客户端会自动重启", lang)
        if (st === "installing")
            return I18n.t("正在启动安装程序，客户端即将自动重启…", lang)
        if (st === "error")
            return I18n.t(Auth.updateError ? Auth.updateError : "更新失败，请重试", lang)
        return ""
    }

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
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

        Row {
            spacing: 12
            width: parent.width
            Rectangle {
                width: 40
                height: 40
                radius: 12
                color: Qt.rgba(dialog.theme.accent.r, dialog.theme.accent.g, dialog.theme.accent.b, 0.18)
                Text {
                    anchors.centerIn: parent
                    text: "↑"
                    color: dialog.theme.accent
                    font.pixelSize: 20
                    font.bold: true
                }
            }
            Column {
                width: parent.width - 52
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    width: parent.width
                    text: I18n.t("发现新版本 v", dialog.lang) + dialog.version
                    color: dialog.theme.text
                    font.pixelSize: 15
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    width: parent.width
                    text: I18n.t("当前版本 v", dialog.lang) + (Auth.currentVersion || (typeof appVersion !== "undefined" ? appVersion : ""))
                    color: dialog.theme.textDim
                    font.pixelSize: 11
                }
            }
        }

        Rectangle {
            width: parent.width
            height: Math.min(92, notes.implicitHeight + 16)
            radius: 10
            color: dialog.theme.surface2
            Flickable {
                anchors.fill: parent
                anchors.margins: 8
                contentHeight: notes.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Text {
                    id: notes
                    textFormat: Text.PlainText
                    width: parent.width
                    text: dialog.notesText.length > 0 ? dialog.notesText
                                                      : I18n.t("修复已知问题，提升连接稳定性与使用体验。", dialog.lang)
                    color: dialog.theme.text
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle {
            visible: dialog.st === "downloading" || dialog.st === "verifying" || dialog.st === "ready"
            width: parent.width
            height: 8
            radius: 4
            color: dialog.theme.muted
            Rectangle {
                width: parent.width * Math.max(0, Math.min(100, dialog.progress)) / 100
                height: parent.height
                radius: 4
                color: dialog.theme.accent
            }
        }

        Text {
            objectName: "updateStatus"
            textFormat: Text.PlainText
            width: parent.width
            text: dialog.statusText()
            visible: text.length > 0
            color: dialog.st === "error" ? dialog.theme.danger : dialog.theme.textDim
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        DialogButton {
            visible: dialog.st === "downloading" || dialog.st === "verifying"
            width: parent.width
            theme: dialog.theme
            primary: true
            enabled: dialog.st === "downloading"
            text: I18n.t(dialog.st === "verifying" ? "校验中…" : "后台下载，完成后提醒我", dialog.lang)
            onClicked: dialog.dismissRequested()
        }

        Row {
            visible: dialog.st === "ready" || dialog.st === "error"
            width: parent.width
            spacing: 10
            DialogButton {
                width: (parent.width - 10) / 2
                theme: dialog.theme
                text: I18n.t(dialog.st === "ready" ? "稍后再说" : "关闭", dialog.lang)
                onClicked: dialog.dismissRequested()
            }
            DialogButton {
                width: (parent.width - 10) / 2
                theme: dialog.theme
                primary: true
                text: I18n.t(dialog.st === "ready" ? "立即安装并重启" : "重试下载", dialog.lang)
                onClicked: {
                    if (dialog.st === "ready" && !dialog.preview && typeof Auth.installUpdate === "function")
                        Auth.installUpdate()
                    else
                        dialog.retryRequested()
                }
            }
        }
    }
}
