"""Answers of the live-TV guide service for norva_peer.py, and what a client
reads of them.

answer(name, config) gives the JSON answer of an operation (by the peer's
operation names, "<name>:<variant>" for another answer or for one of the
operations that share a path, "<name>:bare" for the envelope alone); reading(name, offset, config) gives, for
the guide, schedule, smart lists and line-up, the items as a client must
read them, and for the other reading operations the callback's results,
when the server's distance from UTC is offset ("+09:00"): integers by the
base-10 rule (leading blanks and one sign, digits up to the first other
character, clamped to the 32-bit range), service times shown at the
offset, posters by each answer's presence rule, genres by their "id".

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


# The answers of the other reading operations, one per path (the headend
# paths serve two operations each, so their answers hold both members).
MSO = [
    {"id": "m1", "name": "Cable \"One\" \U0001F4E1", "service_type": "cable", "satellite_enum": "S2",
     "rf_device_type": "STB", "mbr_name": "mbr", "headend": {"id": "HE7", "dtv": "1", "city": "Seoul"},
     "device": [{"type": "TV", "name": "Living room"}, {"type": "STB"}]},
    {"id": "m2", "satellite_enum": "S9"},
]
STATES = [
    {"name": "Seoul", "city": [{"code": "11", "name": "Jongno"}, {"code": "12", "name": "Jung \u4e2d"}]},
    {"name": "Jeju"},
    {"name": "Busan", "city": [{"code": "51"}]},
]
GEO = [{"code": "R1", "name": "Capital"}, {"code": "R2"}]
QUIZ = [
    {"number": "7-1", "major": "7", "minor": "1", "ptc": "33",
     "answer": [{"name": "Cable One", "headend": {"id": "HE7", "dtv": "1", "city": "Seoul", "device": "TV"}},
                {"name": "No headend"}]},
    {"number": "9"},
]
ONAIR = [
    {"source": "31", "dtv": "1", "name": "On \U0001F534", "station_img": {"url": "https://img.test/31.png"},
     "content": {"id": "o1", "lang": "ko", "title": "Live", "ep_title": "Part \"2\"", "ep_number": "12abc",
                 "type": "news", "starttime": "2026-12-19 09:30:00", "duration": "-5",
                 "genres": [{"id": "g1"}, {"name": "no id"}], "poster": {"url": "", "type": "still", "width": "9"}}},
    {"source": "32", "dtv": "0", "name": "Nothing on"},
    {"source": "33", "content": {"id": "o3", "poster": {}, "genres": {}}},
]
TODAY = [
    {"time": "6-12", "url": "https://files.test/a.json", "filename": "a.json"},
    {"time": "6", "url": "https://files.test/b.json"},
    {"time": "6 - 12"},
    {"time": " -5- 7"},
    {"time": "6--3"},
    {"time": "x-1"},
    {"time": "99999999999-1"},
]
FOCUS_CONTENT = [
    {"id": "f1", "lang": "ko", "title": "Focus \U0001F50E", "ep_title": "E", "ep_number": " 3", "type": "drama",
     "genres": [{"id": "g4"}], "short_desc": "short \"one\"", "starttime": "2026-12-19 23:00:00",
     "duration": "99999999999", "poster": {"url": "https://img.test/f1.jpg", "type": "poster", "index": "1",
                                           "width": "640px", "height": "480"}},
    {"id": "f2", "poster": {"type": "no url"}},
]
CONTENT_LIST = [
    {"id": "c1", "lang": "en", "title": "List \u00e9", "type": "movie", "genres": [{"id": "g5"}, {"id": "g6"}],
     "year": "2020", "runtime": "45m", "poster": {"url": "", "index": "2"}, "starttime": "2026-12-19 10:00:00"},
    {"id": "c2", "poster": {}},
    {"id": "c3", "year": "-99999999999"},
]
DETAIL = {
    "id": "C9", "lang": "ko", "title": "Detail \U0001F3A5", "ep_title": "Pilot", "ep_number": "2", "cert_flag": "15",
    "type": "drama", "genres": [{"id": "g1"}], "year": "1999", "release": "1999-05-01", "runtime": " 120",
    "origin": "KR", "vd_quality": "SD", "summary": "A \"quoted\" summary \u2713", "poster": {"url": "", "type": "poster"},
    "directors": [{"id": "d1", "name": "Director", "biography": "bio", "role": "not read"}],
    "castings": [{"id": "a1", "name": "Actor", "role": "lead", "biography": "not read"}, {"name": "Extra"}],
    "certificates": "KMRB-15", "vod": "Y",
    "channel": [
        {"source": "21", "dtv": "1", "number": "7-1", "name": "not read", "station_img": {"url": "", "width": "5"},
         "schedule": [{"starttime": "2026-12-19 12:00:00", "duration": "60", "vd_quality": "HD"},
                      {"starttime": "soon", "duration": "x"}]},
        {"source": "22", "station_img": {"url": "https://img.test/22.png", "width": "10"}},
    ],
}
EPISODES = [
    {"source": "21", "name": "Ch \U0001F4FA", "number": "7-1", "starttime": "2026-12-19 20:00:00", "id": "e1",
     "title": "One", "season_seq": "1", "episode_seq": "1x", "cert_flag": "12", "genres": [{"id": "g2"}],
     "year": "2019", "release": "2019-01-01", "duration": "3600", "short_desc": "first",
     "poster": {"url": "", "type": "still"}},
    {"id": "e2", "poster": {"url": "https://img.test/e2.jpg", "width": "1"}},
    {"id": "e3", "episode_seq": "-99999999999"},
]
SERIES = {"id": "S1", "title": "Series \"S\"", "startyear": "2019", "endyear": "2021x", "type": "series",
          "poster": {"url": "https://img.test/s1.jpg", "index": "1", "height": "9"},
          "season": [{"episode": EPISODES[:2]}, {}, {"episode": EPISODES[2:]}]}
PERSON = {"id": "P1", "name": "Person \U0001F3AD", "occupation": "actor", "birthdate": "1970-01-02",
          "deathdate": "", "like": "12k", "dislike": "-3", "biography": "Born \"here\""}
RELATED = {
    "ot_episode": {"content": {"id": "r0", "lang": "ko", "title": "Other", "year": "2001", "type": "drama",
                               "cert_flag": "12", "genres": {}, "rating": "4.5", "vod": "N"}},
    "castncrew": [{"id": "p1", "name": "Cast", "role": "lead", "biography": "not read"}, {"name": "Crew"}],
    "related": [{"id": "r1", "lang": "en", "title": "Related \u00fc", "year": "20x", "type": "movie", "cert_flag": "19",
                 "genres": [{"id": "g7"}], "poster": {"url": "https://img.test/r1.jpg", "width": "1"},
                 "rating": "3", "vod": "Y"},
                {"id": "r2", "poster": {}}],
}
FAVORITE_CHANNEL = {"source": "11", "name": "Fav \U00002B50", "dtv": "1", "number": "7-1", "alias": "not read"}
FAVORITE_CONTENT = {"id": "fc1", "lang": "ko", "title": "Fav show", "ep_title": "Ep \"1\"", "ep_number": "4",
                    "type": "drama", "year": "2000", "poster": {"url": "https://img.test/fc1.jpg", "height": "90"}}
FAVORITE_CHANNELS = [
    {"source": "11", "dtv": "1", "number": "7-1", "name": "One",
     "station_img": {"url": "https://img.test/11.png", "type": "logo", "index": "3", "width": "32", "height": "h"}},
    {"source": "12"},
]
FAVORITE_CONTENTS = [
    {"id": "fl1", "lang": "en", "title": "Fav \U0001F37F", "ep_title": "not read", "ep_number": "9", "year": "1988",
     "type": "movie", "poster": {"url": "", "type": "poster", "width": "7"}},
    {"id": "fl2"},
]
POPULAR = [
    {"source": "11", "number": "7-1", "name": "not read", "starttime": "2026-12-19 10:00:00", "duration": "60",
     "content": {"id": "pc1", "lang": "ko", "title": "Popular \U0001F525", "year": "2024", "type": "show",
                 "genres": [{"id": "g8"}], "poster": {"url": "", "type": "still"}}},
    {"source": "12", "content": {"id": "pc2", "poster": {"url": "https://img.test/pc2.jpg", "width": "7px",
                                                         "height": "8"}}},
]
MISSED = [
    {"source": "11", "number": "7-1", "name": "not read", "starttime": "2026-12-18 22:15:00", "duration": "1800",
     "content": {"id": "mi1", "lang": "ko", "title": "Missed \U0001F622", "ep_title": "Finale", "ep_number": "16",
                 "year": "2026", "type": "drama", "genres": [{"id": "g1"}],
                 "poster": {"url": "", "type": "still", "index": "4", "width": "640"}}},
    {"source": "13", "content": {"id": "mi2", "poster": {}}},
]
CONCIERGE = {"personalized": {
    "tv": [{"source": "21", "starttime": "2026-12-19 21:00:00", "duration": "50", "id": "t1", "title": "TV \u2605",
            "cert_flag": "7", "genres": [{"id": "g3"}],
            "poster": {"url": "https://img.test/t1.jpg", "type": "poster", "index": "1", "width": "99"}},
           {"id": "t2"}],
    "movie": [{"id": "mv1", "title": "Movie", "source": "not read", "genres": [], "poster": {"url": ""}}],
    "apps": [{"id": "a1", "title": "App", "category": "games",
              "thumbnail": {"images": [{"url": "https://img.test/a1.png", "type": "icon", "index": "not read",
                                        "width": "48", "height": " 48"}, {"url": "u2"}]}},
             {"id": "a2", "thumbnail": {"images": []}}],
}}


def ok(**members):
    return {"rsp": dict({"stat": "ok"}, **members)}


ANSWERS = {
    "conf.genre": ok(checksum={"stat": "new", "code": "g-7"},
                     genre=[{"id": "1", "rep_id": "r1", "name": "Drama \U0001F3AD",
                             "genre_img": {"url": "https://img.test/g1.png", "type": "icon", "index": "2",
                                           "width": "64"}},
                            {"id": "2", "name": "No image"}],
                     rep_genre=[{"rep_id": "r1", "name": "Stories"}, {"name": "no id"}]),
    "conf.log": ok(service={"name": "norva-log", "url": "https://log.test/in", "queue_max": "50",
                            "expiration": "3600", "loglevel": "2",
                            "event": [{"name": "tune", "loglevel": "1"}, {"name": "ad \"x\""}]}),
    "conf.cert_rule": ok(first_screen="Y", adult_default="19", bar_mode="on", bar_ratio="0.5",
                         service={"cert_type": "age", "rule": "\u2265 19", "uptime_begin": "22:00",
                                  "uptime_end": "06:00"}),
    "channel.headend": ok(mso=MSO),
    "channel.headend_kor": ok(mso=MSO, state=STATES),
    "channel.headend_browse": ok(mso=MSO, geo_level_1=GEO),
    "channel.lineup_test": ok(quiz=QUIZ),
    "user.load_headend": ok(headend={"id": "HE9", "dtv": "not read"}, device={"type": "TV", "name": "not read"}),
    "channel.onair": ok(channel=ONAIR),
    "channel.today": ok(NORVA_url=TODAY),
    "channel.focus_channel": ok(source="21", name="Focus \U0001F50D", station_img={"url": "", "width": "32"},
                                content=FOCUS_CONTENT),
    "browse.content.list": ok(content=CONTENT_LIST),
    "browse.content": ok(content=DETAIL),
    "browse.series": ok(series=SERIES),
    # Without seasons the episodes stand under the series itself.
    "browse.series:plain": ok(series={"id": "S2", "episode": EPISODES[1:]}),
    "browse.person": ok(person=PERSON),
    "recommend.related": ok(**RELATED),
    "user.favorite": ok(channel=FAVORITE_CHANNEL, content=FAVORITE_CONTENT),
    "user.favorite.list": ok(channel=FAVORITE_CHANNELS, content=FAVORITE_CONTENTS),
    "recommend.popularch": ok(channel=POPULAR),
    "recommend.missed": ok(channel=MISSED),
    "recommend.candidate_missed": ok(candidate_missed=MISSED),
    "concierge.combination": ok(concierge=CONCIERGE),
}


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
    if variant == "bare":
        return {"rsp": {"stat": "ok"}}
    if name in ANSWERS or base in ANSWERS:
        return ANSWERS.get(name, ANSWERS.get(base))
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


IMAGE_FIELDS = ("url", "type", "index", "width", "height")


def image(value, fields=IMAGE_FIELDS):
    """An image object; the members not in fields keep their defaults."""
    value = value or {}
    text = {key: value.get(key, "") if key in fields else "" for key in IMAGE_FIELDS}
    return {"URL": text["url"], "Type": text["type"], "Index": text["index"],
            "Width": integer(text["width"]), "Height": integer(text["height"])}


def posters(value, rule, fields=IMAGE_FIELDS):
    """The poster list of an image object under a presence rule: "always",
    "members" (it has some), "url" (it has a "url" that is not null, [] or
    {}, an empty text counts) or "text" (its "url" is a text not empty)."""
    value = value or {}
    present = {"always": True, "members": bool(value),
               "url": value.get("url") not in (None, [], {}), "text": bool(value.get("url"))}[rule]
    return [image(value, fields)] if present else []


def channel_of(value, **keys):
    """A channel of the texts named (reading key=JSON key), the rest empty."""
    names = ("Source", "Name", "Number", "DTV", "Alias", "CallSign", "Digital", "Embed", "Freq", "MajorCH",
             "MinorCH", "ONID", "Ptc", "QAM", "SID", "TSID")
    made = {name: value.get(keys[name], "") if name in keys else "" for name in names}
    made["StationImage"] = image(None)
    return made


def container(items):
    return {"count": len(items), "data": items}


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
    if name in READINGS:
        return READINGS[name](offset)
    if name.startswith("channel.gallery"):
        # Only a line-up marked "new" (exactly) is read; its ACR entries follow.
        if (name.partition(":")[2] or "new") != "new":
            return []
        return ([{"Source": c["source"], "Name": c["name"], "Number": c["number"]} for c in LINEUP] +
                [{"Source": c["source"], "Name": c["name"], "CallSign": c["call_sign"]} for c in ACR])
    return None


# What a client reads of the other answers: the callback's results in
# order (containers as {"count", "data"}), by the same rules.
def headends(satellite):
    return container([{
        "MsoID": m.get("id", ""), "MsoName": m.get("name", ""), "MsoServiceType": m.get("service_type", ""),
        "MsoSatellite": m.get("satellite_enum", "") if satellite else "",
        "MsoRfDeviceType": m.get("rf_device_type", ""), "MsoMbrName": m.get("mbr_name", ""),
        "HeadendID": m.get("headend", {}).get("id", ""), "HeadendDTV": m.get("headend", {}).get("dtv", ""),
        "HeadendCity": m.get("headend", {}).get("city", ""),
        "DeviceList": [{"DeviceType": d.get("type", ""), "DeviceName": d.get("name", "")}
                       for d in m.get("device", [])]} for m in MSO])


def scan_range(text):
    """sscanf's "%d-%d" of a text, each number as an unsigned 32-bit value."""
    first = re.match(r"\s*([+-]?\d+)", text)
    if not first:
        return 0, 0
    second = re.match(r"-\s*([+-]?\d+)", text[first.end():])
    values = [integer(first.group(1)), integer(second.group(1)) if second else 0]
    return tuple(value % 2 ** 32 for value in values)


