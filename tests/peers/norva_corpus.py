"""Answers of the live-TV guide service for norva_peer.py, and what a client
reads of them.

answer(name, config) gives the JSON answer of an operation (by the peer's
operation names); reading(name, offset, config) gives, for the answers whose
items a client turns into programmes, the items as a client must read them
when the server's distance from UTC is offset ("+09:00"): integers by the
base-10 rule (leading blanks and one sign, digits up to the first other
character, clamped to the 32-bit range), service times shown at the
offset, posters and genres by the guide's rules.

The items carry the awkward values on purpose: quotes, multi-byte text and
emoji in titles, numbers as "640px", " 48", "-5" and eleven nines, posters
absent, {} and {"url": ""}, a genre without "id", a channel without items.
"""

import datetime
import re

INT_MIN, INT_MAX = -(2 ** 31), 2 ** 31 - 1

GUIDE = [
    {"source": "11", "name": "Norva \"One\"", "number": "7-1", "content": [
        {"id": "p1", "lang": "ko", "starttime": "2026-12-19 10:00:00", "duration": "3600",
         "title": "Café \"Noir\" \U0001F3AC", "poster": {"url": "https://img.test/p1.jpg", "type": "poster",
                                                        "index": "1", "width": "640px", "height": " 48"},
         "genres": [{"id": "g1"}, {"id": "g2"}]},
        {"id": "p2", "lang": "en", "starttime": "2026-12-19 23:30:00", "duration": "-5",
         "title": "\u65e5\u672c\u8a9e", "genres": [{"name": "no id"}]},
        {"id": "p3", "lang": "", "starttime": "", "duration": "99999999999", "title": "",
         "poster": {}, "genres": []},
        {"id": "p4", "starttime": "2026-12-20 01:00:00", "duration": "-99999999999", "title": "x",
         "poster": {"url": ""}},
    ]},
    {"source": "12", "name": "Empty", "number": "9", "content": []},
]

SCHEDULE = [
    {"source": "21", "name": "Sched", "station_img": {"url": "https://img.test/s.png", "width": "32"},
     "content": [
         {"id": "s1", "lang": "ko", "title": "Morning \U0001F305", "type": "news",
          "starttime": "2026-12-19 00:00:00", "duration": "1800",
          "genres": [{"id": "g3"}], "poster": {"url": "", "type": "still"}},
         {"id": "s2", "lang": "ko", "title": "Noon", "type": "drama",
          "starttime": "2026-12-19 03:00:00", "duration": " 48", "genres": []},
     ]},
]


LINEUP = [
    {"source": "11", "name": "Norva One", "number": "7-1", "major": "7", "minor": "1",
     "station_img": {"url": "https://img.test/one.png"}},
    {"source": "12", "name": "Norva Two \U0001F4FA", "number": "9"},
]
ACR = [{"source": "90", "dtv": "1", "name": "ACR One", "call_sign": "ACR1"}]


SMART = [
    {"timeslot": "3", "sequence": "1", "source": "11", "rec_type": "hot", "number": "7-1", "name": "One",
     "starttime": "2026-12-19 12:00:00", "duration": "45m",
     "content": {"id": "m1", "lang": "ko", "season_seq": "2", "episode_seq": " 7", "title": "Smart \U0001F9E0",
                 "year": "2020", "type": "drama", "missed": "y", "cert_flag": "15", "genres": [{"id": "g9"}],
                 "poster": {"url": "https://img.test/m1.jpg", "type": "poster", "index": "2", "width": "640"}}},
    {"source": "12", "content": {"id": "m2", "poster": {"url": ""}, "genres": []}},
]


def lineup(stat):
    """A line-up whose checksum object says stat ("new" marks one to read)."""
    return {"rsp": {"stat": "ok", "checksum": {"stat": stat, "code": "sum-" + stat},
                    "channel": LINEUP, "ACR": ACR}}


def answer(name, config):
    base, _, variant = name.partition(":")
    if base == "auth.seedkey":
        s = config["session"]
        return {"rsp": {"stat": "ok", "session": {"id": s["id"], "user": {"id": s["user"]},
                                                  "seedkey": s["seedkey"], "expired": s["expired"]}}}
    if base == "conf.localtime":
        return {"rsp": {"stat": "ok", "date": "2026-12-19 10:00:00", "localdate": "2026-12-19 19:00:00",
                        "timezone": "Asia/Seoul", "difference": config["offset"]}}
    if base == "conf.server":
        return {"rsp": {"stat": "ok", "url": "https://server.test/norva", "expired": "2027-01-01 00:00:00"}}
    if base == "browse.guide":
        return {"rsp": {"stat": "ok", "channel": GUIDE}}
    if base == "channel.schedule":
        return {"rsp": {"stat": "ok", "channel": SCHEDULE}}
    if base in ("recommend.smart_channel", "recommend.smart_popular"):
        return {"rsp": {"stat": "ok", "channel_guide": SMART}}
    if base == "channel.gallery":
        return lineup(variant or "new")
    if base == "user.tune_history":
        return {"rsp": {"stat": "ok", "seq": " 42x"}}
    if base == "user.like":
        # Only "yes" exactly counts as owned.
        return {"rsp": {"stat": "ok", "content": {"count": {"like": "5", "dislike": "-2", "like_owned": "yes",
                                                            "dis_owned": "YES"}}}}
    if base == "agreement.check":
        return {"rsp": {"stat": "ok", "reg_info": {"status": "Y", "confirmed": "2026-12-01"}}}
    if base == "conf.upload_check":
        return {"rsp": {"stat": "ok", "url": "https://upload.test/u", "filename": "ch.json"}}
    return {"rsp": {"stat": "ok"}}


