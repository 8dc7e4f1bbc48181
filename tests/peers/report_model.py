#!/usr/bin/python3
"""The playback report model: the records a playback reporter must write for a
script of reporter calls made at given times, written from the reporting
rules (record builders, session, transport, bandwidth, server-selection and
download-report rules, failure codes of streaming failures), independently of
the reporter's own code.

    report_model.py <script.json> <replay-output.jsonl>   prints the records, one JSON line each
    report_model.py --self-check

The replay output gives the clock each call was made at ("mono", "wall") and
what the run saw of the device ("start"); the model needs nothing else.
Faults the reporter mends are modelled as mended: unset engine times are not
divided and what derives from them is left out; the open-connection count
moves only for connections counted open; a connection opened again under an
open id is still reported; closed connections leave the open map after each
report; URLs lose query and fragment; a server use closed in its first
millisecond is reported; network time is counted only from a first change.
"""
import json
import sys

UNSET = None
INVALID = None  # an invalid media time

ASE_NAMES = {-82: "httptimeout", -76: "dnsconnectionrefused", -63: "httperror", -62: "datatimeout",
             -13: "datatimeout", -61: "connectionreset", -60: "connectionreset", -59: "noroutetohost",
             -58: "connectionrefused", -57: "connectiontimeout", -56: "connectionerror", -54: "dnsnotfound",
             -53: "dnstimeout", -50: "socketerror", -4: "badcontent"}
for _c in (-78, -77, -75, -74, -73, -72, -71, -70, -52):
    ASE_NAMES[_c] = "dnsfailure"
DNS_NAMES = {-78: "destroyed", -77: "nomemory", -76: "connectionrefused", -75: "badname", -74: "refused",
             -73: "notimplemented", -72: "serverfail", -71: "malformed", -70: "nodata", -54: "notfound",
             -53: "timeout"}
REASONS = {1: "startup", 2: "probe", 3: "probedone", 4: "probeaborted", 5: "performance", 6: "bitrate",
           7: "serverfailover", 8: "locationfailover"}
REBUFFER, END_OF_STREAM, ASERROR, STALE, ABORTED = 0xF0000014, 0xF0000013, 0xF000002E, 0xF0030004, 0xF000002B

# Keys whose values derive from the clock at which a call is made.
TIME_KEYS = {"soffms", "playdelay", "actualbt", "switchdelay", "navt", "waittime", "starttime", "ctime"}


def js(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True)


def ase_name(code):
    return ASE_NAMES.get(code, "")


def strip_url(url):
    """The URL without query, fragment or user information: signed tokens
    and credentials never leave the device."""
    for mark in "?#":
        if mark in url:
            url = url[:url.index(mark)]
    scheme, sep, rest = url.partition("://")
    if sep:
        authority, slash, path = rest.partition("/")
        url = scheme + sep + authority.rpartition("@")[2] + slash + path
    return url


def i32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def top_code(codes):
    return codes[-1] if codes else 1


class Record:
    def __init__(self, out, type_, level=30):
        self.out, self.type, self.level, self.tags = out, type_, level, {}

    def text(self, key, value):
        if value:
            self.tags[key] = value

    def num(self, key, value):
        if value is not None and value != -1:
            self.tags[key] = str(value)

    def positive(self, key, value):
        if value is not None and value > 0:
            self.num(key, value)

    def boolean(self, key, value):
        self.tags[key] = "true" if value else "false"

    def buffers(self, b):
        for key, value in zip(("vbuflmsec", "vbuflbytes", "abuflmsec", "abuflbytes"), b):
            self.num(key, value)

    def send(self):
        self.out.append({"type": self.type, "level": self.level, "tags": self.tags})


class Time:
    """A media time: (ticks, timescale) or None for invalid."""

    @staticmethod
    def ms(t):
        return t[0] * 1000 // t[1]

    @staticmethod
    def less(a, b):
        if a is None:
            return False
        if b is None:
            return True
        return a[0] * b[1] < b[0] * a[1]

    @staticmethod
    def seconds(t):
        return -1 if t is None else t[0] // t[1]


