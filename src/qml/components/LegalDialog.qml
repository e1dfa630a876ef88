import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../lib/i18n.js" as I18n

Popup {
    id: dialog
    property var theme
    property string heading
    property var paragraphs: []
    property string email
    readonly property string lang: Settings.language

    parent: Overlay.overlay
    modal: true
    width: Math.min(360, parent ? parent.width - 24 : 360)
    height: Math.min(480, parent ? parent.height - 96 : 480)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    padding: 16
    background: Rectangle {
        color: dialog.theme.surface
        radius: 16
        border.width: 1
        border.color: dialog.theme.border
    }

    contentItem: Item {
        Text {
            id: title
            text: I18n.t(dialog.heading, dialog.lang)
            color: dialog.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Flickable {
            anchors.top: title.bottom
            anchors.topMargin: 10
            anchors.bottom: closeButton.top
            anchors.bottomMargin: 10
            width: parent.width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Text {
                id: body
                width: parent.width
                color: dialog.theme.text
                font.pixelSize: 12
                wrapMode: Text.Wrap
                lineHeight: 1.35
                text: {
                    var out = []
                    for (var i = 0; i < dialog.paragraphs.length; ++i)
                        out.push((i + 1) + ". " + I18n.t(dialog.paragraphs[i], dialog.lang))
                    return out.join("\n\n") + " " + dialog.email
                }
            }
        }
        DialogButton {
            id: closeButton
            anchors.bottom: parent.bottom
            width: parent.width
            theme: dialog.theme
            text: I18n.t("关闭", dialog.lang)
            onClicked: dialog.close()
        }
    }
}
