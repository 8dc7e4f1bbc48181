#!/usr/bin/python3
"""Makes the test titles: short one-track files encoded by ffmpeg, and from
them, by rewriting boxes as ISO/IEC 14496-12 and the service's own 'uuid'
boxes lay them out, the variants a stream reader meets and the malformed files
a parser must survive.

Usage: mktitle.py OUTDIR [--seconds N] [--size WxH] [--only NAME,...]
                  [--ladder KBIT,KBIT,...] [--catalogue]
                  [--subtitles [--subtitle-bytes N]]
(--only writes the named files and the encodes they start from; --ladder
writes only the ladder; --catalogue writes only a catalogue title.)

Writes into OUTDIR and prints one line per file: "<name> <bytes>".
  v_main, v_high, v_bframes   H.264 Main, High (avcC with its high-profile
                              extension), High with B-frames (composition offsets)
  a_aac, a_eac3               AAC and E-AC-3 audio
  v_flat                      H.264 Main, not fragmented (sample tables)
  v_cenc                      v_main encrypted (cenc) with a 'pssh' and, per
                              track fragment, a 'senc' added
  dash_v0, dash_v1            'dash' brand and a 'sidx' of that version
  vendor_v0, vendor_v1        vendor header of that version; the index before
                              the first 'moof' (v0) or at the end (v1)
  vendor_audio                vendor_v1 over a_aac
  piff                        v_main encrypted here (AES-128-CTR with KEY,
                              vector f << 32 | i for sample i of fragment f,
                              slice NAL headers clear), tenc/senc/pssh in PIFF
                              'uuid' form, scheme 'piff', vendor_v1 layout
  bad_*                       malformed copies (see MALFORMED)
  ladder_<kbit>               --ladder: one video stream per rate, all with the
                              same 1 s fragments, encoded at a constant rate
                              (noise keeps the encoder from undershooting;
                              filler pads), in the vendor_v1 layout
  audio_<lang>, text_<lang>.dfxp
                              --catalogue: the ladder (--ladder, default
                              150,300,600) and, per language of LANGUAGES, an
                              AAC track of its own tone tagged with that
                              language in the vendor_v1 layout and a small
                              timed-text document: one title with a choice of
                              bitrates and languages
  subs.dfxp, subtitles.json
                              --subtitles, alone: a timed-text document of
                              several timed entries (offset times in ms, s
                              and ticks, italic spans, line breaks, escaped
                              text) and, for it, subtitles.json: {"subs.dfxp":
                              {"size", "sha256", "sha1" (Base64 digests),
                              "bad": {"wrong", "upper", "extended"} (SHA-256
                              texts that must not pass), "entries": [{"id",
                              "begin", "end", "text"}] (dfxp_writer's reading,
                              markup text)}}; with --subtitle-bytes also
                              subs_big.dfxp, a long document of about N bytes,
                              listed the same way without its entries
With ZV_TITLE_CACHE naming a folder (the test runs set it), a run into an empty
OUTDIR copies what an earlier run with the same arguments made there, so each
set of titles is encoded once per build tree, not once per test process.
Every fragmented title has 'default_base_moof' and a global 'sidx' from
ffmpeg; the variants drop ffmpeg's 'sidx' and 'mfra' (their offsets would no
longer hold) and write their own index.
"""
import argparse
import fcntl
import hashlib
import math
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mp4walk  # noqa: E402

PIFF_UUID = {
    b"pssh": bytes.fromhex("d08a4f1810f34a82b6c832d8aba183d3"),
    b"tenc": bytes.fromhex("8974dbce7be74c5184f97148f9882554"),
    b"senc": bytes.fromhex("a2394f525a9b4f14a2446c427c648df4"),
}
VENDOR_HEADER = b"QuorvexPiffStrm!"
VENDOR_INDEX = b"QuorvexPiffIndex"
VENDOR_TRACK_INDEX = b"QuorvexTrakIndex"
KEY = "00112233445566778899aabbccddeeff"
KID = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
SYSTEM_ID = bytes.fromhex("9a04f07998404286ab92e65be0885f95")
# Containers and the fixed bytes that precede their children.
CONTAINERS = {b"moov": 0, b"trak": 0, b"mdia": 0, b"minf": 0, b"stbl": 0, b"mvex": 0, b"moof": 0, b"traf": 0,
              b"sinf": 0, b"schi": 0, b"dinf": 0, b"edts": 0, b"stsd": 8, b"encv": 78, b"enca": 28,
              b"avc1": 78, b"mp4a": 28}