class DownloadModel:
    def __init__(self, start):
        self.start = start  # ms on the monotonic clock
        self.errors_only, self.gap, self.data, self.fields = False, 0, 0, []
        self.next_id, self.open, self.finished, self.urls, self.dns = 1, {}, [], {}, {}

    def set_parameters(self, errors_only, gap, data, fields):
        self.errors_only, self.gap, self.data = errors_only, gap, data
        self.fields = [piece.split()[0] for piece in fields.split(",") if piece.split()]

    def elapsed(self, stamp):
        if stamp is UNSET:
            return UNSET
        return max(0, stamp - self.start)

    def connection(self, now, c, closed=False):
        record = {"id": self.next_id, "host": c["host"], "port": c.get("port", 80), "cdnid": int(c["cdn"], 0)
                  if c["cdn"] else 0, "src": c.get("src", ""), "dest": c.get("dst", ""), "network": self.nettype,
                  "dns": c.get("dns", 0), "connect": c.get("connect", 0), "closed": closed, "close": 0,
                  "error": 0, "cause": 0, "timeout": False, "faileddl": False}
        record["time"] = now - self.start - record["dns"] - record["connect"]
        self.next_id += 1
        return record

    def opened(self, now, c):
        old = self.open.get(c["id"])
        if old and not old["closed"]:
            self.finished.append(old)
        self.open[c["id"]] = self.connection(now, c)

    def failed(self, now, c):
        record = self.connection(now, c, True)
        record["error"], record["cause"] = c.get("error", 0), c.get("cause", 0)
        self.finished.append(record)

    def closed(self, now, c):
        record = self.open.get(c["id"])
        if not record or record["closed"]:
            return
        record.update(closed=True, close=now - self.start - record["time"], error=c.get("error", 0),
                      timeout=c.get("timeout", False))
        self.finished.append(record)

    def dns_record(self, servers):
        return self.dns.setdefault(tuple(sorted(set(servers))), {"lookups": [], "failures": []})

    def append(self, value, interval, code, timeline):
        if value < 1:
            return
        if value >= self.gap or not timeline:
            timeline.append([value, code])
            return
        last = timeline[-1]
        if (code == -1 and last[1] >= 0) or code == last[1] or (code == -3 and value < 20 and last[1] >= 0):
            last[0] += value
            if len(last) == 2 and last[1] < 0:
                return
            if value < last[0] and interval > 0 and value >= last[0] % interval:
                last.append(0)
        else:
            timeline.append([value, code])

    def add(self, a, cdn, stream_id, media, content_error):
        status, error = a.get("status", -1), a.get("error", 0)
        first, last, body = a.get("first", -1), a.get("last", -2), a.get("body", 0)
        incomplete = last >= 1 and body != last - first + 1
        redirect = 300 <= status <= 399
        failed = status < 200 or status > 399 or error != 0 or incomplete
        if self.errors_only and not failed and not redirect:
            return
        conn = self.open.get(a["conn"])
        if conn and failed:
            conn["faileddl"] = True
        conn_id = conn["id"] if conn else 0
        url = self.urls.setdefault(strip_url(a["reqUrl"]), {"cdnid": cdn, "dltype": media, "id": stream_id,
                                                          "interval": 0, "downloads": {}, "redirects": [],
                                                          "failures": []})
        request = self.elapsed(a.get("req"))
        response = request if a.get("noResponse") else self.elapsed(a.get("resp"))
        timed = a.get("timed", False)
        if not 200 <= status <= 299:
            if redirect:
                url["redirects"].append({"timed": timed, "req": request, "resp": response, "tcpid": conn_id,
                                         "location": strip_url(a.get("location", ""))})
                return
            kind = "http" if status > 0 else ("timeout" if error in (-153, -13, -62) else "network")
            name = "httptimeout" if error in (-62, -13) and status <= 0 else ase_name(error)
            url["failures"].append({"timed": timed, "req": request, "resp": response, "tcpid": conn_id,
                                    "range": [first, last], "reason": kind, "httpcode": status if status > 0 else 0,
                                    "nwerr": name})
            return
        done = self.elapsed(a.get("done"))
        duration = UNSET if done is UNSET or response is UNSET else done - response
        timeline = []
        if not a.get("samples"):
            if duration is not UNSET:
                timeline.append([duration, body])
        else:
            cursor = a.get("req") if a.get("noResponse") else a.get("resp")
            for sample in a["samples"]:
                if url["interval"] == 0:
                    url["interval"] = sample["interval"]
                if cursor is UNSET or sample.get("start") is UNSET or sample.get("end") is UNSET:
                    continue
                if cursor < sample["start"]:
                    gap = sample["start"] - cursor
                    self.append(gap, sample["interval"], -1, timeline)
                    cursor += gap
                stretch = max(0, sample["end"] - cursor)
                timeline.append([stretch] + (sample["bytes"] or [0]))
                cursor += stretch
        state = {0: "abort" if incomplete else "", -62: "stall", -61: "abort", -60: "reset"}.get(error, "other")
        url["downloads"].setdefault(conn_id, []).append(
            {"timed": timed, "req": request, "resp": response, "range": [first, last], "dur": duration,
             "headers": a.get("headers", 0), "timeline": timeline, "tcp": a.get("tcp", ""), "status": state,
             "contenterror": content_error})

    def tcp_values(self, text):
        if not self.fields or not text:
            return []
        pairs, name, at = {}, "", 0
        blank = " \t\n\v\f\r"
        while True:
            while at < len(text) and text[at] in blank:
                at += 1
            if at >= len(text):
                break
            c = text[at]
            at += 1
            if c != "=":
                name += c
                continue
            while at < len(text) and text[at] in blank:
                at += 1
            begin = at
            if at < len(text) and text[at] in "+-":
                at += 1
            digits = at
            while at < len(text) and text[at].isdigit():
                at += 1
            if at == digits or at >= len(text) or text[at] != ";":
                break
            number = int(text[begin:at])
            if not -(1 << 63) <= number < 1 << 63:
                break
            at += 1
            pairs[name], name = number, ""
        return [pairs.get(f, 0) for f in self.fields] if pairs else []

    def report(self, out, force):
        if not (self.finished or (force and self.open) or self.urls or self.dns):
            return
        urls = []
        for key in sorted(self.urls):
            u = self.urls[key]
            obj = {"url": key, "cdnid": u["cdnid"] & 0xFFFFFFFF, "dltype": u["dltype"], "id": u["id"]}
            if u["interval"]:
                obj["interval"] = u["interval"]
            downloads = []
            for conn_id in sorted(u["downloads"]):
                records, start = u["downloads"][conn_id], 0
                while start < len(records):
                    d0 = records[start]
                    ranges, headers = [d0["range"]], [d0["headers"]]
                    tcp = [self.tcp_values(d0["tcp"])]
                    timeline = [list(e) for e in d0["timeline"]]
                    end = UNSET if d0["resp"] is UNSET or d0["dur"] is UNSET else d0["resp"] + d0["dur"]
                    total, status, cerr = d0["dur"], d0["status"], d0["contenterror"]
                    nxt = start + 1
                    while nxt < len(records):
                        n = records[nxt]
                        if (end is UNSET or n["resp"] is UNSET or n["req"] is UNSET or n["dur"] is UNSET
                                or n["resp"] < end or status or cerr or ranges[-1][1] < 0):
                            break
                        ranges.append(n["range"])
                        headers.append(n["headers"])
                        tcp.append(self.tcp_values(n["tcp"]))
                        if end < n["req"]:
                            self.append(n["req"] - end, u["interval"], -2, timeline)
                            total += n["req"] - end
                            end = n["req"]
                        wait = n["resp"] - end
                        self.append(wait, u["interval"], -3, timeline)
                        for e in n["timeline"]:
                            if not timeline or e[0] > self.data or e[0] > u["interval"]:
                                timeline.append(list(e))
                            elif e[-1] < 0:
                                self.append(e[0], u["interval"], e[-1], timeline)
                            elif len(timeline[-1]) == 2 and timeline[-1][1] < 0:
                                timeline.append(list(e))
                            else:
                                last = timeline[-1]
                                last[0] += e[0]
                                rest = last[0] % u["interval"] if u["interval"] > 0 else None
                                if e[0] > 0 and e[0] < last[0] and rest is not None and e[0] >= rest:
                                    part = int(rest * e[-1] / e[0])
                                    last[-1] += e[-1] - part
                                    last.append(part)
                                else:
                                    last[-1] += e[-1]
                        status, cerr = n["status"], n["contenterror"]
                        total += wait + n["dur"]
                        end += wait + n["dur"]
                        nxt += 1
                    obj_d = {"tcpid": conn_id}
                    t = d0["resp"] if d0["timed"] else d0["req"]
                    if t is not UNSET:
                        obj_d["time"] = t
                    if not d0["timed"] and d0["resp"] is not UNSET and d0["req"] is not UNSET:
                        obj_d["tresp"] = d0["resp"] - d0["req"]
                    base = 0
                    if len(ranges) >= 2:
                        base = min(r[0] for r in ranges)
                        obj_d["first"] = base
                    obj_d["ranges"] = [[r[0] - base, r[1] - base] for r in ranges]
                    obj_d["headers"] = headers
                    if total is not UNSET:
                        obj_d["dur"] = total
                    obj_d["trace"] = timeline
                    if any(tcp):
                        obj_d["servertcp"] = tcp
                    if status:
                        obj_d["status"] = status
                    if cerr:
                        obj_d["contenterror"] = cerr
                    downloads.append(obj_d)
                    start = nxt
            redirects = []
            for r in u["redirects"]:
                o = {"tcpid": r["tcpid"], "location": r["location"]}
                t = r["resp"] if r["timed"] else r["req"]
                if t is not UNSET:
                    o["time"] = t
                if not r["timed"] and r["resp"] is not UNSET and r["req"] is not UNSET:
                    o["tresp"] = r["resp"] - r["req"]
                redirects.append(o)
            failures = []
            for f in u["failures"]:
                o = {"tcpid": f["tcpid"], "range": f["range"], "reason": f["reason"]}
                from_response = f["timed"] and f["resp"] != 0
                t = f["resp"] if from_response else f["req"]
                if t is not UNSET:
                    o["time"] = t
                if not f["timed"] and f["resp"] != 0 and f["resp"] is not UNSET and f["req"] is not UNSET:
                    o["tresp"] = f["resp"] - f["req"]
                if f["httpcode"] > 0:
                    o["httpcode"] = f["httpcode"]
                if f["nwerr"]:
                    o["nwerr"] = f["nwerr"]
                failures.append(o)
            for key_, values in (("downloads", downloads), ("redirects", redirects), ("failures", failures)):
                if values:
                    obj[key_] = values
            if downloads or redirects or failures:
                urls.append(obj)
        self.urls = {}
        ctime = -1
        for key in sorted(self.open):
            c = self.open[key]
            if c["closed"]:
                continue
            if ctime == -1 or c["time"] < ctime:
                ctime = i32(c["time"])
            if force:
                self.finished.append(c)
        connections = []
        for c in self.finished:
            if self.errors_only and c["error"] == 0 and not c["faileddl"]:
                continue
            o = {"id": c["id"], "dest": c["dest"], "time": c["time"], "host": c["host"], "cdnid": c["cdnid"]}
            if c["port"] != 80:
                o["port"] = c["port"]
            if c["src"]:
                o["src"] = c["src"]
            if c["network"]:
                o["network"] = c["network"]
            if c["dns"] > 0:
                o["tdns"] = c["dns"]
            if c["connect"] > 0:
                o["tconn"] = c["connect"]
            if c["closed"]:
                o["tclose"] = c["close"]
            if c["error"]:
                o["reason"] = "httptimeout" if c["error"] in (-62, -13) and not c["timeout"] else ase_name(c["error"])
            if c["cause"]:
                o["cause"] = c["cause"]
            connections.append(o)
        self.finished = []
        dns = []
        for servers in sorted(self.dns):
            d = self.dns[servers]
            o = {"servers": list(servers)}
            if d["lookups"]:
                o["lookups"] = d["lookups"]
            if d["failures"]:
                o["failures"] = d["failures"]
            if d["lookups"] or d["failures"]:
                dns.append(o)
        self.dns = {}
        rec = Record(out, "dlreport")
        rec.num("ctime", ctime)
        rec.text("urls", js(urls))
        rec.text("connections", js(connections))
        rec.text("dns", js(dns) if dns else "")
        rec.text("tcpinfo", js(self.fields) if self.fields else "")
        rec.send()
        self.open = {k: c for k, c in self.open.items() if not c["closed"]}


