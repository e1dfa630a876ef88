import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n
import "../lib/regions.js" as Regions

Item {
    id: page
    property var theme
    signal openRecharge()

    property var expandedKeys: ({})
    readonly property string lang: Settings.language

    // A rename changes neither the count nor the ping revision; the model's
    // row change signal is what tells the list to read the rows again.
    property int rowRevision: 0
    Connections {
        target: ServerList
        ignoreUnknownSignals: true
        function onDataChanged() { page.rowRevision++ }
    }

    function readRows(count, revision, rowRevision) {
        var rows = []
        for (var i = 0; i < count; ++i)
            rows.push(ServerList.serverAt(i))
        return rows
    }

    readonly property var groups: Regions.buildGroups(readRows(ServerList.count, ServerList.pingRevision, rowRevision),
                                                      VPN.selectedIndex, expandedKeys)

    function toggleGroup(group) {
        expandedKeys = Regions.toggled(expandedKeys, group)
    }

    // Empty catalogue.
    Column {
        objectName: "emptyState"
        visible: ServerList.count === 0
        anchors.centerIn: parent
        spacing: 10
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: I18n.t("暂无节点", page.lang)
            color: page.theme.text
            font.pixelSize: 16
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(260, page.width - 48)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: I18n.t(Auth.loggedIn ? "当前账号未开通会员或订阅已到期，开通后会自动下发节点"
                                       : "登录账号后会自动获取节点列表", page.lang)
            color: page.theme.textDim
            font.pixelSize: 12
        }
        Rectangle {
            visible: Auth.loggedIn && !Auth.guest
            anchors.horizontalCenter: parent.horizontalCenter
            width: 132
            height: 38
            radius: 19
            color: page.theme.accent
            Text {
                anchors.centerIn: parent
                text: I18n.t("去开通会员", page.lang)
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.openRecharge()
            }
        }
    }

    ListView {
        id: list
        objectName: "groupList"
        visible: ServerList.count > 0
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 26
        spacing: 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.groups

        delegate: Column {
            id: groupItem
            width: list.width
            readonly property var group: modelData

            Rectangle {
                objectName: "groupHeader_" + groupItem.group.key
                width: parent.width
                height: 58
                radius: 10
                opacity: groupItem.group.hasNodes ? 1 : 0.55
                color: headerArea.containsMouse && groupItem.group.hasNodes ? page.theme.surface2 : "transparent"
                border.width: activeFocus ? 2 : 0
                border.color: page.theme.accent
                activeFocusOnTab: groupItem.group.hasNodes
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t(groupItem.group.label, page.lang) + "，" + countText.text
                Accessible.onPressAction: page.toggleGroup(groupItem.group)
                Keys.onReturnPressed: page.toggleGroup(groupItem.group)
                Keys.onEnterPressed: page.toggleGroup(groupItem.group)
                Keys.onSpacePressed: page.toggleGroup(groupItem.group)
                Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
                Flag {
                    id: groupFlag
                    code: groupItem.group.code
                    width: 32
                    height: 22
                    radius: 4
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    anchors.left: groupFlag.right
                    anchors.leftMargin: 12
                    anchors.right: countText.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: I18n.t(groupItem.group.label, page.lang)
                    color: page.theme.text
                    font.pixelSize: 17
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    id: countText
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: groupItem.group.hasNodes
                          ? I18n.t(groupItem.group.items.length + " 个节点", page.lang) + " " + (groupItem.group.expanded ? "∧" : "∨")
                          : I18n.t("即将上线", page.lang)
                    color: page.theme.textDim
                    font.pixelSize: 12
                }
                MouseArea {
                    id: headerArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.toggleGroup(groupItem.group)
                }
            }

            Column {
                visible: groupItem.group.expanded
                width: parent.width
                spacing: 6
                topPadding: 2
                bottomPadding: 8
                Repeater {
                    model: groupItem.group.expanded ? groupItem.group.items : []
                    delegate: Rectangle {
                        id: itemRow
                        objectName: "serverRow_" + item.index
                        readonly property var item: modelData
                        readonly property bool selected: item.index === VPN.selectedIndex
                        width: parent.width
                        // A long name takes a second line rather than losing its end to the state.
                        height: Math.max(item.remark.length > 0 ? 66 : 52, rowText.implicitHeight + 16)
                        radius: 10
                        color: selected ? page.theme.surface2 : (rowArea.containsMouse ? page.theme.surface : "transparent")
                        border.width: selected || activeFocus ? 2 : 1
                        border.color: activeFocus ? page.theme.text : (selected ? page.theme.accent : "transparent")
                        activeFocusOnTab: true
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: I18n.node(itemRow.item.name, page.lang)
                        Accessible.checkable: true
                        Accessible.checked: selected
                        Accessible.onPressAction: VPN.selectIndex(itemRow.item.index)
                        Keys.onReturnPressed: VPN.selectIndex(itemRow.item.index)
                        Keys.onEnterPressed: VPN.selectIndex(itemRow.item.index)
                        Keys.onSpacePressed: VPN.selectIndex(itemRow.item.index)
                        // The menu key is the keyboard's press-and-hold.
                        Keys.onMenuPressed: manageDialog.openFor(itemRow.item.index, itemRow.item.name)
                        Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus()
                        Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus()
                        Flag {
                            id: rowFlag
                            code: groupItem.group.code
                            width: 26
                            height: 18
                            radius: 3
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            id: rowText
                            anchors.left: rowFlag.right
                            anchors.leftMargin: 12
                            anchors.right: status.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                objectName: "serverName"
                                width: parent.width
                                textFormat: Text.PlainText
                                text: I18n.node(itemRow.item.name, page.lang)
                                color: page.theme.text
                                font.pixelSize: 15
                                font.bold: true
                                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            Text {
                                width: parent.width
                                visible: itemRow.item.remark.length > 0
                                textFormat: Text.PlainText
                                text: I18n.t(itemRow.item.remark, page.lang)
                                color: page.theme.textDim
                                font.pixelSize: 11
                                elide: Text.ElideRight
                            }
                        }
                        Text {
                            id: status
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 13
                            font.bold: itemRow.selected && VPN.connected
                            color: VPN.connected ? page.theme.success : page.theme.textDim
                            text: !itemRow.selected ? "" : (VPN.connected ? I18n.t("已连接", page.lang)
                                                                           : (VPN.state === 1 ? I18n.t("连接中", page.lang) : ""))
                        }
                        MouseArea {
                            id: rowArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: VPN.selectIndex(itemRow.item.index)
                            onPressAndHold: manageDialog.openFor(itemRow.item.index, itemRow.item.name)
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: manageDialog
        objectName: "manageDialog"
        property int targetRow: -1
        function openFor(row, name) {
            targetRow = row
            nameField.text = name
            open()
            nameField.forceActiveFocus()
        }
        modal: true
        width: 320
        x: Math.round((page.width - width) / 2)
        y: Math.round((page.height - height) / 2)
        padding: 16
        background: Rectangle {
            color: page.theme.surface
            radius: 16
            border.width: 1
            border.color: page.theme.border
        }
        contentItem: Column {
            spacing: 12
            Text {
                text: I18n.t("管理节点", page.lang)
                color: page.theme.text
                font.pixelSize: 16
                font.bold: true
            }
            InputField {
                id: nameField
                objectName: "nameField"
                width: parent.width
                theme: page.theme
                placeholderText: I18n.t("节点名称", page.lang)
            }
            Row {
                width: parent.width
                spacing: 8
                Button {
                    id: deleteButton
                    objectName: "deleteButton"
                    height: 34
                    Accessible.name: I18n.t("删除", page.lang)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    contentItem: Text {
                        text: I18n.t("删除", page.lang)
                        color: page.theme.danger
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: Qt.rgba(page.theme.danger.r, page.theme.danger.g, page.theme.danger.b, 0.15)
                        border.width: deleteButton.visualFocus ? 2 : 0
                        border.color: page.theme.danger
                    }
                    onClicked: {
                        if (manageDialog.targetRow >= 0)
                            ServerList.removeAt(manageDialog.targetRow)
                        manageDialog.close()
                    }
                }
                Item {
                    width: parent.width - deleteButton.width - cancelButton.width - saveButton.width - 24
                    height: 1
                }
                Button {
                    id: cancelButton
                    objectName: "cancelButton"
                    height: 34
                    flat: true
                    Accessible.name: I18n.t("取消", page.lang)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    contentItem: Text {
                        text: I18n.t("取消", page.lang)
                        color: page.theme.textDim
                        font.pixelSize: 12
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: "transparent"
                        border.width: cancelButton.visualFocus ? 2 : 0
                        border.color: page.theme.accent
                    }
                    onClicked: manageDialog.close()
                }
                Button {
                    id: saveButton
                    objectName: "saveButton"
                    height: 34
                    Accessible.name: I18n.t("保存", page.lang)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    contentItem: Text {
                        text: I18n.t("保存", page.lang)
                        color: "white"
                        font.pixelSize: 12
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 8
                        color: page.theme.accent
                        border.width: saveButton.visualFocus ? 2 : 0
                        border.color: page.theme.text
                    }
                    onClicked: {
                        if (manageDialog.targetRow >= 0 && nameField.text.length > 0)
                            ServerList.renameAt(manageDialog.targetRow, nameField.text)
                        manageDialog.close()
                    }
                }
            }
        }
    }
}
