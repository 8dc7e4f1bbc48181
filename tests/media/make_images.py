#!/usr/bin/python3
"""Makes the image decoders' test corpus in a folder, with the pixels an
independent decoder sees in each file.

    make_images.py OUTDIR

Writes the images and, per image, NAME.expect: the straight R,G,B,A bytes
(rows top first) that Pillow decodes (PNG, WebP), or that `djpeg -dct fast
-nosmooth` decodes (JPEG, as R,G,B,255), and NAME.pillow for JPEG: Pillow's
default decode, to measure how far the fast decode lies from it. A
manifest.json lists every case: name, file, format, width, height and
whether the decode must succeed. PNGs Pillow cannot write (2- and 4-bit
grey, 16-bit, interlaced) come from the small chunk writer below; MNG
animations too (a 3-frame one with FRAM delays, repeated by a TERM or
inside a LOOP, and a 1-frame one).

Beside them, files that cost a decoder far more work than their size
(format "mng_bomb" and "jpg_scans", so the decoding tables leave them out):
MNG sequences repeated without a delay, up to 2^31 rounds and nested, and
progressive JPEGs of many scans, each scan a pass over the whole image.
"""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageFile

# A cut JPEG decodes to its full height, as libjpeg completes it.
ImageFile.LOAD_TRUNCATED_IMAGES = True

OUT = sys.argv[1]
manifest = []


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)


def pack_row(samples, depth):
    """One scanline of samples at the bit depth, filter byte 0 first."""
    if depth == 8:
        return b'\0' + bytes(samples)
    if depth == 16:
        return b'\0' + b''.join(struct.pack('>H', s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return b'\0' + bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_bytes(width, height, colour, depth, pixels, interlace=False, palette=None, trns=None, signature=True):
    """pixels: rows of tuples of samples (one per channel)."""
    raw = b''
    if interlace:
        for x0, y0, dx, dy in ADAM7:
            for y in range(y0, height, dy):
                row = [s for x in range(x0, width, dx) for s in pixels[y][x]]
                if row:
                    raw += pack_row(row, depth)
    else:
        for y in range(height):
            raw += pack_row([s for px in pixels[y] for s in px], depth)
    body = chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 1 if interlace else 0))
    if palette:
        body += chunk(b'PLTE', b''.join(bytes(c) for c in palette))
    if trns is not None:
        body += chunk(b'tRNS', trns)
    body += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    return (b'\x89PNG\r\n\x1a\n' if signature else b'') + body


def straight(image):
    return image.convert('RGBA').tobytes()


def add(name, fmt, data, width, height, expect=None, pillow=None, ok=True, **extra):
    path = os.path.join(OUT, name + '.' + fmt)
    with open(path, 'wb') as f:
        f.write(data)
    if expect is not None:
        with open(os.path.join(OUT, name + '.expect'), 'wb') as f:
            f.write(expect)
    if pillow is not None:
        with open(os.path.join(OUT, name + '.pillow'), 'wb') as f:
            f.write(pillow)
    entry = dict(name=name, file=path, format=fmt, width=width, height=height, ok=ok)
    entry.update(extra)
    manifest.append(entry)


def gradient(width, height, alpha=True):
    image = Image.new('RGBA' if alpha else 'RGB', (width, height))
    px = image.load()
    for y in range(height):
        for x in range(width):
            r, g, b = (x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), (x * y) % 256
            px[x, y] = (r, g, b, (x * 7 + y * 13) % 256) if alpha else (r, g, b)
    return image


def pillow_png(name, image, **save):
    buf = io.BytesIO()
    image.save(buf, 'PNG', **save)
    data = buf.getvalue()
    add(name, 'png', data, image.width, image.height, straight(Image.open(io.BytesIO(data))))


def chunk_png(name, width, height, colour, depth, pixels, expect_from_samples=None, **kw):
    data = png_bytes(width, height, colour, depth, pixels, **kw)
    if expect_from_samples is None:
        expect = straight(Image.open(io.BytesIO(data)))
    else:
        expect = expect_from_samples
    add(name, 'png', data, width, height, expect)
    return data