class Model:
    def __init__(self, script, start):
        self.script, self.device, self.out = script, start, []
        self.mono0 = start["mono"]
        streaming = script.get("streaming", {})
        self.bw_window = int(streaming.get("bwReportWindow", "300000"), 0) if "bwReportWindow" in streaming else 300000
        self.sel_window = int(streaming.get("serverselWindow", "300000"), 0) if "serverselWindow" in streaming \
            else 300000
        self.group = streaming.get("groupName") or "control"
        m = script["manifest"]
        self.tracks = [("audio", m.get("audio", [])), ("video", m.get("video", [])), ("text", m.get("text", []))]
        self.mid, self.track_id, self.counter, self.manifest = script.get("movieId", 0), -1, -1, False
        self.dl = None
        self.dlreq_on, self.dlreq_err_on, self.report_on, self.dlreport_on = True, True, True, False
        self.dl_params = (False, 0, 0, "")
        self.netmon_on = False
        self.session = self.offset = self.play_req = self.stream_start = self.nav = 0
        self.last_bw = self.last_flush = self.last_sel = self.abort_time = self.audio_req = 0
        self.last_nw_time = self.last_http_time = self.last_change = 0
        self.repos_pos = self.stop_pos = self.play_time = self.position = (0, 1)
        self.abuf = self.vbuf = INVALID
        self.vbytes = self.abytes = -1
        self.sel = {"video": ("", -1), "audio": ("", -1)}
        self.first = {"video": ("", -1), "audio": ("", -1)}
        self.rendered = {"video": ("", -1), "audio": ("", -1)}
        self.rendered_manifest, self.broken, self.stream_error = -1, "", 0
        self.ibw = self.abw = self.ibt = self.abt = -1
        self.events, self.auth, self.info = [], -1, ""
        self.started = self.skip = self.fast = self.cache = False
        self.age, self.pipeline, self.pending, self.abort_pending, self.abort_reason = 0, False, False, False, ""
        self.audio_pending, self.old_track, self.new_track = False, "", ""
        self.play_state, self.user_state, self.display = 0, 0, 0
        self.error, self.stop = [], []
        self.last_ase, self.last_nw_name, self.last_http = 0, "", 200
        self.error_text, self.failure_code, self.failure_string = "", "", ""
        self.timeout, self.client_req, self.server_error = -1, "", -1
        self.counted, self.open_count, self.min_connect = set(), 0, 0
        self.transport, self.netdist, self.netmon = {}, {}, ""
        self.vip = self.aip = ""
        self.cdn_time, self.display_time = {}, {}
        self.cdninfo, self.primary, self.cdn, self.cdn_name = "", -1, -1, ""
        self.history, self.current = {}, None
        self.streams, self.downloadables, self.url_conn = {}, {}, {}
        self.bw_entries, self.render = [], ([-1] * 7, [-1] * 7)
        self.next_refresh = None

    # --- helpers
    def soff(self, t):
        return max(0, t - self.session)

    def level_ms(self, buffered):
        if buffered is INVALID:
            return -1
        if not Time.less(self.position, buffered):
            return 0
        return Time.ms(buffered) - Time.ms(self.position) if buffered[1] == self.position[1] else \
            (buffered[0] * self.position[1] - self.position[0] * buffered[1]) * 1000 // (buffered[1] *
                                                                                       self.position[1])

    def buffers(self):
        return (self.level_ms(self.vbuf), self.vbytes, self.level_ms(self.abuf), self.abytes)

    def nettype(self):
        return self.device["nettype"]

    def stream(self, m, tr, s):
        return self.streams.get((m, tr, s))

    # --- configuration and manifest
    def add_manifest(self, c, now):
        self.counter += 1
        self.manifest = True
        for tr, (kind, streams) in enumerate(self.tracks):
            if kind == "text":
                continue
            mtype = 0 if kind == "audio" else 1
            for s, (key, bitrate) in enumerate(streams):
                parts = key.split()
                if len(parts) != 2 or not parts[0].lstrip("+-").isdigit():
                    continue
                self.downloadables[parts[1]] = (bitrate, mtype)
                self.streams[(self.counter, tr, s)] = (parts[1], mtype, bitrate)
        m = self.script["manifest"]
        locations = {loc[0]: loc for loc in reversed(m.get("locations", []))}
        info = []
        for sid, name, loc, rank, low in sorted(m.get("servers", [])):
            e = {"nm": name, "id": sid, "rk": rank, "lowg": low, "locid": loc}
            if loc in locations:
                e["wt"], e["level"] = locations[loc][2], locations[loc][1]
            info.append(e)
        self.cdninfo = js(info)
        if m.get("servers"):
            self.primary = min(sorted(m["servers"]), key=lambda s: s[3])[0]

    # --- flushes
    def dl_flush(self, now, force):
        if not force and now - self.last_flush < self.bw_window:
            return
        if self.dlreport_on and self.dl:
            self.dl.report(self.out, force)
        self.last_flush = now

    def close_selection(self, now):
        if self.current:
            entry, monitor = self.current
            entry["dur"] = (self.soff(now) - entry["time"]) & 0xFFFFFFFF
            entry["tp"], entry["conf"], entry["closed"] = monitor["tp"], monitor["conf"], True
        self.current = None

    def sel_report(self, now, force):
        if not force and now - self.last_sel < self.sel_window:
            return
        locations = []
        for key in sorted(self.history):
            servers = []
            for sid in sorted(self.history[key]):
                queue, usage = self.history[key][sid], []
                while queue and queue[0]["closed"]:
                    e = queue.pop(0)
                    u = {"time": e["time"], "dur": e["dur"], "reason": REASONS.get(e["reason"], "unknown")}
                    if e["tp"]:
                        u["tp"], u["conf"] = e["tp"], e["conf"]
                    if e["bitrate"]:
                        u["bitrate"] = e["bitrate"]
                    usage.append(u)
                if usage:
                    servers.append({"cdnid": sid, "usage": usage})
            if servers:
                locations.append({"key": key, "servers": servers})
        if locations:
            r = Record(self.out, "serversel")
            r.text("locations", js(locations))
            r.send()

    def bw_report(self, now, force):
        if not force and now - self.last_bw < self.bw_window:
            return
        entries = [e for e in self.bw_entries if e.get("start") is not UNSET and e.get("end") is not UNSET]
        if not entries:
            self.bw_entries = []
            return
        base = entries[0]["start"]
        intervals = []
        for e in entries:
            start, n = e["start"], len(e["bytes"])
            for k in range(n):
                end = e["end"] if k == n - 1 else start + e["interval"]
                intervals.append({"s": start - base, "e": end - base, "b": e["bytes"][k]})
                start = end
        self.bw_entries = []
        if intervals:
            r = Record(self.out, "report")
            r.num("soffms", self.soff(now))
            r.num("starttime", (base - self.offset) // 1000)
            r.num("startoffset", max(0, entries[0]["mono"] - self.session))
            r.text("vip", self.vip)
            r.text("aip", self.aip)
            r.text("bwdata", js(intervals))
            r.buffers(self.buffers())
            r.send()
        self.last_bw = now

    def final_flush(self, now):
        self.dl_flush(now, True)
        self.close_selection(now)
        self.sel_report(now, True)

    # --- session
    def start_records(self, t, now):
        clean = not self.error
        level = 30 if clean else 50
        if STALE in self.error:
            level = 40
        off = self.soff(t)
        events = js(dict(self.events))
        d = self.device

        def common(r, first):
            r.num("mid", self.mid)
            r.num("soffms", off)
            r.text("vdlid", self.first["video"][0])
            r.text("adlid", self.first["audio"][0])
            put = r.positive if first else r.num
            put("vbitrate", self.first["video"][1])
            put("abitrate", self.first["audio"][1])
            if first:
                for key, value in zip(("vbuflmsec", "vbuflbytes", "abuflmsec", "abuflbytes"), self.buffers()):
                    r.positive(key, value)
                for key, value in (("initialbw", self.ibw), ("initialbt", self.ibt), ("actualbw", self.abw),
                                   ("actualbt", self.abt)):
                    r.positive(key, value)
            else:
                r.buffers(self.buffers())
                if self.ibt > 0:
                    r.num("initialbw", self.ibw)
                    r.num("initialbt", self.ibt)
                r.positive("actualbw", self.abw)
                r.positive("actualbt", self.abt)
            r.num("playdelay", t - self.play_req)
            r.num("cdnid", self.cdn)
            r.text("cdnname", self.cdn_name)
            if level != 30:
                r.text("brokendlid", self.broken)
                if self.stream_error:
                    r.num("streamingerrorcode", self.stream_error)
                r.num("zelperr", self.server_error)
                if self.last_http >= 400 and (not first or self.last_http <= 600):
                    r.num("httperr", self.last_http)
                for key, value in (("nwerr", self.last_nw_name), ("errormsg", self.error_text),
                                   ("errorcode", self.failure_code), ("errorstring", self.failure_string)):
                    r.text(key, value)
                if self.timeout >= 0:
                    r.num("actzelptimeout", self.timeout)
            r.text("nettype", self.nettype())
            if d["carrier"]:
                for key in ("carrier", "mcc", "mnc", "netspec"):
                    r.text(key, d[key])

        if self.started:
            r = Record(self.out, "resumeplay", level)
            common(r, False)
            r.num("moff", Time.seconds(self.position))
            reason = "skip" if self.skip else "rebuffer" if top_code(self.stop) == REBUFFER else "repos"
            r.text("reason", reason)
            r.send()
        else:
            self.started = clean
            r = Record(self.out, "startplay", level)
            common(r, True)
            reason = "start"
            if self.track_id >= 0:
                r.num("trackid", self.track_id)
            r.text("xclientreqid", self.client_req)
            r.num("moff", Time.seconds(self.repos_pos))
            r.positive("zelpactualat" if self.cache else "zelpat", self.auth)
            r.text("additionalInfo", self.info)
            r.text("groupname", self.group)
            r.text("wchan", d["wchan"])
            r.text("downloadables", js([{"dlid": v[0], "bitrate": v[2], "type": "audio" if v[1] == 0 else "video"}
                                         for _, v in sorted(self.streams.items())]))
            r.boolean("pipeline", self.pipeline)
            r.boolean("fastplay", self.fast)
            r.boolean("cachehit", self.cache)
            if self.cache:
                r.num("manifestage", self.age & 0xFFFFFFFF)
            r.num("zelptimeout", d["zelptimeout"])
            r.num("zelpretries", d["zelpretries"])
            r.text("zelpserver", d["zelpserver"])
            r.send()
        e = Record(self.out, "startplayevents")
        e.text("eventlist", events)
        e.text("reason", reason)
        e.num("soffms", off)
        e.send()
        self.events = []
        if not self.started and not clean and reason == "start":
            self.final_flush(now)
        self.stop = []
        self.ibt = self.ibw = self.abw = self.abt = 0
        self.skip, self.last_nw_name, self.last_ase = False, "", 0

    def end_play(self, now):
        self.bw_report(now, True)
        self.final_flush(now)
        failed = bool(self.error)
        r = Record(self.out, "endplay", 50 if failed else 30)
        r.num("soffms", self.soff(now))
        r.num("moff", Time.seconds(self.stop_pos))
        r.num("mid", self.mid)
        r.num("minconnecttime", self.min_connect)
        r.num("totaltime", Time.seconds(self.play_time))
        dist = []
        for cdn in sorted(self.cdn_time):
            dls = []
            for dlid in sorted(self.cdn_time[cdn]):
                known = self.downloadables.get(dlid)
                o = {"adlid" if known and known[1] == 0 else "dlid": dlid, "tm": self.cdn_time[cdn][dlid]}
                if known:
                    o["bitrate"] = known[0]
                dls.append(o)
            dist.append({"cdnid": cdn, "dls": dls})
        r.text("cdndldist", js(dist))
        nets = [{"nettype": t, "dist": [dict(({"netspec": s} if s else {}), tm=v[0], bytes=v[1])
                                        for s, v in sorted(self.netdist[t].items())]} for t in sorted(self.netdist)]
        r.text("networkdist", js(nets))
        r.text("outputdist", js([{"mode": name, "tm": self.display_time[mode]}
                                 for mode, name in ((0, "internal"), (1, "external")) if mode in self.display_time]))
        r.text("endreason", "error" if failed else "ended" if top_code(self.stop) == END_OF_STREAM else "stopped")
        if failed:
            r.text("errormsg", self.error_text)
        r.text("errorcode", self.failure_code)
        r.text("errorstring", self.failure_string)
        r.text("xclientreqid", self.client_req)
        if self.timeout >= 0:
            r.num("actzelptimeout", self.timeout)
        if self.stream_error:
            r.num("streamingerrorcode", self.stream_error)
        if self.device["carrier"]:
            for key in ("carrier", "mcc", "mnc"):
                r.text(key, self.device[key])
        r.text("netmon", self.netmon if self.netmon_on else "")
        names = ("numdec", "numskip", "numlowqual", "numdecerr", "numren", "numrendrop", "numrenerr")
        r.text("playqualvideo", js({k: v for k, v in zip(names, self.render[0]) if v >= 0}))
        r.text("playqualaudio", js({k: v for k, v in zip(names, self.render[1]) if v >= 0}))
        r.send()

    def stamp(self, c, key):
        v = c.get(key)
        return UNSET if v is None else self.mono0 + v

    def call(self, c, now, wall):
        op = c["op"]
        pos = c.get("pos")
        pos = tuple(pos) if pos else INVALID
        if op == "addManifest":
            self.add_manifest(c, now)
        elif op == "setTrackerId":
            self.track_id = c["id"] & 0xFFFFFFFF
        elif op == "setAuthorizationTime":
            self.auth = c["ms"]
        elif op == "setDownloadRequestLogging":
            self.dlreq_on, self.dlreq_err_on = c.get("on", False), c.get("errors", False)
        elif op == "setFastStart":
            self.fast = c.get("on", False)
        elif op == "setCachedManifestTime":
            self.cache, self.age = True, c["ms"] // 1000
        elif op == "setReportLogging":
            self.report_on = c.get("on", False)
        elif op == "setDownloadReportParameters":
            self.dlreport_on = c.get("on", False)
            self.dl_params = (c.get("errorsOnly", False), c.get("gap", 0), c.get("data", 0), c.get("fields", ""))
            if self.dl:
                self.dl.set_parameters(*self.dl_params)
        elif op == "setEndplayNetworkMonitorState":
            self.netmon_on = c.get("on", False)
        elif op == "setRenderStatistics":
            self.render = (c["video"], c["audio"])
        elif op == "playRequested":
            self.session = self.play_req = now
            self.offset = now - wall
            self.audio_pending, self.pipeline, self.broken, self.stream_error = False, True, "", 0
            self.last_bw = self.last_flush = self.last_sel = now
            if not self.dl:
                self.dl = DownloadModel(now)
                self.dl.nettype = self.nettype()
                self.dl.set_parameters(*self.dl_params)
            self.call({"op": "positionChanged", "pos": c.get("pos")}, now, wall)
        elif op == "seekRequested":
            self.nav = now
        elif op == "userStateChanged":
            if self.nav == 0:
                self.nav = now
            self.sel = {"video": ("", -1), "audio": ("", -1)}
            if c["state"] == 0 and not self.pending and not self.error:
                self.abort_pending, self.abort_time = True, now
                if self.stop:
                    if top_code(self.stop) == REBUFFER:
                        self.abort_reason = "rebuffer"
                    elif self.user_state == 2:
                        self.abort_reason = "skip"
                    elif self.user_state == 1:
                        self.abort_reason = "repos"
            self.user_state = c["state"]
        elif op == "playStateChanged":
            state = 1 if c.get("playing") else 0
            if state != self.play_state:
                r = Record(self.out, "statechanged")
                r.num("soffms", self.soff(now))
                r.num("moff", Time.seconds(pos))
                r.text("newstate", "Playing" if state else "Paused")
                r.text("oldstate", "Paused" if state else "Playing")
                r.send()
                self.play_state = state
        elif op == "presentationStarted":
            self.error, self.pending, self.info, self.play_state = [], True, c.get("info", ""), 1
            self.start_records(now if c.get("start") is None else self.mono0 + c["start"], now)
            self.abort_pending, self.error_text, self.failure_code, self.failure_string = False, "", "", ""
        elif op == "playbackFailure":
            codes = c.get("error", [])
            if ABORTED in codes:
                return
            self.error = list(codes)
            self.error_text = js([{"errorcode": CODE_NAMES.get(code, "")} for code in reversed(codes)]) \
                if codes else "[]"
            self.failure_code, self.failure_string = playback_failure(codes)
            self.timeout = -1
            if not self.started:
                self.start_records(now, now)
        elif op == "setDisplayMode":
            self.display = c["mode"]
        elif op == "renderedStreamChanged":
            s = self.stream(c["m"], c["tr"], c["s"])
            if not s:
                return
            if s[1] == 1:
                old_id, old_rate = self.rendered["video"]
                switch = c["m"] != self.rendered_manifest
                if old_rate not in (0, -1) and (s[2] != old_rate or s[0] != old_id or switch):
                    r = Record(self.out, "renderstrmswitch")
                    r.num("soffms", self.soff(now))
                    r.num("moff", Time.seconds(pos))
                    r.text("vdlid", s[0])
                    r.text("vdlidold", old_id)
                    r.num("vbitrate", s[2])
                    r.num("vbitrateold", old_rate)
                    r.boolean("manifestswitch", switch)
                    r.send()
                self.rendered_manifest, self.rendered["video"] = c["m"], (s[0], s[2])
            elif s[1] == 0:
                self.rendered["audio"] = (s[0], s[2])
        elif op == "positionChanged":
            self.repos_pos = pos
            if self.started:
                r = Record(self.out, "repos")
                r.num("moff", Time.seconds(pos))
                r.num("moffold", Time.seconds(self.position))
                r.num("navt", max(0, now - self.nav))
                r.num("soffms", self.soff(now))
                r.send()
                self.nav = 0
            self.position = pos
        elif op == "updatePlaybackPosition":
            if pos is not INVALID and Time.less(self.position, pos):
                common = self.position[1] * pos[1]
                played = (pos[0] * self.position[1] - self.position[0] * pos[1], common)
                self.play_time = (self.play_time[0] * common + played[0] * self.play_time[1],
                                  self.play_time[1] * common)
                ms = Time.ms(played)
                for cdn, medium in ((c["vcdn"], "video"), (c["acdn"], "audio")):
                    dls = self.cdn_time.setdefault(cdn, {})
                    dls[self.rendered[medium][0]] = dls.get(self.rendered[medium][0], 0) + ms
                self.display_time[self.display] = self.display_time.get(self.display, 0) + ms
            self.position = pos
        elif op == "playbackStopped":
            self.stop, self.stop_pos = list(c.get("reason", [])), pos
            if self.pending and top_code(self.stop) == REBUFFER:
                r = Record(self.out, "intrplay")
                r.num("soffms", self.soff(now))
                r.num("moff", Time.seconds(self.stop_pos))
                r.buffers(self.buffers())
                r.text("vdlid", self.rendered["video"][0])
                r.num("cdnid", self.cdn)
                r.send()
                self.play_req = now if c.get("stop") is None else self.mono0 + c["stop"]
            self.pending = False
        elif op == "playbackEnded":
            self.stop, self.stop_pos = list(c.get("reason", [])), pos
            if self.abort_pending and not self.error:
                self.final_flush(now)
                r = Record(self.out, "playbackaborted")
                r.num("mid", self.mid)
                r.num("soffms", self.soff(self.abort_time))
                r.text("abortedevent", "resumeplay" if self.started else "startplay")
                r.num("waittime", (self.abort_time - self.play_req) & 0xFFFFFFFF)
                r.text("groupname", self.group)
                r.text("resumeplayreason", self.abort_reason)
                r.send()
            if self.started:
                self.end_play(now)
        elif op in ("streamingStarted", "skipStarted"):
            if op == "skipStarted":
                self.skip = True
            self.stream_start = now
            if self.stop:
                self.audio_pending, self.play_req = False, now
        elif op == "bufferingComplete":
            self.position = (c["start"], 1000)
            self.ibt, self.ibw, self.abw = c["ibt"], c["ibw"], c["abw"]
            self.abt = max(0, now - self.stream_start)
        elif op == "streamingFailure":
            self.error = self.error + [ASERROR]
            self.error_text = c.get("text", "")
            self.failure_code, self.failure_string = streaming_failure(
                c["code"], self.last_ase, self.last_nw_name, self.last_nw_time, self.last_http, self.last_http_time)
            s = self.stream(c["m"], c["tr"], c["s"])
            if s:
                self.broken, self.stream_error = s[0], c["code"]
                if not self.started:
                    self.start_records(now, now)
        elif op == "networkError":
            self.last_ase = c["code"]
            self.last_nw_name = ase_name(c["code"]) or str(c["code"])
            self.last_http = c["status"]
        elif op == "streamSelected":
            s = self.stream(c["m"], c["tr"], c["s"])
            if not s:
                return
            medium = "video" if s[1] == 1 else "audio"
            old_id, old_rate = self.sel[medium]
            if not old_id:
                self.first[medium] = (s[0], s[2])
            elif medium == "video" and old_rate != -1 and (s[2] != old_rate or s[0] != old_id):
                r = Record(self.out, "chgstrm")
                r.num("soffms", self.soff(now))
                r.num("moff", Time.seconds(pos))
                r.text("vdlid", s[0])
                r.text("vdlidold", old_id)
                r.num("bw", c["bw"])
                r.num("lbw", c["lbw"])
                r.num("vbitrate", s[2])
                r.num("vbitrateold", old_rate)
                r.buffers(self.buffers())
                r.send()
            self.sel[medium] = (s[0], s[2])
        elif op == "bufferLevelChanged":
            if not self.manifest or c["track"] >= 3:
                return
            kind = self.tracks[c["track"]][0]
            if kind == "text":
                return
            if kind == "audio":
                self.abuf = pos
            else:
                self.vbuf = pos
            self.dl_flush(now, False)
            self.sel_report(now, False)
        elif op == "bufferedBytesChanged":
            self.abytes, self.vbytes = c["audio"], c["video"]
        elif op == "cdnSelected":
            old = self.cdn
            self.cdn, self.cdn_name = c["id"], c.get("name", "")
            r = Record(self.out, "cdnsel")
            r.text("cdninfo", self.cdninfo)
            r.num("pricdnid", self.primary)
            if old >= 0:
                r.num("oldcdnid", old)
            for key, value in (("selcdnid", c["id"]), ("selcdnrtt", c.get("rtt", 0)), ("selcdnbw", c.get("bw", 0))):
                r.num(key, value)
            r.text("cdnbwdata", c.get("data", ""))
            r.text("testreason", c.get("test", ""))
            r.positive("fastselthreshold", c.get("threshold", 0))
            r.text("selreason", c.get("reason", ""))
            r.num("soffms", self.soff(now))
            r.send()
            self.sel_report(now, True)
        elif op == "audioTrackChangeRequested":
            self.audio_pending, self.audio_req = True, now
            self.old_track = js({"lang": c["ol"], "chan": c["oc"]})
            self.new_track = js({"lang": c["nl"], "chan": c["nc"]})
        elif op == "audioTrackChangeCompleted":
            if self.audio_pending:
                r = Record(self.out, "audioswitch")
                r.num("soffms", self.soff(now))
                r.num("switchdelay", max(0, now - self.audio_req))
                r.text("oldtrackinfo", self.old_track)
                r.text("newtrackinfo", self.new_track)
                r.send()
                self.audio_pending = False
        elif op in ("connectionLimitChanged", "connectionCountSelected"):
            keys = ("origmaxnum", "actualmaxnum", "rtt") if op == "connectionLimitChanged" else \
                ("defaultnumconn", "selnumconn", "maxnumconn")
            r = Record(self.out, "connsel1" if op == "connectionLimitChanged" else "connsel2")
            for key, arg in zip(keys, ("a", "b", "c")):
                r.num(key, c[arg] & 0xFFFFFFFF)
            r.send()
        elif op == "startupEvent":
            self.events = [e for e in self.events if e[0] != c["name"]] + [(c["name"], max(0, now - self.play_req))]
        elif op == "pipelineDisabled":
            self.pipeline = False
        elif op == "serverSelected":
            self.close_selection(now)
            entry = {"time": self.soff(now), "reason": c["reason"], "dur": 0, "tp": 0, "conf": 0,
                     "bitrate": c.get("bitrate", 0), "closed": False}
            self.history.setdefault(c["location"], {}).setdefault(c["server"], []).append(entry)
            self.current = (entry, {"tp": c.get("tp", 0), "conf": c.get("conf", 0.0)})
        elif op == "connectionOpened":
            if c["id"] not in self.counted:
                self.counted.add(c["id"])
                if self.open_count == 0:
                    self.last_change = now
                self.open_count += 1
            if self.dlreport_on and self.dl:
                self.dl.opened(now, c)
            self.transport[c["id"]] = (c.get("src", ""), c.get("connect", 0))
            connect = c.get("connect", 0) & 0xFFFFFFFF
            if self.min_connect == 0 or (0 < c.get("connect", 0) and connect < self.min_connect):
                self.min_connect = connect
            self.last_nw_name, self.last_ase = "", 0
        elif op in ("connectionFailed", "connectionClosed"):
            spec = self.netdist.setdefault(self.nettype(), {}).setdefault(self.device["netspec"], [0, 0])
            if self.last_change and now > self.last_change:
                spec[0] += now - self.last_change
            self.last_change = now
            if c["id"] in self.counted:
                self.counted.discard(c["id"])
                self.open_count -= 1
            if op == "connectionFailed":
                self.transport[c["id"]] = (c.get("src", ""), c.get("connect", 0))
                if c.get("error", 0):
                    self.last_nw_time = now
                if self.dlreport_on and self.dl:
                    self.dl.failed(now, c)
            else:
                if c.get("status", 0) != 1:
                    self.last_nw_time = now
                if self.dlreport_on and self.dl:
                    self.dl.closed(now, c)
        elif op in ("setNetworkBytes", "addNetworkBytes"):
            spec = self.netdist.setdefault(self.nettype(), {}).setdefault(self.device["netspec"], [0, 0])
            spec[1] = (spec[1] + c["bytes"] if op == "addNetworkBytes" else c["bytes"]) & 0xFFFFFFFF
        elif op in ("dnsLookupCompleted", "dnsLookupFailed"):
            if op == "dnsLookupFailed":
                self.last_nw_time = now
            if self.dlreport_on and self.dl:
                record = self.dl.dns_record(c["servers"])
                start = now - self.dl.start - c["ms"]
                kind = "AAAA" if c.get("ipv6", 0) else "A"
                if op == "dnsLookupFailed":
                    record["failures"].append({"time": start, "type": kind, "tdns": c["ms"], "host": c["host"],
                                               "error": DNS_NAMES.get(c["error"], "unknown")})
                else:
                    record["lookups"].append({"time": start, "type": kind, "tdns": c["ms"], "cnames": c["names"],
                                              "ips": [{"ip": ip, "ttl": ttl} for ip, ttl in c["ips"]]})
        elif op == "networkMonitorState":
            state = c.get("state")
            if state is not None:
                self.netmon = state if isinstance(state, str) else js(state)
        elif op == "bandwidthSample":
            if self.report_on:
                self.bw_entries.append({"start": self.stamp(c, "start"), "end": self.stamp(c, "end"),
                                        "interval": c["interval"], "bytes": c["bytes"],
                                        "mono": self.mono0 + c.get("mono", 0)})
            self.bw_report(now, False)
        elif op == "traceRoute":
            sources = {h[1] for h in c["hops"]}
            hops = [dict({"num": h[0], "ip": h[2], "rtt": h[3]}, **({"src": h[1]} if len(sources) > 1 else {}))
                    for h in c["hops"]]
            r = Record(self.out, "route")
            r.text("srcip", next(iter(sources)) if len(sources) == 1 else "")
            r.text("dstip", c["dst"])
            r.num("cdnid", self.cdn)
            r.text("route", js(hops))
            r.send()
        elif op == "httpAttempt":
            self.http_attempt(c, now)

    def http_attempt(self, c, now):
        if c.get("url") is None:
            return
        if c.get("status", -1) > 399:
            self.last_http_time = now
        key = self.tracks[c["tr"]][1][c["s"]][0].split()
        if len(key) != 2:
            return
        dlid, kind = key[1], self.tracks[c["tr"]][0]
        dltype = {"video": "video", "audio": "audio", "text": "timedtext"}[kind]
        code, name = c.get("error", 0), ""
        if code == -57 and c.get("body", 0) != 0:
            code = -62
        if c.get("error", 0) == -57 or code not in (0, -13):
            self.last_nw_time = now
            name = ase_name(code) or str(code)
        if self.dlreport_on and self.dl:
            self.dl.add(dict(c, req=self.stamp(c, "req"), resp=self.stamp(c, "resp"), done=self.stamp(c, "done"),
                             samples=[dict(s, start=self.stamp(s, "start"), end=self.stamp(s, "end"))
                                      for s in c.get("samples", [])]),
                        c.get("server", 0), dlid, dltype, "")
        self.url_conn[c["reqUrl"]] = c["conn"]
        status = c.get("status", -1)
        if c.get("error", 0) == 0 and 300 <= status < 400:
            return
        first = self.url_conn.get(c["url"], -1)
        if first not in self.transport:
            return
        r = Record(self.out, "dlreq", 50)
        values = {"url1": strip_url(c["url"]), "ip1": self.transport[first][0], "rtt1": self.transport[first][1]}
        if first == c["conn"]:
            if dltype in ("video", "audio"):
                setattr(self, "vip" if dltype == "video" else "aip", values["ip1"])
        else:
            if c["conn"] not in self.transport:
                return
            values.update(url2=strip_url(c["reqUrl"]), ip2=self.transport[c["conn"]][0],
                          rtt2=self.transport[c["conn"]][1])
            if dltype in ("video", "audio"):
                setattr(self, "vip" if dltype == "video" else "aip", values["ip2"])
        failed = bool(name) or status >= 400
        if self.dlreq_err_on if failed else self.dlreq_on:
            r.level = 50 if failed else 30
            r.text("dltype", dltype)
            r.text({"video": "vdlid", "audio": "adlid"}.get(dltype, "none"), dlid if dltype != "timedtext" else "")
            for key in ("url1", "url2", "ip1", "ip2"):
                r.text(key, values.get(key, ""))
            r.num("cdnid", c.get("server", 0))
            r.num("rtt1", values["rtt1"])
            r.num("rtt2", values.get("rtt2", -1))
            last = c.get("last", -2)
            r.text("range", "%d-%s" % (c.get("first", -1), "" if last == -1 else str(last)))
            req, resp, done = self.stamp(c, "req"), self.stamp(c, "resp"), self.stamp(c, "done")
            if c.get("noResponse"):
                resp = 0
            for key, later in (("tresp", resp), ("trecv", done)):
                if later is not UNSET and req is not UNSET:
                    r.num(key, max(0, later - req))
            r.num("brecv", c.get("body", 0))
            r.text("nettype", self.nettype())
            r.text("nwerr", name)
            if status >= 400:
                r.num("httperr", status)
            r.send()
        self.dl_flush(now, False)


CODE_NAMES = {0xF0010003: "ZVErr_MC_StreamSetIncomplete", 0xF000002E: "ZVErr_ASError",
              0xF0000020: "ZVErr_NetworkError", 0xF001000B: "ZVErr_MC_StreamingInitFailure",
              0xF001000D: "ZVErr_MC_MediaDurationError", 0xF0000017: "ZVErr_MP4ParsedData"}


def playback_failure(codes):
    """The failure pair of the plain codes the scripts use (no detail entries)."""
    has = set(codes).__contains__
    if has(0xF0000017):
        return "5.1", "DevicePlaybackError.FeedHeaderError"
    if has(0xF0010003):
        return "6.1", "Other.StreamSetIncomplete"
    if has(0xF001000B):
        return ("4.1", "EncodingError.MediaDurationError") if has(0xF001000D) else \
            ("4.3", "EncodingError.StreamingInitFailure")
    return "0", "UnknownError"


def streaming_failure(code, nw_code, nw_text, nw_time, http, http_time):
    if code == -201:
        return "4.1", "EncodingError.MediaDurationError"
    if code == -202:
        return "4.2", "EncodingError.MediaHeaderParseError"
    network, failed_http = nw_code != 0, http >= 400
    if failed_http and (not network or http_time >= nw_time):
        return "3.2.%d" % http, "StreamingFailure.Http.%d" % http
    if network:
        return "3.1.%d" % nw_code, "StreamingFailure.Network." + nw_text
    if code:
        return "3.3.%d" % code, "StreamingFailure.Other.%d" % code
    return "3.3", "StreamingFailure.Other"


def model_records(script, replay_lines):
    start = next(line["start"] for line in replay_lines if "start" in line)
    times = {line["call"]: (line["mono"], line["wall"]) for line in replay_lines if "call" in line}
    model = Model(script, start)
    for index, c in enumerate(script["calls"]):
        mono, wall = times[index]
        model.call(c, mono, wall)
    return model.out


def compare(expected, actual, tolerance):
    """Differences as text lines; time-derived keys may differ by the tolerance."""
    problems = []
    if len(expected) != len(actual):
        problems.append("%d records expected, %d written" % (len(expected), len(actual)))
    for n, (e, a) in enumerate(zip(expected, actual)):
        if e["type"] != a["type"] or e["level"] != a["level"] or set(e["tags"]) != set(a["tags"]):
            problems.append("record %d: expected %s, written %s" % (n, js(e), js(a)))
            continue
        for key, value in e["tags"].items():
            got = a["tags"][key]
            if value == got:
                continue
            if key in TIME_KEYS and abs(int(value) - int(got)) <= tolerance:
                continue
            if is_json(value) and json_close(json.loads(value), json.loads(got), tolerance):
                continue
            problems.append("record %d (%s) key %s: expected %s, written %s" % (n, e["type"], key, value, got))
    return problems


def is_json(text):
    return text[:1] in "[{"


def json_close(e, a, tolerance, key=None):
    if isinstance(e, dict) and isinstance(a, dict):
        return set(e) == set(a) and all(json_close(e[k], a[k], tolerance, k) for k in e)
    if isinstance(e, list) and isinstance(a, list):
        return len(e) == len(a) and all(json_close(x, y, tolerance, key) for x, y in zip(e, a))
    if key in ("time", "dur", "tm", "tclose", "s", "e") and isinstance(e, int) and isinstance(a, int):
        return abs(e - a) <= tolerance
    if isinstance(e, dict) and key == "eventlist":
        return True
    return e == a


def self_check():
    assert strip_url("http://h/a?t=1#f") == "http://h/a"
    assert strip_url("http://u:p@h/a@b?t=1") == "http://h/a@b"
    assert streaming_failure(-62, -57, "connectiontimeout", 100, 404, 100) == ("3.2.404", "StreamingFailure.Http.404")
    assert streaming_failure(-5, 0, "", 0, 399, 0) == ("3.3.-5", "StreamingFailure.Other.-5")
    d = DownloadModel(0)
    d.set_parameters(False, 250, 500, " rtt , cwnd x,,ssthresh")
    assert d.fields == ["rtt", "cwnd", "ssthresh"]
    assert d.tcp_values("rtt=23;cwnd=10 ;") == [23, 0, 0]
    t = [[900, 5000]]
    d.append(200, 1000, -1, t)
    assert t == [[1100, 5000, 0]], t
    print("report model self-check passed")


def main():
    if sys.argv[1:] == ["--self-check"]:
        self_check()
        return 0
    script = json.load(open(sys.argv[1]))
    lines = [json.loads(line) for line in open(sys.argv[2]) if line.strip()]
    for record in model_records(script, lines):
        print(js(record))
    return 0


if __name__ == "__main__":
    sys.exit(main())