class Node:
    """A box: type, optional user type, fixed bytes, and children or a payload."""

    def __init__(self, kind, payload=b"", children=None, prefix=b"", user=None):
        self.type, self.payload, self.children, self.prefix, self.user = kind, payload, children, prefix, user

    def body(self):
        if self.children is None:
            return self.payload
        return self.prefix + b"".join(c.encode() for c in self.children)

    def encode(self):
        body = self.body()
        if self.user is not None:
            return struct.pack(">I4s", 24 + len(body), b"uuid") + self.user + body
        return struct.pack(">I4s", 8 + len(body), self.type) + body

    def size(self):
        return len(self.encode())

    def find(self, kind):
        return [c for c in self.children or [] if c.type == kind]

    def walk(self):
        yield self
        for child in self.children or []:
            yield from child.walk()


def parse(data, start=0, end=None):
    end = len(data) if end is None else end
    nodes = []
    for box in mp4walk.boxes(data, start, end):
        user = box.user
        kind = box.type
        if kind in CONTAINERS and user is None:
            skip = CONTAINERS[kind]
            node = Node(kind, children=parse(data, box.body + skip, box.end),
                        prefix=data[box.body:box.body + skip])
        else:
            node = Node(kind, payload=data[box.body:box.end], user=user)
        nodes.append(node)
    return nodes


def encode(nodes):
    return b"".join(n.encode() for n in nodes)


def full(version, flags, payload):
    return struct.pack(">I", version << 24 | flags) + payload


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + [out], check=True, stdin=subprocess.DEVNULL)


def fragmented(extra=""):
    return ["-movflags", "+frag_keyframe+empty_moov+default_base_moof+global_sidx" + extra]


def encode_titles(out, seconds, size, only):
    """The ffmpeg titles that --only names, or that a variant it names starts from."""
    video = ["-f", "lavfi", "-i", "testsrc2=s=%s:r=25" % size, "-t", str(seconds), "-c:v", "libx264",
             "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-b:v", "150k", "-an", "-pix_fmt", "yuv420p"]
    audio = ["-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=%s" % seconds, "-vn"]
    titles = {
        "v_main": video + ["-profile:v", "main", "-bf", "0"] + fragmented(),
        "v_high": video + ["-profile:v", "high", "-bf", "0"] + fragmented(),
        "v_bframes": video + ["-profile:v", "high", "-bf", "2"] + fragmented(),
        "v_flat": video + ["-profile:v", "main", "-bf", "0"],
        "v_cenc": video + ["-profile:v", "main", "-bf", "0", "-encryption_scheme", "cenc-aes-ctr",
                           "-encryption_key", KEY, "-encryption_kid", KID] + fragmented(),
        "a_aac": audio + ["-c:a", "aac", "-b:a", "64k", "-frag_duration", "1000000",
                          "-movflags", "+empty_moov+default_base_moof+global_sidx"],
        # E-AC-3 needs its first packets before the movie box: its first
        # fragment's samples stand in the movie box's tables.
        "a_eac3": audio + ["-c:a", "eac3", "-b:a", "96k", "-frag_duration", "1000000",
                           "-movflags", "+default_base_moof+global_sidx"],
    }
    sources = {"piff": "v_main", "bad_senc_iv12": "v_cenc", "vendor_audio": "a_aac"}
    needed = None if only is None else {sources.get(n, n if n in titles else "v_main") for n in only} | set(only)
    for name, args in titles.items():
        if needed is None or name in needed:
            ffmpeg(args, os.path.join(out, name + ".mp4"))


