#!/usr/bin/python3
"""Writes timed-text (DFXP/TTML subset) documents in their zlib form, with
this script's own reading of each document's timed entries.

    dfxp_writer.py cases OUTDIR
        Writes NAME.xml and NAME.z (zlib) per case and OUTDIR/cases.json:
        a list of {name, result, log, entries_markup, entries_plain,
        styles, walk, keep}. result is "ok" or the failure expected
        ("DfxpError", "Bad"); keep (truncated documents) says how many of
        the complete document's entries are read before the cut. walk is a
        list of ["seek", ms] and ["next", id or null] steps.
    dfxp_writer.py hostile OUTDIR
        Writes the hostile documents' NAME.z and OUTDIR/hostile.json:
        {name, result, log} per document.
    dfxp_writer.py long OUTFILE BYTES
        A long document of about BYTES inflated bytes, in zlib form; prints
        "<paragraphs> <compressed bytes>".
    dfxp_writer.py read FILE RUNS
        zlib.decompress plus xml.etree reading the paragraphs' times and
        text, RUNS times; prints "<best seconds> <paragraphs>".

The reading follows the subset: elements tt, style, p, span and br named
exactly so (prefixes as written; minidom keeps the written names, which
ElementTree does not), offset times in ms, s and t only, italic spans by
style id, xml:space on p and span, text as markup (<, > and & escaped, with
<i>, </i> and <br/>) or plain text.
"""
import json
import os
import re
import sys
import time
import zlib
from xml.dom import minidom
import xml.etree.ElementTree as ET

U64 = 1 << 64


def fits64(v):
    return -(1 << 63) <= v < 1 << 63


def exact_integer(text):
    """The number C strtoll(text, 0, 10) reads, before it saturates."""
    m = re.match(r'[ \t\n\v\f\r]*([+-]?)(\d*)', text)
    digits = m.group(2)
    if not digits:
        return 0
    return -int(digits) if m.group(1) == '-' else int(digits)


def strtoll(text):
    """C strtoll(text, 0, 10), saturating as it does."""
    return max(-(1 << 63), min((1 << 63) - 1, exact_integer(text)))


def parse_time(value, tick_rate):
    """Milliseconds, or None for a time that does not fit 64 bits (refused)."""
    if value.endswith('ms'):
        v = exact_integer(value)
    elif value.endswith('s'):
        fraction = 0
        dot = value.find('.')
        if dot >= 0:
            frac = value[dot + 1:-1]
            fraction = strtoll(frac[:3])
            fraction *= {0: 1, 1: 100, 2: 10}.get(len(frac), 1)
        whole = exact_integer(value)
        v = whole * 1000 + fraction if fits64(whole) else None
    elif value.endswith('t'):
        ticks = exact_integer(value)
        if ticks < 0 or ticks * 1000 >= U64:
            return None
        v = ticks * 1000 // (tick_rate % U64)
    else:
        return 0
    return v if v is not None and fits64(v) else None


BLANKS = '\t\n\r '


