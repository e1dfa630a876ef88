import QtQuick
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n
import "../lib/regions.js" as Regions

Item {
    id: page
    property var theme
    property bool previewConnected: false
    signal openServers()
    signal openShare()
    signal copyRequested(string text, string tip)

    function copyProxyAddress() { copyRequested(proxyAddress, "已复制代理地址") }

    readonly property string lang: Settings.language
    readonly property real s: Math.max(0.78, Math.min(1.0, height / 660))
    // The line under the button: a failed attempt's error, or, while connected,
    // a node that does not answer. The previewed connected look (screenshot
    // run) never carries a failed attempt's error.
    readonly property string lineText: VPN.lastError.length > 0 ? (previewConnected ? "" : VPN.lastError)
                                                                : (VPN.connected || previewConnected ? VPN.nodeWarning : "")
    readonly property bool hasError: lineText.length > 0

    readonly property int topMargin: Math.round(14 * s)
    readonly property int gap: Math.round(12 * s)
    readonly property int pillHeight: Math.round(52 * s)
    readonly property int aboveButton: Math.round(24 * s)
    readonly property int buttonArea: Math.round(200 * s)
    readonly property int bottomMargin: Math.round(12 * s)
    readonly property int errorArea: hasError ? Math.round(2 * 18 * s + 6 * s) : 0
    // While connected in local-proxy mode, the address other programs should use.
    readonly property bool showProxyAddress: (VPN.connected || previewConnected) && Settings.tunnelMode === "proxy"
    readonly property string proxyAddress: "127.0.0.1:" + Settings.httpPort
    readonly property int proxyArea: showProxyAddress ? Math.round(26 * s) : 0
    readonly property int fixedHeight: topMargin + gap + pillHeight + aboveButton + buttonArea + bottomMargin + errorArea
                                       + proxyArea
    readonly property int posterHeight: Math.round(Math.max(120, Math.min(width * 0.62, height - fixedHeight)))
    readonly property int spare: Math.max(0, height - fixedHeight - posterHeight)

    Rectangle {
        anchors.fill: parent
        color: page.theme.bg
    }
    Image {
        anchors.fill: parent
        visible: page.theme.dark
        source: "qrc:/assets/home_bg.png"
        fillMode: Image.PreserveAspectCrop
    }

    Column {
        id: content
        x: 0
        y: page.topMargin
        width: parent.width

        // Poster: product line and the invitation advert; leads to the share page.
        Rectangle {
            id: poster
            objectName: "poster"
            width: parent.width - 28
            x: 14
            height: page.posterHeight
            radius: 20
            color: "#1B2A6B"
            clip: true
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: I18n.t("好友邀请计划", page.lang) + "，" + I18n.t("分享给好友", page.lang)
            Accessible.onPressAction: page.openShare()
            Keys.onReturnPressed: page.openShare()
            Keys.onEnterPressed: page.openShare()
            Keys.onSpacePressed: page.openShare()

            Image {
                anchors.fill: parent
                source: "qrc:/assets/home_poster.png"
                fillMode: Image.PreserveAspectCrop
            }
            Rectangle {
                anchors.fill: parent
                radius: 20
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: "#B30A1026" }
                    GradientStop { position: 0.52; color: "#4D0A1026" }
                    GradientStop { position: 1.0; color: "#000A1026" }
                }
            }

            Column {
                x: 16
                width: poster.width * 0.6
                anchors.verticalCenter: parent.verticalCenter
                spacing: Math.round(4 * page.s)

                Text {
                    text: I18n.t("澜途", page.lang)
                    color: "white"
                    font.bold: true
                    font.letterSpacing: 2
                    font.pixelSize: Math.max(19, Math.round(23 * page.s))
                }
                Text {
                    width: parent.width
                    text: I18n.t("一键澜途 · 畅联全球网络", page.lang)
                    color: "#E4EAFF"
                    font.pixelSize: Math.max(9, Math.round(10 * page.s))
                    elide: Text.ElideRight
                }
                Rectangle {
                    height: 18
                    width: Math.min(parent.width, tagRow.implicitWidth + 14)
                    radius: 9
                    color: "#33FFFFFF"
                    Row {
                        id: tagRow
                        anchors.centerIn: parent
                        spacing: 5
                        Rectangle { width: 5; height: 5; radius: 2.5; color: "#7CF5D2"; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: I18n.t("全球节点 · 一键连接", page.lang); color: "white"; font.pixelSize: 9 }
                    }
                }
                Item { width: 1; height: Math.round(2 * page.s) }
                Text {
                    text: I18n.t("好友邀请计划", page.lang)
                    color: "#7CF5D2"
                    font.bold: true
                    font.pixelSize: 10
                }
                Text {
                    width: parent.width
                    text: I18n.t("邀好友得奖励", page.lang)
                    color: "white"
                    font.bold: true
                    font.pixelSize: Math.round(22 * page.s)
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 12
                }
                Text {
                    width: parent.width
                    textFormat: Text.StyledText
                    color: "#E4EAFF"
                    font.pixelSize: 10
                    wrapMode: Text.Wrap
                    text: I18n.t("双方最高各得", page.lang) + " <b><font color=\"#FFD84D\">"
                          + I18n.t("30 天", page.lang) + "</font></b>" + I18n.t("会员", page.lang)
                }
                Rectangle {
                    width: ctaRow.implicitWidth + 20
                    height: 24
                    radius: 12
                    color: posterArea.pressed ? "#FFE37A" : "#FFD84D"
                    Row {
                        id: ctaRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text { text: I18n.t("分享给好友", page.lang); color: "#2B2100"; font.pixelSize: 11; font.bold: true }
                        Text { text: "→"; color: "#2B2100"; font.pixelSize: 11; font.bold: true }
                    }
                }
            }

            MouseArea {
                id: posterArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.openShare()
            }
            // Drawn above the picture, which would hide the poster's own border.
            Rectangle {
                anchors.fill: parent
                color: "transparent"
                border.width: 3
                border.color: page.theme.accent
                visible: poster.activeFocus
            }
        }

        Item { width: 1; height: page.gap }

        Rectangle {
            id: pill
            objectName: "serverPill"
            width: Math.min(330, page.width - 56)
            height: page.pillHeight
            anchors.horizontalCenter: parent.horizontalCenter
            radius: height / 2
            color: page.theme.surface2
            border.width: activeFocus ? 2 : 1
            border.color: activeFocus ? page.theme.accent : page.theme.border
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: I18n.t("选择节点", page.lang) + (VPN.activeServerName.length > 0
                             ? "：" + I18n.node(VPN.activeServerName, page.lang) : "")
            Accessible.onPressAction: page.openServers()
            Keys.onReturnPressed: page.openServers()
            Keys.onEnterPressed: page.openServers()
            Keys.onSpacePressed: page.openServers()
            Flag {
                id: diamond
                objectName: "serverFlag"
                x: 18
                width: 24
                height: 16
                radius: 3
                anchors.verticalCenter: parent.verticalCenter
                code: Regions.flagCode(VPN.activeServerName)
            }
            Text {
                objectName: "serverName"
                textFormat: Text.PlainText
                anchors.left: diamond.right
                anchors.leftMargin: 10
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: VPN.activeServerName.length > 0 ? I18n.node(VPN.activeServerName, page.lang)
                                                      : I18n.t("选择节点", page.lang)
                color: page.theme.text
                font.bold: true
                font.pixelSize: Math.max(13, Math.round(15 * page.s))
                elide: Text.ElideRight
            }
            Text {
                id: chevron
                anchors.right: parent.right
                anchors.rightMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                text: "›"
                color: page.theme.textDim
                font.pixelSize: 20
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.openServers()
            }
        }

        Item { width: 1; height: page.aboveButton + Math.round(page.spare * 0.45) }

        ConnectButton {
            id: connectButton
            objectName: "connectButton"
            width: parent.width
            height: page.buttonArea
            theme: page.theme
            k: page.s
            connected: VPN.connected || page.previewConnected
            onClicked: VPN.toggle()
        }

        Item {
            objectName: "proxyAddress"
            visible: page.showProxyAddress
            width: parent.width
            height: page.proxyArea
            Text {
                id: proxyText
                objectName: "proxyText"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 40)
                textFormat: Text.PlainText
                text: I18n.f("代理地址 {0}（点击复制）", page.lang, page.proxyAddress)
                color: proxyMouse.containsMouse ? page.theme.accent : page.theme.textDim
                font.pixelSize: Math.max(11, Math.round(12 * page.s))
                elide: Text.ElideRight
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: page.copyProxyAddress()
                Keys.onReturnPressed: page.copyProxyAddress()
                Keys.onEnterPressed: page.copyProxyAddress()
                Keys.onSpacePressed: page.copyProxyAddress()
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -4
                    radius: 6
                    color: "transparent"
                    border.width: 2
                    border.color: page.theme.accent
                    visible: proxyText.activeFocus
                }
            }
            MouseArea {
                id: proxyMouse
                anchors.fill: proxyText
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.copyProxyAddress()
            }
        }

        Text {
            objectName: "errorLine"
            textFormat: Text.PlainText
            visible: page.hasError
            width: parent.width - 40
            x: 20
            height: page.errorArea
            topPadding: Math.round(6 * page.s)
            horizontalAlignment: Text.AlignHCenter
            text: I18n.t(page.lineText, page.lang)
            color: page.theme.danger
            font.pixelSize: Math.max(11, Math.round(12 * page.s))
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
