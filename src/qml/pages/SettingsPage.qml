import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n
import "../lib/netcheck.js" as NetCheck

Item {
    id: page
    property var theme
    readonly property string lang: Settings.language

    // The screenshot run shows the lower half too.
    property bool showEnd: false
    function scrollTo(end) {
        showProxy = false
        showEnd = end
        flick.contentY = end ? Math.max(0, flick.contentHeight - flick.height) : 0
    }
    // Opened from the drawer's proxy entry: the page may not be laid out yet, so the
    // position is applied again once its sizes settle.
    property bool showProxy: false
    function showProxySection() {
        showEnd = false
        showProxy = true
        placeAtProxy()
    }
    // Screenshot run: the section named, at the top.
    function showSection(name) {
        showProxy = false
        showEnd = false
        for (var i = 0; i < column.children.length; ++i) {
            if (column.children[i].objectName === name)
                flick.contentY = Math.max(0, Math.min(column.children[i].y, flick.contentHeight - flick.height))
        }
    }
    function placeAtProxy() {
        if (showProxy)
            flick.contentY = Math.max(0, Math.min(tunnelSection.y, flick.contentHeight - flick.height))
    }

    Flickable {
        id: flick
        objectName: "settingsFlick"
        onContentHeightChanged: {
            if (page.showEnd)
                contentY = Math.max(0, contentHeight - height)
            page.placeAtProxy()
        }
        onHeightChanged: page.placeAtProxy()
        onMovementStarted: page.showProxy = false
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 14
        anchors.bottomMargin: 10
        contentHeight: column.height + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: 18

            Text {
                text: I18n.t("设置", page.lang)
                color: page.theme.text
                font.pixelSize: 20
                font.bold: true
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("外观", page.lang)
                subtitle: I18n.t("选择浅色或暗夜模式。", page.lang)
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("浅", page.lang); title: I18n.t("浅色模式", page.lang)
                    desc: I18n.t("始终使用浅色界面。", page.lang)
                    selected: Settings.theme === "light"
                    onClicked: Settings.theme = "light"
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("暗", page.lang); title: I18n.t("暗夜模式", page.lang)
                    desc: I18n.t("深色背景，适合夜间使用。", page.lang)
                    selected: Settings.theme === "dark"
                    onClicked: Settings.theme = "dark"
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("语言", page.lang)
                subtitle: I18n.t("选择界面显示语言。", page.lang)
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: "简"; title: "简体中文"; desc: "Simplified Chinese"
                    selected: Settings.language === "zh_CN"
                    onClicked: Settings.language = "zh_CN"
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: "繁"; title: "繁體中文"; desc: "Traditional Chinese"
                    selected: Settings.language === "zh_TW"
                    onClicked: Settings.language = "zh_TW"
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: "EN"; title: "English"; desc: "English"
                    selected: Settings.language === "en"
                    onClicked: Settings.language = "en"
                }
            }

            SettingSection {
                id: tunnelSection
                objectName: "tunnelSection"
                width: parent.width
                theme: page.theme
                title: I18n.t("隧道模式", page.lang)
                subtitle: I18n.t("选择流量的捕获方式。更改后需重新连接以生效。", page.lang)
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("盾", page.lang); title: I18n.t("系统隧道", page.lang)
                    desc: I18n.t("接管全部电脑流量（需管理员权限）。", page.lang)
                    selected: Settings.tunnelMode === "vpn"
                    onClicked: Settings.tunnelMode = "vpn"
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("代", page.lang); title: I18n.t("本地代理", page.lang)
                    desc: I18n.t("HTTP/SOCKS：127.0.0.1:1080，无需管理员权限，需在浏览器或应用中手动填写代理。", page.lang)
                    selected: Settings.tunnelMode === "proxy"
                    onClicked: Settings.tunnelMode = "proxy"
                }
                Text {
                    objectName: "tunnelRightsNote"
                    width: parent.width
                    visible: Settings.tunnelMode === "vpn" && !Settings.canCreateTunnel()
                    text: I18n.t("本进程没有创建虚拟网卡的权限，系统隧道无法连接：需要管理员权限（Linux 上为 root 或 CAP_NET_ADMIN）。请以管理员身份运行，或改用本地代理。", page.lang)
                    color: page.theme.danger
                    font.pixelSize: 11
                    lineHeight: 1.3
                    wrapMode: Text.Wrap
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("路由", page.lang)
                subtitle: I18n.t("选择流量的路由方式。更改后需重新连接以生效。", page.lang)
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("分", page.lang); title: I18n.t("智能分流", page.lang)
                    desc: I18n.t("国内直连，其余走代理。", page.lang)
                    selected: Settings.splitMode === 1
                    onClicked: Settings.splitMode = 1
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("球", page.lang); title: I18n.t("全局模式（无规则）", page.lang)
                    desc: I18n.t("全部走代理，不使用分流规则。", page.lang)
                    selected: Settings.splitMode === 0
                    onClicked: Settings.splitMode = 0
                }
                OptionRow {
                    objectName: "customRoutingRow"
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("自", page.lang); title: I18n.t("自定义路由", page.lang)
                    desc: I18n.t("下面列出的地址段直连，其余走代理。", page.lang)
                    selected: Settings.splitMode === 2
                    onClicked: Settings.splitMode = 2
                }
                // Custom routes: one address range a line (commas work too).
                Column {
                    visible: Settings.splitMode === 2
                    width: parent.width
                    spacing: 6
                    TextArea {
                        id: routesField
                        objectName: "routesField"
                        width: parent.width
                        height: Math.max(88, implicitHeight)
                        text: Settings.customRoutes
                        placeholderText: "192.168.0.0/16\n10.0.0.0/8"
                        color: page.theme.text
                        placeholderTextColor: page.theme.textDim
                        font.pixelSize: 13
                        wrapMode: TextEdit.WrapAnywhere
                        selectByMouse: true
                        Accessible.name: I18n.t("直连地址段", page.lang)
                        background: Rectangle {
                            radius: 11
                            color: page.theme.inputBg
                            border.width: 1
                            border.color: routesField.activeFocus ? page.theme.accent : page.theme.border
                        }
                    }
                    Text {
                        id: routesError
                        objectName: "routesError"
                        property var bad: []
                        visible: bad.length > 0
                        width: parent.width
                        textFormat: Text.PlainText
                        text: I18n.t("不是地址段：", page.lang) + bad.join(", ")
                        color: page.theme.danger
                        font.pixelSize: 11
                        wrapMode: Text.WrapAnywhere
                    }
                    DialogButton {
                        objectName: "saveRoutes"
                        width: parent.width
                        theme: page.theme
                        text: I18n.t("保存路由", page.lang)
                        Accessible.name: text
                        onClicked: {
                            var cleaned = NetCheck.cleanRoutes(routesField.text)
                            routesError.bad = cleaned.bad
                            if (cleaned.bad.length > 0)
                                return
                            Settings.customRoutes = cleaned.routes
                            routesField.text = Settings.customRoutes
                        }
                    }
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("局域网共享", page.lang)
                subtitle: I18n.t("允许其他设备使用本机代理。更改后需重新连接以生效。", page.lang)
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("享", page.lang); title: I18n.t("允许局域网", page.lang)
                    desc: I18n.t("对局域网开放 HTTP/SOCKS 0.0.0.0:1080。", page.lang)
                    selected: Settings.allowLan
                    onClicked: Settings.allowLan = true
                }
                OptionRow {
                    width: parent.width; theme: page.theme
                    glyph: I18n.t("机", page.lang); title: I18n.t("仅本机", page.lang)
                    desc: I18n.t("代理仅限本机 127.0.0.1。", page.lang)
                    selected: !Settings.allowLan
                    onClicked: Settings.allowLan = false
                }
                // Optional sign-in for the shared proxy; asked of every program that uses it.
                Column {
                    width: parent.width
                    visible: Settings.allowLan
                    spacing: 6
                    topPadding: 6
                    bottomPadding: 6
                    Text {
                        width: parent.width
                        leftPadding: 8
                        rightPadding: 8
                        text: I18n.t("共享代理的用户名和密码（可选，留空则不需要）", page.lang)
                        color: page.theme.textDim
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    InputField {
                        objectName: "lanUserField"
                        width: parent.width
                        theme: page.theme
                        placeholderText: I18n.t("用户名", page.lang)
                        text: Settings.lanUser
                        onEditingFinished: Settings.lanUser = text
                    }
                    InputField {
                        objectName: "lanPasswordField"
                        width: parent.width
                        theme: page.theme
                        placeholderText: I18n.t("密码", page.lang)
                        echoMode: TextInput.Password
                        text: Settings.lanPassword
                        onEditingFinished: Settings.lanPassword = text
                    }
                }
            }

            SettingSection {
                objectName: "portsSection"
                width: parent.width
                theme: page.theme
                title: I18n.t("本地代理端口", page.lang)
                subtitle: I18n.t("每个端口都接受 HTTP 与 SOCKS（1024–65535）。更改后需重新连接以生效。", page.lang)
                SettingField {
                    objectName: "httpPortField"
                    width: parent.width
                    theme: page.theme
                    label: I18n.t("HTTP 端口（系统代理指向此端口）", page.lang)
                    value: String(Settings.httpPort)
                    check: NetCheck.isPort
                    errorText: I18n.t("端口须在 1024 到 65535 之间", page.lang)
                    onAccepted: function (v) { Settings.httpPort = Number(v) }
                }
                SettingField {
                    objectName: "socksPortField"
                    width: parent.width
                    theme: page.theme
                    label: I18n.t("SOCKS 端口", page.lang)
                    value: String(Settings.socksPort)
                    check: NetCheck.isPort
                    errorText: I18n.t("端口须在 1024 到 65535 之间", page.lang)
                    onAccepted: function (v) { Settings.socksPort = Number(v) }
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("远程 DNS", page.lang)
                subtitle: I18n.t("域名经节点远程解析，避免本地 DNS 污染。更改后需重新连接以生效。", page.lang)
                Repeater {
                    model: [
                        { glyph: "稳", address: "8.8.8.8", desc: "Google DNS" },
                        { glyph: "快", address: "1.1.1.1", desc: "Cloudflare DNS" },
                        { glyph: "备", address: "208.67.222.222", desc: "OpenDNS" }
                    ]
                    delegate: OptionRow {
                        width: parent ? parent.width : 0
                        theme: page.theme
                        glyph: I18n.t(modelData.glyph, page.lang)
                        title: modelData.address
                        desc: modelData.desc
                        selected: Settings.customDns === modelData.address
                        onClicked: {
                            Settings.dnsMode = "custom"
                            Settings.customDns = modelData.address
                        }
                    }
                }
                // Any other server: typed, and taken once it is an address.
                SettingField {
                    objectName: "dnsField"
                    width: parent.width
                    theme: page.theme
                    label: I18n.t("其他 DNS 服务器", page.lang)
                    value: Settings.customDns
                    placeholder: "9.9.9.9"
                    check: NetCheck.isAddress
                    errorText: I18n.t("请输入 IPv4 或 IPv6 地址", page.lang)
                    onAccepted: function (v) {
                        Settings.dnsMode = "custom"
                        Settings.customDns = v
                    }
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("系统行为", page.lang)
                subtitle: I18n.t("桌面端窗口与托盘行为。", page.lang)
                SwitchRow {
                    objectName: "killSwitchRow"
                    width: parent.width; theme: page.theme
                    visible: Settings.tunnelMode === "vpn"
                    label: I18n.t("断线保护（Kill Switch）", page.lang)
                    hint: I18n.t("系统隧道断开时自动阻断网络，防止数据泄露", page.lang)
                    checked: Settings.killSwitch
                    onToggled: function (on) { Settings.killSwitch = on }
                }
                SwitchRow {
                    width: parent.width; theme: page.theme
                    label: I18n.t("关闭时最小化到托盘", page.lang)
                    hint: I18n.t("点击关闭按钮时隐藏到系统托盘而非退出", page.lang)
                    checked: Settings.minimizeToTray
                    onToggled: function (on) { Settings.minimizeToTray = on }
                }
                SwitchRow {
                    width: parent.width; theme: page.theme
                    label: I18n.t("启动时最小化", page.lang)
                    hint: I18n.t("启动后直接隐藏到系统托盘", page.lang)
                    checked: Settings.startMinimized
                    onToggled: function (on) { Settings.startMinimized = on }
                }
                SwitchRow {
                    width: parent.width; theme: page.theme
                    label: I18n.t("开机自动启动", page.lang)
                    hint: I18n.t("登录桌面后自动打开客户端", page.lang)
                    checked: Settings.autoStart
                    onToggled: function (on) { Settings.autoStart = on }
                }
            }

            SettingSection {
                width: parent.width
                theme: page.theme
                title: I18n.t("应用更新", page.lang)
                subtitle: I18n.t("打开应用时自动检查新版本。", page.lang)
                SwitchRow {
                    width: parent.width; theme: page.theme
                    label: I18n.t("启动时检查更新", page.lang)
                    hint: I18n.t("发现新版本时提示前往官网下载安装包。", page.lang)
                    checked: Settings.autoCheckUpdate
                    onToggled: function (on) { Settings.autoCheckUpdate = on }
                }
            }

            Text {
                width: parent.width
                topPadding: 2
                bottomPadding: 8
                text: I18n.t("说明：电脑版「系统隧道」会创建虚拟网卡接管全部流量（需管理员权限）；「本地代理」模式不创建虚拟网卡，其他应用需手动把 HTTP/SOCKS 代理指向本机 127.0.0.1:1080（开启局域网共享后，同一网络下的其他设备也可使用本机 IP:1080）。", page.lang)
                      // an address and its port stay on one line
                      .replace(/:(\d)/g, ":\u2060$1")
                color: page.theme.textDim
                font.pixelSize: 11
                lineHeight: 1.3
                wrapMode: Text.Wrap
            }
        }
    }
}
