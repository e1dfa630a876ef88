import QtQuick
import QtQuick.Controls
import Norvane.Core
import "../components"
import "../lib/i18n.js" as I18n

Rectangle {
    id: page
    property var theme
    property string supportEmail
    property bool registerMode: false
    property bool busy: false
    // Which button started the request under way: it is the one that says so.
    property bool guestBusy: false
    readonly property string passwordRule: "密码至少 8 位，需同时包含字母和数字"
    property bool langOpen: false
    readonly property string lang: Settings.language

    signal copyRequested(string text, string tip)
    signal termsRequested()
    signal privacyRequested()

    color: theme.bg

    function submit() {
        if (busy)
            return
        var account = accountField.text.trim()
        if (account.length === 0 || passwordField.text.length === 0) {
            Auth.lastError = I18n.t("请输入账号和密码", lang)
            return
        }
        busy = true
        if (registerMode)
            Auth.registerUser(account, passwordField.text, emailField.text.trim())
        else
            Auth.login(account, passwordField.text)
    }

    function guest() {
        if (busy)
            return
        busy = true
        guestBusy = true
        Auth.guestLogin()
    }

    function segmentClicked(wantRegister) {
        if (busy)
            return
        if (wantRegister === registerMode) {
            submit()
        } else {
            Auth.lastError = ""
            registerMode = wantRegister
        }
    }

    // The language list, with the keyboard on the current language.
    function openLanguages() {
        langOpen = true
        var current = findLanguageRow(lang)
        if (current)
            current.forceActiveFocus()
        else
            langOverlay.forceActiveFocus()
    }
    function findLanguageRow(code) {
        for (var i = 0; i < langCol.children.length; ++i) {
            if (langCol.children[i].objectName === "language_" + code)
                return langCol.children[i]
        }
        return null
    }

    function languageName(code) {
        if (code === "zh_TW")
            return "繁體中文"
        if (code === "en")
            return "English"
        return "简体中文"
    }

    Connections {
        target: Auth
        function onLoginSucceeded() {
            page.busy = false
            page.guestBusy = false
            page.registerMode = false
            page.langOpen = false
        }
        function onLoginFailed(message) {
            page.busy = false
            page.guestBusy = false
        }
        // The new account's password stays in the field: signing in is the next step.
        function onRegisterSucceeded() {
            page.busy = false
            page.registerMode = false
            emailField.text = ""
            passwordField.forceActiveFocus()
        }
        // Nothing of the last session's password is left for the next person at the screen.
        function onLoggedOut() {
            passwordField.text = ""
        }
    }

    // Swallow clicks so nothing under the page reacts.
    MouseArea { anchors.fill: parent }

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 80)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: Math.min(380, page.width - 40)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(54, (page.height - implicitHeight) / 2)
            // Registering with an error on show is the tallest form: closer rows keep
            // the legal line inside the window.
            spacing: page.registerMode && Auth.lastError.length > 0 ? 10 : 16

            Rectangle {
                width: 72
                height: 72
                radius: 20
                anchors.horizontalCenter: parent.horizontalCenter
                gradient: Gradient {
                    GradientStop { position: 0; color: page.theme.accent }
                    GradientStop { position: 1; color: page.theme.accent2 }
                }
                Text {
                    anchors.centerIn: parent
                    text: "⚡"
                    color: "white"
                    font.pixelSize: 36
                }
            }

            Column {
                width: parent.width
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: I18n.t("澜途", page.lang)
                    color: page.theme.text
                    font.pixelSize: 26
                    font.bold: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: I18n.t(page.registerMode ? "创建账号" : "登录以继续使用", page.lang)
                    color: page.theme.textDim
                    font.pixelSize: 12
                }
            }

            InputField {
                id: accountField
                objectName: "accountField"
                width: parent.width
                theme: page.theme
                placeholderText: I18n.t("账号 / 邮箱", page.lang)
                onAccepted: passwordField.forceActiveFocus()
            }

            InputField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                theme: page.theme
                echoMode: TextInput.Password
                placeholderText: I18n.t("密码", page.lang)
                onAccepted: page.submit()
            }

            InputField {
                id: emailField
                objectName: "emailField"
                visible: page.registerMode
                width: parent.width
                theme: page.theme
                placeholderText: I18n.t("邮箱（用于找回账号）", page.lang)
                onAccepted: page.submit()
            }

            Text {
                objectName: "passwordHint"
                // Not beside the same words in red.
                visible: page.registerMode && Auth.lastError !== page.passwordRule
                width: parent.width
                text: I18n.t(page.passwordRule, page.lang)
                color: page.theme.textDim
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }

            Text {
                id: errorLine
                objectName: "errorLine"
                textFormat: Text.PlainText
                visible: Auth.lastError.length > 0
                width: parent.width
                text: I18n.t(Auth.lastError, page.lang)
                color: page.theme.danger
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }

            Rectangle {
                width: parent.width
                height: 46
                radius: 11
                color: page.theme.surface2
                border.width: 1
                border.color: page.theme.border

                Row {
                    anchors.fill: parent
                    anchors.margins: 4
                    Repeater {
                        model: [false, true]
                        delegate: Rectangle {
                            readonly property bool selected: modelData === page.registerMode
                            objectName: modelData ? "registerSegment" : "loginSegment"
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: I18n.t(modelData ? "注册" : "登录", page.lang)
                            Accessible.onPressAction: page.segmentClicked(modelData)
                            Keys.onReturnPressed: page.segmentClicked(modelData)
                            Keys.onEnterPressed: page.segmentClicked(modelData)
                            Keys.onSpacePressed: page.segmentClicked(modelData)
                            border.width: activeFocus ? 2 : 0
                            border.color: page.theme.text
                            width: (parent.width) / 2
                            height: parent.height
                            radius: 8
                            color: selected ? page.theme.accent : "transparent"
                            Behavior on color { ColorAnimation { duration: 120 } }
                            Text {
                                objectName: "segmentLabel"
                                anchors.centerIn: parent
                                text: I18n.t(parent.selected && page.busy && !page.guestBusy ? "请稍候…"
                                                                          : (modelData ? "注册" : "登录"), page.lang)
                                color: parent.selected ? "white" : page.theme.textDim
                                font.pixelSize: 14
                                font.bold: parent.selected
                                Behavior on color { ColorAnimation { duration: 120 } }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.segmentClicked(modelData)
                            }
                        }
                    }
                }
            }

            Rectangle {
                id: guestButton
                objectName: "guestButton"
                width: parent.width
                height: 42
                radius: 11
                color: "transparent"
                border.width: activeFocus ? 3 : 1
                border.color: page.theme.accent
                opacity: page.busy ? 0.6 : 1
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t("游客登录 · 免注册体验", page.lang)
                Accessible.onPressAction: page.guest()
                Keys.onReturnPressed: page.guest()
                Keys.onEnterPressed: page.guest()
                Keys.onSpacePressed: page.guest()
                Text {
                    objectName: "guestLabel"
                    anchors.centerIn: parent
                    width: parent.width - 16
                    horizontalAlignment: Text.AlignHCenter
                    text: I18n.t(page.guestBusy ? "请稍候…" : "游客登录 · 免注册体验", page.lang)
                    color: page.theme.accent
                    font.pixelSize: 13
                    font.bold: true
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !page.busy
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.guest()
                }
            }

            Text {
                objectName: "supportLine"
                visible: !page.registerMode
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: I18n.t("忘记密码？联系客服 ", page.lang) + page.supportEmail + I18n.t("（点击复制）", page.lang)
                color: page.theme.textDim
                font.pixelSize: 11
                wrapMode: Text.Wrap
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: page.copyRequested(page.supportEmail, "已复制客服邮箱")
                Keys.onReturnPressed: page.copyRequested(page.supportEmail, "已复制客服邮箱")
                Keys.onEnterPressed: page.copyRequested(page.supportEmail, "已复制客服邮箱")
                Keys.onSpacePressed: page.copyRequested(page.supportEmail, "已复制客服邮箱")
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 6
                    color: "transparent"
                    border.width: 2
                    border.color: page.theme.accent
                    visible: parent.activeFocus
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.copyRequested(page.supportEmail, "已复制客服邮箱")
                }
            }

            Text {
                objectName: "legalLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: page.theme.textDim
                linkColor: page.theme.accent
                // The link with the keyboard focus is drawn bold inside the outline.
                function linkHtml(href, label, focused) {
                    var t = I18n.t(label, page.lang)
                    return "<a href=\"" + href + "\">" + (focused ? "<b>" + t + "</b>" : t) + "</a>"
                }
                text: I18n.t("登录/注册即表示同意", page.lang)
                      + linkHtml("terms", "《用户协议》", termsKey.activeFocus)
                      + I18n.t("和", page.lang)
                      + linkHtml("privacy", "《隐私政策》", privacyKey.activeFocus)
                onLinkActivated: function (link) {
                    if (link === "terms")
                        page.termsRequested()
                    else
                        page.privacyRequested()
                }
                // One stop for each link, so Tab reaches both.
                Item {
                    id: termsKey
                    objectName: "termsLink"
                    anchors.fill: parent
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: I18n.t("《用户协议》", page.lang)
                    Accessible.onPressAction: page.termsRequested()
                    Keys.onReturnPressed: page.termsRequested()
                    Keys.onEnterPressed: page.termsRequested()
                    Keys.onSpacePressed: page.termsRequested()
                }
                Item {
                    id: privacyKey
                    objectName: "privacyLink"
                    anchors.fill: parent
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: I18n.t("《隐私政策》", page.lang)
                    Accessible.onPressAction: page.privacyRequested()
                    Keys.onReturnPressed: page.privacyRequested()
                    Keys.onEnterPressed: page.privacyRequested()
                    Keys.onSpacePressed: page.privacyRequested()
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 6
                    color: "transparent"
                    border.width: 2
                    border.color: page.theme.accent
                    visible: termsKey.activeFocus || privacyKey.activeFocus
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
    }

    Rectangle {
        id: langPill
        objectName: "languagePill"
        anchors.top: parent.top
        anchors.topMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 14
        height: 30
        radius: 15
        width: pillRow.implicitWidth + 24
        color: page.theme.surface2
        border.width: activeFocus ? 2 : 1
        border.color: activeFocus ? page.theme.accent : page.theme.border
        activeFocusOnTab: true
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: I18n.t("语言", page.lang) + (page.lang === "en" ? ": " : "：") + page.languageName(page.lang)
        Accessible.onPressAction: page.openLanguages()
        Keys.onReturnPressed: page.openLanguages()
        Keys.onEnterPressed: page.openLanguages()
        Keys.onSpacePressed: page.openLanguages()
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            Text { text: "文"; color: page.theme.accent; font.pixelSize: 13; font.bold: true }
            Text { text: page.languageName(page.lang); color: page.theme.text; font.pixelSize: 12 }
            Text { text: "▾"; color: page.theme.textDim; font.pixelSize: 10; anchors.verticalCenter: parent.verticalCenter }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: page.openLanguages()
        }
    }

    Rectangle {
        id: langOverlay
        objectName: "languageOverlay"
        anchors.fill: parent
        visible: page.langOpen
        color: "#99000000"
        // Escape closes the list and gives the focus back to the pill.
        Keys.onEscapePressed: {
            page.langOpen = false
            langPill.forceActiveFocus()
        }
        MouseArea {
            anchors.fill: parent
            onClicked: page.langOpen = false
        }
        Rectangle {
            width: Math.min(300, page.width - 44)
            height: langCol.implicitHeight + 32
            anchors.centerIn: parent
            radius: 16
            color: page.theme.surface
            MouseArea { anchors.fill: parent }
            Column {
                id: langCol
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 6
                Text {
                    text: I18n.t("语言", page.lang)
                    color: page.theme.text
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    width: parent.width
                    text: I18n.t("选择界面显示语言。", page.lang)
                    color: page.theme.textDim
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: [
                        { code: "zh_CN", title: "简体中文", desc: "Simplified Chinese", glyph: "简" },
                        { code: "zh_TW", title: "繁體中文", desc: "Traditional Chinese", glyph: "繁" },
                        { code: "en", title: "English", desc: "English", glyph: "EN" }
                    ]
                    delegate: OptionRow {
                        objectName: "language_" + modelData.code
                        width: langCol.width
                        theme: page.theme
                        glyph: modelData.glyph
                        title: modelData.title
                        desc: modelData.desc
                        selected: page.lang === modelData.code
                        onClicked: {
                            Settings.language = modelData.code
                            page.langOpen = false
                        }
                    }
                }
            }
        }
    }
}
