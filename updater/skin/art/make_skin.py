#!/usr/bin/env python3
"""Draws Velqor's default skin: every picture of the resource package, as RGBA PNG files,
and skin.lst, the list that skinpack packs them from.

    make_skin.py OUTDIR [--sheet SHEET.png]

Standard library only. The output depends on nothing but this file (and zlib's encoder),
so every build draws the same skin. --sheet also writes a contact sheet that shows each
picture, three times enlarged, on the surface it sits on in the program.

The look is flat: one blue (BLUE, the colour of the updater window's title band), white
bodies, thin outlines, shapes with anti-aliased edges. Glyphs are strokes with round caps.
"""
import math
import os
import struct
import sys
import zlib

# Palette (RGB, 0-255).
BLUE = (0x1E, 0x7B, 0xD6)        # title bands, information and update symbols
BLUE_DARK = (0x17, 0x63, 0xB0)   # outlines on the blue, pressed outlines
BLUE_PALE = (0xE8, 0xF1, 0xFC)   # action button face
BLUE_PALE2 = (0xD2, 0xE4, 0xFA)  # action button face, pointed at or pressed
GREY_LINE = (0xB9, 0xC6, 0xD4)   # neutral button outline
GREY_FACE = (0xF6, 0xF8, 0xFB)   # neutral button face
RED = (0xE5, 0x48, 0x4D)         # close button, pointed at
RED_DARK = (0xC1, 0x35, 0x3A)    # close button, pressed
GREEN = (0x2E, 0xA4, 0x5C)       # "the suite is current"
AMBER = (0xF2, 0xA3, 0x1B)       # warning
WHITE = (0xFF, 0xFF, 0xFF)
BLACK = (0x00, 0x00, 0x00)


# --- signed distance functions: negative inside, in pixels -------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def _segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1.0)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def stroke(points, width):
    """A polyline drawn with a round pen of this width."""
    segs = list(zip(points, points[1:])) or [(points[0], points[0])]
    r = width / 2

    def d(x, y):
        return min(_segment(x, y, a[0], a[1], b[0], b[1]) for a, b in segs) - r
    return d


def polygon(points, round_by=0.0):
    """A convex or concave polygon, its corners rounded by round_by."""
    n = len(points)

    def d(x, y):
        dist = min(_segment(x, y, *points[i], *points[(i + 1) % n]) for i in range(n))
        inside = False
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                inside = not inside
        return (-dist if inside else dist) - round_by
    return d


def arc_points(cx, cy, r, start_deg, end_deg, steps=24):
    """Points along a circle, angles in degrees, 0 = right, counting clockwise on screen."""
    out = []
    for i in range(steps + 1):
        a = math.radians(start_deg + (end_deg - start_deg) * i / steps)
        out.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return out


def inset(shape, by):
    return lambda x, y: shape(x, y) + by


def clip_rows(shape, y_end):
    """shape, cut off at row y_end (exclusive): for bands."""
    return lambda x, y: max(shape(x, y), y - y_end)


# --- canvas: premultiplied RGBA floats, composited "over" --------------------------------

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def paint(self, shape, rgb, alpha=1.0, hard=False):
        """Covers what lies inside shape with rgb. Soft edges are one pixel of coverage;
        hard ones are all or nothing (for outlines a window region must follow)."""
        r, g, b = (c / 255.0 for c in rgb)
        for y in range(self.h):
            for x in range(self.w):
                d = shape(x + 0.5, y + 0.5)
                cov = (1.0 if d <= 0 else 0.0) if hard else min(max(0.5 - d, 0.0), 1.0)
                a = cov * alpha
                if a <= 0.0:
                    continue
                p = self.px[y * self.w + x]
                k = 1.0 - a
                p[0] = r * a + p[0] * k
                p[1] = g * a + p[1] * k
                p[2] = b * a + p[2] * k
                p[3] = a + p[3] * k

    def fill(self, rgb, alpha=1.0):
        self.paint(lambda x, y: -1.0, rgb, alpha)

    def rgba_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                pr, pg, pb, pa = self.px[y * self.w + x]
                if pa <= 0.0:
                    row += b"\0\0\0\0"
                    continue
                row += bytes(min(255, int(round(c / pa * 255))) for c in (pr, pg, pb))
                row.append(min(255, int(round(pa * 255))))
            rows.append(bytes(row))
        return rows