def encode_ladder(out, seconds, rates):
    """ladder_<kbit>.mp4 per rate: the streams a player switches between."""
    for kbit in rates:
        rate = "%dk" % kbit
        ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=480x270:r=25,noise=alls=40:allf=t", "-t", str(seconds),
                "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "%dk" % (kbit // 2),
                "-x264-params", "nal-hrd=cbr", "-an", "-pix_fmt", "yuv420p", "-profile:v", "main", "-bf", "0"]
               + fragmented(), os.path.join(out, "ladder_%d.mp4" % kbit))


# The catalogue title's languages: ISO 639-1, ISO 639-2 and the tone (Hz)
# that tells the tracks apart.
LANGUAGES = [("en", "eng", 440), ("fr", "fra", 880)]

DFXP = """<?xml version="1.0" encoding="utf-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xml:lang="{lang}"><body><div>
<p begin="0s" end="{seconds}s">{lang}</p>
</div></body></tt>
"""


def encode_languages(out, seconds):
    """audio_<lang>.mp4 (fragmented, not yet laid out) and text_<lang>.dfxp per language."""
    for short, iso, tone in LANGUAGES:
        ffmpeg(["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%s" % (tone, seconds), "-vn",
                "-c:a", "aac", "-b:a", "64k", "-frag_duration", "1000000", "-metadata:s:a:0", "language=" + iso,
                "-movflags", "+empty_moov+default_base_moof+global_sidx"], os.path.join(out, "audio_%s.mp4" % short))
        with open(os.path.join(out, "text_%s.dfxp" % short), "w", encoding="utf-8") as text:
            text.write(DFXP.format(lang=short, seconds=seconds))


SUBTITLE_BODY = (
    '<p begin="500ms" end="1500ms">Hello &amp; welcome</p>\n'
    '<p begin="2s" end="3s">A <span style="it">slanted</span> word<br/>and a second line</p>\n'
    '<p begin="40t" end="50t">Ten ticks a second</p>\n'
    '<p begin="6s" end="7.5s">Not markup: &lt;b&gt;bold&lt;/b&gt;</p>\n'
    '<p begin="9000ms" end="9500ms"><span style="it">All of it</span></p>\n'
    '<p begin="11s" end="12.25s">Last words</p>\n')


def subtitle_record(data, entries):
    import base64
    import hashlib
    sha256 = base64.b64encode(hashlib.sha256(data).digest()).decode()
    wrong = base64.b64encode(hashlib.sha256(data + b" ").digest()).decode()
    record = {"size": len(data), "sha256": sha256,
              "sha1": base64.b64encode(hashlib.sha1(data).digest()).decode(),
              "bad": {"wrong": wrong, "upper": sha256.upper(), "extended": sha256 + "AAAA"}}
    if entries is not None:
        record["entries"] = entries
    return record


def long_subtitles(dfxp_writer, target):
    """About target bytes of paragraphs two seconds apart, each some 2 KB of
    seeded random words (so that deflate cannot shrink it to nothing)."""
    import random
    rng = random.Random(38)
    words = ["%s%d" % (w, n) for w in ("lorem", "ipsum", "dolor", "amet", "sit", "vale") for n in range(40)]
    parts = []
    size = 0
    i = 0
    while size < target:
        text = " ".join(rng.choice(words) for _ in range(300))
        p = '<p begin="%dms" end="%dms">%d <span style="it">%s</span></p>\n' % (i * 2000, i * 2000 + 1500, i, text)
        parts.append(p)
        size += len(p)
        i += 1
    return dfxp_writer.document("".join(parts)).encode()


