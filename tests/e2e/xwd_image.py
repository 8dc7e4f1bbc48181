"""Reads an X window dump (xwd's file format: a header of big-endian
32-bit fields, the window name, the colour map, then the pixels) of a
24-bit TrueColor or DirectColor window into an RGB pixel reader.

    image = XwdImage(open("shot.xwd", "rb").read())
    image.width, image.height, image.pixel(x, y) -> (r, g, b)
"""
import struct

HEADER_FIELDS = ("header_size", "file_version", "pixmap_format", "pixmap_depth", "pixmap_width",
                 "pixmap_height", "xoffset", "byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad",
                 "bits_per_pixel", "bytes_per_line", "visual_class", "red_mask", "green_mask", "blue_mask",
                 "bits_per_rgb", "colormap_entries", "ncolors", "window_width", "window_height", "window_x",
                 "window_y", "window_bdrwidth")
Z_PIXMAP = 2
TRUE_COLOR = 4
DIRECT_COLOR = 5


def _shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


class XwdImage:
    def __init__(self, data):
        header = dict(zip(HEADER_FIELDS, struct.unpack_from(">25I", data, 0)))
        if header["file_version"] != 7 or header["pixmap_format"] != Z_PIXMAP:
            raise ValueError("not a version 7 Z-pixmap dump: %r" % header)
        if header["visual_class"] not in (TRUE_COLOR, DIRECT_COLOR) or header["pixmap_depth"] < 24:
            raise ValueError("only 24-bit colour dumps are read: %r" % header)
        self.width = header["pixmap_width"]
        self.height = header["pixmap_height"]
        self._stride = header["bytes_per_line"]
        # Depth-24 pixels are stored in 32-bit units whatever bits_per_pixel
        # says when a line holds four bytes a pixel.
        self._size = 4 if self._stride >= 4 * self.width else 3
        self._order = "<" if header["byte_order"] == 0 else ">"
        self._masks = [(header[name], _shift(header[name])) for name in ("red_mask", "green_mask", "blue_mask")]
        # The colour map entries (12 bytes each) sit between the header with
        # its window name and the pixels.
        self._pixels = header["header_size"] + 12 * header["ncolors"]
        self._data = data
        if len(data) < self._pixels + self._stride * self.height:
            raise ValueError("dump shorter than its header says")

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError((x, y))
        at = self._pixels + y * self._stride + self._size * x
        raw = self._data[at:at + self._size]
        value = int.from_bytes(raw, "little" if self._order == "<" else "big")
        return tuple((value & mask) >> shift for mask, shift in self._masks)
