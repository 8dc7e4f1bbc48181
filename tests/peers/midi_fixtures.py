#!/usr/bin/env python3
"""Fixtures and an oracle for the MIDI tests.

  midi_fixtures.py soundfont PATH         a SoundFont with one preset "Sine"
                                          (bank 0, program 0): a looped sine
                                          whose root key is 69 (440 Hz)
  midi_fixtures.py midifile PATH N...     a format-0 file playing the notes
                                          N... one after another, 0.3 s each
  midi_fixtures.py pitches WAV            one line of JSON: the dominant
                                          frequency of every 0.05 s window
                                          that is not silent, and the peak
"""
import json
import struct
import sys

import numpy


def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def listchunk(tag, chunks):
    return chunk(b"LIST", tag + b"".join(chunks))


def name20(text):
    return text.encode("ascii")[:19].ljust(20, b"\0")


def soundfont(path):
    rate = 44000  # 100 samples per period of 440 Hz: an exact loop
    periods = 44
    count = 100 * periods
    t = numpy.arange(count)
    sine = (numpy.sin(2 * numpy.pi * t / 100) * 16000).astype("<i2")
    samples = sine.tobytes() + b"\0\0" * 46  # the format's zero tail
    info = listchunk(b"INFO", [chunk(b"ifil", struct.pack("<HH", 2, 1)), chunk(b"isng", b"EMU8000\0"),
                               chunk(b"INAM", b"Sine\0\0")])
    sdta = listchunk(b"sdta", [chunk(b"smpl", samples)])
    phdr = (name20("Sine") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) +
            name20("EOP") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0))
    pbag = struct.pack("<HHHH", 0, 0, 1, 0)
    pmod = b"\0" * 10
    pgen = struct.pack("<HH", 41, 0) + struct.pack("<HH", 0, 0)  # instrument 0
    inst = name20("Sine") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", 1)
    ibag = struct.pack("<HHHH", 0, 0, 2, 0)
    imod = b"\0" * 10
    igen = struct.pack("<HH", 54, 1) + struct.pack("<HH", 53, 0) + struct.pack("<HH", 0, 0)
    shdr = (name20("sine") + struct.pack("<IIIIIBbHH", 0, count, 0, count, rate, 69, 0, 0, 1) +
            name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    pdta = listchunk(b"pdta", [chunk(b"phdr", phdr), chunk(b"pbag", pbag), chunk(b"pmod", pmod),
                               chunk(b"pgen", pgen), chunk(b"inst", inst), chunk(b"ibag", ibag),
                               chunk(b"imod", imod), chunk(b"igen", igen), chunk(b"shdr", shdr)])
    body = b"sfbk" + info + sdta + pdta
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def midifile(path, notes):
    division = 480  # at the default 120 beats per minute: 0.3 s = 288 ticks
    track = b""
    for note in notes:
        track += varlen(0) + bytes([0x90, note, 100])
        track += varlen(288) + bytes([0x80, note, 0])
    track += varlen(0) + b"\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        out.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def pitches(path):
    with open(path, "rb") as wav:
        data = wav.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    channels, rate = struct.unpack("<HI", data[22:28])
    frames = numpy.frombuffer(data[44:44 + (len(data) - 44) // 2 * 2], dtype="<i2")
    mono = frames[::channels].astype(numpy.float64) if channels else frames
    window = rate // 20
    found = []
    for start in range(0, len(mono) - window + 1, window):
        part = mono[start:start + window]
        if numpy.abs(part).max() < 200:
            continue
        spectrum = numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part))))
        found.append(round(float(numpy.argmax(spectrum)) * rate / len(part)))
    peak = int(numpy.abs(mono).max()) if len(mono) else 0
    print(json.dumps({"rate": rate, "channels": channels, "frames": len(mono), "pitches": found, "peak": peak}))


def main():
    command = sys.argv[1]
    if command == "soundfont":
        soundfont(sys.argv[2])
    elif command == "midifile":
        midifile(sys.argv[2], [int(n) for n in sys.argv[3:]])
    elif command == "pitches":
        pitches(sys.argv[2])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
