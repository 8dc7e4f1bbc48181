"""Independent oracle for the UI text layout.

Reads on stdin a JSON list of laid-out texts (markup, origin, width, line
limit, and the lines and runs the engine produced) and gets the PNG the
engine drew them into as argv[1]. It lays each text out again from the
line-break and word-wrap rules, measuring with FreeType's python binding
under the load flags the font description asks for (FreeType's hinter at
its normal target, no bitmaps, no autohinter), compares lines and runs,
and checks with Pillow that every inked pixel lies inside a run of its
text, in that run's colour. Prints "agree" and exits 0 when all matches.
"""

import json
import sys
import xml.parsers.expat

import freetype
from PIL import Image

DEJAVU = "/usr/share/fonts/truetype/dejavu/"
FONTS = {
    ("sans", 0): DEJAVU + "DejaVuSans.ttf",
    ("sans", 1): DEJAVU + "DejaVuSans-Bold.ttf",
    ("korean", 0): "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
    ("korean", 1): "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf",
}
LOAD_FLAGS = (freetype.FT_LOAD_NO_BITMAP | freetype.FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH
              | freetype.FT_LOAD_NO_AUTOHINT)

MANDATORY = {0x0A, 0x0C, 0x0D, 0x2028, 0x2029}
HYPHENS = {0x2D, 0x58A, 0x5BE, 0x1400, 0x1806, 0x2010, 0x2012, 0x2013, 0x2014, 0x2015, 0x2E17,
           0x2E1A, 0x2E3A, 0x2E3B, 0x301C, 0x3030, 0x30A0, 0xFE31, 0xFE32, 0xFE58, 0xFE63, 0xFF0D}
BREAK_SPACES = {0x09, 0x20, 0x1680, 0x180E, 0x205F, 0x3000} | set(range(0x2000, 0x200B))
TRIM_SPACES = {0x20, 0xA0, 0x1680, 0x180E, 0x202F, 0x205F, 0x3000} | set(range(0x2000, 0x200B))
DASHES = HYPHENS


def ceil26(v):
    return (v + 63) >> 6


class Face:
    cache = {}

    def __init__(self, path, size):
        self.face = freetype.Face(path)
        self.face.set_pixel_sizes(size, size)
        metrics = self.face.size
        self.ascent = ceil26(metrics.ascender)
        self.height = abs(ceil26(metrics.descender)) + ceil26(metrics.ascender) + 1
        self.glyphs = {}

    @classmethod
    def get(cls, path, size):
        key = (path, size)
        if key not in cls.cache:
            cls.cache[key] = Face(path, size)
        return cls.cache[key]

    def glyph(self, index):
        """(advance, minX, maxX, has ink) of a glyph in whole pixels."""
        if index not in self.glyphs:
            self.face.load_glyph(index, LOAD_FLAGS)
            slot = self.face.glyph
            advance = ceil26(slot.advance.x)
            slot.render(freetype.FT_RENDER_MODE_NORMAL)
            bitmap = slot.bitmap
            columns = [c for c in range(bitmap.width)
                       if any(bitmap.buffer[r * bitmap.pitch + c] for r in range(bitmap.rows))]
            if columns:
                low, high = slot.bitmap_left + columns[0], slot.bitmap_left + columns[-1]
            else:
                low = high = 0
            self.glyphs[index] = (advance, low, high)
        return self.glyphs[index]

    def measure(self, text):
        """(x, width, height, advance) as the engine's text measurement defines them."""
        pen = overhang = advance_sum = 0
        previous = 0
        previous_char = None
        height = 0
        for i, ch in enumerate(text):
            index = self.face.get_char_index(ord(ch))
            final = i == len(text) - 1 and ord(ch) not in DASHES
            advance, low, high = self.glyph(index)
            advance_sum += advance
            if pen + low < 0:
                overhang = min(overhang, pen + low)
            if previous:
                # The binding looks both characters' glyphs up itself.
                k = ceil26(self.face.get_kerning(previous_char, ch).x)
                advance_sum += k
                pen += k
            ink = high + 1 if low >= 0 else high - low + 1
            width = max(ink, advance) if final else advance
            if width >= 0:
                pen += width
            previous, previous_char = index, ch
            height = self.height
        return overhang, pen, height, advance_sum


def breaks(text):
    """End offsets of the segments between break opportunities."""
    out = []
    pos = 0
    while pos < len(text):
        after_space = False
        while pos < len(text):
            c = ord(text[pos])
            if c in MANDATORY:
                pos += 1
                break
            if c in HYPHENS:
                if after_space:
                    break
                after_space = True
            elif c in BREAK_SPACES:
                after_space = True
            elif after_space:
                break
            pos += 1
        out.append(pos)
    return out


def rtrim(text):
    end = len(text)
    while end and ord(text[end - 1]) in TRIM_SPACES:
        end -= 1
    return text[:end]


