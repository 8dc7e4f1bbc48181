#!/usr/bin/env python3
"""The answers the programme-guide web service must give, computed
independently from the same guide file with python's sqlite3.

It builds the guide table as the service specifies (one row per programme
of every digital channel of every TV mode within seven days, a placeholder
row per channel without programmes, the TV's guide reminders folded in),
with its own SEARCH_SCORE (search words that begin a word of the text,
ASCII letters folded; separators are ASCII blanks and punctuation), and
answers REST queries and client SQL as the service's rules say. Objects
come out as lists of (name, value) pairs so that member order is compared
too. It imports nothing of the system under test.
"""
import datetime
import json
import sqlite3

TVMODES = [(0, "AIR"), (1, "CABLE"), (2, "POD"), (3, "SATELLITE"), (4, "FREESAT"), (5, "CANALDIGITALSAT"),
           (6, "TIVUSAT"), (7, "CD_TVV"), (8, "ASTRA_HD_PLUS"), (9, "TNTSAT"), (10, "DIGITAL_PLUS"),
           (11, "CYFRA_PLUS"), (12, "DSMART"), (13, "DIGITURK"), (19, "CI_OP_1"), (20, "CI_OP_2"), (22, "BS"),
           (23, "CS")]
SERVICE_TYPES = ["ALL", "TV", "RADIO", "OTHER", "FREE", "SCRAMBLE", "SEARCHED", "ANALOG"]
COLUMNS = ["ChannelId", "ChannelName", "ChannelPath", "ChannelNumber", "AntennaType", "ScrambledFlag",
           "ServiceType", "EventId", "ProgramName", "ProgramStartTime", "ProgramEndTime", "ScheduleId",
           "ScheduleType", "Repeat"]
URL_NAMES = {
    "ChannelId": ("id", "channel_id", "channel_id"), "ChannelName": ("name", "channel_name", "channel_name"),
    "ChannelNumber": ("channel_num",) * 3, "ChannelPath": ("channel_path",) * 3, "AntennaType": ("antenna",) * 3,
    "ScrambledFlag": ("scrambled",) * 3, "ServiceType": ("service_type",) * 3,
    "EventId": ("program_id", "id", "program_id"), "ProgramName": ("program_name", "name", "program_name"),
    "ProgramStartTime": ("start",) * 3, "ProgramEndTime": ("end",) * 3,
    "ScheduleId": ("schedule_id", "schedule_id", "id"), "ScheduleType": ("status",) * 3, "Repeat": ("repeat",) * 3}
FIELDS = ["name", "id", "channel_num", "channel_name", "program_id", "program_name", "scrambled", "antenna",
          "service_type", "start", "end"]
PLACEHOLDER_URL = "/ws/epg2/images/placeholder.png"
SEPARATORS = set(range(0, 0x21)) | set(range(0x21, 0x30)) | set(range(0x3A, 0x41)) | set(range(0x5B, 0x61)) | \
    set(range(0x7B, 0x80))


def words(data):
    out, word = [], bytearray()
    for b in data:
        if b in SEPARATORS:
            if word:
                out.append(bytes(word))
            word = bytearray()
        else:
            word.append(b + 32 if 0x41 <= b <= 0x5A else b)
    if word:
        out.append(bytes(word))
    return out


def search_score(text, search):
    if text is None or search is None:
        return 0
    text_words = words(str(text).encode("utf-8", "surrogatepass")[:65536])
    wanted = words(str(search).encode("utf-8", "surrogatepass")[:65536])[:64]
    return sum(1 for w in wanted if any(t.startswith(w) for t in text_words))


def tv_text(hex_text):
    """A TV string as the service writes it: lone surrogates replaced, cut at
    the first line break."""
    raw = bytes.fromhex(hex_text or "")
    text = raw.decode("utf-16-be", "surrogatepass")
    fixed = []
    for ch in text:
        fixed.append("\ufffd" if 0xD800 <= ord(ch) <= 0xDFFF else ch)
    text = "".join(fixed)
    for i, ch in enumerate(text):
        if ch in "\r\n" or ch == "\0":
            return text[:i]
    return text