def today(offset):
    files = []
    for entry in TODAY:
        start, end = scan_range(entry.get("time", ""))
        files.append({"URL": entry.get("url", ""), "Filename": entry.get("filename", ""), "StartTime": start,
                      "EndTime": end})
    return [container(files)]


def onair(offset):
    items = []
    for entry in ONAIR:
        item = entry.get("content", {})
        items.append({"ID": item.get("id", ""), "Lang": item.get("lang", ""), "Title": item.get("title", ""),
                      "EpisodeTitle": item.get("ep_title", ""), "EpisodeNum": integer(item.get("ep_number", "")),
                      "Type": item.get("type", ""), "StartTime": service_time(item.get("starttime", ""), offset),
                      "Duration": integer(item.get("duration", "")), "Genrelist": genres(item.get("genres")),
                      "Poster": posters(item.get("poster"), "members"),
                      "Channel": channel_of(entry, Source="source", DTV="dtv", Name="name")})
    return [container(items)]


def focus(offset):
    answer = ANSWERS["channel.focus_channel"]["rsp"]
    channel = channel_of(answer, Source="source", Name="name")
    channel["StationImage"] = (posters(answer.get("station_img"), "url") or [image(None)])[0]
    return [container([{
        "ID": item.get("id", ""), "Lang": item.get("lang", ""), "Title": item.get("title", ""),
        "EpisodeTitle": item.get("ep_title", ""), "EpisodeNum": integer(item.get("ep_number", "")),
        "Type": item.get("type", ""), "Genrelist": genres(item.get("genres")),
        "ShortDesc": item.get("short_desc", ""), "StartTime": service_time(item.get("starttime", ""), offset),
        "Duration": integer(item.get("duration", "")), "Poster": posters(item.get("poster"), "url"),
        "Channel": channel} for item in FOCUS_CONTENT])]


