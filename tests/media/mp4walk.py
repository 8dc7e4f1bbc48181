#!/usr/bin/python3
"""An independent walker of ISO base media files (ISO/IEC 14496-12, the AVC
configuration of 14496-15, the descriptors of 14496-1 in 'esds', the common
encryption boxes of 23001-7 in standard and PIFF 'uuid' form) and of the
service's own 'uuid' header and index boxes.

Usage: mp4walk.py FILE [--samples] [--publish]

Prints canonical lines, one record each:
  track <id> handler <4cc> timescale <n> duration <n> entry <4cc> scheme <4cc>
        size <w>x<h> spacing <h>:<v> nal <n> audio <channels>/<bits>/<raw rate>
  sps|pps|mvcsps|mvcpps <track> <hex>     parameter sets in file order
  dsi <track> <hex>                        decoder specific info / 'ovsp' bytes
  stts|ctts <track> <count> <value>; stsc <track> <first> <per chunk> <index>
  stsz <track> <size>; stsz <track> constant <size>; stco <track> <offset>
  trex <track> <description> <duration> <size> <flags>
  tenc <track> <algorithm> <iv size>
  pssh <system id hex> <data hex>
  header <file size> <timescale> <duration> <first moof> <value5>
  headerindex <index offset> <index size>   (header versions other than 0)
  fragment <moof offset> <moof size>
  traf <track> samples <count>
  tfdt <base media decode time, or ->
  sample <offset> <size> <decode> <composition> <duration> <flags> [<dependency byte>]
      (decode counted from 0 at the track fragment's start, composition the
       decode time plus the offset, signed in version 1 runs)
  senc <algorithm> <iv hex> <clear>:<encrypted>,...
With --publish, the fragment list a media-file reader must publish:
  publish <kind> first <offset> start <ticks>/<scale> end <ticks>/<scale>
  entry <duration ticks>/<scale> <size>
"""
import struct
import sys

PIFF = {
    bytes.fromhex("d08a4f1810f34a82b6c832d8aba183d3"): "pssh",
    bytes.fromhex("8974dbce7be74c5184f97148f9882554"): "tenc",
    bytes.fromhex("a2394f525a9b4f14a2446c427c648df4"): "senc",
}
VENDOR_HEADER = b"QuorvexPiffStrm!"
VENDOR_INDEX = b"QuorvexPiffIndex"
VENDOR_TRACK_INDEX = b"QuorvexTrakIndex"
CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"mvex", b"moof", b"traf",
              b"sinf", b"schi", b"mfra", b"edts", b"udta"}


class Box:
    def __init__(self, data, start, end, kind, header, user):
        self.data, self.start, self.end, self.type, self.header, self.user = data, start, end, kind, header, user

    @property
    def body(self):
        return self.start + self.header

    def payload(self):
        return self.data[self.body:self.end]


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        user = None
        if kind == b"uuid":
            user = data[at + header:at + header + 16]
            header += 16
        if size < header or at + size > end:
            raise ValueError("box %r at %d runs past its parent" % (kind, at))
        yield Box(data, at, at + size, kind, header, user)
        at += size


def name(box):
    if box.type == b"uuid":
        if box.user in PIFF:
            return PIFF[box.user]
        return {VENDOR_HEADER: "vendorheader", VENDOR_INDEX: "vendorindex",
                VENDOR_TRACK_INDEX: "vendortrackindex"}.get(box.user, "uuid")
    return box.type.decode("latin-1")


def children(box, skip=0):
    return list(boxes(box.data, box.body + skip, box.end))


def find(box, kind):
    return [b for b in children(box) if name(b) == kind]


def u(data, at, n):
    return int.from_bytes(data[at:at + n], "big")


def fourcc(value):
    return value.to_bytes(4, "big").decode("latin-1") if isinstance(value, int) else value.decode("latin-1")