def make_png():
    pillow_png('png_rgba', gradient(37, 23))
    pillow_png('png_rgb', gradient(37, 23, alpha=False))
    pillow_png('png_grey', gradient(19, 11, alpha=False).convert('L'))
    pillow_png('png_grey_alpha', gradient(19, 11).convert('LA'))
    # Palette with per-entry transparency, 8 and 4 bits.
    pal = Image.new('P', (16, 9))
    pal.putpalette([v for i in range(16) for v in (i * 16, 255 - i * 16, (i * 40) % 256)])
    pal.putdata([(x + y) % 16 for y in range(9) for x in range(16)])
    pillow_png('png_palette_trns', pal, transparency=bytes([0, 64, 128, 255, 200, 10]))
    pillow_png('png_palette4_trns', pal, bits=4, transparency=bytes([255, 0, 77]))
    pillow_png('png_bilevel', gradient(21, 5, alpha=False).convert('1'))
    # Wider than the 2048 the GL promises before it is asked.
    pillow_png('png_wide', gradient(3000, 2))
    w, h = 13, 7
    for depth in (1, 2, 4):
        top = (1 << depth) - 1
        px = [[((x + y) % (top + 1),) for x in range(w)] for y in range(h)]
        chunk_png('png_grey%d' % depth, w, h, 0, depth, px)
    chunk_png('png_grey_trns', w, h, 0, 8, [[((x * 20) % 256,) for x in range(w)] for y in range(h)],
              trns=struct.pack('>H', 40))
    # 16 bits: the decoders keep the high byte.
    rgb16 = [[((x * 5000) % 65536, (y * 9000) % 65536, (x * y * 300) % 65536) for x in range(w)] for y in range(h)]
    chunk_png('png_rgb16', w, h, 2, 16, rgb16)
    rgba16 = [[(x * 4000, y * 8000, 60000, (x * 3000 + y * 1000) % 65536) for x in range(w)] for y in range(h)]
    chunk_png('png_rgba16', w, h, 6, 16, rgba16)
    grey16 = [[((x * 3000 + y * 500) % 65536,) for x in range(w)] for y in range(h)]
    expect = b''.join(bytes([g >> 8] * 3 + [255]) for row in grey16 for (g,) in row)
    chunk_png('png_grey16', w, h, 0, 16, grey16, expect_from_samples=expect)
    # Interlaced: every pass, including rows and columns that are partly empty.
    rgba = [[((x * 31) % 256, (y * 17) % 256, (x ^ y) % 256, (x * y * 5) % 256) for x in range(w)] for y in range(h)]
    chunk_png('png_rgba_interlaced', w, h, 6, 8, rgba, interlace=True)
    idx = [[((x * 3 + y) % 16,) for x in range(w)] for y in range(h)]
    chunk_png('png_palette4_interlaced', w, h, 3, 4, idx, interlace=True,
              palette=[(i * 16, i * 8, 255 - i * 16) for i in range(16)], trns=bytes([0, 128]))
    # Broken files: the decoders must fail cleanly.
    whole = png_bytes(w, h, 6, 8, rgba)
    cut = whole[:whole.index(b'IDAT') + 30]
    add('png_truncated', 'png', cut, w, h, ok=False)
    add('png_zero_width', 'png', png_bytes(0, 0, 6, 8, [], signature=True)[:33] + chunk(b'IEND', b''), 0, 0, ok=False)


def djpeg(data, *args):
    run = subprocess.run(['djpeg', '-dct', 'fast', '-nosmooth'] + list(args), input=data, capture_output=True)
    return run.stdout


def pnm_to_rgba(data):
    image = Image.open(io.BytesIO(data))
    return straight(image)


def add_jpeg(name, image, ok=True, cut=None, **save):
    buf = io.BytesIO()
    image.save(buf, 'JPEG', **save)
    data = buf.getvalue()
    if cut:
        data = data[:int(len(data) * cut)]
    if not ok:
        add(name, 'jpg', data, image.width, image.height, ok=False)
        return
    expect = pnm_to_rgba(djpeg(data))
    pillow = Image.open(io.BytesIO(data))
    pillow.load()
    add(name, 'jpg', data, image.width, image.height, expect, straight(pillow))


def make_jpeg():
    add_jpeg('jpeg_rgb', gradient(64, 48, alpha=False), quality=90)
    add_jpeg('jpeg_rgb_420', gradient(61, 37, alpha=False), quality=75, subsampling=2)
    add_jpeg('jpeg_grey', gradient(40, 30, alpha=False).convert('L'), quality=85)
    add_jpeg('jpeg_progressive', gradient(64, 48, alpha=False), quality=80, progressive=True)
    add_jpeg('jpeg_wide', gradient(2000, 8, alpha=False), quality=80)
    add_jpeg('jpeg_truncated', gradient(64, 64, alpha=False), quality=90, cut=0.6)
    add_jpeg('jpeg_cmyk', gradient(16, 16, alpha=False).convert('CMYK'), ok=False, quality=90)