class Reading:
    """Entries and styles of one document, for one text mode."""

    def __init__(self, markup):
        self.markup = markup
        self.tick_rate = 1
        self.styles = []
        self.italic_id = ''
        self.entries = []
        self.current = None
        self.in_span = False
        self.italic_open = False
        self.pending = ''
        self.p_preserve = False
        self.s_preserve = False
        self.count = 0
        self.last_blank = False

    def flush(self):
        self.current['text'] += self.pending
        if self.italic_open and self.markup:
            self.current['text'] += '</i>'
        self.in_span = self.italic_open = False
        self.pending = ''

    def start(self, name, attrs):
        self.last_blank = False
        if name == 'tt':
            if 'ttp:tickRate' in attrs:
                self.tick_rate = strtoll(attrs['ttp:tickRate']) or 1
        elif name == 'style':
            self.styles.append({'id': attrs.get('xml:id', ''), 'attributes': dict(attrs)})
            if attrs.get('tts:fontStyle') == 'italic':
                self.italic_id = attrs.get('xml:id', '')
        elif name == 'p':
            self.current = {'id': self.count, 'begin': 0, 'end': -1, 'text': ''}
            self.count += 1
            self.pending = ''
            self.in_span = self.italic_open = False
            self.p_preserve = attrs.get('xml:space') == 'preserve'
            # A refused time leaves its attribute unset.
            for name in ('begin', 'end'):
                t = parse_time(attrs[name], self.tick_rate) if name in attrs else None
                if t is not None:
                    self.current[name] = t
            dur = parse_time(attrs['dur'], self.tick_rate) if 'dur' in attrs else 0
            if dur:
                b, e = self.current['begin'], self.current['end']
                if (e == -1 or (e - b) % U64 > dur % U64) and fits64(b + dur):
                    self.current['end'] = b + dur
        elif name == 'span' and self.current is not None and self.markup:
            if self.pending or self.italic_open:
                self.flush()
            self.in_span = True
            self.italic_open = False
            self.s_preserve = attrs.get('xml:space') == 'preserve'
            style = attrs.get('style')
            if style and style == self.italic_id:
                self.current['text'] += '<i>'
                self.italic_open = True

    def end(self, name):
        self.last_blank = False
        if self.current is None:
            return
        if name == 'p':
            if self.pending or self.italic_open:
                self.flush()
            self.entries.append(self.current)
            self.current = None
        elif name == 'span':
            self.flush()
        elif name == 'br':
            self.pending += '<br/>' if self.markup else '\n'

    def text(self, data):
        if self.current is None:
            return
        preserve = self.s_preserve if self.in_span else self.p_preserve
        out = []
        for c in data:
            if not preserve:
                if c == '\n':
                    continue
                blank = c in BLANKS
                if blank and self.last_blank:
                    continue
                self.last_blank = blank
            if self.markup:
                c = {'<': '&lt;', '>': '&gt;', '&': '&amp;', '\n': '<br/>'}.get(c, c)
            out.append(c)
        self.pending += ''.join(out)


def read_document(xml_bytes, markup):
    reading = Reading(markup)

    def walk(node):
        for child in node.childNodes:
            if child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE):
                reading.text(child.data)
            elif child.nodeType == child.ELEMENT_NODE:
                attrs = {a.name: a.value for a in child.attributes.values()}
                reading.start(child.tagName, attrs)
                walk(child)
                reading.end(child.tagName)

    walk(minidom.parseString(xml_bytes))
    return reading


def seek_walk(entries, steps):
    """The cursor walk: forward to the first entry from the cursor that
    ends after the time, backward to the nearest that begins at or before
    it; times compared as unsigned 64-bit numbers."""
    out = []
    cursor = 0
    n = len(entries)
    for step in steps:
        if step[0] == 'next':
            if cursor < n:
                out.append(['next', entries[cursor]['id']])
                cursor += 1
            else:
                out.append(['next', None])
            continue
        t = step[1] % U64
        out.append(step)
        if not n:
            continue
        i = cursor
        if i < n:
            if t < entries[i]['begin'] % U64:
                forward = False
            elif entries[i]['end'] % U64 < t:
                forward = True
            else:
                continue
        else:
            i = cursor = n - 1
            forward = False
        if forward:
            while not t < entries[i]['end'] % U64 and i != n - 1:
                i += 1
                cursor = i
        else:
            while not t >= entries[i]['begin'] % U64 and i != 0:
                i -= 1
                cursor = i
    return out


HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<tt xmlns="http://www.w3.org/ns/ttml" xmlns:tts="http://www.w3.org/ns/ttml#styling"'
        ' xmlns:ttp="http://www.w3.org/ns/ttml#parameter"{tt}>\n')
STYLES = ('<head>\n<styling>\n'
          '<style xml:id="s1" tts:color="white"/>\n'
          '<style xml:id="it" tts:fontStyle="italic" tts:color="yellow"/>\n'
          '</styling>\n</head>\n')


def document(body, tt='', head=STYLES):
    return HEAD.format(tt=tt) + head + '<body>\n<div>\n' + body + '</div>\n</body>\n</tt>\n'


def paragraph(text, **attrs):
    a = ''.join(' %s="%s"' % (k.replace('_', ':'), v) for k, v in attrs.items())
    return '<p%s>%s</p>\n' % (a, text)


TIME_VALUES = ['1500ms', '1.9ms', '1.5s', '0.04s', '2.3456s', '.5s', '10t', ' +7s', '-2s',
               '00:00:01.000', '5h', '3m', '2f', '1s ', '', 's', 'ms', '12.s',
               '99999999999999999999s', '18446744073709551615t', '9223372036854775s',
               '9223372036854776s', '99999999999999999999ms', '-1t', '18446744073709551t']