def short(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


class GuideOracle:
    def __init__(self, guide_path):
        with open(guide_path) as f:
            self.guide = json.load(f)
        clock = self.guide["clock"]
        self.utc = clock["utc"]
        self.offset = 60 * clock.get("zone_minutes", 0) + (3600 if clock.get("dst") else 0)
        self.db = sqlite3.connect(":memory:")
        self.db.create_function("SEARCH_SCORE", 2, search_score, deterministic=True)
        self.db.execute("CREATE TABLE myView (ChannelId varchar(32), ChannelName varchar(255), ChannelPath "
                        "varchar(255), ChannelNumber varchar(255), AntennaType varchar(32), ScrambledFlag "
                        "varchar(5), ServiceType varchar(10), EventId varchar(32), ProgramName varchar(255), "
                        "ProgramStartTime INTEGER UNSIGNED, ProgramEndTime INTEGER UNSIGNED, ScheduleId "
                        "varchar(32), ScheduleType varchar(32), Repeat varchar(32))")
        self.reminders = self._reminders()
        self._load()

    # The TV numbers its reminders from 1 in the order the guide lists them.
    def _reminders(self):
        out = {}
        for uid, r in enumerate(self.guide.get("reminders", []), start=1):
            if "program" in r:
                p = r["program"]
                out[(p["mode"], p["major"], p["minor"], p["event"])] = (uid, r.get("reserve", 0),
                                                                        r.get("repeat", 0), r.get("days", 0))
        return out

    @staticmethod
    def status_text(reserve):
        if reserve == 0:
            return "VIEW"
        if reserve in (1, 2, 6, 7, 9, 10):
            return "RECORD"
        return "RECORDING" if reserve == 3 else "NONE"

    @staticmethod
    def repeat_text(reserve, repeat, days):
        if reserve == 9:
            return "SERIES"
        if repeat == 4:
            return "|".join(d for bit, d in enumerate(["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"])
                            if days & (1 << bit))
        return {0: "ONCE", 1: "EVERYDAY", 2: "MON|TUE|WED|THU|FRI", 3: "SAT|SUN"}.get(repeat)

    def channel_values(self, c):
        major, minor = short(c["major"]), short(c["minor"])
        cid = "cid-%03d-%d-%d" % (c["mode"], major, minor) if minor > 0 else "cid-%03d-%d" % (c["mode"], major)
        number = "%d-%d" % (major, minor) if minor >= 1 else "%d" % major
        service = c.get("service_type", 1) & 0xFF
        return {"ChannelId": cid, "ChannelName": tv_text(c.get("name", "")), "ChannelPath": "/ws/epg2/channels/" + cid,
                "ChannelNumber": number, "AntennaType": dict(TVMODES)[c["mode"]],
                "ScrambledFlag": "true" if c.get("scrambled") else "false",
                "ServiceType": SERVICE_TYPES[service] if service < 8 else "UNKNOWN"}

    def _load(self):
        now = self.utc  # the TV clock does not run in these guides
        insert = "INSERT INTO myView VALUES (%s)" % ",".join("?" * 14)
        for mode, _ in TVMODES:
            for c in self.guide["channels"]:
                if c["mode"] != mode or c.get("hidden") or not c.get("digital", True):
                    continue
                values = self.channel_values(c)
                programmes = sorted(c.get("programs", []), key=lambda p: p["start"])
                if not programmes:
                    self.db.execute(insert, [values[k] for k in COLUMNS[:7]] +
                                    ["", "No information", "", "", "", "", ""])
                    continue
                for p in programmes:
                    if now + 604800 < p["start"]:
                        continue
                    pid = "pid-%03d-%d-%d-%d" % (mode, short(c["major"]), abs(short(c["minor"])), p["event"])
                    schedule = ["", "", ""]
                    found = self.reminders.get((mode, c["major"], c["minor"], p["event"]))
                    if found:
                        uid, reserve, repeat, days = found
                        schedule = ["sch_id_%d" % uid, self.status_text(reserve),
                                    self.repeat_text(reserve, repeat, days) or ""]
                    self.db.execute(insert, [values[k] for k in COLUMNS[:7]] +
                                    [pid, tv_text(p.get("title", "")), p["start"], p["end"]] + schedule)

    def iso(self, seconds):
        local = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds + self.offset)
        zone = abs(self.offset)
        return "%s%s%02d:%02d" % (local.strftime("%Y-%m-%dT%H:%M:%S"), "+" if self.offset >= 0 else "-",
                                  zone // 3600, zone % 3600 // 60)

    @staticmethod
    def unix(text):
        """The seconds of an ISO 8601 text as the queries write them (with a
        zone); None when unreadable."""
        try:
            if text.endswith("Z"):
                moment = datetime.datetime.strptime(text[:-1], "%Y-%m-%dT%H:%M:%S")
                return int((moment - datetime.datetime(1970, 1, 1)).total_seconds())
            zone = text[19:].replace(" ", "+")
            moment = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")
            sign = 1 if zone[0] == "+" else -1
            hours, minutes = int(zone[1:3]), int(zone[4:6]) if len(zone) > 4 else 0
            return int((moment - datetime.datetime(1970, 1, 1)).total_seconds()) - sign * (hours * 3600 + minutes * 60)
        except (ValueError, IndexError):
            return None

    # --- rows --------------------------------------------------------------
    def row(self, cursor, values, kind):
        names = [d[0] for d in cursor.description]
        entries = {}
        for name, value in zip(names, values):
            if name in ("ProgramStartTime", "ProgramEndTime") and value is not None:
                value = str(int(value) if not isinstance(value, str) or value.lstrip("-").isdigit() else 0)
            elif value is not None and not isinstance(value, str):
                value = repr(value) if isinstance(value, float) else str(value)
            key = URL_NAMES[name][kind - 1] if name in URL_NAMES else name
            entries[key] = value
        out = []
        for key in sorted(entries, key=lambda k: k.encode("utf-8")):
            value = entries[key]
            if key == "scrambled":
                out.append((key, value == "true"))
            elif key in ("start", "end") and value is not None:
                out.append((key, self.iso(int(value))))
            else:
                out.append((key, value))
        return out

    # --- query parameters --------------------------------------------------
    @staticmethod
    def params(query):
        out = {}
        for name, value in query:
            if name is not None and value is not None:
                out[name] = value
        return out

    def valid(self, params):
        for name in sorted(params, key=lambda k: k.encode()):
            value = params[name]
            if name == "sort" and value not in FIELDS:
                return False
            if name == "sort_order" and value not in ("ascend", "descend"):
                return False
            if name == "scrambled" and value not in ("true", "false"):
                return False
            if name in ("start", "end") and self.unix(value) is None:
                return False
            if name == "select" and any(p not in FIELDS for p in value.split("|") if p):
                return False
        if "start" in params and "end" in params and self.unix(params["start"]) > self.unix(params["end"]):
            return False
        return True

    @staticmethod
    def columns_of(text, kind):
        cols = []
        if "id" in text:
            cols += {1: ["ChannelId"], 2: ["EventId"]}.get(kind, [])
        at = text.find("name")
        if at >= 0 and (at == 0 or text[at - 1] != "_"):
            cols += {1: ["ChannelName"], 2: ["ProgramName"]}.get(kind, [])
        for field, column in [("channel_name", "ChannelName"), ("channel_num", "ChannelNumber"),
                              ("antenna", "AntennaType"), ("scrambled", "ScrambledFlag"),
                              ("service_type", "ServiceType"), ("program_name", "ProgramName"),
                              ("start", "ProgramStartTime"), ("end", "ProgramEndTime")]:
            if field in text:
                cols.append(column)
        return cols

    def select(self, params, kind):
        if "select" in params:
            return "SELECT " + ", ".join(self.columns_of(params["select"], kind)), 4
        if kind == 1:
            return ("SELECT  ChannelId, ChannelName, ChannelNumber, ChannelPath, AntennaType, ScrambledFlag, "
                    "ServiceType ", 1)
        return ("SELECT  EventId, ProgramName, ChannelPath, ChannelName, ChannelNumber, AntennaType, "
                "ProgramStartTime, ProgramEndTime, ScrambledFlag", 2)

    def where(self, params, kind):
        conditions = {}
        for name, value in params.items():
            column = {"name": {1: "ChannelName", 2: "ProgramName"}.get(kind),
                      "program_name": "ProgramName" if kind == 1 else None,
                      "channel_name": "ChannelName" if kind == 2 else None,
                      "channel_num": "ChannelNumber", "antenna": "AntennaType", "scrambled": "ScrambledFlag",
                      "service_type": "ServiceType", "start": "ProgramStartTime", "end": "ProgramEndTime"}.get(name)
            if column:
                conditions[column] = self.unix(value) if name in ("start", "end") else value
        parts, binds = [], []
        for column in sorted(conditions):
            if column in ("ChannelName", "ProgramName"):
                parts.append("SEARCH_SCORE(%s,?)>0 " % column)
            elif column == "ProgramStartTime":
                parts.append("ProgramStartTime>=? ")
            elif column == "ProgramEndTime":
                parts.append("ProgramEndTime<=? ")
            else:
                parts.append("%s=? " % column)
            binds.append(conditions[column])
        return ("AND ".join(parts), binds)

    def sort(self, params, kind):
        text = ""
        if "sort" in params:
            cols = self.columns_of(params["sort"], kind)
            if len(cols) == 1:
                text = " ORDER BY " + cols[0]
        order = params.get("sort_order")
        text += {"ascend": " ASC", "descend": " DESC"}.get(order, "")
        return text

    @staticmethod
    def paging(params):
        def read(name):
            value = params.get(name)
            if value is None or value == "":
                return None
            digits = ""
            for i, ch in enumerate(value):
                if ch.isdigit() or (i == 0 and ch in "+-"):
                    digits += ch
                else:
                    break
            try:
                return int(digits)
            except ValueError:
                return 0
        return read("items_max"), read("items_start_index")

    def list_answer(self, sql, binds, kind, page_max, page_start, select_code):
        cursor = self.db.execute(sql, binds)
        items, total = [], 0
        for values in cursor.fetchall():
            if page_max is None or (total >= page_start and total - page_start < page_max):
                item = self.row(cursor, values, kind)
                if select_code != 4:
                    item += [("thumb_uri", PLACEHOLDER_URL), ("category", "TBD")]
                items.append(item)
            total += 1
        if total == 0:
            return 204, [("items", [])]
        return 200, [("items", items), ("items_start_index", page_start), ("items_count", len(items)),
                     ("items_total", total)]

    # --- resources ---------------------------------------------------------
    def answer(self, path, query):
        """(status, body) for a GET of "/ws/epg2/<path>"; body None when the
        service sends none."""
        params = self.params(query)
        if not self.valid(params):
            return 400, None
        parts = path.split("/")
        if parts[0] == "channels" and len(parts) == 1:
            return self.list_query(params, 1, None)
        if parts[0] == "channels" and len(parts) == 2:
            return self.one("SELECT ChannelId, ChannelName, ChannelPath, ChannelNumber, AntennaType, ScrambledFlag, "
                            "ServiceType FROM myView WHERE ChannelId=? GROUP BY ChannelId;", [parts[1]], 1,
                            [("thumb_uri", PLACEHOLDER_URL), ("category", "TBD")])
        if parts[0] == "channels" and len(parts) == 3 and parts[2] == "programs":
            if not self.db.execute("SELECT ChannelId FROM myView WHERE ChannelId=?", [parts[1]]).fetchone():
                return 404, None
            return self.list_query(params, 2, parts[1])
        if parts[0] == "programs" and len(parts) == 1:
            return self.list_query(params, 2, None)
        if parts[0] == "programs" and len(parts) == 2:
            return self.one("SELECT EventId, ProgramName, ChannelId, ChannelPath, ChannelName, ChannelNumber, "
                            "AntennaType, ProgramStartTime, ProgramEndTime, ScrambledFlag FROM myView WHERE EventId=?;",
                            [parts[1]], 2, [])
        if parts[0] == "schedules" and len(parts) == 1:
            cursor = self.db.execute("SELECT  ScheduleId, ScheduleType, EventId, ProgramName, ChannelPath, ChannelName, "
                                     "ChannelNumber, AntennaType, ProgramStartTime, ProgramEndTime, Repeat FROM myView "
                                     "WHERE NOT ScheduleId='';")
            items = [self.row(cursor, values, 3) for values in cursor.fetchall()]
            if not items:
                return 204, [("items", [])]
            return 200, [("items", items), ("items_total", len(items))]
        raise ValueError("no oracle for " + path)

    def list_query(self, params, kind, channel):
        page_max, page_start = self.paging(params)
        if (page_max is not None and page_max <= 0) or (page_start is not None and page_start < 0):
            return 400, None
        sql, code = self.select(params, kind)
        sql += " FROM myView"
        conditions, binds = self.where(params, kind)
        if kind == 1:
            fixed = "ScheduleId='' AND NOT ServiceType='' AND NOT AntennaType='' GROUP BY ChannelId "
            sql += (" WHERE " + conditions + "AND " + fixed) if conditions else (" WHERE " + fixed)
            paged = page_max is not None or page_start is not None
            page_max = None if not paged else (page_max if page_max is not None else 1000)
        else:
            fixed = ("ChannelId=? AND NOT ProgramName='channel_stub' " if channel
                     else "NOT ProgramName='channel_stub' ")
            sql += (" WHERE " + conditions + "AND " + fixed) if conditions else (" WHERE " + fixed)
            if channel:
                binds.append(channel)
            page_max = page_max if page_max is not None else 200
        sql += self.sort(params, kind) + ";"
        try:
            return self.list_answer(sql, binds, kind, page_max, page_start or 0, code)
        except sqlite3.Error as error:
            return 500, str(error)

    def one(self, sql, binds, kind, extra):
        cursor = self.db.execute(sql, binds)
        values = cursor.fetchone()
        if values is None:
            return 404, None
        return 200, self.row(cursor, values, kind) + extra

    def sql(self, text):
        cursor = self.db.execute(text)
        items = [self.row(cursor, values, 1) for values in cursor.fetchall()]
        return (200 if items else 204), [("items", items)]