def integer(text):
    """The base-10 reading of a text, clamped to the 32-bit range."""
    match = re.match(r"[ \t\n\v\f\r]*([+-]?\d+)", text or "")
    if not match:
        return 0
    return max(INT_MIN, min(INT_MAX, int(match.group(1))))


def service_time(text, offset):
    """A UTC service time shown at the server's offset, as the framework writes it."""
    try:
        instant = datetime.datetime.strptime(text.replace("T", " ").rstrip("Z"), "%Y-%m-%d %H:%M:%S")
    except ValueError:
        return ""
    sign = -1 if offset.startswith("-") else 1
    hours, minutes = (int(part) for part in offset[1:].split(":")[:2])
    shift = datetime.timedelta(hours=hours, minutes=minutes) * sign
    suffix = "Z" if shift == datetime.timedelta(0) else offset[:6]
    return (instant + shift).strftime("%Y-%m-%dT%H:%M:%S") + suffix


def image(value):
    value = value or {}
    return {"URL": value.get("url", ""), "Type": value.get("type", ""), "Index": value.get("index", ""),
            "Width": integer(value.get("width", "")), "Height": integer(value.get("height", ""))}


def genres(values):
    return [{"GenreID": entry.get("id", "")} for entry in values or []]


def reading(name, offset, config):
    if name == "browse.guide":
        # Every poster is read (an absent one as an empty image).
        return [{"ID": item.get("id", ""), "Lang": item.get("lang", ""), "Title": item.get("title", ""),
                 "StartTime": service_time(item.get("starttime", ""), offset),
                 "Duration": integer(item.get("duration", "")), "Poster": [image(item.get("poster"))],
                 "Genrelist": genres(item.get("genres")),
                 "Channel": {"Source": channel["source"], "Name": channel["name"], "Number": channel["number"]}}
                for channel in GUIDE for item in channel["content"]]
    if name == "channel.schedule":
        # A poster or station image is read when it has a "url", even an empty one.
        items = []
        for channel in SCHEDULE:
            station = channel.get("station_img", {})
            for item in channel["content"]:
                poster = item.get("poster", {})
                items.append({"ID": item["id"], "Lang": item["lang"], "Title": item["title"], "Type": item["type"],
                              "StartTime": service_time(item["starttime"], offset),
                              "Duration": integer(item["duration"]), "Genrelist": genres(item["genres"]),
                              "Poster": [image(poster)] if "url" in poster else [],
                              "Channel": {"Source": channel["source"], "Name": channel["name"],
                                          "StationImage": image(station if "url" in station else None)}})
        return items
    if name in ("recommend.smart_channel", "recommend.smart_popular"):
        # A poster is read when its "url" is not empty, without its sizes;
        # only the smart channel reads the recommendation type.
        items = []
        for entry in SMART:
            item = entry["content"]
            poster = item.get("poster", {})
            items.append({
                "Timeslot": integer(entry.get("timeslot", "")), "Sequence": integer(entry.get("sequence", "")),
                "Channel": {"Source": entry.get("source", ""), "Number": entry.get("number", ""),
                            "Name": entry.get("name", "")},
                "RecommendType": entry.get("rec_type", "") if name.endswith("smart_channel") else "",
                "StartTime": service_time(entry.get("starttime", ""), offset),
                "Duration": integer(entry.get("duration", "")), "ID": item.get("id", ""),
                "Lang": item.get("lang", ""), "SeasonNum": integer(item.get("season_seq", "")),
                "EpisodeNum": integer(item.get("episode_seq", "")), "Title": item.get("title", ""),
                "Year": integer(item.get("year", "")), "Type": item.get("type", ""),
                "MissedCH": item.get("missed", ""), "Certi_flag": item.get("cert_flag", ""),
                "Genrelist": genres(item.get("genres")),
                "Poster": [{"URL": poster["url"], "Type": poster.get("type", ""), "Index": poster.get("index", ""),
                            "Width": 0, "Height": 0}] if poster.get("url") else []})
        return items
    if name.startswith("channel.gallery"):
        # Only a line-up marked "new" (exactly) is read; its ACR entries follow.
        if (name.partition(":")[2] or "new") != "new":
            return []
        return ([{"Source": c["source"], "Name": c["name"], "Number": c["number"]} for c in LINEUP] +
                [{"Source": c["source"], "Name": c["name"], "CallSign": c["call_sign"]} for c in ACR])
    return None