def cases():
    c = []

    def add(name, xml, walk=None, result='ok', log='', keep=None, cut=None):
        c.append(dict(name=name, xml=xml, walk=walk or [], result=result, log=log, keep=keep, cut=cut))

    add('times', document(''.join(paragraph('t%d' % i, begin=v) for i, v in enumerate(TIME_VALUES))),
        log='DfxpParser found unknown time type: 00:00:01.000')
    # Times past the 64-bit range are refused, never wrapped into plausible ones.
    add('times_out_of_range', document(
        paragraph('begin', begin='99999999999999999999s', end='5s') +
        paragraph('end', begin='1s', end='99999999999999999999s') +
        paragraph('dur', begin='1s', end='5s', dur='99999999999999999999ms') +
        paragraph('end past the range', begin='9223372036854775s', dur='1s') +
        paragraph('ticks', begin='1s', end='18446744073709551615t')),
        log='DfxpParser time out of range: 99999999999999999999s')
    add('tick_rate', document(paragraph('a', begin='15000000t', end='25000000t') +
                              paragraph('b', begin='5t', dur='10000000t'), tt=' ttp:tickRate="10000000"'))
    add('tick_rate_90', document(paragraph('a', begin='90t', end='180t'), tt=' ttp:tickRate="90"'))
    add('tick_rate_zero', document(paragraph('a', begin='10t'), tt=' ttp:tickRate="0"'))
    add('tick_rate_junk', document(paragraph('a', begin='10t'), tt=' ttp:tickRate="fast"'))
    add('dur_end', document(
        paragraph('none') +
        paragraph('dur', begin='1s', dur='2s') +
        paragraph('earlier end', begin='1s', dur='2s', end='2s') +
        paragraph('later end', begin='1s', dur='2s', end='5s') +
        paragraph('dur only', dur='1500ms') +
        paragraph('zero dur', begin='1s', end='4s', dur='0s') +
        paragraph('unknown dur', begin='1s', dur='1h') +
        paragraph('end before begin', begin='5s', end='1s', dur='2s')))
    add('italics', document('<p begin="1s" end="2s">word <span style="it">second</span><br/>third</p>\n' +
                            '<p begin="3s" end="4s"><span style="s1">plain</span> and '
                            '<span style="it s1">several</span></p>\n'))
    add('two_italics', document(
        '<p begin="1s"><span style="it">first</span> <span style="it2">second</span></p>\n',
        head='<head><styling><style xml:id="it" tts:fontStyle="italic"/>'
             '<style xml:id="it2" tts:fontStyle="italic"/></styling></head>\n'))
    add('italic_without_id', document(
        '<p begin="1s"><span style="it">a</span><span style="">b</span><span>c</span></p>\n',
        head='<head><styling><style xml:id="it" tts:fontStyle="italic"/>'
             '<style tts:fontStyle="italic" tts:color="red"/></styling></head>\n'))
    add('nested_spans', document(
        '<p begin="1s"><span style="it"><span>inner</span> rest</span> after</p>\n'
        '<p begin="2s"><span style="it">a<span style="it">b</span>c</span></p>\n'))
    add('xml_space', document(
        '<p begin="1s" xml:space="preserve">line one\n  line two\n\tend</p>\n'
        '<p begin="2s">\n   line   one \n  line\t\ttwo  \n</p>\n'
        '<p begin="3s">a  <span xml:space="preserve">x\n  y</span>  b\n c</p>\n'
        '<p begin="4s" xml:space="default">x  \n  y</p>\n'))
    add('crlf_preserve', document('<p begin="1s" xml:space="preserve">one\r\ntwo\rthree</p>\r\n'
                                  '<p begin="2s">one\r\n  two</p>\r\n'))
    add('outside_text', document('stray text\n<p begin="1s">in</p>\nbetween\n<p begin="2s"></p>\n'
                                 '<p begin="3s"/>\nafter\n'))
    add('entities', document('<p begin="1s">&lt;b&gt;bold&lt;/b&gt; &amp; &#x263A; &quot;q&quot; '
                             '&#60;i&#62; caf\u00e9 \u65e5\u672c</p>\n'))
    add('cdata_comments', document(
        '<p begin="1s">a <![CDATA[<i>not italic</i> & <br/>]]> b<!-- <i>c</i> --> c<?pi <i>?> d</p>\n'))
    add('ignored_elements', document(
        '<p begin="1s">text <font begin="9s">inner</font> after<metadata>m</metadata></p>\n'
        '<tt:p xmlns:tt="http://www.w3.org/ns/ttml" begin="2s">prefixed</tt:p>\n'
        '<p begin="3s"><span begin="8s" end="9s">span times</span></p>\n'))
    add('prefixed_only', '<?xml version="1.0"?>\n<tt:tt xmlns:tt="http://www.w3.org/ns/ttml">'
        '<tt:body><tt:p begin="1s">x</tt:p></tt:body></tt:tt>\n',
        result='DfxpError', log='No subtitles parsed')
    add('no_paragraph', document('<div>nothing</div>\n'), result='DfxpError', log='No subtitles parsed')
    add('not_well_formed', document('<p begin="1s">a</p>\n<p begin="2s">b</span>\n'),
        result='DfxpError', log='Parse error from expat', keep=1)
    seek_steps = [['seek', 2500], ['next'], ['seek', 1500], ['next'], ['seek', 6000], ['next'], ['next'],
                  ['seek', 4500], ['next'], ['seek', -1], ['next'], ['seek', 3500], ['next'],
                  ['seek', 500], ['next'], ['next'], ['next'], ['next'], ['seek', 0], ['next']]
    add('seek', document(paragraph('a', begin='0ms', end='1000ms') + paragraph('b', begin='2s', end='3s') +
                         paragraph('c', begin='4s', end='5s')), walk=seek_steps)
    add('seek_open_end', document(paragraph('a', begin='1s', end='2s') + paragraph('b', begin='3s') +
                                  paragraph('c', begin='10s', end='11s')),
        walk=[['seek', 100000], ['next'], ['seek', 5000], ['next'], ['seek', 1500], ['next'], ['seek', 0],
              ['next']])
    many = ''.join(paragraph('line %d' % i, begin='%dms' % (i * 700), end='%dms' % (i * 700 + 500))
                   for i in range(400))
    add('seek_long', document(many), walk=[['seek', 140000], ['next'], ['seek', 139800], ['next'],
                                           ['seek', 700 * 399 + 600], ['next'], ['seek', 0], ['next'],
                                           ['seek', 70350], ['next']])
    full = document(paragraph('a', begin='1s', end='2s') + paragraph('b', begin='3s', end='4s') +
                    paragraph('c', begin='5s', end='6s'))
    add('truncated_document', full, result='DfxpError', log='Parse error from expat', keep=2,
        cut=full.index('<p begin="5s"'))
    return c