def write_subtitles(out, big_bytes):
    """subs.dfxp (and subs_big.dfxp) with subtitles.json; see the usage."""
    import json
    import dfxp_writer
    data = dfxp_writer.document(SUBTITLE_BODY, tt=' ttp:tickRate="10"').encode()
    files = {"subs.dfxp": (data, dfxp_writer.read_document(data, True).entries)}
    if big_bytes:
        files["subs_big.dfxp"] = (long_subtitles(dfxp_writer, big_bytes), None)
    listing = {}
    for name, (content, entries) in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)
        listing[name] = subtitle_record(content, entries)
        print(name, len(content))
    with open(os.path.join(out, "subtitles.json"), "w", encoding="utf-8") as f:
        json.dump(listing, f, indent=1)


# ---- rewriting ----

def strip_indexes(nodes):
    """Without ffmpeg's segment index and random-access box."""
    return [n for n in nodes if n.type not in (b"sidx", b"mfra")]


def fragments(nodes):
    """(moof node, bytes up to the next moof, decode start, duration) per fragment."""
    data = encode(nodes)
    walker = mp4walk.Walker(data)
    walker.walk(False)
    result, at, moof_index = [], 0, 0
    offsets = [n for n in nodes]
    positions = []
    for n in offsets:
        positions.append(at)
        at += n.size()
    moofs = [i for i, n in enumerate(nodes) if n.type == b"moof"]
    for k, i in enumerate(moofs):
        end = positions[moofs[k + 1]] if k + 1 < len(moofs) else at
        record = walker.fragments[moof_index]
        moof_index += 1
        tid, tfdt, samples = record["trafs"][0]
        duration = sum(s[4] for s in samples)
        result.append((positions[i], end - positions[i], tfdt, duration))
    return result


def timescale(nodes):
    moov = [n for n in nodes if n.type == b"moov"][0]
    mdhd = [n for n in moov.walk() if n.type == b"mdhd"][0]
    p = mdhd.payload
    return struct.unpack(">I", p[20:24] if p[0] == 1 else p[12:16])[0]


def with_brands(nodes, add=(), remove=()):
    ftyp = nodes[0]
    major, minor = ftyp.payload[:4], ftyp.payload[4:8]
    brands = [ftyp.payload[i:i + 4] for i in range(8, len(ftyp.payload), 4)]
    brands = [b for b in brands if b not in remove] + [b for b in add if b not in brands]
    if major in remove:
        major = b"iso6"
    ftyp.payload = major + minor + b"".join(brands)
    return nodes


def sidx(version, scale, frags, first_offset=0, reference_type=0):
    width = "I" if version == 0 else "Q"
    body = struct.pack(">II" + width + width + "HH", 1, scale, frags[0][2], first_offset, 0, len(frags))
    for _, size, _, duration in frags:
        body += struct.pack(">III", reference_type << 31 | size, duration, 1 << 31 | 1 << 28)
    return Node(b"sidx", full(version, 0, body))


def dash(nodes, version, reference_type=0):
    nodes = with_brands(strip_indexes(nodes), add=[b"dash"])
    at = [i for i, n in enumerate(nodes) if n.type == b"moov"][0] + 1
    probe = nodes[:at] + [sidx(version, 1, [(0, 0, 0, 0)])] + nodes[at:]
    frags = fragments(probe)
    return nodes[:at] + [sidx(version, timescale(nodes), frags, 0, reference_type)] + nodes[at:]


def vendor_header(version, file_size, scale, duration, first_moof, index_offset=0, index_size=0):
    body = struct.pack(">QQQQQ", file_size, scale, duration, first_moof, 7)
    if version:
        body += struct.pack(">QIQI", index_offset, index_size, 0, 0) + bytes(16)
    return Node(b"uuid", full(version, 0, body), user=VENDOR_HEADER)


def vendor_index(scale, entries, version):
    width = "I" if version == 0 else "Q"
    tfra = struct.pack(">III", 1, 0, len(entries))
    for time, offset in entries:
        tfra += struct.pack(">" + width + width + "BBB", time, offset, 1, 1, 1)
    tfra_node = Node(b"tfra", full(version, 0, tfra))
    track_index = Node(b"uuid", full(0, 0, struct.pack(">Q", scale)) + tfra_node.encode(), user=VENDOR_TRACK_INDEX)
    return Node(b"uuid", track_index.encode(), user=VENDOR_INDEX)


