.pragma library

// Server grouping by region, kept free of the core objects so it can be tested alone.

var REGIONS = [
    { key: "hk", label: "中国香港", code: "HK", color: "#D7263D", words: ["香港", "hong kong", "hk"] },
    { key: "jp", label: "日本", code: "JP", color: "#BC002D", words: ["日本", "东京", "大阪", "japan", "tokyo", "osaka"] },
    { key: "us", label: "美国", code: "US", color: "#3C3B6E", words: ["美国", "洛杉矶", "硅谷", "圣何塞", "纽约", "西雅图", "us", "usa", "america"] },
    { key: "tw", label: "中国台湾", code: "TW", color: "#D7263D", words: ["台湾", "台北", "taiwan"] },
    { key: "sg", label: "新加坡", code: "SG", color: "#EF3340", words: ["新加坡", "狮城", "singapore"] },
    { key: "my", label: "马来西亚", code: "MY", color: "#010066", words: ["马来西亚", "吉隆坡", "malaysia", "kuala lumpur"] }
]

var OTHER = { key: "other", label: "其他节点", code: "other", color: "#4C7DFF" }

function hasIdeograph(word) {
    for (var i = 0; i < word.length; ++i) {
        var c = word.charCodeAt(i)
        if (c >= 0x4E00 && c <= 0x9FFF)
            return true
    }
    return false
}

function isLowerAscii(ch) {
    return ch >= "a" && ch <= "z"
}

// Latin words count only as whole words, so "us" inside "russia" does not match.
function containsWord(name, word) {
    var from = 0
    while (true) {
        var at = name.indexOf(word, from)
        if (at < 0)
            return false
        var end = at + word.length
        var beforeOk = at === 0 || !isLowerAscii(name.charAt(at - 1))
        var afterOk = end >= name.length || !isLowerAscii(name.charAt(end))
        if (beforeOk && afterOk)
            return true
        from = at + 1
    }
}

function regionKey(name) {
    var s = (name === undefined || name === null) ? "" : String(name).toLowerCase()
    for (var r = 0; r < REGIONS.length; ++r) {
        var words = REGIONS[r].words
        for (var w = 0; w < words.length; ++w) {
            var word = words[w]
            if (hasIdeograph(word) ? s.indexOf(word) >= 0 : containsWord(s, word))
                return REGIONS[r].key
        }
    }
    return OTHER.key
}

// The flag code of the region a server name belongs to ("other" when none).
function flagCode(name) {
    var key = regionKey(name)
    for (var r = 0; r < REGIONS.length; ++r) {
        if (REGIONS[r].key === key)
            return REGIONS[r].code
    }
    return OTHER.code
}

function makeGroup(def) {
    return { key: def.key, label: def.label, code: def.code, color: def.color,
             items: [], hasNodes: false, expanded: false }
}

// rows: the catalogue's serverAt() maps in row order; selectedIndex: the controller's
// selected row (-1 for none); expandedKeys: the user's explicit toggles.
function buildGroups(rows, selectedIndex, expandedKeys) {
    var groups = []
    var byKey = {}
    for (var r = 0; r < REGIONS.length; ++r) {
        var g = makeGroup(REGIONS[r])
        groups.push(g)
        byKey[g.key] = g
    }
    var selectedKey = ""
    for (var i = 0; i < rows.length; ++i) {
        var row = rows[i] || {}
        var key = regionKey(row.name)
        if (!byKey[key]) {
            byKey[key] = makeGroup(OTHER)
            groups.push(byKey[key])
        }
        byKey[key].items.push({
            index: i,
            name: row.name ? String(row.name) : "Node " + (i + 1),
            remark: row.remark ? String(row.remark) : "",
            endpoint: row.endpoint ? String(row.endpoint) : (row.host ? String(row.host) : "")
        })
        if (i === selectedIndex)
            selectedKey = key
    }
    var toggles = expandedKeys || {}
    var nothingSelected = selectedKey === ""
    for (var k = 0; k < groups.length; ++k) {
        var grp = groups[k]
        grp.hasNodes = grp.items.length > 0
        if (Object.prototype.hasOwnProperty.call(toggles, grp.key))
            grp.expanded = !!toggles[grp.key] && grp.hasNodes
        else
            grp.expanded = grp.hasNodes && (grp.key === selectedKey || (nothingSelected && k === 0))
    }
    return groups
}

// The new expandedKeys after a click on a group header; the old object is not changed.
function toggled(expandedKeys, group) {
    if (!group || !group.hasNodes)
        return expandedKeys
    var copy = {}
    for (var k in expandedKeys)
        copy[k] = expandedKeys[k]
    copy[group.key] = !group.expanded
    return copy
}
