#!/usr/bin/python3
"""Packs trick-play thumbnail files (BIF) for tests, written from the format.

Usage: bif_pack.py OUTDIR [--images N] [--interval MS] [--width W] [--quality Q]

Makes N JPEG thumbnails with ffmpeg's test source (one per second of its
picture, scaled to W pixels wide, default 160, at JPEG quality Q: 2 best,
31 worst, default 5) into OUTDIR/jpeg/NNN.jpg, and packs them
into these files in OUTDIR:

    good.bif        frames 0..N-1, the given interval (ms per frame number)
    gaps.bif        frames 10, 12, 13, 17, ... (first frame not 0, with gaps)
    count0.bif      image count 0
    interval0.bif   frame interval 0
    hugecount.bif   image count 0xFFFFFFFF over a small file
    bigcount.bif    image count whose index runs past the end of the file
    descending.bif  two image offsets swapped (offsets not ascending)
    past_end.bif    terminating offset beyond the end of the file
    truncated.bif   good.bif cut in the middle of its images

Layout: bytes 0-7 the magic, 8-11 version 0, 12-15 image count N, 16-19
frame interval in ms, 20-63 zero; then N + 1 index entries of 8 bytes
(frame, absolute offset; the last one terminates with frame 0xFFFFFFFF and
the end offset); then the images back to back. Integers little-endian.

Prints one line per image of good.bif and gaps.bif:
    image <file> <position> <frame> <offset> <size> <jpeg path>
"""
import argparse
import os
import struct
import subprocess
import sys

MAGIC = b"\x89BIF\r\n\x1a\n"


def thumbnails(folder, count, width, quality):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=duration=%d:size=640x360:rate=1" % count, "-vf", "scale=%d:-2" % width,
                    "-q:v", str(quality), os.path.join(folder, "%03d.jpg")], check=True)
    paths = [os.path.join(folder, "%03d.jpg" % (i + 1)) for i in range(count)]
    return [open(p, "rb").read() for p in paths], paths


def pack(images, frames, interval, count=None, swap=None, end_extra=0):
    """The file bytes; count overrides the header's image count only."""
    n = len(images)
    header = MAGIC + struct.pack("<III", 0, n if count is None else count, interval) + bytes(44)
    first = 64 + 8 * (n + 1)
    offsets = []
    at = first
    for image in images:
        offsets.append(at)
        at += len(image)
    entries = [(frames[i], offsets[i]) for i in range(n)]
    if swap is not None:
        a, b = swap
        entries[a], entries[b] = (entries[a][0], entries[b][1]), (entries[b][0], entries[a][1])
    index = b"".join(struct.pack("<II", f, o) for f, o in entries)
    index += struct.pack("<II", 0xFFFFFFFF, at + end_extra)
    return header + index + b"".join(images), offsets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--images", type=int, default=45)
    parser.add_argument("--interval", type=int, default=10000)
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--quality", type=int, default=5)
    args = parser.parse_args()
    images, paths = thumbnails(os.path.join(args.out, "jpeg"), args.images, args.width,
                                args.quality)
    n = len(images)
    plain = list(range(n))
    gaps = []
    frame = 10
    for i in range(n):
        gaps.append(frame)
        frame += 1 + (i % 4 == 1) * 3 + (i % 7 == 3)
    variants = {}
    variants["good.bif"], good_offsets = pack(images, plain, args.interval)
    variants["gaps.bif"], gap_offsets = pack(images, gaps, args.interval)
    variants["count0.bif"], _ = pack(images, plain, args.interval, count=0)
    variants["interval0.bif"], _ = pack(images, plain, 0)
    variants["hugecount.bif"], _ = pack(images[:2], plain[:2], args.interval, count=0xFFFFFFFF)
    variants["bigcount.bif"], _ = pack(images, plain, args.interval, count=n * 1000)
    variants["descending.bif"], _ = pack(images, plain, args.interval, swap=(3, 4))
    variants["past_end.bif"], _ = pack(images, plain, args.interval, end_extra=1000)
    variants["truncated.bif"] = variants["good.bif"][:len(variants["good.bif"]) * 2 // 3]
    for name, data in variants.items():
        with open(os.path.join(args.out, name), "wb") as out:
            out.write(data)
    for name, frames, offsets in (("good.bif", plain, good_offsets), ("gaps.bif", gaps, gap_offsets)):
        for i in range(n):
            print("image", name, i, frames[i], offsets[i], len(images[i]), paths[i])
    sys.stdout.flush()


if __name__ == "__main__":
    main()
