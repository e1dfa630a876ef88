import QtQuick
import QtTest
import "../../src/qml/lib/regions.js" as Regions

TestCase {
    name: "Regions"

    function test_region_data() {
        return [
            { tag: "us inside a word", name: "Russia Moscow", want: "other" },
            { tag: "us inside a word 2", name: "Status Bonus", want: "other" },
            { tag: "US alone", name: "US", want: "us" },
            { tag: "US before hyphen", name: "US-West", want: "us" },
            { tag: "US after hyphen", name: "Premium-US", want: "us" },
            { tag: "US next to digit", name: "US01", want: "us" },
            { tag: "US after space", name: "Fast US", want: "us" },
            { tag: "Hong Kong before Japan", name: "香港-东京 中转", want: "hk" },
            { tag: "Japan word", name: "Tokyo 2", want: "jp" },
            { tag: "ideograph anywhere", name: "高速东京01", want: "jp" },
            { tag: "hk whole word", name: "HK BGP", want: "hk" },
            { tag: "hk not inside", name: "Shkodra", want: "other" },
            { tag: "two-word latin", name: "Kuala Lumpur 1", want: "my" },
            { tag: "empty", name: "", want: "other" },
            { tag: "absent", name: undefined, want: "other" }
        ]
    }
    function test_region(d) {
        compare(Regions.regionKey(d.name), d.want)
    }

    function rows(names) {
        return names.map(function (n) { return { name: n, remark: "", endpoint: "" } })
    }
    function expandedOf(groups) {
        var out = {}
        groups.forEach(function (g) { out[g.key] = g.expanded })
        return out
    }

    function test_groups_no_region_words() {
        var g = Regions.buildGroups(rows(["Alpha", "Beta"]), -1, {})
        compare(g.map(function (x) { return x.key }), ["hk", "jp", "us", "tw", "sg", "my", "other"])
        for (var i = 0; i < 6; ++i)
            verify(!g[i].hasNodes && !g[i].expanded, g[i].key)
        compare(g[6].items.length, 2)
        // Nothing selected: only the first group may open, and it is empty.
        verify(!g[6].expanded)
    }

    function test_groups_nothing_selected_opens_hong_kong() {
        var g = expandedOf(Regions.buildGroups(rows(["香港 1", "东京 1"]), -1, {}))
        compare(g.hk, true)
        compare(g.jp, false)
    }

    function test_groups_selection_in_japan() {
        var g = expandedOf(Regions.buildGroups(rows(["香港 1", "东京 1", "US 1"]), 1, {}))
        compare(g, { hk: false, jp: true, us: false, tw: false, sg: false, my: false })
    }

    function test_collapsed_group_stays_collapsed() {
        var r = rows(["香港 1", "东京 1"])
        var groups = Regions.buildGroups(r, 1, {})
        var keys = Regions.toggled({}, groups[1])
        compare(keys, { jp: false })
        // A catalogue change (one more row) keeps the user's choice.
        var again = expandedOf(Regions.buildGroups(rows(["香港 1", "东京 1", "大阪 2"]), 1, keys))
        compare(again.jp, false)
        compare(again.hk, false)
    }

    function test_toggle_empty_group_ignored() {
        var groups = Regions.buildGroups(rows(["东京"]), 0, {})
        var before = { jp: true }
        verify(Regions.toggled(before, groups[0]) === before)  // hk has no items
    }

    function test_explicit_open_of_empty_group_stays_closed() {
        var g = Regions.buildGroups(rows(["东京"]), 0, { hk: true })
        verify(!g[0].expanded)
    }

    function test_items() {
        var g = Regions.buildGroups([{ name: "", host: "h.example", remark: "r" },
                                     { name: "东京", endpoint: "e:1", host: "h2" }], -1, {})
        var other = g[6], jp = g[1]
        compare(other.items[0].name, "Node 1")
        compare(other.items[0].endpoint, "h.example")
        compare(other.items[0].remark, "r")
        compare(jp.items[0].index, 1)
        compare(jp.items[0].endpoint, "e:1")
    }
}