def content_list(offset):
    # No channel and no start time: the list names programmes, not broadcasts.
    return [container([{
        "ID": item.get("id", ""), "Lang": item.get("lang", ""), "Title": item.get("title", ""),
        "Type": item.get("type", ""), "Genrelist": genres(item.get("genres")),
        "Year": integer(item.get("year", "")), "Runtime": integer(item.get("runtime", "")),
        "Poster": posters(item.get("poster"), "url"), "StartTime": "", "Channel": channel_of({})}
        for item in CONTENT_LIST])]


def persons(values, third):
    return [{"ID": p.get("id", ""), "Name": p.get("name", ""),
             "Biography": p.get("biography", "") if third == "biography" else "",
             "Role": p.get("role", "") if third == "role" else ""} for p in values or []]


def detail(offset):
    c = DETAIL
    programme = {"ID": c["id"], "Lang": c["lang"], "Title": c["title"], "EpisodeTitle": c["ep_title"],
                 "EpisodeNum": integer(c["ep_number"]), "Certi_flag": c["cert_flag"], "Type": c["type"],
                 "Genrelist": genres(c["genres"]), "Year": integer(c["year"]), "Release": c["release"],
                 "Runtime": integer(c["runtime"]), "Origin": c["origin"], "VideoQuality": c["vd_quality"],
                 "Summary": c["summary"], "Poster": posters(c["poster"], "url"),
                 "Directors": persons(c["directors"], "biography"), "Castings": persons(c["castings"], "role"),
                 "Certification": c["certificates"], "Vod": c["vod"], "StartTime": "", "Duration": 0}
    items = []
    for entry in c["channel"]:
        on_channel = dict(programme, Channel=channel_of(entry, Source="source", DTV="dtv", Number="number"))
        on_channel["Channel"]["StationImage"] = (posters(entry.get("station_img"), "text") or [image(None)])[0]
        schedule = entry.get("schedule", [])
        items += [dict(on_channel, StartTime=service_time(s.get("starttime", ""), offset),
                       Duration=integer(s.get("duration", "")), VideoQuality=s.get("vd_quality", ""))
                  for s in schedule] or [on_channel]
    return [container(items)]


