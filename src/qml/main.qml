import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Norvane.Core
import "components"
import "pages"
import "lib/i18n.js" as I18n
import "lib/nav.js" as Nav

ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 340
    height: 585
    minimumWidth: 340
    maximumWidth: 340
    minimumHeight: 585
    maximumHeight: 585
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowCloseButtonHint
    visible: true
    title: I18n.t("澜途", Settings.language)
    color: theme.bg

    // Shown in the legal texts and on the sign-in page; the one place it is set.
    readonly property string supportEmail: "support@lantu.app"

    readonly property var pageTitles: ["首页", "节点列表", "个人中心", "会员充值", "分享好友",
                                       "下载客户端", "代理设置", "常见问题", "关于"]
    property int currentPage: 0
    property var pageHistory: []
    property bool contactPageOpen: false
    property bool updateDismissed: false

    property Theme theme: Theme { dark: Settings.theme !== "light" }

    // Screenshot run only: shows the home page connected where the real
    // connection cannot be had.
    property bool shotConnected: false

    function navigateTo(index) {
        var next = Nav.navigate(currentPage, pageHistory, index)
        pageHistory = next.history
        currentPage = next.page
    }

    function goBack() {
        var next = Nav.back(pageHistory)
        pageHistory = next.history
        currentPage = next.page
    }

    function showToast(text) {
        toast.show(I18n.t(text, Settings.language))
    }

    function copyText(text, tip) {
        clipboardHelper.text = text
        clipboardHelper.selectAll()
        clipboardHelper.copy()
        clipboardHelper.text = ""
        showToast(tip ? tip : "已复制")
    }

    // Share links on the clipboard become the user's own nodes; what was left
    // out is listed. The catalogue's message says how many.
    function importFromClipboard() {
        clipboardHelper.text = ""
        clipboardHelper.paste()
        var text = clipboardHelper.text
        clipboardHelper.text = ""
        var result = ServerList.importLinks(text)
        if (result.imported > 0)
            navigateTo(1)
        if (result.failures.length > 0) {
            importDialog.result = result
            importDialog.open()
        }
    }

    function openContactPage() {
        contactPageOpen = true
        callAuth("fetchMessages")
    }

    // Calls an account-client operation that a build may not offer (messages,
    // updates), so the window still works without it.
    function callAuth(name) {
        if (typeof Auth[name] === "function")
            Auth[name]()
    }

    function closeUpdateDialog() {
        updateDismissed = true
        updateDialog.close()
    }

    function syncUpdateDialog() {
        if (Auth.updateAvailable) {
            var st = Auth.updateState || "idle"
            if (st === "ready" || st === "error")
                updateDismissed = false
            if (!updateDismissed && !updateDialog.opened
                    && (st === "downloading" || st === "verifying" || st === "ready" || st === "error"))
                updateDialog.open()
        } else {
            updateDismissed = false
            if (updateDialog.opened)
                updateDialog.close()
        }
    }

    // Screenshot run only: brings the window to one of its main screens.
    function shotArrange(screen) {
        drawer.close()
        updateDialog.close()
        contactDialog.close()
        importDialog.close()
        termsDialog.close()
        privacyDialog.close()
        contactPageOpen = false
        pageHistory = []
        toast.visible = false
        // The pages reached through the drawer, by their screen names.
        var pageOf = { servers: 1, account: 2, plans: 3, share: 4, download: 5, faq: 7, about: 8 }
        currentPage = pageOf[screen] !== undefined ? pageOf[screen] : (screen.indexOf("settings") === 0 ? 6 : 0)
        settingsPage.scrollTo(screen === "settings-end")
        if (screen === "settings-proxy")
            settingsPage.showProxySection()
        if (screen === "settings-ports")
            settingsPage.showSection("portsSection")
        if (screen === "messages")
            contactPageOpen = true
        if (screen === "support")
            contactDialog.open()
        if (screen === "drawer")
            drawer.open()
        // Keeps a running download from opening the dialog over other screens.
        updateDismissed = screen !== "update"
        if (screen === "import") {
            // A paste with a good link and two that cannot be used.
            importDialog.result = { imported: 1, failures: [{ line: 2, reason: "不支持 Shadowsocks 插件" },
                                                            { line: 3, reason: "端口无效" }] }
            importDialog.open()
        }
        if (screen === "update") {
            updateDialog.preview = Auth.updateAvailable ? null
                : { state: "ready", version: "1.1.0", progress: 100, notes: "" }
            updateDialog.open()
        }
    }

    Component.onCompleted: {
        if (Settings.autoCheckUpdate)
            root.callAuth("checkForUpdates")
    }

    onClosing: function (close) {
        if (Settings.minimizeToTray) {
            close.accepted = false
            root.hide()
        } else {
            close.accepted = true
            Qt.quit()
        }
    }

    Connections {
        target: ServerList
        function onMessage(text) { root.showToast(text) }
    }
    Connections {
        target: Auth
        function onMessage(text) { root.showToast(text) }
        function onLoginSucceeded() {
            if (Settings.autoCheckUpdate)
                root.callAuth("checkForUpdates")
        }
        function onLoggedOut() {
            root.contactPageOpen = false
            root.pageHistory = []
            root.currentPage = 0
            // Start-up sweeps every popup too; closing ours here keeps the window
            // consistent on its own.
            drawer.close()
            updateDialog.close()
            contactDialog.close()
            importDialog.close()
            termsDialog.close()
            privacyDialog.close()
        }
        function onUpdateChanged() { root.syncUpdateDialog() }
    }
    Connections {
        target: VPN
        function onStateMessage(text) {
            if (I18n.t(text, Settings.language) !== I18n.t("连接成功", Settings.language))
                root.showToast(text)
        }
    }
    Connections {
        target: Tray
        function onShowWindowRequested() {
            root.show()
            root.raise()
            root.requestActivate()
        }
    }

    TextEdit {
        id: clipboardHelper
        visible: false
    }

    // Signed-in area: header and pages.
    Item {
        id: signedIn
        anchors.fill: parent
        visible: Auth.loggedIn

        Rectangle {
            id: header
            width: parent.width
            height: 48
            color: root.theme.surface
            z: 2
            Rectangle {
                width: parent.width
                height: 1
                anchors.bottom: parent.bottom
                color: root.theme.border
            }

            ToolButton {
                id: headerButton
                objectName: "headerButton"
                width: 40
                height: 40
                x: 4
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                Accessible.name: I18n.t(root.currentPage === 0 ? "打开菜单" : "返回", Settings.language)
                // Drawn here: the style's own square shows light grey on the dark look.
                background: Rectangle {
                    radius: 10
                    color: headerButton.down || headerButton.hovered ? root.theme.surface2 : "transparent"
                    border.width: headerButton.visualFocus ? 2 : 0
                    border.color: root.theme.accent
                }
                contentItem: Text {
                    text: root.currentPage === 0 ? "☰" : "←"
                    font.pixelSize: root.currentPage === 0 ? 20 : 22
                    color: root.theme.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    if (root.currentPage === 0)
                        drawer.open()
                    else
                        root.goBack()
                }
            }

            Text {
                objectName: "pageTitle"
                visible: root.currentPage !== 0
                anchors.left: headerButton.right
                anchors.leftMargin: 4
                anchors.right: statusRow.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.t(root.pageTitles[root.currentPage], Settings.language)
                color: root.theme.text
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
            }

            Row {
                id: statusRow
                visible: root.currentPage !== 0
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                ToolButton {
                    id: refreshButton
                    objectName: "refreshButton"
                    visible: root.currentPage === 1
                    width: 34
                    height: 34
                    flat: true
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: I18n.t("刷新节点", Settings.language)
                    background: Rectangle {
                        radius: 9
                        color: refreshButton.down || refreshButton.hovered ? root.theme.surface2 : "transparent"
                        border.width: refreshButton.visualFocus ? 2 : 0
                        border.color: root.theme.accent
                    }
                    contentItem: Text {
                        text: "↻"
                        font.pixelSize: 18
                        color: root.theme.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: {
                        Auth.refreshSubscription()
                        root.showToast("正在刷新节点…")
                    }
                }
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: VPN.connected ? root.theme.success : root.theme.textDim
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: I18n.t(VPN.stateText, Settings.language)
                    color: root.theme.textDim
                    font.pixelSize: 12
                }
            }
        }

        StackLayout {
            id: pages
            objectName: "pageStack"
            anchors.top: header.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            currentIndex: root.currentPage

            HomePage {
                theme: root.theme
                previewConnected: root.shotConnected
                onOpenServers: root.navigateTo(1)
                onOpenShare: root.navigateTo(4)
                onCopyRequested: function (text, tip) { root.copyText(text, tip) }
            }
            ServersPage {
                theme: root.theme
                onOpenRecharge: root.navigateTo(3)
            }
            AccountPage {
                theme: root.theme
                onOpenRecharge: root.navigateTo(3)
                onToast: function (text) { root.showToast(text) }
                onCopyRequested: function (text, tip) { root.copyText(text, tip) }
            }
            RechargePage {
                theme: root.theme
                active: root.currentPage === 3
                onContactRequested: contactDialog.open()
            }
            SharePage {
                theme: root.theme
                onCopyRequested: function (text, tip) { root.copyText(text, tip) }
            }
            DownloadPage {
                theme: root.theme
                onCopyRequested: function (text, tip) { root.copyText(text, tip) }
            }
            SettingsPage {
                id: settingsPage
                theme: root.theme
            }
            FaqPage {
                theme: root.theme
            }
            AboutPage {
                theme: root.theme
                onCheckUpdateRequested: {
                    root.updateDismissed = false
                    root.callAuth("checkUpdatesInteractive")
                }
                onTermsRequested: termsDialog.open()
                onPrivacyRequested: privacyDialog.open()
            }
        }
    }

    MessagePage {
        id: messagePage
        objectName: "messagePage"
        anchors.fill: parent
        z: 150
        theme: root.theme
        visible: root.contactPageOpen && Auth.loggedIn
        onBackRequested: root.contactPageOpen = false
        onFaqRequested: {
            root.contactPageOpen = false
            root.navigateTo(7)
        }
    }

    LoginPage {
        id: loginPage
        objectName: "loginPage"
        anchors.fill: parent
        z: 200
        theme: root.theme
        supportEmail: root.supportEmail
        visible: !Auth.loggedIn
        onCopyRequested: function (text, tip) { root.copyText(text, tip) }
        onTermsRequested: termsDialog.open()
        onPrivacyRequested: privacyDialog.open()
    }

    NavDrawer {
        id: drawer
        objectName: "drawer"
        theme: root.theme
        width: Math.min(272, root.width - 44)
        height: root.height
        interactive: Auth.loggedIn
        currentPage: root.currentPage
        onPageRequested: function (index) {
            root.navigateTo(index)
            // The entry is named for the proxy settings: open the page there.
            if (index === 6)
                settingsPage.showProxySection()
            drawer.close()
        }
        onContactRequested: {
            drawer.close()
            contactDialog.open()
        }
        onImportRequested: {
            drawer.close()
            root.importFromClipboard()
        }
    }

    ImportResultDialog {
        id: importDialog
        objectName: "importDialog"
        theme: root.theme
    }

    UpdateDialog {
        id: updateDialog
        objectName: "updateDialog"
        theme: root.theme
        onDismissRequested: root.closeUpdateDialog()
        onRetryRequested: {
            root.updateDismissed = false
            root.callAuth("startUpdateDownload")
        }
    }

    ContactDialog {
        id: contactDialog
        objectName: "contactDialog"
        theme: root.theme
        onMessagesRequested: {
            contactDialog.close()
            root.openContactPage()
        }
        onCopyDeviceIdRequested: root.copyText(Auth.deviceId, "已复制设备 ID")
    }

    LegalDialog {
        id: termsDialog
        objectName: "termsDialog"
        theme: root.theme
        heading: "用户协议"
        email: root.supportEmail
        paragraphs: [
            "本协议是你与澜途之间关于使用本客户端及其服务的约定。登录或注册即表示你已阅读并同意本协议。",
            "你应遵守所在地的法律法规，不得利用本服务从事违法活动，不得干扰或攻击他人的网络与设备。",
            "账号仅限本人使用。因账号共享、转让或密码泄露造成的损失由账号持有人承担。",
            "我们会尽力保证服务稳定，但不承诺服务不中断，也不对因网络环境造成的中断负责。",
            "我们可能更新本协议，更新后继续使用即视为接受新的协议。如有疑问，请联系："
        ]
    }

    LegalDialog {
        id: privacyDialog
        objectName: "privacyDialog"
        theme: root.theme
        heading: "隐私政策"
        email: root.supportEmail
        paragraphs: [
            "我们只收集提供服务所必需的信息：账号、邮箱、设备 ID 和会员状态。",
            "我们不记录你访问的网站和传输的内容。连接日志只保存在本机，用于排查问题。",
            "登录凭据保存在系统的安全存储中，密码不会保存在本机。",
            "我们不会出售你的个人信息，也不会向第三方提供，法律另有规定的除外。",
            "你可以随时要求查询或删除你的账号信息，请联系："
        ]
    }

    Toast {
        id: toast
        objectName: "toast"
        theme: root.theme
        z: 300
        anchors.horizontalCenter: parent.horizontalCenter
        // On the home page the lower half holds the state under the power button.
        y: Auth.loggedIn && root.currentPage === 0 ? 58 : root.height - 36 - height
        width: Math.min(360, root.width - 60)
    }
}
