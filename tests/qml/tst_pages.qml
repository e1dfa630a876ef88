import QtQuick
import QtTest
import Norvane.Core
import "../../src/qml/components"
import "../../src/qml/pages"

// Servers, settings and home pages, and the flag painter, over the stand-ins.
Item {
    id: host
    width: 340
    height: 537

    Theme { id: theme; dark: Settings.theme !== "light" }

    ServersPage { id: servers; anchors.fill: parent; theme: theme; visible: false }
    SettingsPage { id: settings; anchors.fill: parent; theme: theme; visible: false }
    HomePage { id: home; anchors.fill: parent; theme: theme; visible: false }
    RechargePage { id: recharge; anchors.fill: parent; theme: theme; visible: false }
    MessagePage { id: messagesPage; anchors.fill: parent; theme: theme; visible: false }

    SignalSpy { id: rechargeSpy; target: servers; signalName: "openRecharge" }
    SignalSpy { id: serversSpy; target: home; signalName: "openServers" }
    SignalSpy { id: copySpy; target: home; signalName: "copyRequested" }
    SignalSpy { id: contactSpy; target: recharge; signalName: "contactRequested" }
    SignalSpy { id: shareSpy; target: home; signalName: "openShare" }
    SignalSpy { id: faqSpy; target: messagesPage; signalName: "faqRequested" }

    function textsIn(root) {
        var out = []
        var stack = [root]
        while (stack.length) {
            var it = stack.pop()
            if (it.text !== undefined && it.visible && typeof it.text === "string" && it.text.length)
                out.push(it.text)
            for (var i = 0; i < it.children.length; ++i)
                stack.push(it.children[i])
            if (it.contentItem && it.contentItem !== it && it.contentItem.children)
                stack.push(it.contentItem)
        }
        return out
    }

    TestCase {
        name: "Pages"
        when: windowShown

        function init() {
            Auth.reset()
            Settings.reset()
            VPN.reset()
            ServerList.reset()
            servers.expandedKeys = ({})
            servers.visible = false
            settings.visible = false
            home.visible = false
            contactSpy.clear()
            rechargeSpy.clear()
            serversSpy.clear()
            shareSpy.clear()
            faqSpy.clear()
            copySpy.clear()
        }

        function test_servers_empty_states() {
            servers.visible = true
            verify(textsIn(servers).indexOf("登录账号后会自动获取节点列表") >= 0)
            Auth.loggedIn = true
            Auth.guest = true
            var t = textsIn(servers)
            verify(t.indexOf("当前账号未开通会员或订阅已到期，开通后会自动下发节点") >= 0)
            verify(t.indexOf("去开通会员") < 0)
            Auth.guest = false
            verify(textsIn(servers).indexOf("去开通会员") >= 0)
        }

        function test_servers_groups_and_header_click() {
            ServerList.rows = [{ name: "东京 01" }, { name: "Alpha" }]
            VPN.selectedIndex = 0
            servers.visible = true
            waitForRendering(servers)
            var g = servers.groups
            compare(g.length, 7)
            verify(g[1].expanded)
            var texts = textsIn(servers)
            verify(texts.indexOf("即将上线") >= 0)
            verify(texts.indexOf("1 个节点 ∧") >= 0)
            verify(texts.indexOf("东京 01") >= 0)

            // An empty region's header does nothing; Japan's collapses and stays so.
            mouseClick(findChild(servers, "groupHeader_hk"))
            compare(servers.expandedKeys, {})
            mouseClick(findChild(servers, "groupHeader_jp"))
            compare(servers.expandedKeys, { jp: false })
            ServerList.rows = [{ name: "东京 01" }, { name: "Alpha" }, { name: "大阪 02" }]
            verify(!servers.groups[1].expanded)
            compare(servers.groups[1].items.length, 2)
        }

        function test_servers_names_follow_language() {
            ServerList.rows = [{ name: "美国-硅谷", remark: "本机演示节点" }]
            VPN.selectedIndex = 0
            VPN.state = 2
            Settings.language = "en"
            servers.visible = true
            waitForRendering(servers)
            var texts = textsIn(servers)
            verify(texts.indexOf("USA-Silicon Valley") >= 0, texts)
            verify(texts.indexOf("United States") >= 0)
            verify(texts.indexOf("Connected") >= 0)
            verify(texts.indexOf("Local demo node") >= 0, texts)
        }

        function holdRow(index) {
            var row = findChild(servers, "serverRow_" + index)
            verify(row)
            mousePress(row)
            wait(1000)  // longer than the press-and-hold interval
            mouseRelease(row)
        }

        function test_manage_dialog() {
            ServerList.rows = [{ name: "东京 01" }, { name: "东京 02" }]
            VPN.selectedIndex = 1
            servers.visible = true
            waitForRendering(servers)
            var dialog = findChild(servers, "manageDialog")
            mouseClick(findChild(servers, "serverRow_0"))
            compare(VPN.calls, [["selectIndex", 0]])  // a click only picks the row
            verify(!dialog.opened)

            holdRow(1)
            tryVerify(function () { return dialog.opened })
            compare(dialog.targetRow, 1)
            var field = findChild(dialog.contentItem, "nameField")
            compare(field.text, "东京 02")
            field.text = ""
            mouseClick(findChild(dialog.contentItem, "saveButton"))
            tryVerify(function () { return !dialog.opened })
            compare(ServerList.calls, [])  // an empty name is not saved

            holdRow(0)
            tryVerify(function () { return dialog.opened })
            findChild(dialog.contentItem, "nameField").text = "Tokyo A"
            mouseClick(findChild(dialog.contentItem, "saveButton"))
            tryVerify(function () { return !dialog.opened })
            compare(ServerList.calls, [["renameAt", 0, "Tokyo A"]])
            // The list shows the new name at once, though the count did not change.
            tryVerify(function () { return textsIn(servers).indexOf("Tokyo A") >= 0 }, 1000, String(textsIn(servers)))
            verify(textsIn(servers).indexOf("东京 01") < 0)

            holdRow(1)
            tryVerify(function () { return dialog.opened })
            mouseClick(findChild(dialog.contentItem, "deleteButton"))
            tryVerify(function () { return !dialog.opened })
            compare(ServerList.calls[1], ["removeAt", 1])
        }

        function test_settings_options_write_settings() {
            settings.visible = true
            Settings.tunnelMode = "vpn"
            var kill = findChild(settings, "killSwitchRow")
            verify(kill.visible)
            Settings.tunnelMode = "proxy"
            verify(!kill.visible)
            Settings.killSwitch = true
            Settings.tunnelMode = "vpn"
            verify(kill.visible && kill.checked)

            Settings.splitMode = 2
            var t = textsIn(settings)
            verify(t.indexOf("智能分流") >= 0)
            Settings.language = "en"
            t = textsIn(settings)
            verify(t.indexOf("Smart routing") >= 0)
            verify(t.indexOf("智能分流") < 0)
            verify(t.indexOf("简体中文") >= 0)  // language names stay as they are
        }

        function optionRows(root) {
            var out = {}
            var stack = [root]
            while (stack.length) {
                var it = stack.pop()
                if (it.glyph !== undefined && it.selected !== undefined && it.title !== undefined)
                    out[it.title] = it
                for (var i = 0; i < it.children.length; ++i)
                    stack.push(it.children[i])
                if (it.contentItem && it.contentItem !== it)
                    stack.push(it.contentItem)
            }
            return out
        }

        function test_settings_dns_and_routing() {
            settings.visible = true
            Settings.dnsMode = "none"
            Settings.customDns = "9.9.9.9"
            var rows = optionRows(settings)
            verify(!rows["8.8.8.8"].selected && !rows["1.1.1.1"].selected && !rows["208.67.222.222"].selected)
            rows["1.1.1.1"].clicked()
            compare(Settings.dnsMode, "custom")
            compare(Settings.customDns, "1.1.1.1")
            verify(rows["1.1.1.1"].selected && !rows["8.8.8.8"].selected)

            Settings.splitMode = 2
            verify(!rows["智能分流"].selected && !rows["全局模式（无规则）"].selected)
            rows["全局模式（无规则）"].clicked()
            compare(Settings.splitMode, 0)
            rows["暗夜模式"].clicked()
            compare(Settings.theme, "dark")
            rows["浅色模式"].clicked()
            compare(Settings.theme, "light")
            verify(rows["浅色模式"].selected)
        }

        function test_home_pill_and_error() {
            home.visible = true
            var name = findChild(home, "serverName")
            compare(name.text, "选择节点")
            mouseClick(findChild(home, "serverPill"))
            compare(serversSpy.count, 1)
            VPN.activeServerName = "中国香港 02"
            Settings.language = "en"
            compare(name.text, "Hong Kong 02")

            var err = findChild(home, "errorLine")
            verify(!err.visible)
            VPN.lastError = "sing-box 核心未加载"
            verify(err.visible)
            compare(err.text, "sing-box core not loaded")
            VPN.lastError = ""
            verify(!err.visible)
        }

        function test_home_flag_and_proxy_address() {
            home.visible = true
            var flag = findChild(home, "serverFlag")
            compare(flag.code, "other")
            VPN.activeServerName = "日本-演示 VMess"
            compare(flag.code, "JP")

            var address = findChild(home, "proxyAddress")
            verify(!address.visible)
            Settings.tunnelMode = "proxy"
            verify(!address.visible)        // not while disconnected
            VPN.state = 2
            verify(address.visible)
            Settings.httpPort = 23000
            var label = findChild(address, "proxyText")
            compare(label.text, "代理地址 127.0.0.1:23000（点击复制）")
            copySpy.clear()
            mouseClick(label)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "127.0.0.1:23000")
            Settings.tunnelMode = "vpn"
            verify(!address.visible)        // the system tunnel needs no address
        }

        function enter(field, text) {
            var input = findChild(field, "input")
            input.forceActiveFocus()
            input.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < text.length; ++i)
                keySequence(text.charAt(i))
            keyClick(Qt.Key_Return)
        }

        function test_settings_ports_and_dns_fields() {
            settings.visible = true
            var http = findChild(settings, "httpPortField")
            compare(findChild(http, "input").text, "22307")
            enter(http, "80")
            compare(Settings.httpPort, 22307)
            verify(findChild(http, "error").visible)
            enter(http, "23001")
            compare(Settings.httpPort, 23001)
            verify(!findChild(http, "error").visible)

            var socks = findChild(settings, "socksPortField")
            enter(socks, "23002")
            compare(Settings.socksPort, 23002)

            var dns = findChild(settings, "dnsField")
            Settings.dnsMode = "system"
            enter(dns, "dns.example")
            compare(Settings.customDns, "8.8.8.8")
            verify(findChild(dns, "error").visible)
            enter(dns, "2606:4700::1111")
            compare(Settings.customDns, "2606:4700::1111")
            compare(Settings.dnsMode, "custom")
            // a preset chosen elsewhere shows in the field
            Settings.customDns = "1.1.1.1"
            compare(findChild(dns, "input").text, "1.1.1.1")
        }

        function test_settings_custom_routes() {
            settings.visible = true
            var routes = findChild(settings, "routesField")
            verify(!routes.visible)
            findChild(settings, "customRoutingRow").clicked()
            compare(Settings.splitMode, 2)
            verify(routes.visible)
            routes.text = "10.0.0.0/8, 192.168.1.1\nnot-a-range"
            findChild(settings, "saveRoutes").clicked()
            compare(Settings.customRoutes, "")
            verify(findChild(settings, "routesError").visible)
            routes.text = "10.0.0.0/8, 192.168.1.1\n"
            findChild(settings, "saveRoutes").clicked()
            compare(Settings.customRoutes, "10.0.0.0/8\n192.168.1.1")
            verify(!findChild(settings, "routesError").visible)
            compare(routes.text, "10.0.0.0/8\n192.168.1.1")
        }

        function test_keyboard_on_the_home_page() {
            home.visible = true
            var pill = findChild(home, "serverPill")
            pill.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(serversSpy.count, 1)
            // Tab goes on to the power button, which Space presses
            keyClick(Qt.Key_Tab)
            var power = findChild(home, "connectButton")
            verify(power.activeFocus)
            keyClick(Qt.Key_Space)
            compare(VPN.calls, [["toggle"]])
            compare(power.Accessible.name, "连接")
            Settings.language = "en"
            VPN.state = 2
            compare(power.Accessible.name, "Disconnect")
        }

        function test_keyboard_reaches_poster_and_proxy_address() {
            Settings.tunnelMode = "proxy"
            VPN.state = 2
            home.visible = true
            var poster = findChild(home, "poster")
            poster.forceActiveFocus()
            compare(poster.Accessible.name, "好友邀请计划，分享给好友")
            keyClick(Qt.Key_Space)
            compare(shareSpy.count, 1)
            // poster, pill, power button, then the proxy line
            keyClick(Qt.Key_Tab)
            verify(findChild(home, "serverPill").activeFocus)
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            var proxy = findChild(home, "proxyText")
            verify(proxy.activeFocus)
            keyClick(Qt.Key_Return)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], home.proxyAddress)
            compare(copySpy.signalArguments[0][1], "已复制代理地址")
            compare(VPN.calls, [])
            Settings.language = "en"
            compare(proxy.Accessible.name, proxy.text)
            verify(proxy.Accessible.name.indexOf(home.proxyAddress) >= 0)
            compare(poster.Accessible.name.indexOf("邀"), -1)
        }

        function test_keyboard_opens_the_faq() {
            messagesPage.visible = true
            findChild(messagesPage, "messagesBack").forceActiveFocus()
            keyClick(Qt.Key_Tab)
            var faq = findChild(messagesPage, "faqLink")
            verify(faq.activeFocus)
            compare(faq.Accessible.name, "常见问题")
            keyClick(Qt.Key_Return)
            compare(faqSpy.count, 1)
            messagesPage.visible = false
        }

        function test_keyboard_renames_a_node() {
            ServerList.rows = [{ name: "东京 01" }, { name: "东京 02" }]
            VPN.selectedIndex = 1
            servers.visible = true
            waitForRendering(servers)
            var dialog = findChild(servers, "manageDialog")
            findChild(servers, "serverRow_1").forceActiveFocus()
            keyClick(Qt.Key_Menu)
            tryVerify(function () { return dialog.opened })
            var field = findChild(dialog.contentItem, "nameField")
            verify(field.activeFocus)
            keyClick(Qt.Key_End)
            keySequence("x")
            // the field, then delete, cancel and save
            keyClick(Qt.Key_Tab)
            var del = findChild(dialog.contentItem, "deleteButton")
            verify(del.activeFocus)
            compare(del.Accessible.name, "删除")
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            var save = findChild(dialog.contentItem, "saveButton")
            verify(save.activeFocus)
            keyClick(Qt.Key_Return)
            tryVerify(function () { return !dialog.opened })
            compare(ServerList.calls, [["renameAt", 1, "东京 02x"]])

            // Escape leaves without a change
            findChild(servers, "serverRow_0").forceActiveFocus()
            keyClick(Qt.Key_Menu)
            tryVerify(function () { return dialog.opened })
            keyClick(Qt.Key_Escape)
            tryVerify(function () { return !dialog.opened })
            compare(ServerList.calls.length, 1)
        }

        function test_keyboard_on_the_settings_page() {
            settings.visible = true
            Settings.theme = "dark"
            var rows = findAll(settings, function (o) { return o.hasOwnProperty("glyph") && o.hasOwnProperty("selected") })
            var light = rows.filter(function (r) { return r.title === "浅色模式" })[0]
            verify(light)
            compare(light.Accessible.name, "浅色模式，始终使用浅色界面。")
            light.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(Settings.theme, "light")
            verify(light.Accessible.checked)
            // Tab reaches the next choice, Enter picks it
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Return)
            compare(Settings.theme, "dark")
            // the arrow keys walk the list both ways
            var dark = rows.filter(function (r) { return r.title === "暗夜模式" })[0]
            verify(dark.activeFocus)
            keyClick(Qt.Key_Up)
            verify(light.activeFocus)
            keyClick(Qt.Key_Down)
            verify(dark.activeFocus)

            var switches = findAll(settings, function (o) { return o.hasOwnProperty("hint") && o.hasOwnProperty("checked") })
            var tray = switches.filter(function (r) { return r.label === "关闭时最小化到托盘" })[0]
            verify(tray)
            tray.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(Settings.minimizeToTray, false)
        }

        function findAll(root, pred) {
            var out = []
            var stack = [root]
            while (stack.length > 0) {
                var o = stack.pop()
                if (pred(o))
                    out.push(o)
                var kids = o.children || []
                for (var i = kids.length - 1; i >= 0; --i)
                    stack.push(kids[i])
            }
            return out
        }

        function test_settings_tunnel_rights_note() {
            settings.visible = true
            var note = findChild(settings, "tunnelRightsNote")
            Settings.tunnelCapable = false
            Settings.tunnelMode = "proxy"
            verify(!note.visible)
            Settings.tunnelMode = "vpn"
            verify(note.visible)
            Settings.tunnelCapable = true
            Settings.tunnelMode = "proxy"
            Settings.tunnelMode = "vpn"
            verify(!note.visible)
        }

        function test_plans_listed_with_the_contact_action() {
            recharge.visible = true
            recharge.active = true
            compare(Auth.calls, [["fetchPlans"]])
            verify(!findChild(recharge, "planContact").visible)
            Auth.plans = [{ name: "月卡", days: 30, price: "¥25" }, { name: "年卡", days: 1, price: "¥240" }]
            Settings.language = "en"
            var prices = []
            for (var i = 0; i < recharge.content.length; ++i) {
                var row = recharge.content[i]
                if (row.objectName === "planRow")
                    prices.push(findChild(row, "planPrice").text)
            }
            compare(prices, ["¥25", "¥240"])
            var contact = findChild(recharge, "planContact")
            verify(contact.visible)
            mouseClick(contact)
            compare(contactSpy.count, 1)
            recharge.active = false
            recharge.visible = false
        }

        function test_message_send_button_follows_text() {
            messagesPage.visible = true
            var input = findChild(messagesPage, "messageInput")
            var send = findChild(messagesPage, "sendButton")
            verify(!send.enabled)
            input.text = "  hello  "
            verify(send.enabled)
            mouseClick(send)
            compare(Auth.calls, [["sendMessage", "hello"]])
            compare(input.text, "")
            Auth.msgSending = true
            input.text = "more"
            verify(!send.enabled)
            Auth.msgSending = false
            Auth.messages = [{ id: 1, content: "q", reply: "a", created: 1, replied: 2 }]
            tryVerify(function () { return findChild(messagesPage, "messageList").count === 1 })
            messagesPage.visible = false
        }

        function test_home_connect_button() {
            home.visible = true
            var caption = findChild(home, "caption")
            compare(caption.text, "点击连接")
            VPN.state = 1
            compare(caption.text, "连接中…")
            mouseClick(findChild(home, "disc"))
            compare(VPN.calls, [["toggle"]])
            VPN.state = 2
            compare(caption.text, "已连接")
        }

        function test_home_scale_bounds() {
            home.visible = true
            host.height = 420  // short: scale held at 0.78, poster never below 120
            compare(home.s, 0.78)
            verify(home.posterHeight >= 120)
            host.height = 900
            compare(home.s, 1.0)
            verify(home.posterHeight <= Math.round(home.width * 0.62))
            host.height = 537
        }
    }

    Flag { id: flagA; width: 26; height: 18 }
    Flag { id: flagB; x: 40; width: 26; height: 18 }

    TestCase {
        name: "Flag"
        when: windowShown

        function init() {
            // grabImage reads the window, so nothing may cover the flags.
            servers.visible = false
            settings.visible = false
            home.visible = false
        }

        function pixelIs(item, x, y, color) {
            return Qt.colorEqual(grabImage(item).pixel(x, y), color)
        }

        function test_unknown_code_paints_neutral_sign() {
            flagA.code = "JP"
            tryVerify(function () { return pixelIs(flagA, 13, 9, "#BC002D") })
            flagA.code = "ZZ"
            tryVerify(function () { return pixelIs(flagA, 3, 9, "#4C7DFF") })
        }

        function test_every_code_has_its_own_drawing() {
            flagB.code = "other"
            tryVerify(function () { return pixelIs(flagB, 3, 9, "#4C7DFF") })
            var seen = [grabImage(flagB)]
            var codes = ["HK", "MO", "TW", "JP", "SG", "KR", "US", "MY", "GB", "DE", "FR", "NL", "RU", "TR", "IN", "CA", "AU"]
            for (var i = 0; i < codes.length; ++i) {
                flagA.code = codes[i]
                // Painting is asynchronous: wait until the picture is new.
                tryVerify(function () {
                    var img = grabImage(flagA)
                    for (var j = 0; j < seen.length; ++j)
                        if (img.equals(seen[j]))
                            return false
                    return true
                }, 2000, codes[i])
                seen.push(grabImage(flagA))
            }
        }

        function test_zero_size_paints_nothing() {
            flagA.code = "JP"
            flagA.width = 0
            flagA.height = 0
            wait(50)
            verify(flagA.visible)  // painting an empty flag must not throw
            flagA.width = 26
            flagA.height = 18
            tryVerify(function () { return pixelIs(flagA, 13, 9, "#BC002D") })
        }
    }
}
