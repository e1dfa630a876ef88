pragma Singleton
import QtQuick

// Stand-in for the account client: records every call instead of sending it.
QtObject {
    property bool loggedIn: false
    property string userName: ""
    property string userEmail: ""
    property bool guest: false
    property string planName: ""
    property int expireTime: 0
    property string expireText: ""
    property string lastError: ""
    property string deviceId: "0123456789abcdef0123456789abcdef"
    property string apiBase: "http://127.0.0.1:8899"
    property bool updateAvailable: false
    property string updateVersion: ""
    property string updateNotes: ""
    property string updateState: "idle"
    property int updateProgress: 0
    property string updateError: ""
    property string currentVersion: "1.0.6"
    property var calls: []
    property var plans: []
    property var messages: []
    property bool msgSending: false

    signal loginSucceeded()
    signal loginFailed(string message)
    signal registerSucceeded()
    signal loggedOut()
    signal message(string text)
    signal updateChanged()

    function record(name, args) {
        var c = calls.slice()
        c.push([name].concat(args))
        calls = c
    }
    function login(account, password) { record("login", [account, password]) }
    function registerUser(account, password, email) { record("registerUser", [account, password, email]) }
    function guestLogin() { record("guestLogin", []) }
    function logout() { record("logout", []) }
    function validate() { record("validate", []) }
    function refreshSubscription() { record("refreshSubscription", []) }
    function fetchMessages() { record("fetchMessages", []) }
    function sendMessage(text) { record("sendMessage", [text]) }
    function fetchPlans() { record("fetchPlans", []) }
    function checkForUpdates() { record("checkForUpdates", []) }
    function checkUpdatesInteractive() { record("checkUpdatesInteractive", []) }
    function startUpdateDownload() { record("startUpdateDownload", []) }
    function installUpdate() { record("installUpdate", []); return true }

    function reset() {
        loggedIn = false; userName = ""; guest = false; lastError = ""; calls = []
        plans = []; messages = []; msgSending = false
        updateAvailable = false; updateState = "idle"; updateProgress = 0; updateError = ""
    }
}
