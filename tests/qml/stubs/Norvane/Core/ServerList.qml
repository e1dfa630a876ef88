pragma Singleton
import QtQuick

QtObject {
    property var rows: []
    readonly property int count: rows.length
    property int pingRevision: 0
    property var calls: []
    signal message(string text)
    signal dataChanged()

    function serverAt(i) { return (i >= 0 && i < rows.length) ? rows[i] : ({}) }
    function removeAt(i) { calls = calls.concat([["removeAt", i]]); return true }
    // Like the real model: the row changes in place and only dataChanged tells.
    function renameAt(i, name) {
        calls = calls.concat([["renameAt", i, name]])
        rows[i].name = name
        dataChanged()
        return true
    }
    // What importLinks answers, set by a test.
    property var importResult: ({ imported: 0, failures: [] })
    function importLinks(text) { calls = calls.concat([["importLinks", text]]); return importResult }
    function reset() { rows = []; calls = []; importResult = { imported: 0, failures: [] } }
}
