import QtQuick
import QtTest
import Norvane.Core
import "../../src/qml/components"
import "../../src/qml/pages"

// The sign-in page driven with mouse and keys, over the stand-in Auth.
Item {
    id: host
    width: 340
    height: 585

    Theme { id: theme }

    LoginPage {
        id: page
        anchors.fill: parent
        theme: theme
        supportEmail: "help@example.test"
    }

    SignalSpy { id: copySpy; target: page; signalName: "copyRequested" }
    SignalSpy { id: termsSpy; target: page; signalName: "termsRequested" }
    SignalSpy { id: privacySpy; target: page; signalName: "privacyRequested" }

    TestCase {
        name: "LoginPage"
        when: windowShown

        function find(name) {
            var item = findChild(page, name)
            verify(item, name)
            return item
        }
        function segment(register) {
            return find(register ? "registerSegment" : "loginSegment")
        }
        function type(field, text) {
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (var i = 0; i < text.length; ++i)
                keySequence(text.charAt(i) === " " ? "Space" : text.charAt(i))
        }
        function labelOf(seg) {
            return findChild(seg, "segmentLabel").text
        }

        function init() {
            Auth.reset()
            Settings.reset()
            page.busy = false
            page.guestBusy = false
            page.registerMode = false
            page.langOpen = false
            find("accountField").text = ""
            find("passwordField").text = ""
            find("emailField").text = ""
            copySpy.clear()
            termsSpy.clear()
            privacySpy.clear()
        }

        function test_spaces_only_account_sends_nothing() {
            type(find("accountField"), "   ")
            type(find("passwordField"), "secret123")
            mouseClick(segment(false))
            compare(Auth.lastError, "请输入账号和密码")
            compare(Auth.calls.length, 0)
            verify(find("errorLine").visible)
            verify(!page.busy)
        }

        function test_sign_in_trims_account_not_password() {
            type(find("accountField"), " alice ")
            type(find("passwordField"), " pw 1 ")
            keyClick(Qt.Key_Return)  // Enter in the password field submits
            compare(Auth.calls, [["login", "alice", " pw 1 "]])
            verify(page.busy)
            compare(labelOf(segment(false)), "请稍候…")
        }

        function test_busy_ignores_segments_and_guest() {
            type(find("accountField"), "alice")
            type(find("passwordField"), "pw")
            mouseClick(segment(false))
            compare(Auth.calls.length, 1)
            mouseClick(segment(false))
            mouseClick(segment(true))
            mouseClick(find("guestButton"))
            compare(Auth.calls.length, 1)
            verify(!page.registerMode)
            compare(labelOf(segment(false)), "请稍候…")
            compare(find("guestButton").opacity, 0.6)

            Auth.loginFailed("登录失败 (HTTP 401)")
            verify(!page.busy)
            compare(labelOf(segment(false)), "登录")
            mouseClick(find("guestButton"))
            compare(Auth.calls[1], ["guestLogin"])
        }

        function test_switching_modes_clears_the_error() {
            Auth.lastError = "登录失败 (HTTP 401)"
            verify(find("errorLine").visible)
            mouseClick(segment(true))
            verify(page.registerMode)
            compare(Auth.lastError, "")
            verify(!find("errorLine").visible)
            verify(find("emailField").visible)
            compare(Auth.calls.length, 0)  // the other segment switches, it does not submit
        }

        function test_registration_failure_keeps_fields() {
            mouseClick(segment(true))
            type(find("accountField"), "bob")
            type(find("passwordField"), "abc12345")
            type(find("emailField"), " bob@example.test ")
            mouseClick(segment(true))
            compare(Auth.calls, [["registerUser", "bob", "abc12345", "bob@example.test"]])
            Auth.lastError = "密码至少 8 位，需同时包含字母和数字"
            Auth.loginFailed(Auth.lastError)
            verify(page.registerMode)
            verify(!page.busy)
            compare(find("accountField").text, "bob")
            compare(find("passwordField").text, "abc12345")
            compare(find("emailField").text, " bob@example.test ")
        }

        function test_registration_success_returns_to_sign_in() {
            mouseClick(segment(true))
            type(find("accountField"), "bob")
            type(find("passwordField"), "abc12345")
            type(find("emailField"), "b@x.test")
            mouseClick(segment(true))
            Auth.registerSucceeded()
            verify(!page.registerMode)
            compare(find("accountField").text, "bob")
            // kept: signing in with it is the next step
            compare(find("passwordField").text, "abc12345")
            compare(find("emailField").text, "")
            verify(find("passwordField").activeFocus)
        }

        function test_legal_line_stays_in_the_window_with_an_error_data() {
            return [{ tag: "zh_CN", lang: "zh_CN", register: false }, { tag: "en", lang: "en", register: false },
                    { tag: "zh_TW", lang: "zh_TW", register: false }, { tag: "en register", lang: "en", register: true },
                    { tag: "zh_CN register", lang: "zh_CN", register: true }]
        }
        function test_legal_line_stays_in_the_window_with_an_error(d) {
            Settings.language = d.lang
            page.registerMode = d.register
            Auth.lastError = "无法连接授权服务器 http://127.0.0.1:8899（Connection refused）"
            var legal = find("legalLine")
            waitForRendering(page)
            var bottom = legal.mapToItem(page, 0, legal.height).y
            verify(bottom <= page.height, "legal line ends at " + bottom)
        }

        function test_keyboard_only_sign_in_and_guest() {
            var account = find("accountField")
            account.forceActiveFocus()
            keySequence("a"); keySequence("l"); keySequence("i")
            keyClick(Qt.Key_Tab)
            verify(find("passwordField").activeFocus)
            keySequence("p"); keySequence("w")
            keyClick(Qt.Key_Return)
            compare(Auth.calls, [["login", "ali", "pw"]])
            Auth.loginFailed("登录失败 (HTTP 401)")

            var guest = find("guestButton")
            guest.forceActiveFocus()
            compare(guest.Accessible.name, "游客登录 · 免注册体验")
            keyClick(Qt.Key_Return)
            compare(Auth.calls[1], ["guestLogin"])
        }

        function test_keyboard_picks_a_language() {
            var pill = find("languagePill")
            pill.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(page.langOpen)
            verify(find("language_zh_CN").activeFocus)
            keyClick(Qt.Key_Down)
            verify(find("language_zh_TW").activeFocus)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Space)
            compare(Settings.language, "en")
            verify(!page.langOpen)
            compare(pill.Accessible.name, "Language: English")

            pill.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(page.langOpen)
            keyClick(Qt.Key_Escape)
            verify(!page.langOpen)
            verify(pill.activeFocus)
        }

        function test_sign_out_clears_the_password() {
            type(find("accountField"), "alice")
            type(find("passwordField"), "secret123")
            mouseClick(segment(false))
            Auth.loginSucceeded()
            Auth.loggedOut()
            compare(find("passwordField").text, "")
            compare(find("accountField").text, "alice")
        }

        function test_guest_wait_shows_on_the_guest_button() {
            var guestLabel = findChild(find("guestButton"), "guestLabel")
            verify(guestLabel)
            mouseClick(find("guestButton"))
            compare(Auth.calls, [["guestLogin"]])
            compare(guestLabel.text, "请稍候…")
            compare(labelOf(segment(false)), "登录")
            Auth.loginFailed("登录失败 (HTTP 500)")
            compare(guestLabel.text, "游客登录 · 免注册体验")
        }

        function test_password_rule_is_not_shown_twice() {
            mouseClick(segment(true))
            var hint = find("passwordHint")
            verify(hint.visible)
            Auth.lastError = "密码至少 8 位，需同时包含字母和数字"
            verify(!hint.visible)
            verify(find("errorLine").visible)
            Auth.lastError = "请输入账号和密码"
            verify(hint.visible)
        }

        function test_language_overlay() {
            mouseClick(find("languagePill"))
            verify(find("languageOverlay").visible)
            // A click outside the card closes it without a choice.
            mouseClick(find("languageOverlay"), 5, 5)
            verify(!page.langOpen)
            compare(Settings.language, "zh_CN")

            mouseClick(find("languagePill"))
            var overlay = find("languageOverlay")
            var english = null
            var stack = [overlay]
            while (stack.length) {
                var it = stack.pop()
                if (it.title === "English" && it.glyph !== undefined)
                    english = it
                for (var i = 0; i < it.children.length; ++i)
                    stack.push(it.children[i])
            }
            verify(english)
            mouseClick(english)
            compare(Settings.language, "en")
            verify(!page.langOpen)
            compare(find("errorLine").text, "")
            Auth.lastError = "请输入账号和密码"
            compare(find("errorLine").text, "Please enter your account and password")
        }

        function test_keyboard_reaches_support_and_legal_links() {
            Settings.language = "en"
            var support = find("supportLine")
            support.forceActiveFocus()
            compare(support.Accessible.name, support.text)
            keyClick(Qt.Key_Return)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "help@example.test")
            // each link of the legal line is its own Tab stop
            keyClick(Qt.Key_Tab)
            var terms = find("termsLink")
            verify(terms.activeFocus)
            compare(terms.Accessible.name, "Terms of Service")
            verify(find("legalLine").text.indexOf("<b>") > 0)
            keyClick(Qt.Key_Enter)
            compare(termsSpy.count, 1)
            keyClick(Qt.Key_Tab)
            verify(find("privacyLink").activeFocus)
            keyClick(Qt.Key_Space)
            compare(privacySpy.count, 1)
            compare(termsSpy.count, 1)
            keyClick(Qt.Key_Backtab)
            verify(terms.activeFocus)
        }

        function test_support_line_copies_address() {
            mouseClick(find("supportLine"))
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "help@example.test")
            compare(copySpy.signalArguments[0][1], "已复制客服邮箱")
        }
    }
}