def episodes(values, offset):
    return [{"Channel": channel_of(e, Source="source", Name="name", Number="number"),
             "StartTime": service_time(e.get("starttime", ""), offset), "ID": e.get("id", ""),
             "Title": e.get("title", ""), "SeasonNum": integer(e.get("season_seq", "")),
             "EpisodeNum": integer(e.get("episode_seq", "")), "Certi_flag": e.get("cert_flag", ""),
             "Genrelist": genres(e.get("genres")), "Year": integer(e.get("year", "")),
             "Release": e.get("release", ""), "Duration": integer(e.get("duration", "")),
             "ShortDesc": e.get("short_desc", ""), "Poster": posters(e.get("poster"), "text")} for e in values]


def series(found, offset):
    head = {"ID": found.get("id", ""), "Title": found.get("title", ""),
            "StartYear": integer(found.get("startyear", "")), "EndYear": integer(found.get("endyear", "")),
            "Type": found.get("type", ""), "Poster": posters(found.get("poster"), "text")}
    seasons = found.get("season") or []
    listed = [e for season in seasons for e in season.get("episode", [])] if seasons else found.get("episode", [])
    return [head, container(episodes(listed, offset))]


def person(offset):
    p = PERSON
    return [{"ID": p["id"], "Name": p["name"], "Occupation": p["occupation"], "Birthdate": p["birthdate"],
             "Deathdate": p["deathdate"], "Like": integer(p["like"]), "Dislike": integer(p["dislike"]),
             "Biography": p["biography"], "Role": "", "FaceImage": image(p.get("face_img"))}]


