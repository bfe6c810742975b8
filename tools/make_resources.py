#!/usr/bin/env python3
"""Draw the add-in's icons and dialog banners and write them into resources/.

Standard library only. Shapes are filled on a supersampled grid and box-filtered
down, which gives cheap anti-aliasing. Output is deterministic, so re-running the
script on an unchanged file leaves the committed PNGs byte-identical.

    python3 tools/make_resources.py [output-folder]
"""

import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor per axis

# Button icon files the host looks for in an icon folder: (file name, pixel size).
BUTTON_FILES = (
    ("16x16.png", 16),
    ("32x32.png", 32),
    ("64x64.png", 64),
    ("16x16@2x.png", 32),
    ("32x32@2x.png", 64),
)

BANNER_W, BANNER_H = 300, 80


# --------------------------------------------------------------------------- PNG

def write_png(path, width, height, rgba):
    """rgba: bytes/bytearray of width*height*4 straight-alpha samples."""
    stride = width * 4
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        raw += rgba[y * stride:(y + 1) * stride]

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ------------------------------------------------------------------------ shapes
# A shape is (bbox, inside): bbox = (x0, y0, x1, y1) in design units, inside(x, y) -> bool.

def circle(cx, cy, r):
    r2 = r * r
    return (cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r2


def ellipse(cx, cy, rx, ry):
    return ((cx - rx, cy - ry, cx + rx, cy + ry),
            lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0)


def ring(cx, cy, r_out, r_in):
    o2, i2 = r_out * r_out, r_in * r_in
    return ((cx - r_out, cy - r_out, cx + r_out, cy + r_out),
            lambda x, y: i2 <= (x - cx) ** 2 + (y - cy) ** 2 <= o2)


def rect(x0, y0, x1, y1, r=0.0):
    if r <= 0:
        return (x0, y0, x1, y1), lambda x, y: x0 <= x <= x1 and y0 <= y <= y1
    r2 = r * r

    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return dx * dx + dy * dy <= r2
    return (x0, y0, x1, y1), inside


def polygon(pts):
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    edges = list(zip(pts, pts[1:] + pts[:1]))

    def inside(x, y):
        c = False
        for (ax, ay), (bx, by) in edges:
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                c = not c
        return c
    return (min(xs), min(ys), max(xs), max(ys)), inside


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-12
    r2 = r * r

    def inside(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / ll
        t = 0.0 if t < 0 else 1.0 if t > 1 else t
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= r2
    return (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r), inside


def clip(shape, mask):
    (b, f), (mb, g) = shape, mask
    box = (max(b[0], mb[0]), max(b[1], mb[1]), min(b[2], mb[2]), min(b[3], mb[3]))
    return box, lambda x, y: f(x, y) and g(x, y)


def minus(shape, hole):
    (b, f), (_, g) = shape, hole
    return b, lambda x, y: f(x, y) and not g(x, y)


# ------------------------------------------------------------------------ paints

def lin(x0, y0, c0, x1, y1, c1):
    """Linear gradient from c0 at (x0, y0) to c1 at (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def paint(x, y):
        t = ((x - x0) * dx + (y - y0) * dy) / ll
        t = 0.0 if t < 0 else 1.0 if t > 1 else t
        return tuple(a + (b - a) * t for a, b in zip(c0, c1))
    return paint


def cyl(x0, x1, dark, light):
    """Horizontal shading of a vertical cylinder: dark edges, highlight left of centre."""
    w = x1 - x0

    def paint(x, y):
        t = (x - x0) / w
        k = max(0.0, 1.0 - abs(t - 0.38) / 0.62) ** 0.8
        return tuple(a + (b - a) * k for a, b in zip(dark, light))
    return paint


def rgba(c, a=255):
    return (c[0], c[1], c[2], a) if len(c) == 3 else c


# ------------------------------------------------------------------------ canvas

class Canvas:
    """Premultiplied float RGBA on a supersampled grid; design units map to pixels by `unit`."""

    def __init__(self, width, height, unit=1.0, ss=SS):
        self.w, self.h, self.ss = width, height, ss
        self.k = unit * ss  # subpixels per design unit
        n = width * ss * height * ss
        self.r = [0.0] * n
        self.g = [0.0] * n
        self.b = [0.0] * n
        self.a = [0.0] * n

    def fill(self, shape, paint):
        (x0, y0, x1, y1), inside = shape
        k = self.k
        W, H = self.w * self.ss, self.h * self.ss
        i0, i1 = max(0, int(math.floor(x0 * k))), min(W, int(math.ceil(x1 * k)) + 1)
        j0, j1 = max(0, int(math.floor(y0 * k))), min(H, int(math.ceil(y1 * k)) + 1)
        solid = None if callable(paint) else rgba(paint)
        R, G, B, A = self.r, self.g, self.b, self.a
        for j in range(j0, j1):
            y = (j + 0.5) / k
            row = j * W
            for i in range(i0, i1):
                x = (i + 0.5) / k
                if not inside(x, y):
                    continue
                c = solid or rgba(paint(x, y))
                sa = c[3] / 255.0
                q = 1.0 - sa
                p = row + i
                R[p] = c[0] * sa + R[p] * q
                G[p] = c[1] * sa + G[p] * q
                B[p] = c[2] * sa + B[p] * q
                A[p] = sa + A[p] * q

    def stroke(self, pts, width, paint, closed=True):
        segs = list(zip(pts, pts[1:] + pts[:1])) if closed else list(zip(pts, pts[1:]))
        for (ax, ay), (bx, by) in segs:
            self.fill(capsule(ax, ay, bx, by, width / 2.0), paint)

    def shape(self, pts, paint, outline=None, width=1.0):
        self.fill(polygon(pts), paint)
        if outline is not None:
            self.stroke(pts, width, outline)

    def pixels(self):
        """Box-filter down to straight-alpha RGBA bytes."""
        ss, W = self.ss, self.w * self.ss
        n = float(ss * ss)
        out = bytearray(self.w * self.h * 4)
        o = 0
        for py in range(self.h):
            for px in range(self.w):
                r = g = b = a = 0.0
                for j in range(py * ss, py * ss + ss):
                    base = j * W + px * ss
                    for p in range(base, base + ss):
                        r += self.r[p]
                        g += self.g[p]
                        b += self.b[p]
                        a += self.a[p]
                if a > 0:
                    out[o] = min(255, int(r / a + 0.5))
                    out[o + 1] = min(255, int(g / a + 0.5))
                    out[o + 2] = min(255, int(b / a + 0.5))
                    out[o + 3] = min(255, int(a / n * 255 + 0.5))
                o += 4
        return out


def composite(dst, dw, src, sw, sh, ox, oy):
    """Paint straight-alpha `src` over straight-alpha `dst` at pixel offset (ox, oy)."""
    for y in range(sh):
        for x in range(sw):
            s = (y * sw + x) * 4
            sa = src[s + 3] / 255.0
            if sa == 0:
                continue
            d = ((oy + y) * dw + ox + x) * 4
            da = dst[d + 3] / 255.0
            oa = sa + da * (1 - sa)
            for c in range(3):
                dst[d + c] = int((src[s + c] * sa + dst[d + c] * da * (1 - sa)) / oa + 0.5)
            dst[d + 3] = int(oa * 255 + 0.5)


# ------------------------------------------------------------------------ colours

INK = (34, 42, 54)
STEEL_HI = (214, 224, 234)
STEEL = (160, 175, 192)
STEEL_LO = (104, 120, 138)
STEEL_DK = (76, 90, 108)
HOLE = (26, 30, 38)
GOLD_HI = (255, 226, 132)
GOLD = (222, 160, 40)
GOLD_DK = (150, 96, 18)


def ow(px):
    """Outline width in design units: about one pixel, a little less on large icons."""
    return 64.0 / px * (1.0 if px <= 16 else 0.9 if px <= 32 else 0.75)


# ------------------------------------------------------------------------ icons
# Every icon is drawn in a 64 x 64 unit box; `px` is the target size, used to
# thicken outlines and drop detail that would turn to mush at 16 pixels.

def iso_slab(cv, cx, yt, w, h, t, top, left, right, line):
    """An isometric slab: diamond top face centred at (cx, yt), thickness t."""
    top_face = [(cx - w, yt), (cx, yt - h), (cx + w, yt), (cx, yt + h)]
    lf = [(cx - w, yt), (cx, yt + h), (cx, yt + h + t), (cx - w, yt + t)]
    rf = [(cx, yt + h), (cx + w, yt), (cx + w, yt + t), (cx, yt + h + t)]
    cv.shape(lf, left)
    cv.shape(rf, right)
    cv.shape(top_face, top)
    outline = [(cx - w, yt), (cx, yt - h), (cx + w, yt), (cx + w, yt + t),
               (cx, yt + h + t), (cx - w, yt + t)]
    cv.stroke(outline, line[0], line[1])
    cv.stroke([(cx - w, yt), (cx, yt + h), (cx + w, yt)], line[0] * 0.7, line[1], closed=False)
    cv.stroke([(cx, yt + h), (cx, yt + h + t)], line[0] * 0.7, line[1], closed=False)


def draw_drill(cv, px):
    lw = ow(px)
    small = px <= 16
    # plate with a hole
    iso_slab(cv, 32, 47, 29, 10, 7,
             lin(0, 37, STEEL_HI, 0, 57, STEEL), STEEL_LO, STEEL_DK, (lw, INK))
    cv.fill(ellipse(32, 47, 11, 4.6), HOLE)
    cv.fill(clip(ellipse(32, 47, 11, 4.6), ellipse(32, 49.2, 9.5, 3.2)), (70, 80, 95))
    cv.fill(ellipse(32, 47.6, 8.5, 3.0), HOLE)
    # drill bit: shank, fluted body, point into the hole
    half = 8.5 if small else 7.0
    sx0, sx1 = 32 - half * 0.8, 32 + half * 0.8
    bx0, bx1 = 32 - half, 32 + half
    top, body_top, body_bot, tip = 2.0, 15.0, 34.0, 46.0
    cv.fill(rect(sx0, top, sx1, body_top + 1, 1.5), cyl(sx0, sx1, STEEL_LO, STEEL_HI))
    cv.stroke([(sx0, top), (sx1, top), (sx1, body_top), (sx0, body_top)], lw, INK)
    body = [(bx0, body_top), (bx1, body_top), (bx1, body_bot), (32, tip), (bx0, body_bot)]
    cv.fill(polygon(body), cyl(bx0, bx1, GOLD_DK, GOLD_HI))
    # helical flutes: slanted dark bands clipped to the body
    pitch = 11.0 if small else 8.0
    band = 4.0 if small else 3.0
    y = body_top - 4
    while y < tip:
        stripe = polygon([(bx0 - 1, y + 5), (bx1 + 1, y), (bx1 + 1, y + band), (bx0 - 1, y + 5 + band)])
        cv.fill(clip(stripe, polygon(body)), (*GOLD_DK, 230))
        y += pitch
    cv.stroke(body, lw, INK)
    # chips
    if not small:
        cv.fill(polygon([(10, 38), (16, 35), (18, 39), (13, 41)]), (*GOLD, 255))
        cv.stroke([(10, 38), (16, 35), (18, 39), (13, 41)], lw * 0.8, INK)
        cv.fill(polygon([(48, 37), (54, 34), (56, 37), (51, 40)]), (*GOLD, 255))
        cv.stroke([(48, 37), (54, 34), (56, 37), (51, 40)], lw * 0.8, INK)


def draw_search(cv, px):
    lw = ow(px)
    small = px <= 16
    # plate, seen from above, with holes
    cv.fill(rect(2, 4, 46, 48, 5), lin(2, 4, STEEL_HI, 46, 48, STEEL))
    cv.fill(minus(rect(2, 4, 46, 48, 5), rect(2 + lw, 4 + lw, 46 - lw, 48 - lw, 5 - lw)), INK)
    holes = [(14, 16), (34, 16), (14, 36)] if small else [(13, 15), (35, 15), (13, 37)]
    hr = 6.0 if small else 5.0
    for hx, hy in holes:
        cv.fill(circle(hx, hy, hr), STEEL_DK)
        cv.fill(circle(hx + 0.6, hy + 0.6, hr - 1.4), HOLE)
    # magnifier over the fourth hole, seen enlarged through the lens
    lx, ly, lr = 36, 36, 18 if small else 17
    rw = 5.5 if small else 4.5
    cv.fill(capsule(lx + 12, ly + 12, 59, 59, 5.5 if small else 4.8), INK)
    cv.fill(capsule(lx + 13, ly + 13, 58, 58, 3.0 if small else 2.8), (88, 100, 118))
    glass = circle(lx, ly, lr - rw)
    cv.fill(glass, (235, 244, 252, 255))
    cv.fill(clip(circle(lx + 1, ly + 1, 8.5), glass), STEEL_DK)
    cv.fill(clip(circle(lx + 2, ly + 2, 6.5), glass), HOLE)
    cv.fill(glass, lin(lx - lr, ly - lr, (150, 205, 255, 110), lx + lr, ly + lr, (60, 130, 220, 70)))
    if not small:
        cv.fill(clip(ring(lx, ly, lr - rw - 2.5, lr - rw - 5), polygon([(lx - lr, ly - lr), (lx + 2, ly - lr), (lx - lr, ly + 2)])),
                (255, 255, 255, 200))
    cv.fill(ring(lx, ly, lr, lr - rw), lin(lx - lr, ly - lr, (92, 108, 130), lx + lr, ly + lr, (36, 44, 58)))
    cv.fill(ring(lx, ly, lr, lr - lw * 0.7), INK)
    cv.fill(ring(lx, ly, lr - rw + lw * 0.6, lr - rw), INK)


def draw_materials(cv, px):
    lw = ow(px)
    line = (lw, INK)
    blocks = [  # (width, half-height, thickness, top, left, right) from the bottom up
        (30, 10, 12, ((200, 210, 222), (176, 188, 202)), (130, 144, 160), (98, 112, 130)),     # steel
        (24, 8, 12, ((250, 190, 130), (228, 150, 84)), (196, 112, 52), (160, 84, 36)),          # copper
        (18, 6, 12, ((170, 220, 250), (120, 190, 236)), (74, 146, 204), (50, 112, 170)),         # anodised aluminium
    ]
    yt = 38.0
    for w, h, t, (ta, tb), left, right in blocks:
        iso_slab(cv, 32, yt, w, h, t, lin(0, yt - h, ta, 0, yt + h, tb), left, right, line)
        yt -= t


def draw_new(cv, px):
    lw = ow(px)
    cv.fill(circle(32, 32, 29), INK)
    cv.fill(circle(32, 32, 29 - lw), lin(0, 4, (120, 210, 110), 0, 60, (40, 140, 50)))
    arm, th = (19, 6.5) if px <= 16 else (18, 5.5)
    cv.fill(rect(32 - arm, 32 - th, 32 + arm, 32 + th, 1.5), (255, 255, 255))
    cv.fill(rect(32 - th, 32 - arm, 32 + th, 32 + arm, 1.5), (255, 255, 255))


def draw_delete(cv, px):
    lw = ow(px)
    small = px <= 16
    red_hi, red, red_dk = (250, 130, 120), (214, 62, 54), (150, 34, 30)
    # handle and lid
    cv.fill(minus(rect(23, 4, 41, 15, 4), rect(28, 9, 36, 16)), INK)
    cv.fill(minus(rect(23 + lw, 4 + lw, 41 - lw, 15, 4 - lw), rect(28 - lw, 9 - lw, 36 + lw, 16)), red)
    cv.fill(rect(8, 11, 56, 19, 2), INK)
    cv.fill(rect(8 + lw, 11 + lw, 56 - lw, 19 - lw, 1), lin(0, 11, red_hi, 0, 19, red))
    # body
    body = [(13, 21), (51, 21), (47, 60), (17, 60)]
    cv.fill(polygon(body), cyl(13, 51, red_dk, red_hi))
    for x in ((24, 40) if small else (24, 32, 40)):
        cv.fill(capsule(x, 28, x + (x - 32) * 0.08, 53, 2.8 if small else 2.0), (*red_dk, 255))
    cv.stroke(body, lw, INK)


ICONS = {
    "DorvinTools_Drill_v1": draw_drill,
    "DorvinTools_Search_v1": draw_search,
    "DorvinTools_Material_v1": draw_materials,
    "newBtn": draw_new,
    "deleteBtn": draw_delete,
}


def render_icon(draw, px):
    cv = Canvas(px, px, unit=px / 64.0)
    draw(cv, px)
    return cv.pixels()


# ------------------------------------------------------------------------ text
# 5 x 7 block font, enough for the banner captions.

FONT = {  # seven rows of five, top to bottom
    'A': '.###. #...# #...# ##### #...# #...# #...#',
    'B': '####. #...# #...# ####. #...# #...# ####.',
    'C': '.###. #...# #.... #.... #.... #...# .###.',
    'D': '####. #...# #...# #...# #...# #...# ####.',
    'E': '##### #.... #.... ####. #.... #.... #####',
    'F': '##### #.... #.... ####. #.... #.... #....',
    'G': '.###. #...# #.... #.### #...# #...# .####',
    'H': '#...# #...# #...# ##### #...# #...# #...#',
    'I': '.###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.',
    'J': '..### ...#. ...#. ...#. ...#. #..#. .##..',
    'K': '#...# #..#. #.#.. ##... #.#.. #..#. #...#',
    'L': '#.... #.... #.... #.... #.... #.... #####',
    'M': '#...# ##.## #.#.# #.#.# #...# #...# #...#',
    'N': '#...# #...# ##..# #.#.# #..## #...# #...#',
    'O': '.###. #...# #...# #...# #...# #...# .###.',
    'P': '####. #...# #...# ####. #.... #.... #....',
    'Q': '.###. #...# #...# #...# #.#.# #..#. .##.#',
    'R': '####. #...# #...# ####. #.#.. #..#. #...#',
    'S': '.#### #.... #.... .###. ....# ....# ####.',
    'T': '##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..',
    'U': '#...# #...# #...# #...# #...# #...# .###.',
    'V': '#...# #...# #...# #...# #...# .#.#. ..#..',
    'W': '#...# #...# #...# #.#.# #.#.# #.#.# .#.#.',
    'X': '#...# #...# .#.#. ..#.. .#.#. #...# #...#',
    'Y': '#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..',
    'Z': '##### ....# ...#. ..#.. .#... #.... #####',
    ' ': '..... ..... ..... ..... ..... ..... .....',
    '-': '..... ..... ..... ##### ..... ..... .....',
}
FONT = {k: v.replace(" ", "") for k, v in FONT.items()}


def text_width(s, cell):
    return (len(s) * 6 - 1) * cell


def draw_text(cv, s, x, y, cell, paint, shadow=None):
    for dx, dy, p in ((cell * 0.5, cell * 0.5, shadow), (0, 0, paint)):
        if p is None:
            continue
        cx = x
        for ch in s:
            g = FONT[ch]
            for r in range(7):
                for c in range(5):
                    if g[r * 5 + c] == "#":
                        x0, y0 = cx + c * cell + dx, y + r * cell + dy
                        cv.fill(rect(x0, y0, x0 + cell, y0 + cell), p)
            cx += 6 * cell


# ------------------------------------------------------------------------ banners

def render_banner(draw, title, subtitle):
    W, H = BANNER_W, BANNER_H
    cv = Canvas(W, H, unit=1.0, ss=3)
    frame = rect(0, 0, W, H, 9)
    cv.fill(frame, lin(0, 0, (44, 62, 92), 0, H, (18, 28, 46)))
    # faint hole pattern on the right end
    for x in range(W - 70, W + 20, 22):
        for j, y in enumerate(range(-6, H + 20, 22)):
            cv.fill(clip(circle(x + (j % 2) * 11, y, 6.5), frame), (255, 255, 255, 14))
    cv.fill(clip(rect(0, H - 4, W, H), frame), lin(0, 0, (240, 170, 40), W, 0, (250, 210, 90)))
    # icon plate
    cv.fill(rect(8, 6, 76, 74, 10), (255, 255, 255, 26))
    cell = 3
    tx = 88
    draw_text(cv, title, tx, 15, cell, (250, 250, 252), shadow=(0, 0, 0, 120))
    draw_text(cv, subtitle, tx, 47, 2, (246, 196, 72), shadow=(0, 0, 0, 110))
    out = cv.pixels()
    composite(out, W, render_icon(draw, 64), 64, 64, 10, 8)
    return out


BANNERS = (
    ("icon.png", draw_drill, "PERFORATOR", "HOLE MAKING"),
    ("iconSearch.png", draw_search, "PERFOSCOPE", "HOLE REPORT"),
    ("IconMat.png", draw_materials, "MATERIALS", "CUTTING PRESETS"),
)


# ------------------------------------------------------------------------ main

def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, "resources")
    out_dir = os.path.normpath(out_dir)
    written = 0
    for folder, draw in ICONS.items():
        d = os.path.join(out_dir, folder)
        os.makedirs(d, exist_ok=True)
        cache = {}
        for name, px in BUTTON_FILES:
            if px not in cache:
                cache[px] = render_icon(draw, px)
            write_png(os.path.join(d, name), px, px, cache[px])
            written += 1
    for name, draw, title, subtitle in BANNERS:
        for s in (title, subtitle):
            assert text_width(s, 3 if s is title else 2) <= BANNER_W - 96, s
        write_png(os.path.join(out_dir, name), BANNER_W, BANNER_H, render_banner(draw, title, subtitle))
        written += 1
    print("wrote %d images to %s" % (written, out_dir))


if __name__ == "__main__":
    main(sys.argv)
