#!/usr/bin/python3
"""Puts the sample UI into a folder that a web server can serve.

Usage: make_site.py OUT [--fonts DATA_DIR] [--title ID=NAME]... [--account FILE]

Copies main.js, player.js, extra.js and data.json into OUT and draws the
tile pictures OUT/img/tile0.png .. tile3.png (PNG, written with zlib; no
image library needed). With --fonts it also writes DATA_DIR/fonts/fonts.xml,
which names the installed DejaVu faces as the UI's default family, so that
the page's texts have a face to be drawn in.

The catalogue page lists OUT/catalogue.json, {"titles": [{"id", "title"}]}:
one entry per --title, the movie ids the control server's catalogue holds.
--account copies FILE, the JSON {"QuorvexId", "SecureQuorvexId"} of the
account the page signs the device in with, to OUT/account.json, readable by
its owner only.

Each picture is a solid field in the tile's colour with a white square in
its middle; the colours are listed in TILE_COLOURS (the page and the tests
read the same values).
"""
import argparse
import json
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# Picture colours, one per tile: green, yellow, cyan, magenta.
TILE_COLOURS = [(0, 200, 0), (230, 200, 0), (0, 200, 220), (200, 0, 200)]
PICTURE_SIZE = 120
FONTS_XML = """<?xml version="1.0" encoding="UTF-8"?>
<fontManager>
  <fonts>
    <Arial_for_Quorvex>
      <regular><file>/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf</file></regular>
      <bold><file>/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf</file></bold>
    </Arial_for_Quorvex>
  </fonts>
</fontManager>
"""


def png(width, height, pixel):
    """PNG bytes (8-bit RGB) of pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(
        b"IEND", b"")


def picture(colour):
    inner = range(PICTURE_SIZE // 3, 2 * PICTURE_SIZE // 3)
    return png(PICTURE_SIZE, PICTURE_SIZE,
               lambda x, y: (255, 255, 255) if x in inner and y in inner else colour)


def write_private(path, data):
    if os.path.exists(path):
        os.remove(path)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
        out.write(data)


def make(out, fonts=None, titles=(), account=None):
    """titles: (movie id, name) pairs; account: the path of the account file."""
    os.makedirs(os.path.join(out, "img"), exist_ok=True)
    for name in ("main.js", "player.js", "extra.js", "data.json"):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(out, name))
    with open(os.path.join(out, "catalogue.json"), "w") as file:
        json.dump({"titles": [{"id": movie, "title": name} for movie, name in titles]}, file)
    if account:
        with open(account, "rb") as source:
            write_private(os.path.join(out, "account.json"), source.read())
    for index, colour in enumerate(TILE_COLOURS):
        with open(os.path.join(out, "img", "tile%d.png" % index), "wb") as file:
            file.write(picture(colour))
    if fonts:
        os.makedirs(os.path.join(fonts, "fonts"), exist_ok=True)
        with open(os.path.join(fonts, "fonts", "fonts.xml"), "w") as file:
            file.write(FONTS_XML)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--fonts", metavar="DATA_DIR")
    parser.add_argument("--title", action="append", default=[], metavar="ID=NAME")
    parser.add_argument("--account", metavar="FILE")
    args = parser.parse_args()
    titles = []
    for entry in args.title:
        movie, _, name = entry.partition("=")
        if not movie.isdigit() or not name:
            parser.error("--title wants ID=NAME, not %r" % entry)
        titles.append((int(movie), name))
    make(args.out, args.fonts, titles, args.account)


if __name__ == "__main__":
    main()