def related_item(value, certification):
    return {"ID": value.get("id", ""), "Lang": value.get("lang", ""), "Title": value.get("title", ""),
            "Year": integer(value.get("year", "")), "Type": value.get("type", ""),
            "Certi_flag": value.get("cert_flag", "") if certification else "",
            "Genrelist": genres(value.get("genres")), "Poster": posters(value.get("poster"), "always"),
            "Rating": value.get("rating", ""), "Vod": value.get("vod", "")}


def related(offset):
    return [container([related_item(RELATED["ot_episode"]["content"], True)]),
            container(persons(RELATED["castncrew"], "role")),
            container([related_item(value, False) for value in RELATED["related"]])]


def favorite_content(value, episode):
    return {"ID": value.get("id", ""), "Lang": value.get("lang", ""), "Title": value.get("title", ""),
            "EpisodeTitle": value.get("ep_title", "") if episode else "",
            "EpisodeNum": integer(value.get("ep_number", "")) if episode else 0,
            "Year": 0 if episode else integer(value.get("year", "")), "Type": value.get("type", ""),
            "Poster": posters(value.get("poster"), "always")}


def favorite(offset):
    channel = channel_of(FAVORITE_CHANNEL, Source="source", Name="name", DTV="dtv", Number="number")
    channel["StationImage"] = image(FAVORITE_CHANNEL.get("station_img"))
    return {"channel": [channel], "content": [favorite_content(FAVORITE_CONTENT, True)]}