def vendor(nodes, version, index_at_end):
    """ftyp | moov | header | [index] | fragments | [index]: laid out twice so
    that every size and offset is the final one."""
    nodes = with_brands(strip_indexes(nodes), remove=[b"dash"])
    scale = timescale(nodes)
    at = [i for i, n in enumerate(nodes) if n.type == b"moov"][0] + 1
    file_size, index_offset, entries, duration = 0, 0, [], 0
    for _ in range(3):
        index = vendor_index(scale, entries or [(0, 0)] * max(1, len(entries)), 1 if index_at_end else 0)
        if not entries:
            index = vendor_index(scale, [(0, 0)] * len(fragments(nodes)), 1 if index_at_end else 0)
        header = vendor_header(version, file_size, scale, duration, 0, index_offset, index.size())
        if index_at_end:
            layout = nodes[:at] + [header] + nodes[at:] + [index]
        else:
            layout = nodes[:at] + [header, index] + nodes[at:]
        frags = fragments(layout)
        entries = [(tfdt, offset) for offset, _, tfdt, _ in frags]
        duration = frags[-1][2] + frags[-1][3]
        file_size = len(encode(layout))
        index_offset = file_size - index.size() if index_at_end else sum(n.size() for n in layout[:at + 1])
    header = vendor_header(version, file_size, scale, duration, frags[0][0], index_offset, index.size())
    index = vendor_index(scale, entries, 1 if index_at_end else 0)
    layout = nodes[:at] + ([header] + nodes[at:] + [index] if index_at_end else [header, index] + nodes[at:])
    assert len(encode(layout)) == file_size
    return layout


def add_pssh(nodes, piff=False):
    moov = [n for n in nodes if n.type == b"moov"][0]
    payload = full(0, 0, SYSTEM_ID + struct.pack(">I", 6) + b"pssh!!")
    moov.children.append(Node(b"pssh", payload, user=PIFF_UUID[b"pssh"] if piff else None))
    return nodes


def edit_moofs(nodes, edit):
    """Applies edit(moof, index) to every 'moof'; each trun's data offset then
    moves by what its moof grew, so the samples stay where they were."""
    index = 0
    for node in nodes:
        if node.type != b"moof":
            continue
        before = node.size()
        edit(node, index)
        index += 1
        grow = node.size() - before
        for trun in [b for b in node.walk() if b.type == b"trun"]:
            if trun.payload[3] & 1:
                offset = struct.unpack(">i", trun.payload[8:12])[0] + grow
                trun.payload = trun.payload[:8] + struct.pack(">i", offset) + trun.payload[12:]
    return nodes


def add_senc(nodes):
    """A 'senc' per track fragment (this ffmpeg writes none, and empty
    senc/saio/saiz boxes in the sample table, which its own reader refuses):
    an 8-byte vector per sample and one subsample entry covering the sample."""
    for stbl in boxes_of(nodes, b"stbl"):
        stbl.children = [c for c in stbl.children if c.type not in (b"senc", b"saio", b"saiz")]
    walker = mp4walk.Walker(encode(nodes))
    walker.walk(False)

    def edit(moof, index):
        traf = moof.find(b"traf")[0]
        samples = walker.fragments[index]["trafs"][0][2]
        body = struct.pack(">I", len(samples))
        for i, sample in enumerate(samples):
            size = sample[1]
            clear = min(size, 5 + i % 7)
            body += struct.pack(">QHHI", index << 32 | i, 1, clear, size - clear)
        traf.children.append(Node(b"senc", full(0, 2, body)))

    return edit_moofs(nodes, edit)