class Walker:
    def __init__(self, data):
        self.data = data
        self.lines = []
        self.tracks = {}
        self.defaults = {}
        self.fragments = []
        self.header = None
        self.index = None
        self.ftyp = None
        self.moov_duration = None
        self.top = list(boxes(data, 0, len(data)))

    def out(self, *fields):
        self.lines.append(" ".join(str(f) for f in fields))

    # ---- movie ----
    def movie(self, moov):
        for box in children(moov):
            kind = name(box)
            if kind == "mvhd":
                p, v = box.body, box.data[box.body]
                if v == 1:
                    scale, duration = u(box.data, p + 20, 4), u(box.data, p + 24, 8)
                else:
                    scale, duration = u(box.data, p + 12, 4), u(box.data, p + 16, 4)
                self.movie_header = (scale, duration)
            elif kind == "trak":
                self.track(box)
            elif kind == "mvex":
                for child in children(box):
                    if name(child) == "trex":
                        p = child.body + 4
                        values = struct.unpack(">5I", child.data[p:p + 20])
                        self.defaults[values[0]] = values[1:]
                        self.out("trex", *values)
                    elif name(child) == "mehd":
                        p, v = child.body, child.data[child.body]
                        self.fragment_duration = u(child.data, p + 4, 8 if v == 1 else 4)
            elif kind == "pssh":
                p = box.body + 4
                system = box.data[p:p + 16]
                size = u(box.data, p + 16, 4)
                self.out("pssh", system.hex(), box.data[p + 20:p + 20 + size].hex() or "-")

    def track(self, trak):
        t = {"entry": "----", "scheme": "----", "size": (0, 0), "spacing": (1, 1), "nal": 0, "audio": (0, 0, 0)}
        lines = []
        tkhd = find(trak, "tkhd")[0]
        v = tkhd.data[tkhd.body]
        t["id"] = u(tkhd.data, tkhd.body + (20 if v == 1 else 12), 4)
        mdia = find(trak, "mdia")[0]
        mdhd = find(mdia, "mdhd")[0]
        v = mdhd.data[mdhd.body]
        if v == 1:
            t["timescale"], t["duration"] = u(mdhd.data, mdhd.body + 20, 4), u(mdhd.data, mdhd.body + 24, 8)
        else:
            t["timescale"], t["duration"] = u(mdhd.data, mdhd.body + 12, 4), u(mdhd.data, mdhd.body + 16, 4)
        hdlr = find(mdia, "hdlr")[0]
        t["handler"] = fourcc(hdlr.data[hdlr.body + 8:hdlr.body + 12])
        stbl = find(find(mdia, "minf")[0], "stbl")[0]
        tid = t["id"]
        for box in children(stbl):
            kind, d, p = name(box), box.data, box.body
            if kind == "stsd" and t["handler"] in ("vide", "soun"):
                for entry in children(box, 8):
                    self.sample_entry(entry, t, lines)
            elif kind in ("stts", "ctts"):
                for i in range(u(d, p + 4, 4)):
                    lines.append("%s %d %d %d" % (kind, tid, u(d, p + 8 + 8 * i, 4), u(d, p + 12 + 8 * i, 4)))
            elif kind == "stsc":
                for i in range(u(d, p + 4, 4)):
                    q = p + 8 + 12 * i
                    lines.append("stsc %d %d %d %d" % (tid, u(d, q, 4), u(d, q + 4, 4), u(d, q + 8, 4)))
            elif kind == "stsz":
                size, count = u(d, p + 4, 4), u(d, p + 8, 4)
                if size:
                    lines.append("stsz %d constant %d" % (tid, size))
                else:
                    lines += ["stsz %d %d" % (tid, u(d, p + 12 + 4 * i, 4)) for i in range(count)]
            elif kind == "stco":
                lines += ["stco %d %d" % (tid, u(d, p + 8 + 4 * i, 4)) for i in range(u(d, p + 4, 4))]
        self.tracks[tid] = t
        self.out("track", tid, "handler", t["handler"], "timescale", t["timescale"], "duration", t["duration"],
                 "entry", t["entry"], "scheme", t["scheme"], "size", "%dx%d" % t["size"],
                 "spacing", "%d:%d" % t["spacing"], "nal", t["nal"], "audio", "%d/%d/%d" % t["audio"])
        self.lines += lines

    def sample_entry(self, entry, t, lines):
        d, tid = entry.data, t["id"]
        t["entry"] = name(entry)
        p = entry.body + 8  # reserved and data_reference_index
        if t["handler"] == "vide":
            t["size"] = (u(d, p + 16, 2), u(d, p + 18, 2))
            inner = p + 70
        else:
            t["audio"] = (u(d, p + 8, 2), u(d, p + 10, 2), u(d, p + 16, 4))
            inner = p + 20
        for box in boxes(d, inner, entry.end):
            kind, q = name(box), box.body
            if kind == "pasp":
                t["spacing"] = (u(d, q, 4), u(d, q + 4, 4))
            elif kind in ("avcC", "mvcC"):
                self.avc_config(box, t, lines, kind == "mvcC")
            elif kind == "esds":
                self.esds(d, q + 4, box.end, tid, lines)
            elif kind == "ovsp":
                lines.append("dsi %d %s" % (tid, d[q + 4:box.end].hex()))
            elif kind == "sinf":
                for child in children(box):
                    if name(child) == "frma":
                        t["entry"] = fourcc(d[child.body:child.body + 4])
                    elif name(child) == "schm":
                        t["scheme"] = fourcc(d[child.body + 4:child.body + 8])
                    elif name(child) == "schi":
                        for tenc in children(child):
                            if name(tenc) == "tenc":
                                r = tenc.body + 4
                                lines.append("tenc %d %d %d" % (tid, u(d, r, 3), d[r + 3]))

    def avc_config(self, box, t, lines, mvc):
        d, q = box.data, box.body
        prefix = "mvc" if mvc else ""
        if not mvc:
            t["nal"] = (d[q + 4] & 3) + 1
        at, count = q + 6, d[q + 5] & (0x7F if mvc else 0x1F)
        for kind, n in (("sps", count), ("pps", None)):
            if n is None:
                n, at = d[at], at + 1
            for _ in range(n):
                length = u(d, at, 2)
                lines.append("%s%s %d %s" % (prefix, kind, t["id"], d[at + 2:at + 2 + length].hex()))
                at += 2 + length

    def esds(self, d, at, end, tid, lines):
        while at < end:
            tag, at = d[at], at + 1
            size = 0
            for _ in range(4):
                byte, at = d[at], at + 1
                size = size << 7 | (byte & 0x7F)
                if not byte & 0x80:
                    break
            body = at
            if tag == 3:
                flags = d[body + 2]
                inner = body + 3 + (2 if flags & 0x80 else 0)
                if flags & 0x40:
                    inner += 1 + d[inner]
                if flags & 0x20:
                    inner += 2
                self.esds(d, inner, body + size, tid, lines)
            elif tag == 4:
                self.esds(d, body + 13, body + size, tid, lines)
            elif tag == 5:
                lines.append("dsi %d %s" % (tid, d[body:body + size].hex()))
            at = body + size

    # ---- fragments ----
    def fragment(self, moof):
        self.out("fragment", moof.start, moof.end - moof.start)
        next_data = moof.start
        record = {"offset": moof.start, "trafs": []}
        for traf in find(moof, "traf"):
            tfhd = find(traf, "tfhd")[0]
            d, p = tfhd.data, tfhd.body
            flags = u(d, p + 1, 3)
            tid = u(d, p + 4, 4)
            q = p + 8
            desc, duration, size, sflags = self.defaults.get(tid, (0, 0, 0, 0))
            base = next_data
            if flags & 1:
                base, q = u(d, q, 8), q + 8
            elif flags & 0x20000:
                base = moof.start
            if flags & 2:
                desc, q = u(d, q, 4), q + 4
            if flags & 8:
                duration, q = u(d, q, 4), q + 4
            if flags & 0x10:
                size, q = u(d, q, 4), q + 4
            if flags & 0x20:
                sflags, q = u(d, q, 4), q + 4
            tfdt = "-"
            for box in find(traf, "tfdt"):
                tfdt = u(d, box.body + 4, 8 if d[box.body] == 1 else 4)
            data_offset, decode, samples = base, 0, []
            for trun in find(traf, "trun"):
                v, rflags = d[trun.body], u(d, trun.body + 1, 3)
                count = u(d, trun.body + 4, 4)
                r = trun.body + 8
                if rflags & 1:
                    data_offset = base + struct.unpack(">i", d[r:r + 4])[0]
                    r += 4
                first = None
                if rflags & 4:
                    first, r = u(d, r, 4), r + 4
                samples = []
                for i in range(count):
                    dur, sz, fl, cto = duration, size, sflags, 0
                    if rflags & 0x100:
                        dur, r = u(d, r, 4), r + 4
                    if rflags & 0x200:
                        sz, r = u(d, r, 4), r + 4
                    if rflags & 0x400:
                        fl, r = u(d, r, 4), r + 4
                    if rflags & 0x800:
                        cto = struct.unpack(">i" if v == 1 else ">I", d[r:r + 4])[0]
                        r += 4
                    if i == 0 and first is not None:
                        fl = first
                    samples.append([data_offset, sz, decode, decode + cto, dur, fl])
                    decode += dur
                    data_offset += sz
            for box in find(traf, "sdtp"):
                for i, s in enumerate(samples):
                    s.append(d[box.body + 4 + i])
            self.out("traf", tid, "samples", len(samples))
            self.out("tfdt", tfdt)
            for s in samples:
                self.out("sample", *s)
            for box in find(traf, "senc"):
                self.senc(box, tid)
            next_data = data_offset
            record["trafs"].append((tid, tfdt, samples))
        self.fragments.append(record)

    def senc(self, box, tid):
        d, p = box.data, box.body
        flags = u(d, p + 1, 3)
        q = p + 4
        algorithm, iv = self.tenc_defaults.get(tid, (0, 0))
        if flags & 1:
            algorithm, iv = u(d, q, 3), d[q + 3]
            q += 20
        count, q = u(d, q, 4), q + 4
        if not algorithm:
            return
        for _ in range(count):
            vector, q = d[q:q + iv], q + iv
            parts = []
            if flags & 2:
                n, q = u(d, q, 2), q + 2
                for _ in range(n):
                    parts.append("%d:%d" % (u(d, q, 2), u(d, q + 2, 4)))
                    q += 6
            self.out("senc", algorithm, vector.hex(), ",".join(parts) or "-")

    # ---- vendor boxes and segment index ----
    def vendor_header(self, box):
        d, p = box.data, box.body
        version = d[p]
        values = [u(d, p + 4 + 8 * i, 8) for i in range(5)]
        self.header = values
        self.out("header", *values)
        if version:
            self.out("headerindex", u(d, p + 44, 8), u(d, p + 52, 4))

    def vendor_index(self, box):
        track_index = children(box)[0]
        d = box.data
        scale = u(d, track_index.body + 4, 8)
        tfra = children(track_index, 12)[0]
        p = tfra.body
        v, lengths, count = d[p], u(d, p + 8, 4), u(d, p + 12, 4)
        sizes = [((lengths >> s) & 3) + 1 for s in (4, 2, 0)]
        at, width, entries = p + 16, 8 if v == 1 else 4, []
        for _ in range(count):
            entries.append((u(d, at, width), u(d, at + width, width)))
            at += 2 * width + sum(sizes)
        self.index = (scale, entries)

    def publish(self):
        brands = []
        if self.ftyp is not None:
            d, p = self.ftyp.data, self.ftyp.body
            brands = [d[i:i + 4] for i in range(p, self.ftyp.end - 3, 4) if i != p + 4]
        if b"dash" in brands:
            sidx = [b for b in self.top if b.type == b"sidx"][0]
            d, p = sidx.data, sidx.body
            v = d[p]
            scale = u(d, p + 8, 4)
            width = 4 if v == 0 else 8
            first_offset = u(d, p + 12 + width, width)
            q = p + 12 + 2 * width + 2
            count, q = u(d, q, 2), q + 2
            total, entries = 0, []
            for _ in range(count):
                entries.append((u(d, q + 4, 4), scale, u(d, q, 4) & 0x7FFFFFFF))
                total += u(d, q + 4, 4)
                q += 12
            self.out("publish dash first", sidx.end + first_offset, "start 0/%d end %d/%d" % (scale, total, scale))
        else:
            scale, index = self.index
            file_size, header_scale, duration = self.header[0], self.header[1], self.header[2]
            entries, prev_time, prev_offset = [], 0, 0
            for time, offset in index:
                entries.append((time - prev_time, scale, offset - prev_offset))
                prev_time, prev_offset = time, offset
            # The last fragment runs to the end of the file and of the duration,
            # taken in the common timescale of the two.
            common = scale * header_scale // __import__("math").gcd(scale, header_scale)
            last = duration * (common // header_scale) - prev_time * (common // scale)
            entries.append((last, common, file_size - prev_offset))
            self.out("publish vendor first 0 start 0/1 end %d/%d" % (prev_time, scale))
        for ticks, scale, size in entries:
            self.out("entry", "%d/%d" % (ticks, scale), size)

    def walk(self, show_publish):
        self.tenc_defaults = {}
        for box in self.top:
            kind = name(box)
            if kind == "ftyp":
                self.ftyp = box
            elif kind == "moov":
                self.movie(box)
                for line in self.lines:
                    fields = line.split()
                    if fields[0] == "tenc":
                        self.tenc_defaults[int(fields[1])] = (int(fields[2]), int(fields[3]))
            elif kind == "moof":
                self.fragment(box)
            elif kind == "vendorheader":
                self.vendor_header(box)
            elif kind == "vendorindex":
                self.vendor_index(box)
        if show_publish:
            self.publish()
        return self.lines


def main():
    data = open(sys.argv[1], "rb").read()
    for line in Walker(data).walk("--publish" in sys.argv):
        print(line)


if __name__ == "__main__":
    main()