def favorite_list(offset):
    channels = []
    for value in FAVORITE_CHANNELS:
        channel = channel_of(value, Source="source", DTV="dtv", Number="number", Name="name")
        channel["StationImage"] = image(value.get("station_img"), ("url", "type", "width", "height"))
        channels.append(channel)
    return {"channel": [container(channels)],
            "content": [container([favorite_content(value, False) for value in FAVORITE_CONTENTS])]}


def popular(offset):
    # No name, start time or duration: a popular channel is no broadcast.
    return [container([{
        "Channel": channel_of(e, Source="source", Number="number"), "ID": e["content"].get("id", ""),
        "Lang": e["content"].get("lang", ""), "Title": e["content"].get("title", ""),
        "Year": integer(e["content"].get("year", "")), "Type": e["content"].get("type", ""),
        "Genrelist": genres(e["content"].get("genres")), "Poster": posters(e["content"].get("poster"), "text"),
        "StartTime": "", "Duration": 0} for e in POPULAR])]


def missed(offset):
    return [container([{
        "Channel": channel_of(e, Source="source", Number="number"),
        "StartTime": service_time(e.get("starttime", ""), offset), "Duration": integer(e.get("duration", "")),
        "ID": e["content"].get("id", ""), "Lang": e["content"].get("lang", ""),
        "Title": e["content"].get("title", ""), "EpisodeTitle": e["content"].get("ep_title", ""),
        "EpisodeNum": integer(e["content"].get("ep_number", "")), "Year": integer(e["content"].get("year", "")),
        "Type": e["content"].get("type", ""), "Genrelist": genres(e["content"].get("genres")),
        "Poster": posters(e["content"].get("poster"), "members", ("url", "type", "index"))} for e in MISSED])]


def combination(offset):
    personal = CONCIERGE["personalized"]
    base = {"Source": "", "StartTime": "", "Duration": 0, "Certi_flag": "", "Category": "", "Genrelist": []}
    entries = [dict(base, Type=1, Source=e.get("source", ""), StartTime=service_time(e.get("starttime", ""), offset),
                    Duration=integer(e.get("duration", "")), ID=e.get("id", ""), Title=e.get("title", ""),
                    Certi_flag=e.get("cert_flag", ""), Genrelist=genres(e.get("genres")),
                    Images=posters(e.get("poster"), "always", ("url", "type", "index"))) for e in personal["tv"]]
    entries += [dict(base, Type=2, ID=e.get("id", ""), Title=e.get("title", ""), Genrelist=genres(e.get("genres")),
                     Images=posters(e.get("poster"), "always", ("url", "type", "index"))) for e in personal["movie"]]
    entries += [dict(base, Type=3, ID=e.get("id", ""), Title=e.get("title", ""), Category=e.get("category", ""),
                     Images=[image(i, ("url", "type", "width", "height"))
                             for i in e.get("thumbnail", {}).get("images", [])]) for e in personal["apps"]]
    return [{"Personalized": entries}]


