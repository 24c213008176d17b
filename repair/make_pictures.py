#!/usr/bin/env python3
"""Draws the progress window's three pictures as RGBA PNG files.

R101 (331 x 63) the blue rounded panel, R102 (303 x 13) the empty track, R103 (303 x 13)
the full bar. Only the standard library is used and the output is the same byte for byte
on every run, so the build can make them instead of keeping binary files.

usage: make_pictures.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4


def rounded_coverage(x, y, width, height, radius):
    """Share of pixel (x, y) inside a rounded rectangle of the picture's full size."""
    inside = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            px = x + (sx + 0.5) / SUPERSAMPLE
            py = y + (sy + 0.5) / SUPERSAMPLE
            cx = min(max(px, radius), width - radius)
            cy = min(max(py, radius), height - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (SUPERSAMPLE * SUPERSAMPLE)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def clamp(v):
    return max(0, min(255, int(round(v))))


def picture(width, height, radius, colour_at, border=None):
    """Rows of RGBA bytes; colour_at(x, y) gives the fill, border (colour, alpha) an edge."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            cover = rounded_coverage(x, y, width, height, radius)
            colour = colour_at(x, y)
            if border and cover > 0:
                # One pixel inside the edge: where the shape shrunk by one pixel ends.
                inner = rounded_coverage(x - 1, y - 1, width - 2, height - 2, radius - 1) \
                    if 0 < x < width - 1 and 0 < y < height - 1 else 0.0
                edge = max(0.0, cover - inner) / cover
                colour = mix(colour, border[0], edge * border[1])
            row += bytes((clamp(colour[0]), clamp(colour[1]), clamp(colour[2]),
                          clamp(cover * 255)))
        rows.append(bytes(row))
    return rows


def panel():
    width, height = 331, 63
    top, bottom = (58, 156, 232), (20, 92, 178)

    def colour_at(x, y):
        t = y / (height - 1)
        c = mix(top, bottom, t)
        if y < height * 0.45:  # a soft gloss over the upper part
            c = mix(c, (255, 255, 255), 0.14 * (1 - y / (height * 0.45)))
        return c

    return width, height, picture(width, height, 6.0, colour_at, ((150, 206, 250), 0.8))


def track():
    width, height = 303, 13
    top, bottom = (8, 44, 92), (18, 74, 136)

    def colour_at(x, y):
        return mix(top, bottom, y / (height - 1))

    return width, height, picture(width, height, 6.5, colour_at, ((6, 34, 72), 0.9))


def bar():
    width, height = 303, 13
    left, right = (0, 146, 226), (112, 224, 255)

    def colour_at(x, y):
        c = mix(left, right, x / (width - 1))
        shine = 0.42 * (1 - y / (height * 0.5)) if y < height * 0.5 else 0.0
        c = mix(c, (255, 255, 255), shine)
        if y >= height * 0.5:
            c = mix(c, (0, 60, 140), 0.18 * (y - height * 0.5) / (height * 0.5))
        return c

    return width, height, picture(width, height, 6.5, colour_at)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in (("R101", panel), ("R102", track), ("R103", bar)):
        width, height, rows = make()
        data = png(width, height, rows)
        path = os.path.join(folder, name + ".png")
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