def png_bytes(w, h, rows):
    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xFFFFFFFF
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# --- the pictures --------------------------------------------------------------------------

def caption_button(w, h, state, glyph):
    """Minimise and close buttons on a blue title band: a white glyph on nothing, a light
    veil (minimise) or red (close) when pointed at, a darker one when pressed."""
    c = Canvas(w, h)
    whole = lambda x, y: -1.0
    if glyph == "close":
        if state == "hot":
            c.paint(whole, RED)
        elif state == "down":
            c.paint(whole, RED_DARK)
    else:
        if state == "hot":
            c.paint(whole, WHITE, 0.18)
        elif state == "down":
            c.paint(whole, BLACK, 0.14)
    cx, cy = w / 2, h / 2
    if glyph == "close":
        s = min(w, h) * 0.2 + 0.5
        c.paint(stroke([(cx - s, cy - s), (cx + s, cy + s)], 1.5), WHITE)
        c.paint(stroke([(cx - s, cy + s), (cx + s, cy - s)], 1.5), WHITE)
    else:
        c.paint(stroke([(cx - 5, cy + 0.5), (cx + 5, cy + 0.5)], 1.6), WHITE)
    return c


def face_button(w, h, face, line):
    c = Canvas(w, h)
    c.paint(rounded_rect(0, 0, w, h, 3.5), line)
    c.paint(rounded_rect(1, 1, w - 1, h - 1, 2.5), face)
    return c


def state_update(size=80):
    """A newer version exists: a download arrow over a tray, on a blue disc."""
    c = Canvas(size, size)
    m = size / 2
    c.paint(circle(m, m, 36), BLUE)
    c.paint(stroke([(m, m - 18), (m, m + 8)], 6), WHITE)
    c.paint(stroke([(m - 11, m - 3), (m, m + 8), (m + 11, m - 3)], 6), WHITE)
    c.paint(stroke([(m - 16, m + 18), (m + 16, m + 18)], 5), WHITE)
    return c


def state_current(size=80):
    """The suite is current: a check mark on a green disc."""
    c = Canvas(size, size)
    m = size / 2
    c.paint(circle(m, m, 36), GREEN)
    c.paint(stroke([(m - 16, m + 1), (m - 5, m + 12), (m + 17, m - 11)], 7), WHITE)
    return c


def message_back(w=328, h=156, band=30, radius=6):
    """The message box: a blue title band over a white body, a one-pixel outline, and
    corners rounded all or nothing, so that the window region cut from the alpha channel
    follows them without a fringe."""
    c = Canvas(w, h)
    outer = rounded_rect(0, 0, w, h, radius)
    inner = rounded_rect(1, 1, w - 1, h - 1, radius - 1)
    c.paint(outer, BLUE_DARK, hard=True)
    c.paint(inner, WHITE)
    c.paint(clip_rows(inner, band), BLUE)
    return c


def icon_information(size=40):
    c = Canvas(size, size)
    m = size / 2
    c.paint(circle(m, m, 18), BLUE)
    c.paint(circle(m, m - 8.5, 2.6), WHITE)
    c.paint(stroke([(m, m - 2), (m, m + 10)], 4.6), WHITE)
    return c


def icon_warning(size=40):
    c = Canvas(size, size)
    m = size / 2
    tri = [(m, 3.5), (size - 2.5, size - 5), (2.5, size - 5)]
    c.paint(polygon(tri, round_by=2.0), AMBER)
    c.paint(stroke([(m, 14), (m, 24)], 4.2), WHITE)
    c.paint(circle(m, 30.5, 2.5), WHITE)
    return c


def icon_question(size=40):
    c = Canvas(size, size)
    m = size / 2
    c.paint(circle(m, m, 18), BLUE)
    hook = arc_points(m, m - 5.5, 6, 190, 405) + [(m, m + 3.5)]
    c.paint(stroke(hook, 4.0), WHITE)
    c.paint(circle(m, m + 10, 2.5), WHITE)
    return c


STATES = [("normal", "normal"), ("hot", "pointed at"), ("down", "pressed")]