def ltrim(text):
    start = 0
    while start < len(text) and ord(text[start]) in TRIM_SPACES:
        start += 1
    return text[start:]


class Run:
    def __init__(self, text, face, color, x, y, w, h, kind=0):
        self.text, self.face, self.color = text, face, color
        self.x, self.y, self.w, self.h, self.kind = x, y, w, h, kind

    def as_list(self):
        return [self.text, [self.x, self.y, self.w, self.h], self.kind]


class Layout:
    def __init__(self, width, height, max_lines, base_face, truncate, trim_leading=True):
        self.width, self.height, self.max_lines = width, height, max_lines
        self.base_face, self.truncate = base_face, truncate
        self.lines = []
        self.runs = []
        self.pen_x = self.pen_y = 0
        self.offset_x = 0
        self.first_run_pending = False
        self.trim_leading = trim_leading
        self.done = False
        self.ellipsis_pending = False

    def emit(self, text, face, color, width, height, moved=True):
        if moved:
            self.pen_x += self.offset_x
        self.runs.append(Run(text, face, color, self.pen_x, self.pen_y, width, height))
        self.pen_x += width

    def trim_line(self):
        for i in range(len(self.runs) - 1, -1, -1):
            run = self.runs[i]
            if run.text:
                trimmed = rtrim(run.text)
                if trimmed == run.text:
                    break
                run.text = trimmed
                x, w, _, _ = run.face.measure(trimmed)
                run.w = w + (-x if i == 0 and x < 0 else 0)
            if run.w > 0:
                break
            if len(self.runs) > 1:
                del self.runs[i]
        if len(self.runs) >= 2 and not self.runs[0].text:
            del self.runs[0]

    def finish_line(self):
        if self.runs:
            self.trim_line()
        top = max(r.face.ascent for r in self.runs) if self.runs else 0
        for run in self.runs:
            if run.face.ascent < top:
                run.y += top - run.face.ascent
        if self.runs and any(r.w > 0 or r.h > 0 for r in self.runs):
            rect = union(self.runs)
        else:
            rect = [self.runs[0].x if self.runs else 0, self.pen_y, 0, 0]
        if rect[3] == 0:
            rect[3] = self.base_face.measure(" ")[2]
        self.pen_y += rect[3]
        self.lines.append((rect, self.runs))
        self.runs = []
        self.pen_x = 0
        self.offset_x = 0

    def add_text(self, text, face, color):
        if self.done:
            return
        line_height = face.measure(" ")[2]
        limited = self.max_lines != 0
        check_height = limited or (self.height is not None and self.truncate)
        if self.trim_leading and not self.lines and not self.runs:
            self.first_run_pending = True
        pending = 0
        run_start = run_end = 0
        last_seg, last_seg_w = "", 0
        seg_h = 0
        is_last = line_full = stopped = False
        start = 0
        for end in breaks(text):
            if not is_last:
                is_last = (limited and self.max_lines == len(self.lines) + 1) or (
                    check_height and self.height is not None
                    and self.height < self.pen_y + 2 * line_height)
            seg = text[start:end]
            para = self.first_run_pending
            if para:
                stripped = len(seg) - len(ltrim(seg))
                seg = seg[stripped:]
                run_start += stripped
            x, w, seg_h, _ = face.measure(seg)
            if para:
                w += -x if x < 0 else 0
                self.offset_x = x
                self.first_run_pending = False
            if not line_full and pending + self.pen_x + w <= self.width:
                accept = w
            else:
                tx, tw, th, _ = face.measure(rtrim(seg))
                if para and tx < 0:
                    tw += -tx
                if tw == 0:
                    tw = w
                if not line_full and pending + self.pen_x + tw <= self.width:
                    accept, seg_h, line_full = tw, th, True
                elif tw > self.width:
                    raise SystemExit("oracle: a word wider than the line is not modelled")
                else:
                    if not is_last:
                        lx, lw, _, _ = face.measure(rtrim(last_seg))
                        pending += lw - last_seg_w
                    else:
                        self.done = True
                    if run_end > run_start:
                        self.emit(text[run_start:run_end], face, color, pending, seg_h)
                        run_start = run_end
                    if not is_last:
                        self.finish_line()
                    line_full = False
                    if is_last:
                        self.ellipsis_pending = check_height
                        stopped = True
                        break
                    pending = -x if x < 0 else 0
                    run_start = run_end
                    accept = w
            pending += accept
            run_end += end - start
            last_seg, last_seg_w = seg, accept
            start = end
        if not stopped and run_end > run_start:
            self.emit(text[run_start:run_end], face, color, pending, seg_h, moved=False)
            return
        if not self.runs:
            self.runs.append(Run("", face, color, self.pen_x, self.pen_y, 0, line_height))

    def append_ellipsis(self, color):
        ellipsis = "..."
        _, ew, eh, _ = self.base_face.measure(ellipsis)
        rect = union(self.runs)
        if ew + rect[2] > self.width:
            need = ew
            while self.runs:
                run = self.runs[-1]
                need -= run.w
                if need < 0 or len(self.runs) == 1:
                    cut = Layout(self.width - ew - run.x, run.h, 0, run.face, True, trim_leading=False)
                    cut.add_text(run.text, run.face, run.color)
                    cut.finish_line()
                    first = cut.lines[0][1][0]
                    first.text = rtrim(first.text)
                    old = run.w
                    run.text = first.text
                    run.w = run.face.measure(first.text)[1]
                    break
                old = run.w
                trimmed = rtrim(run.text)
                if trimmed != run.text and run.face.measure(trimmed)[1] < old:
                    run.text = trimmed
                    run.w = run.face.measure(trimmed)[1]
                    need += old
                    continue
                self.runs.pop()
        if self.runs:
            self.trim_line()
            last = self.runs[-1]
            if last.text:
                _, w, _, advance = last.face.measure(last.text[-1])
                last.w += w - advance
        rect = union(self.runs)
        x = rect[0] + rect[2]
        self.runs.append(Run(ellipsis, self.base_face, color, x, rect[1], ew, eh, 2))