def subsample_map(sample):
    """(clear, encrypted) pairs of an AVC sample with 4-byte NAL lengths: the
    length and header of a slice clear and the rest encrypted; other NAL
    units wholly clear, joined to the clear part of the next pair."""
    pairs, clear, at = [], 0, 0
    while at < len(sample):
        length = struct.unpack(">I", sample[at:at + 4])[0]
        if sample[at + 4] & 0x1F in (1, 5) and length > 1:
            pairs.append((clear + 5, length - 1))
            clear = 0
        else:
            clear += 4 + length
        at += 4 + length
    if clear or not pairs:
        pairs.append((clear, 0))
    # A clear count is 16 bits wide.
    split = []
    for clear, encrypted in pairs:
        while clear > 0xFFFF:
            split.append((0xFFFF, 0))
            clear -= 0xFFFF
        split.append((clear, encrypted))
    return split


def encrypt_piff(nodes):
    """The video samples encrypted as the PIFF scheme does, each with its own
    vector and subsample map in a 'senc', the sample entry 'encv' with its
    protection boxes, and a 'pssh'."""
    data = bytearray(encode(nodes))
    walker = mp4walk.Walker(bytes(data))
    walker.walk(False)
    # Imported here: a run served by the title cache never needs it.
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    key = bytes.fromhex(KEY)
    maps = []
    for f, fragment in enumerate(walker.fragments):
        entries = []
        for i, (offset, size) in enumerate((s[0], s[1]) for s in fragment["trafs"][0][2]):
            iv = struct.pack(">Q", f << 32 | i)
            sample = bytes(data[offset:offset + size])
            pairs = subsample_map(sample)
            stream = Cipher(algorithms.AES(key), modes.CTR(iv + bytes(8))).encryptor()
            at = offset
            for clear, encrypted in pairs:
                at += clear
                data[at:at + encrypted] = stream.update(bytes(data[at:at + encrypted]))
                at += encrypted
            entries.append((iv, pairs))
        maps.append(entries)
    nodes = parse(bytes(data))
    tenc = Node(b"tenc", full(0, 0, b"\0\0\x01\x08" + bytes.fromhex(KID)))
    sinf = Node(b"sinf", children=[Node(b"frma", b"avc1"),
                                   Node(b"schm", full(0, 0, b"piff" + struct.pack(">I", 0x00010001))),
                                   Node(b"schi", children=[tenc])])
    for stsd in boxes_of(nodes, b"stsd"):
        for entry in stsd.children:
            if entry.type == b"avc1":
                entry.type = b"encv"
                entry.children.append(sinf)

    def edit(moof, index):
        body = struct.pack(">I", len(maps[index]))
        for iv, pairs in maps[index]:
            body += iv + struct.pack(">H", len(pairs))
            body += b"".join(struct.pack(">HI", clear, encrypted) for clear, encrypted in pairs)
        moof.find(b"traf")[0].children.append(Node(b"senc", full(0, 2, body)))

    return edit_moofs(add_pssh(nodes), edit)


def boxes_of(nodes, kind):
    return [b for n in nodes for b in n.walk() if b.type == kind]


def to_piff(nodes):
    """tenc, senc and pssh in their PIFF 'uuid' form and scheme 'piff'."""
    for node in nodes:
        if node.type == b"moov":
            for box in node.walk():
                if box.type in PIFF_UUID and box.user is None:
                    box.user = PIFF_UUID[box.type]
                elif box.type == b"schm":
                    box.payload = box.payload[:4] + b"piff" + box.payload[8:]

    def edit(moof, index):
        for box in moof.walk():
            if box.type in PIFF_UUID and box.user is None:
                box.user = PIFF_UUID[box.type]
            if box.children is not None:
                box.children = [c for c in box.children if c.type not in (b"saiz", b"saio")]

    return edit_moofs(nodes, edit)


# ---- malformed copies ----

def first(nodes, kind):
    return [n for n in nodes if n.type == kind][0]


def bad_two_mvhd(nodes):
    moov = first(nodes, b"moov")
    moov.children.insert(1, moov.find(b"mvhd")[0])
    return nodes


def bad_trak_no_tkhd(nodes):
    trak = first(nodes, b"moov").find(b"trak")[0]
    trak.children = [c for c in trak.children if c.type != b"tkhd"]
    return nodes


