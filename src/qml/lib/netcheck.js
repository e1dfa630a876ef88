.pragma library

// Checks for what the settings page lets the user type: addresses, address
// ranges and ports. They mirror what the core accepts, so a bad entry is
// refused here rather than failing the next connection.

function isIpv4(text) {
    var parts = String(text).split(".")
    if (parts.length !== 4)
        return false
    for (var i = 0; i < 4; ++i) {
        if (!/^(0|[1-9][0-9]{0,2})$/.test(parts[i]) || Number(parts[i]) > 255)
            return false
    }
    return true
}

function isIpv6(text) {
    var s = String(text)
    if (s.indexOf(":") < 0 || !/^[0-9A-Fa-f:.]+$/.test(s))
        return false
    var halves = s.split("::")
    if (halves.length > 2)
        return false
    var groups = 0
    for (var h = 0; h < halves.length; ++h) {
        if (halves[h] === "")
            continue
        var pieces = halves[h].split(":")
        for (var i = 0; i < pieces.length; ++i) {
            var last = h === halves.length - 1 && i === pieces.length - 1
            if (last && pieces[i].indexOf(".") >= 0) {
                if (!isIpv4(pieces[i]))
                    return false
                groups += 2
            } else if (!/^[0-9A-Fa-f]{1,4}$/.test(pieces[i])) {
                return false
            } else {
                groups += 1
            }
        }
    }
    return halves.length === 2 ? groups < 8 : groups === 8
}

function isAddress(text) {
    return isIpv4(text) || isIpv6(text)
}

// An address, or an address with a prefix length that fits it.
function isRange(text) {
    var s = String(text)
    var slash = s.indexOf("/")
    if (slash < 0)
        return isAddress(s)
    var addr = s.substring(0, slash), bits = s.substring(slash + 1)
    if (!/^(0|[1-9][0-9]{0,2})$/.test(bits))
        return false
    if (isIpv4(addr))
        return Number(bits) <= 32
    return isIpv6(addr) && Number(bits) <= 128
}

// The routes text as the user typed it, split at commas and line ends and
// trimmed; {routes: "a\nb", bad: [pieces that are no range]}.
function cleanRoutes(text) {
    var pieces = String(text).split(/[,\n]/)
    var good = [], bad = []
    for (var i = 0; i < pieces.length; ++i) {
        var p = pieces[i].trim()
        if (p === "")
            continue
        if (isRange(p))
            good.push(p)
        else
            bad.push(p)
    }
    return { routes: good.join("\n"), bad: bad }
}

// Ports the store keeps: 1024 to 65535.
function isPort(text) {
    var s = String(text).trim()
    return /^[0-9]{4,5}$/.test(s) && Number(s) >= 1024 && Number(s) <= 65535
}