def union(runs):
    rect = None
    for r in runs:
        if r.w <= 0 and r.h <= 0:
            continue
        if rect is None:
            rect = [r.x, r.y, r.w, r.h]
            continue
        left, top = min(rect[0], r.x), min(rect[1], r.y)
        right = max(rect[0] + rect[2], r.x + r.w)
        bottom = max(rect[1] + rect[3], r.y + r.h)
        rect = [left, top, right - left, bottom - top]
    return rect or [0, 0, 0, 0]


def pieces(markup, family, size, color):
    """(text, face, colour) per piece of character data of the markup."""
    out = []
    stack = [(0, color)]

    def start(name, attributes):
        weight, colour = stack[-1]
        if name.lower() == "b":
            weight = 1
        if name.lower() == "span" and "color" in attributes:
            value = attributes["color"].lstrip("#")
            colour = tuple(int(value[i:i + 2], 16) for i in (0, 2, 4)) + (255,)
        stack.append((weight, colour))

    def end(name):
        stack.pop()

    def data(text):
        weight, colour = stack[-1]
        out.append((text, Face.get(FONTS[(family, weight)], size), colour))

    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = data
    parser.Parse("<text>" + markup + "</text>", True)
    return out


def expected(case):
    family = "korean" if case["name"] == "korean" else "sans"
    colour = (0, 90, 200, 255) if family == "korean" else (0, 0, 0, 255)
    base = Face.get(FONTS[(family, 0)], case["size"])
    layout = Layout(case["width"], None, case["maxLines"], base, case["maxLines"] != 0)
    if case["rich"]:
        for text, face, piece_colour in pieces(case["markup"], family, case["size"], colour):
            layout.add_text(text, face, piece_colour)
    else:
        layout.add_text(case["markup"], base, colour)
    if layout.ellipsis_pending:
        layout.append_ellipsis(colour)
    layout.finish_line()
    return layout.lines


def main():
    cases = json.load(sys.stdin)
    image = Image.open(sys.argv[1]).convert("RGBA")
    pixels = image.load()
    failures = []
    boxes = []
    for case in cases:
        oracle = expected(case)
        got = case["lines"]
        if len(oracle) != len(got):
            failures.append("%s: %d lines, oracle %d" % (case["name"], len(got), len(oracle)))
        for n, ((rect, runs), line) in enumerate(zip(oracle, got)):
            want = [r.as_list() for r in runs]
            have = [[r["text"], r["rect"], r["kind"]] for r in line["runs"]]
            if want != have:
                failures.append("%s line %d:\n  engine %s\n  oracle %s" % (case["name"], n, have, want))
            for r in line["runs"]:
                x, y, w, h = r["rect"]
                boxes.append((case["x"] + x, case["y"] + y, w, h, tuple(r["color"]), r["text"]))
    inked = {}
    for py in range(image.height):
        for px in range(image.width):
            r, g, b, a = pixels[px, py]
            if a == 0:
                continue
            inside = [box for box in boxes
                      if box[0] <= px < box[0] + box[2] and box[1] <= py < box[1] + box[3]]
            if not inside:
                failures.append("ink outside every run at %d,%d" % (px, py))
                continue
            inked[inside[0][5]] = inked.get(inside[0][5], 0) + 1
            if a >= 200 and not any(max(abs(r - c[0]), abs(g - c[1]), abs(b - c[2])) <= 3
                                    for c in (box[4] for box in inside)):
                failures.append("pixel %d,%d is %s, not its run's colour" % (px, py, (r, g, b, a)))
    for box in boxes:
        if box[2] > 0 and box[5].strip() and not inked.get(box[5]):
            failures.append("run %r drew no ink" % box[5])
    if failures:
        print("\n".join(failures[:40]))
        return 1
    print("agree: %d runs" % len(boxes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