def add_webp(name, image, **save):
    buf = io.BytesIO()
    image.save(buf, 'WEBP', **save)
    data = buf.getvalue()
    add(name, 'webp', data, image.width, image.height, straight(Image.open(io.BytesIO(data))),
        alpha=image.mode == 'RGBA')


def make_webp():
    add_webp('webp_lossy', gradient(50, 30, alpha=False), quality=80)
    add_webp('webp_lossless', gradient(50, 30, alpha=False), lossless=True)
    add_webp('webp_alpha_lossy', gradient(50, 30), quality=80)
    add_webp('webp_alpha_lossless', gradient(50, 30), lossless=True)


def mng_bytes(width, height, frames, loop=False):
    """frames: (rgba pixels, delay in ms); ticks per second 1000. loop: the
    frames inside a LOOP of 2^31 - 1 rounds instead of a TERM that repeats
    them, each on a fresh background (framing mode 3: a loop does not clear
    the canvas as the restart after a TERM does)."""
    out = b'\x8aMNG\r\n\x1a\n'
    out += chunk(b'MHDR', struct.pack('>IIIIIII', width, height, 1000, 0, len(frames), 0, 1))
    if loop:
        out += chunk(b'LOOP', struct.pack('>BI', 0, 0x7fffffff))
    else:
        # Repeat for ever, as animations on the web say: libmng then holds the
        # last frame for its delay as well.
        out += chunk(b'TERM', struct.pack('>BBII', 3, 0, 0, 0x7fffffff))
    for pixels, delay in frames:
        # Framing mode 1 (3 in a loop), no name, interframe delay changed for
        # good.
        out += chunk(b'FRAM', struct.pack('>BBBBBBI', 3 if loop else 1, 0, 2, 0, 0, 0, delay))
        out += png_bytes(width, height, 6, 8, pixels, signature=False)
    if loop:
        out += chunk(b'ENDL', bytes([0]))
    # An empty FRAM ends the last frame, so it too lasts its delay.
    return out + chunk(b'MEND', b'')


def make_mng():
    w, h = 8, 6
    colours = [(0, 255, 0, 128), (255, 0, 0, 255), (0, 0, 255, 255)]
    delays = [100, 200, 300]
    frames = [([[c] * w for _ in range(h)], d) for c, d in zip(colours, delays)]
    add('mng_three', 'mng', mng_bytes(w, h, frames), w, h, colours=colours, delays=delays)
    add('mng_one', 'mng', mng_bytes(w, h, frames[:1]), w, h, colours=colours[:1], delays=[])
    add('mng_loop_three', 'mng', mng_bytes(w, h, frames, loop=True), w, h, colours=colours, delays=delays)
    # A BASI picture (its pixels all one colour) followed by pixel data, as
    # only a PNG picture has, repeated: libmng leaves a row buffer of it
    # behind.
    head = b'\x8aMNG\r\n\x1a\n' + chunk(b'MHDR', struct.pack('>IIIIIII', w, h, 1000, 0, 0, 0, 1))
    repeat = chunk(b'TERM', struct.pack('>BBII', 3, 0, 0, 0x7fffffff))
    frame = chunk(b'FRAM', struct.pack('>BBBBBBI', 1, 0, 2, 0, 0, 0, 50))
    basi = chunk(b'BASI', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    pixels = chunk(b'IDAT', zlib.compress(b''.join(b'\0' + bytes([255, 0, 0, 255]) * w for _ in range(h))))
    add('mng_basi_pixels', 'mng', head + repeat + frame + basi + pixels + chunk(b'IEND', b'') + chunk(b'MEND', b''),
        w, h)


def cjpeg_scans(image, scans):
    """A greyscale progressive JPEG whose scans cjpeg takes from a script."""
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, 'scans')
        with open(script, 'w') as f:
            f.write(''.join('0: %d-%d, %d, %d;\n' % scan for scan in scans))
        pgm = io.BytesIO()
        image.save(pgm, 'PPM')
        run = subprocess.run(['cjpeg', '-quality', '80', '-scans', script], input=pgm.getvalue(),
                             capture_output=True, check=True)
        return run.stdout


