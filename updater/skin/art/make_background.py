#!/usr/bin/env python3
"""Draws the updater window's background picture, which the program carries in its own
resources (not in the resource package).

    make_background.py OUT.png

460 x 210 pixels, RGBA with alpha 255 everywhere: a 30-row title band in the skin's blue over a white body,
with a one-pixel darker line closing the band. Standard library only; the same bytes every
build.
"""
import os
import sys

from make_skin import BLUE, BLUE_DARK, WHITE, png_bytes

WIDTH, HEIGHT, BAND = 460, 210, 30


def rows():
    band = bytes(BLUE + (255,)) * WIDTH
    edge = bytes(BLUE_DARK + (255,)) * WIDTH
    body = bytes(WHITE + (255,)) * WIDTH
    # The band's last row is its darker edge, so the band stays exactly 30 rows of blue.
    return [band] * (BAND - 1) + [edge] + [body] * (HEIGHT - BAND)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_background.py OUT.png\n")
        return 2
    out = argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "wb") as f:
        f.write(png_bytes(WIDTH, HEIGHT, rows()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