def bad_mehd_v2(nodes):
    mvex = first(nodes, b"moov").find(b"mvex")[0]
    mvex.children.insert(0, Node(b"mehd", full(2, 0, struct.pack(">Q", 1000))))
    return nodes


def bad_trun_flags(nodes):
    trun = boxes_of(nodes, b"trun")[0]
    flags = struct.unpack(">I", trun.payload[:4])[0] | 0x4 | 0x400
    # first_sample_flags joins the fields; the box grows by its 4 bytes.
    body = trun.payload[4:12] + b"\0\0\0\0" + trun.payload[12:]
    trun.payload = struct.pack(">I", flags) + body
    return nodes


def bad_senc_iv12(nodes):
    """The first 'senc' names its own parameters: algorithm 1, vectors of 12 bytes."""
    def edit(moof, index):
        if index:
            return
        senc = boxes_of([moof], b"senc")[0]
        flags = struct.unpack(">I", senc.payload[:4])[0] | 1
        senc.payload = struct.pack(">II", flags, 1 << 8 | 12) + bytes(16) + senc.payload[4:]

    return edit_moofs(nodes, edit)


def bad_moof_first(nodes):
    at = [i for i, n in enumerate(nodes) if n.type == b"moof"][0]
    moof, mdat = nodes[at], nodes[at + 1]
    rest = nodes[:at] + nodes[at + 2:]
    return [rest[0], moof, mdat] + rest[1:]


def bad_moov_big(nodes):
    moov = first(nodes, b"moov")
    moov.children.append(Node(b"free", b""))
    moov.children[-1].payload = bytes(0x100001 - moov.size())
    return nodes


def sized(nodes, size_field):
    """The first 'moof' with a size field of 7, or 0 (to the end of the file)."""
    data = encode(nodes)
    at = 0
    for n in nodes:
        if n.type == b"moof":
            break
        at += n.size()
    return data[:at] + struct.pack(">I", size_field) + data[at + 4:]


def large_size(nodes):
    """The 'ftyp' with the 64-bit size form: conforming, read the same."""
    data = encode(nodes)
    ftyp = nodes[0]
    body = ftyp.body()
    return struct.pack(">I4sQ", 1, b"ftyp", 16 + len(body)) + body + data[ftyp.size():]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--seconds", default="4")
    parser.add_argument("--size", default="160x90")
    parser.add_argument("--only")
    parser.add_argument("--ladder")
    parser.add_argument("--catalogue", action="store_true")
    parser.add_argument("--subtitles", action="store_true")
    parser.add_argument("--subtitle-bytes", type=int, default=0)
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else None
    os.makedirs(args.out, exist_ok=True)
    if args.subtitles:
        write_subtitles(args.out, args.subtitle_bytes)
        return

    def load(name):
        return parse(open(os.path.join(args.out, name + ".mp4"), "rb").read())

    if args.ladder or args.catalogue:
        rates = [int(r) for r in (args.ladder or "150,300,600").split(",")]
        encode_ladder(args.out, args.seconds, rates)
        names = ["ladder_%d" % kbit for kbit in rates]
        if args.catalogue:
            encode_languages(args.out, args.seconds)
            names += ["audio_" + short for short, _, _ in LANGUAGES]
        for name in names:
            data = encode(vendor(load(name), 1, True))
            with open(os.path.join(args.out, name + ".mp4"), "wb") as f:
                f.write(data)
            print(name, len(data))
        return
    encode_titles(args.out, args.seconds, args.size, only)

    written = {}

    def write(name, content):
        data = content if isinstance(content, bytes) else encode(content)
        with open(os.path.join(args.out, name + ".mp4"), "wb") as out:
            out.write(data)
        written[name] = len(data)

    def have(name):
        return os.path.exists(os.path.join(args.out, name + ".mp4"))

    def want(name):
        return only is None or name in only

    variants = []
    if have("v_cenc"):
        variants += [("v_cenc", lambda: add_senc(add_pssh(load("v_cenc")))),
                     ("bad_senc_iv12", lambda: bad_senc_iv12(load("v_cenc")))]
    if have("v_main"):
        variants += [("piff", lambda: vendor(to_piff(encrypt_piff(load("v_main"))), 1, True)),
                     ("dash_v0", lambda: dash(load("v_main"), 0)),
                     ("dash_v1", lambda: dash(load("v_main"), 1)),
                     ("vendor_v0", lambda: vendor(load("v_main"), 0, False)),
                     ("vendor_v1", lambda: vendor(load("v_main"), 1, True)),
                     ("bad_sidx_ref1", lambda: dash(load("v_main"), 1, reference_type=1)),
                     ("bad_two_mvhd", lambda: bad_two_mvhd(load("v_main"))),
                     ("bad_trak_no_tkhd", lambda: bad_trak_no_tkhd(load("v_main"))),
                     ("bad_mehd_v2", lambda: bad_mehd_v2(load("v_main"))),
                     ("bad_trun_flags", lambda: bad_trun_flags(load("v_main"))),
                     ("bad_moof_first", lambda: bad_moof_first(vendor(load("v_main"), 1, True))),
                     ("bad_moov_big", lambda: bad_moov_big(vendor(load("v_main"), 1, True))),
                     ("bad_size7", lambda: sized(load("v_main"), 7)),
                     ("bad_size0", lambda: sized(load("v_main"), 0)),
                     ("large_size", lambda: large_size(load("v_main")))]
    if have("a_aac"):
        variants += [("vendor_audio", lambda: vendor(load("a_aac"), 1, True))]
    # v_cenc is rewritten first: bad_senc_iv12 starts from it.
    for name, make in variants:
        if want(name) or (name == "v_cenc" and have(name)):
            write(name, make())
    for name in sorted(os.listdir(args.out)):
        if name.endswith(".mp4"):
            print(name[:-4], os.path.getsize(os.path.join(args.out, name)))


