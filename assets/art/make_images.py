#!/usr/bin/env python3
"""Draws the window's images (icon, power glyphs, home background and poster)
from the shapes below and writes them as PNG into assets/.

Plain Python, no imaging library: every pixel is computed from signed
distances, which gives antialiased edges without supersampling.

    python3 assets/art/make_images.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

ACCENT = (0x4F, 0x8C, 0xFF)
ACCENT2 = (0x7C, 0x6B, 0xFF)


def write_png(path, w, h, pixels):
    """pixels: flat list of (r, g, b, a) floats 0..1, row-major."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        row = pixels[y * w:(y + 1) * w]
        for r, g, b, a in row:
            raw += bytes((clamp8(r), clamp8(g), clamp8(b), clamp8(a)))
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as fh:
        fh.write(png)


def clamp8(v):
    return max(0, min(255, int(round(v * 255))))


def rgb(c):
    return (c[0] / 255.0, c[1] / 255.0, c[2] / 255.0)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def cover(d):
    """Coverage of a pixel whose centre lies at signed distance d (inside < 0)."""
    return max(0.0, min(1.0, 0.5 - d))


def over(dst, color, alpha):
    """Source-over of a straight colour with alpha onto a straight RGBA pixel."""
    r, g, b, a = dst
    oa = alpha + a * (1 - alpha)
    if oa <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    f = lambda s, d: (s * alpha + d * a * (1 - alpha)) / oa
    return (f(color[0], r), f(color[1], g), f(color[2], b), oa)


def sd_round_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def sd_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def sd_polygon(px, py, pts):
    d = min(sd_segment(px, py, *pts[i], *pts[(i + 1) % len(pts)]) for i in range(len(pts)))
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return -d if inside else d


def icon(size=256, path=None):
    pts = [(0.56, 0.14), (0.27, 0.56), (0.47, 0.56), (0.41, 0.86), (0.73, 0.42), (0.53, 0.42)]
    bolt = [(x * size, y * size) for x, y in pts]
    px = []
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            d = sd_round_rect(cx, cy, 0, 0, size, size, size * 0.22)
            t = (cx + cy) / (2 * size)
            col = mix(rgb(ACCENT), rgb(ACCENT2), t)
            p = (col[0], col[1], col[2], cover(d))
            p = over(p, (1, 1, 1), cover(sd_polygon(cx, cy, bolt)) * cover(d))
            px.append(p)
    write_png(path or os.path.join(OUT, "icon.png"), size, size, px)


def power(name, color, size=128):
    c = size / 2
    r = size * 0.33
    half = size * 0.055
    gap = math.radians(38)
    px = []
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5 - c, y + 0.5 - c
            ang = math.atan2(cx, -cy)  # 0 at the top, clockwise
            if abs(ang) > gap:
                d_ring = abs(math.hypot(cx, cy) - r) - half
            else:
                # round caps at the two ends of the open ring
                ends = [(math.sin(s * gap) * r, -math.cos(s * gap) * r) for s in (-1, 1)]
                d_ring = min(math.hypot(cx - ex, cy - ey) for ex, ey in ends) - half
            d_bar = sd_segment(cx, cy, 0, -size * 0.40, 0, -size * 0.06) - half
            a = cover(min(d_ring, d_bar))
            px.append((color[0], color[1], color[2], a))
    write_png(os.path.join(OUT, name), size, size, px)


def glow(px, py, cx, cy, radius):
    d = math.hypot(px - cx, py - cy) / radius
    return math.exp(-d * d * 2.2)


def home_bg(w=340, h=540):
    top = rgb((0x10, 0x16, 0x24))
    bottom = rgb((0x0B, 0x0E, 0x14))
    blue = rgb(ACCENT)
    violet = rgb(ACCENT2)
    px = []
    for y in range(h):
        base = mix(top, bottom, y / (h - 1))
        for x in range(w):
            col = base
            col = mix(col, blue, 0.16 * glow(x, y, w * 0.15, h * 0.62, w * 0.8))
            col = mix(col, violet, 0.13 * glow(x, y, w * 0.95, h * 0.85, w * 0.7))
            px.append((col[0], col[1], col[2], 1.0))
    write_png(os.path.join(OUT, "home_bg.png"), w, h, px)


def home_poster(w=624, h=380):
    deep = rgb((0x1B, 0x2A, 0x6B))
    night = rgb((0x0C, 0x14, 0x3A))
    blue = rgb(ACCENT)
    violet = rgb(ACCENT2)
    mint = rgb((0x7C, 0xF5, 0xD2))
    gx, gy, gr = w * 0.78, h * 0.56, h * 0.46  # the globe on the right
    px = []
    for y in range(h):
        for x in range(w):
            t = x / (w - 1)
            col = mix(night, deep, t)
            col = mix(col, violet, 0.45 * glow(x, y, w * 0.92, h * 0.1, h * 0.7))
            col = mix(col, blue, 0.35 * glow(x, y, gx, gy, gr * 1.3))
            dx, dy = x + 0.5 - gx, y + 0.5 - gy
            rr = math.hypot(dx, dy)
            if rr < gr + 2:
                # globe: outline, three parallels and three meridians
                lines = [abs(rr - gr)]
                for k in (-0.5, 0.0, 0.5):
                    yy = k * gr
                    half = math.sqrt(max(0.0, gr * gr - yy * yy))
                    if abs(dx) <= half:
                        lines.append(abs(dy - yy))
                for k in (0.35, 0.7):
                    ex = gr * k
                    if abs(dy) <= gr:
                        lines.append(abs(math.hypot(dx / ex, dy / gr) - 1) * ex)
                lines.append(abs(dx))
                a = cover(min(lines) - 0.9) * 0.55
                col = mix(col, (1, 1, 1), a)
            # orbit and the satellites on it
            ox, oy = dx / (gr * 1.45), dy / (gr * 0.55)
            orbit = abs(math.hypot(ox, oy) - 1) * gr * 0.55
            col = mix(col, mint, cover(orbit - 0.8) * 0.5)
            for ang in (0.6, 2.4, 4.1):
                sx, sy = math.cos(ang) * gr * 1.45, math.sin(ang) * gr * 0.55
                col = mix(col, mint, cover(math.hypot(dx - sx, dy - sy) - 4.5))
            px.append((col[0], col[1], col[2], 1.0))
    write_png(os.path.join(OUT, "home_poster.png"), w, h, px)


if __name__ == "__main__":
    icon()
    power("power_white.png", (1.0, 1.0, 1.0))
    power("power_accent.png", rgb(ACCENT))
    home_bg()
    home_poster()
