import QtQuick

// Simplified vector flags, painted so that no image or emoji font is needed.
Canvas {
    id: flag
    property string code: "other"
    property real radius: 4

    readonly property var knownCodes: ["HK", "MO", "TW", "JP", "SG", "KR", "US", "MY", "GB",
                                       "DE", "FR", "NL", "RU", "TR", "IN", "CA", "AU"]

    implicitWidth: 26
    implicitHeight: 18
    antialiasing: true

    onCodeChanged: requestPaint()
    onRadiusChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function star(ctx, cx, cy, r, color) {
        ctx.beginPath()
        for (var i = 0; i < 10; ++i) {
            var a = -Math.PI / 2 + i * Math.PI / 5
            var rr = (i % 2 === 0) ? r : r * 0.42
            var px = cx + Math.cos(a) * rr, py = cy + Math.sin(a) * rr
            if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py)
        }
        ctx.closePath()
        ctx.fillStyle = color
        ctx.fill()
    }

    function bands(ctx, w, h, colors, vertical) {
        var n = colors.length
        for (var i = 0; i < n; ++i) {
            ctx.fillStyle = colors[i]
            if (vertical)
                ctx.fillRect(w * i / n, 0, w / n + 0.5, h)
            else
                ctx.fillRect(0, h * i / n, w, h / n + 0.5)
        }
    }

    function crescent(ctx, cx, cy, r, shift, fg, bg) {
        ctx.fillStyle = fg
        ctx.beginPath(); ctx.arc(cx, cy, r, 0, Math.PI * 2); ctx.fill()
        ctx.fillStyle = bg
        ctx.beginPath(); ctx.arc(cx + shift, cy, r * 0.8, 0, Math.PI * 2); ctx.fill()
    }

    function union(ctx, w, h) {
        ctx.fillStyle = "#012169"
        ctx.fillRect(0, 0, w, h)
        ctx.lineCap = "butt"
        ctx.strokeStyle = "white"
        ctx.lineWidth = h * 0.2
        ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(w, h); ctx.moveTo(w, 0); ctx.lineTo(0, h); ctx.stroke()
        ctx.strokeStyle = "#C8102E"
        ctx.lineWidth = h * 0.07
        ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(w, h); ctx.moveTo(w, 0); ctx.lineTo(0, h); ctx.stroke()
        ctx.fillStyle = "white"
        ctx.fillRect(w / 2 - h * 0.17, 0, h * 0.34, h)
        ctx.fillRect(0, h * 0.33, w, h * 0.34)
        ctx.fillStyle = "#C8102E"
        ctx.fillRect(w / 2 - h * 0.1, 0, h * 0.2, h)
        ctx.fillRect(0, h * 0.4, w, h * 0.2)
    }

    function drawFlag(ctx, c, w, h) {
        var i
        switch (c) {
        case "HK":
            ctx.fillStyle = "#DE2910"; ctx.fillRect(0, 0, w, h)
            ctx.fillStyle = "white"
            for (i = 0; i < 5; ++i) {
                var a = -Math.PI / 2 + i * 2 * Math.PI / 5
                ctx.beginPath()
                ctx.ellipse(w / 2 + Math.cos(a) * h * 0.17 - h * 0.1, h / 2 + Math.sin(a) * h * 0.17 - h * 0.14, h * 0.2, h * 0.28)
                ctx.fill()
            }
            break
        case "MO":
            ctx.fillStyle = "#00785E"; ctx.fillRect(0, 0, w, h)
            ctx.fillStyle = "white"
            ctx.beginPath(); ctx.arc(w / 2, h * 0.62, h * 0.22, Math.PI, 0); ctx.fill()
            ctx.fillRect(w / 2 - h * 0.26, h * 0.68, h * 0.52, h * 0.05)
            star(ctx, w / 2, h * 0.22, h * 0.09, "#FBD116")
            break
        case "TW":
            ctx.fillStyle = "#FE0000"; ctx.fillRect(0, 0, w, h)
            ctx.fillStyle = "#000095"; ctx.fillRect(0, 0, w / 2, h / 2)
            star(ctx, w / 4, h / 4, h * 0.17, "white")
            ctx.fillStyle = "white"
            ctx.beginPath(); ctx.arc(w / 4, h / 4, h * 0.09, 0, Math.PI * 2); ctx.fill()
            break
        case "JP":
            ctx.fillStyle = "white"; ctx.fillRect(0, 0, w, h)
            ctx.fillStyle = "#BC002D"
            ctx.beginPath(); ctx.arc(w / 2, h / 2, h * 0.3, 0, Math.PI * 2); ctx.fill()
            break
        case "SG":
            bands(ctx, w, h, ["#EF3340", "white"], false)
            crescent(ctx, w * 0.2, h * 0.25, h * 0.16, h * 0.07, "white", "#EF3340")
            for (i = 0; i < 5; ++i) {
                var sa = -Math.PI / 2 + i * 2 * Math.PI / 5
                star(ctx, w * 0.3 + Math.cos(sa) * h * 0.08, h * 0.25 + Math.sin(sa) * h * 0.08, h * 0.035, "white")
            }
            break
        case "KR":
            ctx.fillStyle = "white"; ctx.fillRect(0, 0, w, h)
            ctx.fillStyle = "#CD2E3A"
            ctx.beginPath(); ctx.arc(w / 2, h / 2, h * 0.25, Math.PI, 0); ctx.fill()
            ctx.fillStyle = "#0047A0"
            ctx.beginPath(); ctx.arc(w / 2, h / 2, h * 0.25, 0, Math.PI); ctx.fill()
            ctx.fillStyle = "#111111"
            var bw = w * 0.12, bh = h * 0.05
            ctx.fillRect(w * 0.08, h * 0.16, bw, bh); ctx.fillRect(w * 0.08, h * 0.26, bw, bh)
            ctx.fillRect(w * 0.80, h * 0.16, bw, bh); ctx.fillRect(w * 0.80, h * 0.26, bw, bh)
            ctx.fillRect(w * 0.08, h * 0.70, bw, bh); ctx.fillRect(w * 0.08, h * 0.80, bw, bh)
            ctx.fillRect(w * 0.80, h * 0.70, bw, bh); ctx.fillRect(w * 0.80, h * 0.80, bw, bh)
            break
        case "US":
            for (i = 0; i < 13; ++i) {
                ctx.fillStyle = i % 2 === 0 ? "#B22234" : "white"
                ctx.fillRect(0, h * i / 13, w, h / 13 + 0.5)
            }
            ctx.fillStyle = "#3C3B6E"; ctx.fillRect(0, 0, w * 0.42, h * 7 / 13)
            ctx.fillStyle = "white"
            for (var sy = 0; sy < 3; ++sy)
                for (var sx = 0; sx < 4; ++sx)
                    ctx.fillRect(w * (0.05 + sx * 0.095), h * (0.08 + sy * 0.15), Math.max(1, w * 0.03), Math.max(1, w * 0.03))
            break
        case "MY":
            for (i = 0; i < 14; ++i) {
                ctx.fillStyle = i % 2 === 0 ? "#CC0001" : "white"
                ctx.fillRect(0, h * i / 14, w, h / 14 + 0.5)
            }
            ctx.fillStyle = "#010066"; ctx.fillRect(0, 0, w / 2, h * 8 / 14)
            crescent(ctx, w * 0.2, h * 0.29, h * 0.19, h * 0.07, "#FFCC00", "#010066")
            star(ctx, w * 0.36, h * 0.29, h * 0.11, "#FFCC00")
            break
        case "GB":
            union(ctx, w, h)
            break
        case "DE":
            bands(ctx, w, h, ["#000000", "#DD0000", "#FFCE00"], false)
            break
        case "FR":
            bands(ctx, w, h, ["#0055A4", "white", "#EF4135"], true)
            break
        case "NL":
            bands(ctx, w, h, ["#AE1C28", "white", "#21468B"], false)
            break
        case "RU":
            bands(ctx, w, h, ["white", "#0039A6", "#D52B1E"], false)
            break
        case "TR":
            ctx.fillStyle = "#E30A17"; ctx.fillRect(0, 0, w, h)
            crescent(ctx, w * 0.38, h / 2, h * 0.25, h * 0.07, "white", "#E30A17")
            star(ctx, w * 0.6, h / 2, h * 0.11, "white")
            break
        case "IN":
            bands(ctx, w, h, ["#FF9933", "white", "#138808"], false)
            ctx.strokeStyle = "#000080"
            ctx.lineWidth = Math.max(0.8, h * 0.04)
            ctx.beginPath(); ctx.arc(w / 2, h / 2, h * 0.12, 0, Math.PI * 2); ctx.stroke()
            break
        case "CA":
            bands(ctx, w, h, ["#D52B1E", "white", "white", "#D52B1E"], true)
            ctx.fillStyle = "#D52B1E"
            ctx.beginPath()
            ctx.moveTo(w / 2, h * 0.18); ctx.lineTo(w * 0.6, h * 0.45); ctx.lineTo(w * 0.66, h * 0.38)
            ctx.lineTo(w * 0.63, h * 0.62); ctx.lineTo(w * 0.52, h * 0.62); ctx.lineTo(w * 0.52, h * 0.8)
            ctx.lineTo(w * 0.48, h * 0.8); ctx.lineTo(w * 0.48, h * 0.62); ctx.lineTo(w * 0.37, h * 0.62)
            ctx.lineTo(w * 0.34, h * 0.38); ctx.lineTo(w * 0.4, h * 0.45)
            ctx.closePath(); ctx.fill()
            break
        case "AU":
            ctx.fillStyle = "#012169"; ctx.fillRect(0, 0, w, h)
            ctx.save()
            ctx.beginPath(); ctx.rect(0, 0, w / 2, h / 2); ctx.clip()
            union(ctx, w / 2, h / 2)
            ctx.restore()
            star(ctx, w * 0.25, h * 0.75, h * 0.11, "white")
            star(ctx, w * 0.75, h * 0.25, h * 0.06, "white")
            star(ctx, w * 0.68, h * 0.5, h * 0.06, "white")
            star(ctx, w * 0.82, h * 0.45, h * 0.06, "white")
            star(ctx, w * 0.75, h * 0.8, h * 0.06, "white")
            break
        default:
            // Neutral sign: a small globe.
            ctx.fillStyle = "#4C7DFF"; ctx.fillRect(0, 0, w, h)
            ctx.strokeStyle = "white"
            ctx.lineWidth = Math.max(1, h * 0.07)
            var r = h * 0.3
            ctx.beginPath(); ctx.arc(w / 2, h / 2, r, 0, Math.PI * 2); ctx.stroke()
            ctx.beginPath(); ctx.ellipse(w / 2 - r * 0.45, h / 2 - r, r * 0.9, r * 2); ctx.stroke()
            ctx.beginPath(); ctx.moveTo(w / 2 - r, h / 2); ctx.lineTo(w / 2 + r, h / 2); ctx.stroke()
            break
        }
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var w = width, h = height
        if (w <= 0 || h <= 0)
            return
        var rr = Math.min(radius, w / 4, h / 4)
        ctx.save()
        ctx.beginPath()
        ctx.roundedRect(0, 0, w, h, rr, rr)
        ctx.clip()
        drawFlag(ctx, knownCodes.indexOf(code) >= 0 ? code : "other", w, h)
        ctx.restore()
        ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.28)
        ctx.lineWidth = 1
        ctx.beginPath()
        ctx.roundedRect(0.5, 0.5, w - 1, h - 1, rr, rr)
        ctx.stroke()
    }
}
