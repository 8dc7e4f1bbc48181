#!/usr/bin/python3
"""Draws the splash's three pictures and writes them as a C++ source that
compiles them in as built-in resources (and, with --png, as PNG files to
look at).

    make_splash_pictures.py OUTPUT.cpp [--png FOLDER]

The pictures are plain geometry drawn here, nothing else's artwork:
- the background band, 1280 x 353, opaque: the splash's dark 0x050505 at
  its top and bottom rows, brightening smoothly to BAND_CENTRE on its
  middle row (176);
- the logo, 400 x 108, transparent around: a light ring (centre (54, 54),
  radii 36 to 50) around a teal disc (radius 22), and five teal bars 36
  wide, 56 apart from x 120, centred on row 54, heights 40 64 88 64 40;
- the shadow, 521 x 37: black whose opacity falls from SHADOW_ALPHA at the
  centre to 0 at the ellipse that touches the edges.
Edges are smoothed by 4 x 4 samples per pixel. The output depends on
nothing but this file, so every build makes the same bytes.
"""
import os
import struct
import sys
import zlib

SPLASH_DARK = (5, 5, 5)
BAND_CENTRE = (18, 40, 72)
LOGO_LIGHT = (236, 242, 248)
LOGO_TEAL = (64, 200, 210)
SHADOW_ALPHA = 140

PICTURES = [
    ("Background", "img/Quorvex_Background_Splash.png"),
    ("Logo", "img/Quorvex_Logo_Splash.png"),
    ("Shadow", "img/Quorvex_Shadow_Splash.png"),
]


def png(width, height, rows, alpha):
    """rows: one bytes object of width pixels (RGB or RGBA) per row."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def smooth(t):
    t = min(max(t, 0.0), 1.0)
    return t * t * (3 - 2 * t)


def band():
    width, height = 1280, 353
    middle = (height - 1) / 2
    rows = []
    for y in range(height):
        t = smooth(1.0 - abs(y - middle) / middle)
        colour = bytes(round(d + (c - d) * t) for d, c in zip(SPLASH_DARK, BAND_CENTRE))
        rows.append(colour * width)
    return png(width, height, rows, False)


SAMPLES = [(i + 0.5) / 4 for i in range(4)]


def covered(inside, x, y):
    """The share of pixel (x, y) for which inside(px, py) holds."""
    hits = sum(1 for sy in SAMPLES for sx in SAMPLES if inside(x + sx, y + sy))
    return hits / 16.0


def logo():
    width, height = 400, 108
    cx, cy = 54.0, 54.0

    def ring(px, py):
        d = (px - cx) ** 2 + (py - cy) ** 2
        return 36.0 ** 2 <= d <= 50.0 ** 2

    def disc(px, py):
        return (px - cx) ** 2 + (py - cy) ** 2 <= 22.0 ** 2

    bars = []
    for i, h in enumerate((40, 64, 88, 64, 40)):
        left = 120 + 56 * i
        bars.append((left, left + 36, cy - h / 2, cy + h / 2))

    def bar(px, py):
        return any(l <= px < r and t <= py < b for l, r, t, b in bars)

    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            light = covered(ring, x, y) if x < 110 else 0.0
            teal = (covered(disc, x, y) if x < 110 else 0.0) + (covered(bar, x, y) if x >= 110 else 0.0)
            a = min(light + teal, 1.0)
            if a == 0.0:
                row += b"\x00\x00\x00\x00"
                continue
            colour = [(l * light + t * teal) / (light + teal) for l, t in zip(LOGO_LIGHT, LOGO_TEAL)]
            row += bytes(round(c) for c in colour) + bytes([round(255 * a)])
        rows.append(bytes(row))
    return png(width, height, rows, True)


def shadow():
    width, height = 521, 37
    cx, cy = width / 2, height / 2
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            d = ((x + 0.5 - cx) / cx) ** 2 + ((y + 0.5 - cy) / cy) ** 2
            row += bytes([0, 0, 0, round(SHADOW_ALPHA * max(0.0, 1.0 - d))])
        rows.append(bytes(row))
    return png(width, height, rows, True)


def source(pictures):
    out = [
        "// Made by tools/make_splash_pictures.py at build time: the splash's",
        "// pictures as built-in resources. Do not edit.",
        '#include "SplashPictures.h"',
        "",
        "#include <iterator>",
        "",
        '#include "Resources.h"',
        "",
        "namespace quorvex {",
        "namespace application {",
        "namespace velmar {",
        "",
        "namespace {",
        "",
    ]
    for name, _, data in pictures:
        out.append("const unsigned char k%s[] = {" % name)
        for i in range(0, len(data), 16):
            out.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
        out.append("};")
        out.append("")
    out.append("// Registered before main, while no other thread reads the table.")
    out.append("const bool kRegistered = [] {")
    for name, path, _ in pictures:
        out.append('    base::resources::add("resources/%s", "splash", k%s, k%s + std::size(k%s));'
                   % (path, name, name, name))
    out.append("    return true;")
    out.append("}();")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    for name, path, _ in pictures:
        out.append('const char* const kSplash%sPicture = "%s";' % (name, path))
    out.append("")
    out.append("bool splashPicturesBuiltIn() {")
    out.append("    return kRegistered;")
    out.append("}")
    out.append("")
    out += ["}  // namespace velmar", "}  // namespace application", "}  // namespace quorvex", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--png"):
        sys.stderr.write(__doc__)
        return 2
    drawn = {"Background": band(), "Logo": logo(), "Shadow": shadow()}
    pictures = [(name, path, drawn[name]) for name, path in PICTURES]
    if len(argv) == 4:
        os.makedirs(argv[3], exist_ok=True)
        for _, path, data in pictures:
            with open(os.path.join(argv[3], os.path.basename(path)), "wb") as out:
                out.write(data)
    temporary = argv[1] + ".part"
    with open(temporary, "w") as out:
        out.write(source(pictures))
    os.replace(temporary, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
