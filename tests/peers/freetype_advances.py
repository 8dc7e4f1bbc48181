#!/usr/bin/python3
"""Advances of a text measured with FreeType's python binding.

Usage: freetype_advances.py FONT PIXELS LOADFLAGS KERNING TRACKING TEXT

Loads every character's glyph with the given load flags at the given pixel
size and prints one line: the sum of the rounded-up advances (26.6 values
rounded up to whole pixels), the kerning between neighbours (rounded up the
same way, when KERNING is 1) and the tracking (whole pixels) per character.
"""
import sys

import freetype


def ceil26(value):
    return (value + 63) >> 6


def main():
    path, pixels, flags, kerning, tracking, text = sys.argv[1:7]
    pixels, flags, kerning, tracking = int(pixels), int(flags, 0), kerning == "1", int(float(tracking))
    face = freetype.Face(path)
    face.set_pixel_sizes(pixels, pixels)
    total = 0
    previous = None
    for char in text:
        index = face.get_char_index(ord(char))
        face.load_glyph(index, flags)
        total += ceil26(face.glyph.advance.x)
        if kerning and previous is not None:
            # The binding looks the glyphs of both characters up itself.
            total += ceil26(face.get_kerning(previous, char, freetype.FT_KERNING_DEFAULT).x)
        total += tracking
        previous = char
    print(total)


if __name__ == "__main__":
    main()
