import QtQuick
import QtTest
import Norvane.Core

// The main window over the stand-in core objects.
TestCase {
    id: tc
    name: "MainWindow"
    when: windowShown

    property var win: null

    function init() {
        Auth.reset()
        Settings.reset()
        VPN.reset()
        ServerList.reset()
        var component = Qt.createComponent(Qt.resolvedUrl("../../src/qml/main.qml"))
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win)
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        if (win) {
            win.destroy()
            win = null
        }
    }

    function child(name) {
        var item = findChild(win, name)
        verify(item, name)
        return item
    }

    function signIn() {
        Auth.loggedIn = true
        Auth.userName = "alice"
        Auth.loginSucceeded()
    }

    function test_sign_in_page_covers_window_while_signed_out() {
        verify(child("loginPage").visible)
        signIn()
        verify(!child("loginPage").visible)
        compare(win.currentPage, 0)
    }

    function test_back_button_walks_history() {
        signIn()
        win.navigateTo(2)
        win.navigateTo(3)
        compare(win.pageHistory, [0, 2])
        compare(child("pageTitle").text, "会员充值")
        mouseClick(child("headerButton"))
        compare(win.currentPage, 2)
        mouseClick(child("headerButton"))
        compare(win.currentPage, 0)
        compare(win.pageHistory, [])
        // On page 0 the same button opens the drawer.
        mouseClick(child("headerButton"))
        tryVerify(function () { return child("drawer").opened })
    }

    function test_navigate_to_current_page_keeps_history() {
        signIn()
        win.navigateTo(6)
        win.navigateTo(6)
        compare(win.pageHistory, [0])
        win.goBack()
        win.goBack()
        compare(win.currentPage, 0)
    }

    function test_page_titles_follow_language() {
        signIn()
        win.navigateTo(1)
        compare(child("pageTitle").text, "节点列表")
        Settings.language = "en"
        compare(child("pageTitle").text, "Nodes")
        Settings.language = "zh_TW"
        compare(child("pageTitle").text, "節點列表")
    }

    function test_escape_closes_the_support_dialog() {
        signIn()
        var dialog = child("contactDialog")
        dialog.open()
        tryVerify(function () { return dialog.opened })
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !dialog.visible })
    }

    function test_proxy_settings_entry_opens_at_the_tunnel_section() {
        signIn()
        var drawer = child("drawer")
        drawer.pageRequested(6)
        compare(win.currentPage, 6)
        var section = child("tunnelSection")
        var flick = child("settingsFlick")
        tryVerify(function () { return flick.contentY > 0 })
        compare(flick.contentY, Math.min(section.y, flick.contentHeight - flick.height))
    }

    function test_toast_keeps_clear_of_the_power_button() {
        signIn()
        win.showToast("已复制")
        var toast = child("toast")
        verify(toast.visible)
        verify(toast.y + toast.height < child("connectButton").mapToItem(win.contentItem, 0, 0).y)
        win.navigateTo(2)
        compare(toast.y, win.height - 36 - toast.height)
    }

    function test_sign_out_closes_popups_and_resets() {
        signIn()
        win.navigateTo(3)
        win.openContactPage()
        verify(child("messagePage").visible)
        compare(Auth.calls[Auth.calls.length - 1], ["fetchMessages"])
        child("contactDialog").open()
        child("drawer").open()
        tryVerify(function () { return child("drawer").opened && child("contactDialog").opened })

        Auth.loggedIn = false
        Auth.loggedOut()
        tryVerify(function () { return !child("drawer").opened && !child("contactDialog").opened })
        verify(child("loginPage").visible)
        verify(!child("messagePage").visible)

        signIn()
        compare(win.currentPage, 0)
        compare(win.pageHistory, [])
        verify(!child("messagePage").visible)
    }

    function test_finished_download_reopens_update_dialog() {
        signIn()
        var dialog = child("updateDialog")
        Auth.updateAvailable = true
        Auth.updateVersion = "1.1.0"
        Auth.updateState = "downloading"
        Auth.updateProgress = 40
        Auth.updateChanged()
        tryVerify(function () { return dialog.opened })
        compare(findChild(dialog.contentItem, "updateStatus").text, "正在自动下载新版本… 40%")

        dialog.dismissRequested()  // "后台下载，完成后提醒我"
        tryVerify(function () { return !dialog.opened })
        verify(win.updateDismissed)
        Auth.updateProgress = 60
        Auth.updateChanged()
        wait(50)
        verify(!dialog.opened)

        Auth.updateState = "ready"
        Auth.updateProgress = 100
        Auth.updateChanged()
        tryVerify(function () { return dialog.opened })

        Auth.updateAvailable = false
        Auth.updateChanged()
        tryVerify(function () { return !dialog.opened })
    }

    function test_state_messages_become_toasts_except_connected() {
        signIn()
        var toast = child("toast")
        VPN.stateMessage("连接成功")
        verify(!toast.visible)
        Settings.language = "en"
        VPN.stateMessage("隧道握手超时，连接已中断")
        verify(toast.visible)
        compare(toast.text, "Tunnel handshake timed out; connection lost")
        ServerList.message("已更新 3 个节点")
        compare(toast.text, "Updated 3 nodes")
    }

    function test_close_with_tray_hides_window() {
        Settings.minimizeToTray = true
        win.close()
        verify(!win.visible)
        Tray.showWindowRequested()
        verify(win.visible)
    }

    function test_theme_recolours_window() {
        compare(win.color, Qt.color("#0E1117"))
        Settings.theme = "light"
        compare(win.color, Qt.color("#E6E8EB"))
    }

    function test_clipboard_import_pastes_and_lists_bad_links() {
        signIn()
        var pasted = "trojan://a@198.51.100.1:443#one\nfoo"
        win.copyText(pasted, "")
        ServerList.importResult = { imported: 1, failures: [{ line: 2, reason: "无法识别的链接" }] }
        child("drawer").importRequested()
        compare(ServerList.calls[ServerList.calls.length - 1], ["importLinks", pasted])
        var dialog = child("importDialog")
        tryVerify(function () { return dialog.opened })
        compare(win.currentPage, 1)
        compare(findChild(dialog.contentItem, "importFailure").text, "第 2 条链接：无法识别的链接")
        compare(findChild(dialog.contentItem, "importSummary").text, "已导入 1 个节点，1 条链接无效")
        Settings.language = "en"
        compare(findChild(dialog.contentItem, "importFailure").text, "Link 2: Unrecognised link")
        compare(findChild(dialog.contentItem, "importSummary").text, "Nodes imported: 1, invalid links: 1")
        dialog.close()
        tryVerify(function () { return !dialog.opened })

        // All good: no list to show, the page stays where the nodes are.
        ServerList.importResult = { imported: 2, failures: [] }
        win.goBack()
        child("drawer").importRequested()
        wait(50)
        verify(!dialog.opened)
        compare(win.currentPage, 1)
    }
}
