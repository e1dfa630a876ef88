.pragma library
.import "i18n_tables.js" as Tables

// Every text the window shows or receives is Simplified Chinese; these turn it
// into the chosen language at display time. Callers pass Settings.language so
// their bindings re-evaluate when it changes.

var EN = Tables.EN
var HANT = Tables.HANT
var EN_PATTERNS = Tables.EN_PATTERNS
var HANT_PATTERNS = Tables.HANT_PATTERNS
var NODE_WORDS_EN = Tables.NODE_WORDS_EN
var NODE_WORDS_HANT = Tables.NODE_WORDS_HANT

function has(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key)
}

function t(text, lang) {
    if (text === undefined || text === null)
        return text
    var s = String(text)
    var i, m
    if (lang === "en") {
        if (has(EN, s))
            return EN[s]
        for (i = 0; i < EN_PATTERNS.length; ++i) {
            if (EN_PATTERNS[i][0].test(s))
                return s.replace(EN_PATTERNS[i][0], EN_PATTERNS[i][1])
        }
        return s
    }
    if (lang === "zh_TW") {
        if (has(HANT, s))
            return HANT[s]
        for (i = 0; i < HANT_PATTERNS.length; ++i) {
            m = HANT_PATTERNS[i][0].exec(s)
            if (m) {
                var out = HANT_PATTERNS[i][1]
                for (var g = 1; g < m.length; ++g)
                    out = out.split("{" + (g - 1) + "}").join(m[g] === undefined ? "" : m[g])
                return out
            }
        }
        return s
    }
    return s
}

// t() and then {0}, {1}, … replaced by the further arguments (first occurrence each).
function f(text, lang) {
    var s = t(text, lang)
    if (s === undefined || s === null)
        return s
    for (var i = 2; i < arguments.length; ++i) {
        var v = String(arguments[i])
        s = s.replace("{" + (i - 2) + "}", function () { return v })
    }
    return s
}

// Server names: place words replaced in list order (longest compounds first).
function node(name, lang) {
    if (name === undefined || name === null)
        return name
    var words = lang === "en" ? NODE_WORDS_EN : (lang === "zh_TW" ? NODE_WORDS_HANT : null)
    var s = String(name)
    if (!words)
        return s
    for (var i = 0; i < words.length; ++i)
        s = s.split(words[i][0]).join(words[i][1])
    return s
}