def caption_buttons(first_id, stem, w, glyph, what):
    """The three states of a minimise or close button on a blue band."""
    return [(first_id + i, "%s_%s.png" % (stem, state),
             (lambda state=state: caption_button(w, 20, state, glyph)), BLUE,
             "%s, %s" % (what, words))
            for i, (state, words) in enumerate(STATES)]


# Every picture of the package: (id, file, drawing, surface it sits on, what it is for).
PICTURES = [
    (1, "msgbox_back.png", message_back, None, "message box background"),
    (2, "answer_normal.png", lambda: face_button(88, 24, GREY_FACE, GREY_LINE), WHITE,
     "message box answer button, normal"),
    (3, "answer_hot.png", lambda: face_button(88, 24, BLUE_PALE, BLUE), WHITE,
     "message box answer button, pointed at"),
    (4, "answer_down.png", lambda: face_button(88, 24, BLUE_PALE2, BLUE_DARK), WHITE,
     "message box answer button, pressed or focused"),
    *caption_buttons(5, "close", 46, "close", "updater close button"),
    *caption_buttons(8, "min", 46, "min", "updater minimise button"),
    (14, "icon_information.png", icon_information, WHITE, "information icon"),
    (15, "icon_warning.png", icon_warning, WHITE, "warning icon"),
    (16, "icon_question.png", icon_question, WHITE, "question icon"),
    *caption_buttons(17, "msgclose", 29, "close", "message box close button"),
    (280, "state_update.png", state_update, WHITE, "state picture: a newer version exists"),
    (281, "state_current.png", state_current, WHITE, "state picture: the suite is current"),
    (282, "action_normal.png", lambda: face_button(75, 25, BLUE_PALE, BLUE), WHITE,
     "updater action button, normal"),
    (283, "action_hot.png", lambda: face_button(75, 25, BLUE_PALE2, BLUE_DARK), WHITE,
     "updater action button, pointed at and pressed"),
]


def contact_sheet(drawn, path, zoom=3, gap=12):
    """All pictures enlarged on their surfaces, on a light grey sheet, left to right in rows."""
    sheet_w = 1100
    placed, x, y, row_h = [], gap, gap, 0
    for canvas, surface in drawn:
        w, h = canvas.w * zoom, canvas.h * zoom
        if x + w + gap > sheet_w:
            x, y, row_h = gap, y + row_h + gap, 0
        placed.append((canvas, surface, x, y))
        x += w + gap
        row_h = max(row_h, h)
    sheet_h = y + row_h + gap
    pix = bytearray(bytes((0xDD, 0xDD, 0xDD)) * (sheet_w * sheet_h))
    for canvas, surface, ox, oy in placed:
        for cy in range(canvas.h):
            for cx in range(canvas.w):
                pr, pg, pb, pa = canvas.px[cy * canvas.w + cx]
                # A picture without a surface (the message box) shows on the grey sheet.
                base = [c / 255.0 for c in (surface or (0xDD, 0xDD, 0xDD))]
                rgb = [int(round((p + b * (1 - pa)) * 255)) for p, b in zip((pr, pg, pb), base)]
                for dy in range(zoom):
                    i = ((oy + cy * zoom + dy) * sheet_w + ox + cx * zoom) * 3
                    pix[i:i + 3 * zoom] = bytes(rgb) * zoom
    rows = []
    for yy in range(sheet_h):
        row = bytearray()
        for xx in range(sheet_w):
            i = (yy * sheet_w + xx) * 3
            row += pix[i:i + 3] + b"\xff"
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(png_bytes(sheet_w, sheet_h, rows))


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--sheet"):
        sys.stderr.write("usage: make_skin.py OUTDIR [--sheet SHEET.png]\n")
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    drawn = []
    lines = ["# Velqor's default skin, drawn by make_skin.py. One picture per line:",
             "# picture id, then its file (relative to this list).", ""]
    for pid, name, draw, surface, purpose in PICTURES:
        canvas = draw()
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_bytes(canvas.w, canvas.h, canvas.rgba_rows()))
        lines.append("%-4d %-22s # %dx%d %s" % (pid, name, canvas.w, canvas.h, purpose))
        drawn.append((canvas, surface))
    # Written last: the build treats the list as the mark of a finished drawing.
    with open(os.path.join(out, "skin.lst"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    if len(argv) == 4:
        contact_sheet(drawn, argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
