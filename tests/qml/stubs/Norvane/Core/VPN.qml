pragma Singleton
import QtQuick

QtObject {
    property int state: 0
    readonly property bool connected: state === 2
    readonly property string stateText: ["未连接", "连接中", "已连接", "断开中", "连接失败"][state] || ""
    property string activeServerId: ""
    property string activeServerName: ""
    property int selectedIndex: -1
    property string lastError: ""
    property string nodeWarning: ""
    property string rxText: "0 B"
    property string txText: "0 B"
    property string sessionText: "00:00:00"
    property var calls: []

    signal stateMessage(string text)

    function toggle() { calls = calls.concat([["toggle"]]) }
    function selectIndex(i) { calls = calls.concat([["selectIndex", i]]); selectedIndex = i }
    function disconnect() { calls = calls.concat([["disconnect"]]) }
    function reset() { state = 0; activeServerName = ""; selectedIndex = -1; lastError = ""; nodeWarning = ""; calls = [] }
}