def genre_list(offset):
    rsp = ANSWERS["conf.genre"]["rsp"]
    listed = [{"GenreID": g.get("id", ""), "GenreRepID": g.get("rep_id", ""), "GenreName": g.get("name", ""),
               "GenreImages": [image(g.get("genre_img"), ("url", "type", "index"))]} for g in rsp["genre"]]
    reps = [{"GenreRepID": r.get("rep_id", ""), "GenreRepName": r.get("name", "")} for r in rsp["rep_genre"]]
    return [container(listed), container(reps), rsp["checksum"]["code"], rsp["checksum"]["stat"] == "new"]


def conf_log(offset):
    service = ANSWERS["conf.log"]["rsp"]["service"]
    return [{"Name": service["name"], "URL": service["url"], "QueueMax": service["queue_max"],
             "Expiration": service["expiration"], "LogLevel": service["loglevel"],
             "Events": [{"Name": e.get("name", ""), "LogLevel": e.get("loglevel", "")} for e in service["event"]]}]


def cert_rule(offset):
    rsp = ANSWERS["conf.cert_rule"]["rsp"]
    service = rsp["service"]
    return [{"FirstScreen": rsp["first_screen"], "AdultDefault": rsp["adult_default"], "BarMode": rsp["bar_mode"],
             "BarRatio": rsp["bar_ratio"], "Type": service["cert_type"], "Rule": service["rule"],
             "BeginTime": service["uptime_begin"], "EndTime": service["uptime_end"]}]


def cities(offset):
    # The state map is keyed by the state's position; the city map holds
    # (position, city) pairs in order.
    return [{str(i): state["name"] for i, state in enumerate(STATES)},
            [[i, {"Code": city.get("code", ""), "Name": city.get("name", "")}]
             for i, state in enumerate(STATES) for city in state.get("city", [])]]


def lineup_test(offset):
    return [container([{
        "Number": q.get("number", ""), "Major": q.get("major", ""), "Minor": q.get("minor", ""),
        "PTC": q.get("ptc", ""),
        "AnswerList": [{"Name": a.get("name", ""), "HeadendId": a.get("headend", {}).get("id", ""),
                        "DTV": a.get("headend", {}).get("dtv", ""), "City": a.get("headend", {}).get("city", ""),
                        "DeviceType": a.get("headend", {}).get("device", "")} for a in q.get("answer", [])]}
        for q in QUIZ])]


def load_headend(offset):
    rsp = ANSWERS["user.load_headend"]["rsp"]
    return [{"HeadendID": rsp["headend"]["id"], "HeadendDTV": "", "MsoID": "",
             "DeviceList": [{"DeviceType": rsp["device"]["type"], "DeviceName": ""}]}]


READINGS = {
    "conf.genre": genre_list,
    "conf.log": conf_log,
    "conf.cert_rule": cert_rule,
    "channel.headend": lambda offset: [headends(True)],
    "channel.headend_kor": lambda offset: [headends(False)],
    "channel.headend_kor:city": cities,
    "channel.headend_browse": lambda offset: [headends(False)],
    "channel.headend_browse:list": lambda offset: [container([{"Code": g.get("code", ""), "Name": g.get("name", "")}
                                                              for g in GEO])],
    "channel.lineup_test": lineup_test,
    "user.load_headend": load_headend,
    "channel.onair": onair,
    "channel.today": today,
    "channel.focus_channel": focus,
    "browse.content.list": content_list,
    "browse.content": detail,
    "browse.series": lambda offset: series(SERIES, offset),
    "browse.series:plain": lambda offset: series(ANSWERS["browse.series:plain"]["rsp"]["series"], offset),
    "browse.person": person,
    "recommend.related": related,
    "user.favorite:channel": lambda offset: favorite(offset)["channel"],
    "user.favorite:content": lambda offset: favorite(offset)["content"],
    "user.favorite.list:channel": lambda offset: favorite_list(offset)["channel"],
    "user.favorite.list:content": lambda offset: favorite_list(offset)["content"],
    "recommend.popularch": popular,
    "recommend.missed": missed,
    "recommend.candidate_missed": missed,
    "concierge.combination": combination,
}