def repeat_last_scan(data, times):
    """The JPEG with its last scan (from its SOS marker to EOI) said again."""
    start = data.rindex(b'\xff\xda')
    end = data.rindex(b'\xff\xd9')
    return data[:end] + data[start:end] * times + data[end:]


def make_jpeg_scans():
    grey = gradient(64, 48, alpha=False).convert('L')
    # Every AC coefficient in a scan of its own after the DC scan: 64 valid
    # scans; with the DC scan split into two bits, 65.
    ac = [(k, k, 0, 0) for k in range(1, 64)]
    add('jpeg_scans_64', 'jpg_scans', cjpeg_scans(grey, [(0, 0, 0, 0)] + ac), 64, 48, scans=64, ok=True)
    add('jpeg_scans_65', 'jpg_scans', cjpeg_scans(grey, [(0, 0, 0, 1), (0, 0, 1, 0)] + ac), 64, 48,
        scans=65, ok=False)
    # A flat megapixel whose last scan (a few bytes) comes 2000 times: each
    # one a pass over every block of the image.
    buf = io.BytesIO()
    Image.new('RGB', (1024, 1024), (90, 120, 200)).save(buf, 'JPEG', quality=80, progressive=True)
    add('jpeg_scan_repeats', 'jpg_scans', repeat_last_scan(buf.getvalue(), 2000), 1024, 1024, scans=2010,
        ok=False)


def make_mng_bombs():
    """Sequences libmng repeats inside one call, with nothing to wait for."""
    w, h = 8, 6
    head = b'\x8aMNG\r\n\x1a\n' + chunk(b'MHDR', struct.pack('>IIIIIII', w, h, 1000, 0, 0, 0, 1))
    end = chunk(b'MEND', b'')
    picture = png_bytes(w, h, 6, 8, [[(255, 0, 0, 255)] * w] * h, signature=False)

    def loop(level, count):
        return chunk(b'LOOP', struct.pack('>BI', level, count))

    def endl(level):
        return chunk(b'ENDL', bytes([level]))

    def fram(mode, delay):
        # The interframe delay changed for good.
        return chunk(b'FRAM', struct.pack('>BBBBBBI', mode, 0, 2, 0, 0, 0, delay))

    forever = 0x7fffffff
    # Each with how it ends: its first step stopped by the step's budget (a
    # picture on every round), or refused before libmng sees it (rounds
    # without a picture).
    bombs = {
        # A picture shown 2^31 times without a delay.
        'mng_loop_zero_delay': ('stopped', loop(0, forever) + fram(1, 0) + picture + endl(0)),
        # Three such loops inside each other: 2^93 rounds.
        'mng_nested_loops': ('stopped', loop(0, forever) + loop(1, forever) + loop(2, forever) + fram(1, 0)
                             + picture + endl(2) + endl(1) + endl(0)),
        # The whole sequence repeated for ever, no delay before each round.
        'mng_term_zero_delay': ('stopped', chunk(b'TERM', struct.pack('>BBII', 3, 0, 0, forever)) + fram(1, 0)
                                + picture),
        # A background before each layer, in a loop without a delay.
        'mng_framing3_loop': ('stopped', loop(0, forever) + fram(3, 0) + picture + endl(0)),
        # After the picture, a loop of empty frames: libmng spins on the
        # loop's chunks alone.
        'mng_empty_loop': ('refused', picture + loop(0, forever) + fram(1, 0) + endl(0)),
        'mng_nested_empty_loops': ('refused', picture + loop(0, forever) + loop(1, forever) + loop(2, forever)
                                   + endl(2) + endl(1) + endl(0)),
        # A stored picture (object 1) hidden again and again: no new picture,
        # nothing drawn.
        'mng_hidden_show_loop': ('refused', chunk(b'DEFI', struct.pack('>HBBii', 1, 0, 1, 0, 0)) + picture
                                 + loop(0, forever) + fram(1, 0) + chunk(b'SHOW', struct.pack('>HHB', 1, 1, 1))
                                 + endl(0)),
    }
    for name, (ends, body) in bombs.items():
        add(name, 'mng_bomb', head + body + end, w, h, ok=False, ends=ends)


make_png()
make_jpeg()
make_webp()
make_mng()
make_jpeg_scans()
make_mng_bombs()
with open(os.path.join(OUT, 'manifest.json'), 'w') as f:
    json.dump(manifest, f, indent=1)