def compress(data):
    return zlib.compress(data, 9)


def write_cases(out):
    os.makedirs(out, exist_ok=True)
    listing = []
    for case in cases():
        xml = case['xml'].encode('utf-8')
        stored = xml[:case['cut']] if case['cut'] is not None else xml
        with open(os.path.join(out, case['name'] + '.xml'), 'wb') as f:
            f.write(stored)
        with open(os.path.join(out, case['name'] + '.z'), 'wb') as f:
            f.write(compress(stored))
        entry = dict(name=case['name'], result=case['result'], log=case['log'], keep=case['keep'])
        if case['result'] == 'ok' or case['keep'] is not None:
            # Cut or broken documents: their entries are those of the
            # complete (mended) document closed before the fault.
            source = xml if case['keep'] is None or case['cut'] is not None else \
                xml.replace(b'b</span>', b'b</p>')
            markup = read_document(source, True)
            plain = read_document(source, False)
            keep = case['keep'] if case['keep'] is not None else len(markup.entries)
            entry['entries_markup'] = markup.entries[:keep]
            entry['entries_plain'] = plain.entries[:keep]
            entry['styles'] = markup.styles
            entry['walk'] = seek_walk(markup.entries[:keep], case['walk'])
        listing.append(entry)
    with open(os.path.join(out, 'cases.json'), 'w') as f:
        json.dump(listing, f, indent=1, ensure_ascii=False)