def from_cache(cache):
    """Fills an empty OUTDIR from the title cache (made first if needed) and
    prints what making it printed; False where the cache cannot serve."""
    out, options = sys.argv[1], sys.argv[2:]
    if os.path.isdir(out) and os.listdir(out):
        return False  # what gets made depends on what is there already
    here = os.path.dirname(os.path.abspath(__file__))
    key = hashlib.sha256()
    for source in ("mktitle.py", "mp4walk.py"):
        with open(os.path.join(here, source), "rb") as f:
            key.update(f.read())
    ffmpeg = os.stat(shutil.which("ffmpeg") or "/usr/bin/ffmpeg")
    key.update(("%d %d" % (ffmpeg.st_size, ffmpeg.st_mtime_ns)).encode())
    key.update("\0".join(options).encode())
    os.makedirs(cache, exist_ok=True)
    entry = os.path.join(cache, key.hexdigest()[:24])
    with open(entry + ".lock", "w") as lock:
        deadline = time.monotonic() + 600
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    sys.exit("mktitle: the title cache stayed locked for 600 s: " + entry)
                time.sleep(0.1)
        if not os.path.isdir(entry):
            made = entry + ".tmp"
            shutil.rmtree(made, ignore_errors=True)
            environment = dict(os.environ)
            del environment["ZV_TITLE_CACHE"]
            done = subprocess.run([sys.executable, os.path.abspath(__file__), made] + options, env=environment,
                                  capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                sys.stderr.write(done.stderr)
                sys.exit(done.returncode)
            with open(os.path.join(made, ".printed"), "w") as printed:
                printed.write(done.stdout)
            os.rename(made, entry)
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(entry):
        if name != ".printed":
            shutil.copyfile(os.path.join(entry, name), os.path.join(out, name))
    with open(os.path.join(entry, ".printed")) as printed:
        sys.stdout.write(printed.read())
    return True


if __name__ == "__main__":
    cache = os.environ.get("ZV_TITLE_CACHE")
    if not (cache and len(sys.argv) > 1 and not sys.argv[1].startswith("-") and from_cache(cache)):
        main()
