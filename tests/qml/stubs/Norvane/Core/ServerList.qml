pragma Singleton
import QtQuick

QtObject {
    property var rows: []
    readonly property int count: rows.length
    property int pingRevision: 0
    property var calls: []
    signal message(string text)

    function serverAt(i) { return (i >= 0 && i < rows.length) ? rows[i] : ({}) }
    function removeAt(i) { calls = calls.concat([["removeAt", i]]); return true }
    function renameAt(i, name) { calls = calls.concat([["renameAt", i, name]]); return true }
    function reset() { rows = []; calls = [] }
}