def hostile(out):
    """Documents a content server could send to exhaust memory or time."""
    os.makedirs(out, exist_ok=True)
    docs = []

    def add(name, data, result, log, raw=False):
        with open(os.path.join(out, name + '.z'), 'wb') as f:
            f.write(data if raw else compress(data))
        docs.append(dict(name=name, result=result, log=log))

    deep = 200000
    add('deep_nesting', (document('<p begin="1s">' + '<span>' * deep + 'x' + '</span>' * deep + '</p>\n'))
        .encode(), 'DfxpError', 'DfxpParser document too large: elements nested too deeply')
    laughs = ['<!ENTITY l0 "laugh laugh laugh laugh laugh laugh laugh laugh">']
    for i in range(1, 10):
        laughs.append('<!ENTITY l%d "%s">' % (i, ('&l%d;' % (i - 1)) * 10))
    add('entity_expansion', ('<?xml version="1.0"?>\n<!DOCTYPE tt [' + ''.join(laughs) + ']>\n'
                             '<tt><body><p begin="1s">&l9;</p></body></tt>\n').encode(),
        'DfxpError', '')
    add('million_paragraphs', document(''.join('<p begin="%ds">x</p>\n' % i for i in range(1000000))).encode(),
        'DfxpError', 'DfxpParser document too large: too many paragraphs')
    add('huge_paragraph', document('<p begin="1s">' + 'word ' * 2000000 + '</p>\n').encode(),
        'DfxpError', 'DfxpParser document too large: paragraph text too long')
    add('many_styles', document(paragraph('x', begin='1s'), head='<head><styling>' +
                                ''.join('<style xml:id="s%d"/>' % i for i in range(100000)) +
                                '</styling></head>').encode(),
        'DfxpError', 'DfxpParser document too large: too many styles')
    good = compress(document(''.join(paragraph('line %d' % i, begin='%ds' % i) for i in range(2000))).encode())
    add('truncated_zlib', good[:len(good) // 2], 'Bad', 'DfxpParser zlibInflate failed -5', raw=True)
    corrupt = bytearray(good)
    for i in range(len(corrupt) // 3, len(corrupt) // 3 + 16):
        corrupt[i] ^= 0x5A
    add('corrupt_zlib', bytes(corrupt), 'Bad', '', raw=True)
    add('not_zlib', document(paragraph('x', begin='1s')).encode(), 'Bad', 'DfxpParser zlibInflate failed -3',
        raw=True)
    add('empty', b'', 'Bad', 'DfxpParser zlibInflate failed -5', raw=True)
    with open(os.path.join(out, 'hostile.json'), 'w') as f:
        json.dump(docs, f, indent=1)


def long_document(target):
    parts = [HEAD.format(tt=' ttp:tickRate="1000"'), STYLES, '<body>\n<div>\n']
    size = sum(len(p) for p in parts)
    i = 0
    while size < target:
        p = ('<p begin="%dt" end="%dt" region="bottom" style="s1" tts:textAlign="center">\n'
             '  Line %d of the <span style="it">long</span> text, as a film\'s\n'
             '  subtitles run: said &amp; done<br/>a second line of words</p>\n') % (
                 i * 2000, i * 2000 + 1500, i)
        parts.append(p)
        size += len(p)
        i += 1
    parts.append('</div>\n</body>\n</tt>\n')
    return ''.join(parts).encode(), i


def read_etree(compressed):
    """Times and text of every paragraph, as a reader in python gets them."""
    root = ET.fromstring(zlib.decompress(compressed))
    ns = '{http://www.w3.org/ns/ttml}'
    rate = int(root.get('{http://www.w3.org/ns/ttml#parameter}tickRate', '1') or 1)
    out = []
    for p in root.iter(ns + 'p'):
        begin = int(p.get('begin', '0t')[:-1]) * 1000 // rate
        end = int(p.get('end', '0t')[:-1]) * 1000 // rate
        out.append((begin, end, ''.join(p.itertext())))
    return out


def main():
    command = sys.argv[1]
    if command == 'cases':
        write_cases(sys.argv[2])
    elif command == 'hostile':
        hostile(sys.argv[2])
    elif command == 'long':
        data, count = long_document(int(sys.argv[3]))
        z = compress(data)
        with open(sys.argv[2], 'wb') as f:
            f.write(z)
        print(count, len(z))
    elif command == 'read':
        with open(sys.argv[2], 'rb') as f:
            compressed = f.read()
        best, count = 1e9, 0
        for _ in range(int(sys.argv[3])):
            start = time.perf_counter()
            count = len(read_etree(compressed))
            best = min(best, time.perf_counter() - start)
        print('%.6f %d' % (best, count))
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
