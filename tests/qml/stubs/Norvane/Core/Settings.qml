pragma Singleton
import QtQuick

// Stand-in for the settings store: plain properties.
QtObject {
    property string language: "zh_CN"
    property string theme: "dark"
    property string tunnelMode: "vpn"
    property int splitMode: 1
    property bool allowLan: false
    property string dnsMode: "custom"
    property string customDns: "8.8.8.8"
    property bool killSwitch: false
    property bool minimizeToTray: true
    property bool startMinimized: false
    property bool autoCheckUpdate: false
    property bool autoStart: false
    property int httpPort: 22307
    property int socksPort: 22308
    property string customRoutes: ""
    property bool tunnelCapable: true
    property string lanUser: ""
    property string lanPassword: ""

    function canCreateTunnel() { return tunnelCapable }

    function reset() {
        language = "zh_CN"; theme = "dark"; tunnelMode = "vpn"; splitMode = 1; allowLan = false
        dnsMode = "custom"; customDns = "8.8.8.8"; killSwitch = false; minimizeToTray = true
        startMinimized = false; autoCheckUpdate = false; autoStart = false
        httpPort = 22307; socksPort = 22308; customRoutes = ""; tunnelCapable = true
        lanUser = ""; lanPassword = ""
    }
}
