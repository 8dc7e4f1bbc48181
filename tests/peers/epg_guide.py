#!/usr/bin/env python3
"""Writes a TV guide file for the stand-in TV (platform/tvapp/FakeTv.h).

Channels are spread over several TV modes; some are analogue, some hidden,
some have no programmes or no name. Programme titles carry single quotes,
line feeds, characters outside the BMP and lone surrogates. Texts are hex
strings of big-endian UTF-16 (lone surrogates included). The same seed
gives the same file.

  epg_guide.py --out guide.json [--channels 350] [--days 7] [--seed 1]
               [--utc 1780000000] [--zone-minutes 60] [--dst 0]
               [--title-len 0] [--reminders 3] [--webroot DIR]
"""
import argparse
import json
import os
import random

MODES = [0, 1, 3, 22]
WORDS = ["News", "Evening", "Morning", "Sport", "Weather", "Film", "Drama", "Kids", "Music", "Quiz",
         "Docs", "Nature", "Travel", "Cooking", "Late", "Show", "Live", "World", "Local", "Classic"]
ODD = ["O'Brien's", "Line\nbreak", "Smile \U0001F600", "Lone \ud800 unit", "Caf\u00e9 \u00fcber",
       "Tab\there", "Low \udc00 first", "Quote \"marks\"", "Ampersand & <tags>"]


def hex16(text):
    return text.encode("utf-16-be", "surrogatepass").hex()


def title(rng, length):
    words = [rng.choice(WORDS) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.08:
        words.append(rng.choice(ODD))
    text = " ".join(words)
    if length:
        text = (text + " " + "x" * length)[:length]
    return text


def build(args):
    rng = random.Random(args.seed)
    channels = []
    majors = {}
    for i in range(args.channels):
        mode = MODES[i % len(MODES)]
        majors[mode] = majors.get(mode, 0) + 1
        major = majors[mode]
        minor = 0 if i % 5 == 0 else rng.randint(1, 4)
        channel = {"mode": mode, "major": major, "minor": minor, "digital": i % 23 != 7,
                   "scrambled": i % 9 == 4, "hidden": i % 31 == 30, "service_type": [1, 1, 2, 3][i % 4],
                   "ptc": 10 + i % 40, "program_number": 100 + i,
                   "name": "" if i % 17 == 16 else hex16("Ch %d %s" % (i, rng.choice(WORDS))),
                   "programs": []}
        if i % 13 != 12:
            t = args.utc - 86400 + rng.randint(0, 3600)
            end = args.utc + args.days * 86400 + 86400
            event = 1
            while t < end:
                length = rng.choice([1800, 1800, 3600, 3600, 5400, 7200])
                p = {"event": event, "start": t, "end": t + length, "title": hex16(title(rng, args.title_len)),
                     "free_ca": rng.random() < 0.05, "crids": []}
                if rng.random() < 0.7:
                    p["text"] = hex16("About %s. %s" % (rng.choice(WORDS), rng.choice(ODD)))
                if rng.random() < 0.2:
                    p["series"] = hex16("Series " + rng.choice(WORDS))
                if rng.random() < 0.3:
                    p["crids"] = ["crid://b.example/%d" % event, "crid://a.example/%d" % event]
                channel["programs"].append(p)
                t += length
                event += 1
        channels.append(channel)
    guide = {"clock": {"utc": args.utc, "zone_minutes": args.zone_minutes, "dst": bool(args.dst),
                       "running": False},
             "pvr": {"supported": True, "devices": 1, "formatted": True, "recordings": []},
             "channels": channels, "reminders": []}
    # Reminders made on the TV from guide programmes that start later.
    digital = [c for c in channels if c["digital"] and not c["hidden"] and c["programs"]]
    for k in range(args.reminders):
        c = digital[(k * 7) % len(digital)]
        p = next(p for p in c["programs"] if p["start"] > args.utc + 3600 * (k + 2))
        guide["reminders"].append({"program": {"mode": c["mode"], "major": c["major"], "minor": c["minor"],
                                               "event": p["event"]}, "reserve": [0, 1, 9][k % 3]})
    if args.webroot:
        os.makedirs(os.path.join(args.webroot, "rcr"), exist_ok=True)
        with open(os.path.join(args.webroot, "rcr", "RemoteControlReceiver.xml"), "w") as f:
            f.write("<?xml version=\"1.0\"?><root><device><friendlyName>TV\\u00e9</friendlyName>"
                    "<manufacturer>Maker</manufacturer><manufacturerURL>http://maker.example/</manufacturerURL>"
                    "<modelDescription>Smart \\\"TV\\\"</modelDescription><modelName>M1</modelName>"
                    "<modelNumber>1000</modelNumber><modelURL>http://maker.example/m1</modelURL>"
                    "<UDN>uuid:0000-1111</UDN><zun:deviceID>dev-1</zun:deviceID>"
                    "<zun:ProductCap>Y2014</zun:ProductCap></device></root>")
        guide["web_root"] = os.path.abspath(args.webroot)
    return guide


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--channels", type=int, default=350)
    parser.add_argument("--days", type=int, default=7)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--utc", type=int, default=1780000000)
    parser.add_argument("--zone-minutes", type=int, default=60)
    parser.add_argument("--dst", type=int, default=0)
    parser.add_argument("--title-len", type=int, default=0)
    parser.add_argument("--reminders", type=int, default=3)
    parser.add_argument("--webroot")
    args = parser.parse_args()
    with open(args.out, "w") as f:
        json.dump(build(args), f)


if __name__ == "__main__":
    main()
