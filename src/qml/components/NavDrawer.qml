import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../lib/i18n.js" as I18n

Drawer {
    id: drawer
    property var theme
    property int currentPage: 0
    signal pageRequested(int index)
    signal contactRequested()
    signal importRequested()

    edge: Qt.LeftEdge
    modal: true
    readonly property string lang: Settings.language

    // page -1 marks the support entry, -2 the clipboard import; an empty icon marks a header.
    readonly property var entries: [
        { header: "导航" },
        { icon: "⌂", label: "首页", page: 0 },
        { icon: "◉", label: "个人中心", page: 2 },
        { icon: "★", label: "会员充值", page: 3 },
        { header: "服务" },
        { icon: "⊕", label: "从剪贴板导入", page: -2 },
        { icon: "↪", label: "分享好友", page: 4 },
        { icon: "⇩", label: "下载安卓/iOS/PC", page: 5 },
        { header: "更多" },
        { icon: "⚙", label: "代理设置", page: 6 },
        { icon: "?", label: "常见问题", page: 7 },
        { icon: "☎", label: "联系客服", page: -1 },
        { icon: "ⓘ", label: "关于", page: 8 }
    ]

    background: Rectangle { color: drawer.theme.surface }

    Flickable {
        anchors.fill: parent
        contentHeight: content.height + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            x: 12
            y: 14
            width: parent.width - 24
            spacing: 2

            Item {
                width: parent.width
                height: 56
                Rectangle {
                    id: logo
                    width: 44
                    height: 44
                    radius: 14
                    anchors.verticalCenter: parent.verticalCenter
                    gradient: Gradient {
                        GradientStop { position: 0; color: drawer.theme.accent }
                        GradientStop { position: 1; color: drawer.theme.accent2 }
                    }
                    Text {
                        anchors.centerIn: parent
                        text: "⚡"
                        color: "white"
                        font.pixelSize: 22
                    }
                }
                Column {
                    anchors.left: logo.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Row {
                        spacing: 6
                        Text {
                            text: I18n.t("澜途", drawer.lang)
                            color: drawer.theme.text
                            font.pixelSize: 18
                            font.bold: true
                        }
                        Rectangle {
                            visible: typeof buildChannel !== "undefined" && buildChannel === "test"
                            anchors.verticalCenter: parent.verticalCenter
                            width: badge.implicitWidth + 10
                            height: 16
                            radius: 8
                            color: drawer.theme.accent
                            Text {
                                id: badge
                                anchors.centerIn: parent
                                text: I18n.t("测试版", drawer.lang)
                                color: "white"
                                font.pixelSize: 9
                                font.bold: true
                            }
                        }
                    }
                    Text {
                        width: parent.width
                        textFormat: Text.PlainText
                        text: Auth.userName.length > 0 ? I18n.t(Auth.userName, drawer.lang)
                                                       : I18n.t("安全 · 私密 · 自由", drawer.lang)
                        color: drawer.theme.textDim
                        font.pixelSize: 11
                        elide: Text.ElideRight
                    }
                }
            }

            Repeater {
                model: drawer.entries
                delegate: Loader {
                    width: content.width
                    sourceComponent: modelData.header !== undefined ? headerItem : entryItem
                    property var entry: modelData
                }
            }
        }
    }

    Component {
        id: headerItem
        Item {
            height: 28
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 4
                text: I18n.t(entry.header, drawer.lang)
                color: drawer.theme.textDim
                font.pixelSize: 11
            }
        }
    }

    Component {
        id: entryItem
        Rectangle {
            id: entryRect
            readonly property bool current: entry.page === drawer.currentPage
            function activate() {
                if (entry.page >= 0)
                    drawer.pageRequested(entry.page)
                else if (entry.page === -2)
                    drawer.importRequested()
                else
                    drawer.contactRequested()
            }
            height: 44
            radius: 10
            color: current ? drawer.theme.surface2 : (area.containsMouse ? drawer.theme.muted : "transparent")
            border.width: activeFocus ? 2 : (current ? 1 : 0)
            border.color: activeFocus ? drawer.theme.accent : drawer.theme.border
            activeFocusOnTab: true
            Accessible.role: Accessible.MenuItem
            Accessible.name: I18n.t(entry.label, drawer.lang)
            Accessible.onPressAction: activate()
            Keys.onReturnPressed: activate()
            Keys.onEnterPressed: activate()
            Keys.onSpacePressed: activate()
            Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
            Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
            Text {
                id: icon
                x: 10
                width: 24
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignHCenter
                text: entry.icon
                color: current ? drawer.theme.accent : drawer.theme.textDim
                font.pixelSize: 16
            }
            Text {
                anchors.left: icon.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.t(entry.label, drawer.lang)
                color: drawer.theme.text
                font.pixelSize: 14
                font.bold: current
                elide: Text.ElideRight
            }
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: entryRect.activate()
            }
        }
    }
}
