import QtQuick
import QtTest
import "../../src/qml/lib/nav.js" as Nav

TestCase {
    name: "Navigation"

    function test_forward_and_back() {
        var s = { page: 0, history: [] }
        s = Nav.navigate(s.page, s.history, 2)
        s = Nav.navigate(s.page, s.history, 3)
        compare(s, { page: 3, history: [0, 2] })
        s = Nav.back(s.history)
        compare(s, { page: 2, history: [0] })
        s = Nav.back(s.history)
        compare(s, { page: 0, history: [] })
        s = Nav.back(s.history)
        compare(s, { page: 0, history: [] })
    }

    function test_ignored_targets_data() {
        return [
            { tag: "current page", index: 4 },
            { tag: "below range", index: -1 },
            { tag: "above range", index: 9 }
        ]
    }
    function test_ignored_targets(d) {
        var s = Nav.navigate(4, [0], d.index)
        compare(s, { page: 4, history: [0] })
    }
}
