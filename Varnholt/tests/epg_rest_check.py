#!/usr/bin/env python3
"""End to end: quilbhost serves epgsqlplugin over a generated 350-channel
guide while 8 clients and a 1-second upkeep (with the TV clock moved on so
that the table is rebuilt) hammer it for a bounded time. Meanwhile about
200 generated queries are answered exactly as the independent oracle
(tests/peers/epg_oracle.py, python sqlite3) answers them, in JSON and, for
a quarter of them, in XML; a schedule set through the service and one set
on the TV show in the next answers and go again when removed. A 503 (the
server's bound on a request's wait for a worker, on a loaded machine) is
asked again, as an application would; the load's 503s are counted apart.

  epg_rest_check.py --host QUILBHOST --plugin EPGSQLPLUGIN --peers DIR [--channels 350] [--seconds 10]
"""
import argparse
import http.client
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

UTC = 1780000000
# How long a check waits for its answer, refusals included: only a hang runs
# it out, under the race detector on a loaded machine too.
HANG_S = 60
# The answer to a request the server has no room for (one that would wait
# longer than the server lets it for a worker), or that would run beside as
# many client SQL statements as may run at once: the client asks again.
REFUSED = 503


def pairs_json(text):
    return json.loads(text, object_pairs_hook=lambda p: p)


def from_xml(element):
    kind = element.get("type")
    if kind == "object":
        return [(child.get("name") if child.tag == "member" else child.tag, from_xml(child)) for child in element]
    if kind == "list":
        return [from_xml(child) for child in element]
    if kind == "integer":
        return int(element.text)
    if kind == "boolean":
        return element.text == "true"
    if kind == "null":
        return None
    return element.text or ""


class Host:
    def __init__(self, host, plugin, guide, log, extra=()):
        self.process = subprocess.Popen([host, "--plugin", plugin, "--tv", guide, "--threads", "8",
                                         "--upkeep-divisor", "14400"] + list(extra), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        self.port = int(self.process.stdout.readline())
        self.lock = threading.Lock()

    def tv(self, command):
        with self.lock:
            self.process.stdin.write(json.dumps(command) + "\n")
            self.process.stdin.flush()
            return json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        return self.process.wait(timeout=60)


def answered(ask):
    """ask() gives (status, ...); after a 503 it is asked again a tenth of a
    second later, as an application would, for up to HANG_S."""
    deadline = time.monotonic() + HANG_S
    while True:
        result = ask()
        if result[0] != REFUSED or time.monotonic() > deadline:
            return result
        time.sleep(0.1)


def fetch(port, method, target, body=None, accept=None, timeout=HANG_S):
    return answered(lambda: fetch_once(port, method, target, body, accept, timeout))


def fetch_once(port, method, target, body=None, accept=None, timeout=HANG_S):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Accept": accept} if accept else {}
    if body is not None:
        headers["Content-Type"] = "application/json"
    connection.request(method, target, body=body, headers=headers)
    response = connection.getresponse()
    data = response.read().decode("utf-8")
    result = (response.status, dict(response.getheaders()), data)
    connection.close()
    return result


def queries(rng, oracle):
    """About 200 (path, [(name, value)]) pairs over every queried resource."""
    channel_ids = [r[0] for r in oracle.db.execute("SELECT DISTINCT ChannelId FROM myView")]
    programme_ids = [r[0] for r in oracle.db.execute("SELECT EventId FROM myView WHERE NOT EventId='' LIMIT 2000")]
    words = ["news", "evening", "sport", "film", "kids", "late show", "o'brien", "caf", "ch 1", "live", "zzz"]
    fields = ["name", "id", "channel_num", "channel_name", "program_id", "program_name", "scrambled", "antenna",
              "service_type", "start", "end"]

    def iso(seconds, zone):
        moment = time.gmtime(seconds + zone * 60)
        return time.strftime("%Y-%m-%dT%H:%M:%S", moment) + ("Z" if zone == 0 else "+%02d:%02d" % (zone // 60, zone % 60))

    def params(kind):
        out = []
        for _ in range(rng.randint(0, 4)):
            choice = rng.choice(["name", "name", "other_name", "channel_num", "antenna", "scrambled", "service_type",
                                 "time", "sort", "select", "page", "page", "start_only", "bad"])
            if choice == "name":
                out.append(("name", rng.choice(words)))
            elif choice == "other_name":
                out.append(("program_name" if kind == 1 else "channel_name", rng.choice(words)))
            elif choice == "channel_num":
                out.append(("channel_num", str(rng.randint(1, 90)) + rng.choice(["", "-1", "-2"])))
            elif choice == "antenna":
                out.append(("antenna", rng.choice(["AIR", "CABLE", "SATELLITE", "BS", "air"])))
            elif choice == "scrambled":
                out.append(("scrambled", rng.choice(["true", "false"])))
            elif choice == "service_type":
                out.append(("service_type", rng.choice(["TV", "RADIO", "OTHER"])))
            elif choice == "time":
                start = UTC + rng.randint(-20, 100) * 3600
                out.append(("start", iso(start, rng.choice([0, 60, 540]))))
                if rng.random() < 0.6:
                    out.append(("end", iso(start + rng.randint(1, 48) * 3600, 60)))
            elif choice == "sort":
                out.append(("sort", rng.choice(fields)))
                out.append(("sort_order", rng.choice(["ascend", "descend"])))
            elif choice == "select":
                out.append(("select", "|".join(rng.sample(fields, rng.randint(1, 3)))))
            elif choice == "page":
                out.append(("items_max", str(rng.choice([1, 5, 20, 200, 1000]))))
                out.append(("items_start_index", str(rng.choice([0, 3, 40, 340, 9000]))))
            elif choice == "start_only":
                out.append(("items_start_index", str(rng.choice([0, 10, 300]))))
            else:
                out.append(rng.choice([("sort", "bogus"), ("items_max", "0"), ("scrambled", "TRUE"),
                                       ("start", "not a time"), ("select", "id,name")]))
        return out

    out = []
    for _ in range(40):
        out.append(("channels", params(1)))
    for _ in range(70):
        out.append(("programs", params(2)))
    for _ in range(30):
        out.append(("channels/%s/programs" % rng.choice(channel_ids + ["cid-000-999"]), params(2)))
    for _ in range(10):
        out.append(("channels/" + rng.choice(channel_ids + ["cid-000-999"]), []))
        out.append(("programs/" + rng.choice(programme_ids + ["pid-000-1-0-99999"]), []))
    for _ in range(5):
        out.append(("schedules", []))
    sql = ["SELECT ChannelId, count(*) AS n FROM myView GROUP BY ChannelId ORDER BY n DESC, ChannelId LIMIT %d",
           "SELECT EventId, ProgramName, ProgramStartTime FROM myView WHERE ChannelNumber='%d' ORDER BY ProgramStartTime",
           "SELECT * FROM myView WHERE SEARCH_SCORE(ProgramName, 'news') > 0 LIMIT %d",
           "SELECT ChannelName, ScrambledFlag, ScheduleId FROM myView WHERE NOT ScheduleId='' AND %d > 0",
           "SELECT AntennaType, count(*) FROM myView GROUP BY AntennaType HAVING count(*) > %d"]
    for _ in range(25):
        out.append(("sql", rng.choice(sql) % rng.randint(1, 30)))
    return out


def target_of(path, params):
    return "/ws/epg2/" + path + ("?" + urllib.parse.urlencode(params) if params else "")


def check_queries(port, oracle, rng, failures):
    checked = 0
    for n, (path, params) in enumerate(queries(rng, oracle)):
        if path == "sql":
            target = "/ws/epg2?" + urllib.parse.urlencode([("sql", params)])
            expected = oracle.sql(params)
        else:
            target = target_of(path, params)
            expected = oracle.answer(path, params)
        if n % 10 == 0:
            def curl():
                got = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", "http://127.0.0.1:%d%s" % (port, target)],
                                     capture_output=True, text=True, timeout=120).stdout
                body, status = got.rsplit("\n", 1)
                return int(status), body
            status, body = answered(curl)
        else:
            status, _, body = fetch(port, "GET", target)
        checked += 1
        if status != expected[0]:
            failures.append("%s: status %d, oracle %d (%s)" % (target, status, expected[0], body[:200]))
            continue
        if status == 500:
            if body != expected[1]:
                failures.append("%s: %r, oracle %r" % (target, body, expected[1]))
            continue
        if expected[1] is None or status == 204:  # HTTP gives a 204 no body
            if body:
                failures.append("%s: a body where none belongs: %s" % (target, body[:200]))
            continue
        try:
            got = pairs_json(body)
        except ValueError:
            failures.append("%s: no JSON: %r, oracle %s" % (target, body[:200], json.dumps(expected[1])[:300]))
            continue
        if got != expected[1]:
            failures.append("%s: JSON differs from the oracle\n got    %s\n oracle %s" %
                            (target, body[:600], json.dumps(expected[1])[:600]))
        if n % 4 == 0:
            status, headers, text = fetch(port, "GET", target, accept="application/xml")
            if headers.get("Content-Type") != "application/xml;charset=utf-8":
                failures.append("%s: XML answered as %s" % (target, headers.get("Content-Type")))
            elif from_xml(ElementTree.fromstring(text.encode("utf-8"))) != expected[1]:
                failures.append("%s: XML differs from the oracle: %s" % (target, text[:400]))
    return checked


def check_schedules(port, host, oracle, failures):
    def expect(condition, what):
        if not condition:
            failures.append(what)

    def schedules():
        status, _, body = fetch(port, "GET", "/ws/epg2/schedules")
        expect(status in (200, 204), "schedule list: %d %s" % (status, body[:200]))  # 204: none
        return {item["id"]: item for item in json.loads(body)["items"]} if status == 200 else {}

    before = schedules()
    programme = oracle.db.execute("SELECT EventId, ChannelNumber FROM myView WHERE ScheduleId='' AND "
                                  "ProgramStartTime > ? AND NOT EventId='' LIMIT 1", [UTC + 3 * 86400]).fetchone()
    status, headers, _ = fetch(port, "POST", "/ws/epg2/programs/%s/schedule" % programme[0], '{"status": "RECORD"}')
    location = headers.get("Location", "")
    expect(status == 201 and re.fullmatch(r"/ws/epg/schedules/sch_id_\d+", location),
           "programme schedule: %d %r" % (status, location))
    schedule_id = location.rsplit("/", 1)[-1]
    listed = schedules()
    expect(schedule_id in listed and listed[schedule_id]["program_id"] == programme[0],
           "the new schedule is not listed: %r" % listed.get(schedule_id))
    status, _, body = fetch(port, "GET", "/ws/epg2/programs/%s/schedule" % programme[0])
    expect(status == 200 and json.loads(body).get("schedule_id") == schedule_id, "programme row: " + body)
    status, _, body = fetch(port, "GET", "/ws/epg2?" + urllib.parse.urlencode(
        [("sql", "SELECT ScheduleType FROM myView WHERE EventId='%s'" % programme[0])]))
    expect(json.loads(body)["items"] == [{"status": "RECORD"}], "programme row by SQL: " + body)

    start = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(UTC + 4 * 86400 + 1234))
    end = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(UTC + 4 * 86400 + 4834))
    body = json.dumps({"status": "VIEW", "channel_num": programme[1], "antenna": "AIR", "start": start, "end": end,
                       "repeat": "ONCE"})
    status, headers, _ = fetch(port, "POST", "/ws/epg2/schedules", body)
    manual = headers.get("Location", "").rsplit("/", 1)[-1]
    if status == 404 or status == 204:  # the channel number is not on AIR: try a channel that is
        number = oracle.db.execute("SELECT ChannelNumber FROM myView WHERE AntennaType='AIR' LIMIT 1").fetchone()[0]
        body = json.dumps({"status": "VIEW", "channel_num": number, "antenna": "AIR", "start": start, "end": end,
                           "repeat": "ONCE"})
        status, headers, _ = fetch(port, "POST", "/ws/epg2/schedules", body)
        manual = headers.get("Location", "").rsplit("/", 1)[-1]
    expect(status == 201 and manual.startswith("sch_id_"), "hand-made schedule: %d %r" % (status, manual))
    expect(manual in schedules(), "the hand-made schedule is not listed")

    c = oracle.guide["channels"][0]
    event = next(p["event"] for p in c["programs"] if p["start"] > UTC + 5 * 86400)
    added = host.tv({"cmd": "remind", "program": {"mode": c["mode"], "major": c["major"], "minor": c["minor"],
                                                  "event": event}, "reserve": 0})
    on_tv = "sch_id_%d" % added["uid"]
    expect(on_tv in schedules(), "a reminder set on the TV is not listed")

    for gone in (schedule_id, manual, on_tv):
        status, _, _ = fetch(port, "DELETE", "/ws/epg2/schedules/" + gone)
        expect(status == 200, "DELETE %s: %d" % (gone, status))
    after = schedules()
    expect(after == before, "schedules after DELETE differ: left over %r, gone %r, changed %r" %
           (sorted(set(after) - set(before)), sorted(set(before) - set(after)),
            [(before[k], after[k]) for k in sorted(set(before) & set(after)) if before[k] != after[k]]))


def hammer(port, stop, errors, counts, refused, rng_seed):
    rng = random.Random(rng_seed)
    targets = ["/ws/epg2/channels", "/ws/epg2/channels?items_max=20&items_start_index=40", "/ws/epg2/programs",
               "/ws/epg2/programs?name=news&sort=start&sort_order=descend", "/ws/epg2/schedules",
               "/ws/epg2?sql=SELECT%20count(*)%20FROM%20myView", "/ws/epg2/antennas"]
    while not stop.is_set():
        target = rng.choice(targets)
        try:
            status, _, body = fetch_once(port, "GET", target, timeout=120)
            if status == REFUSED:  # the server's bound at work: the load goes on after a pause
                refused.append(target)
                time.sleep(0.1)
                continue
            if status not in (200, 204) or not isinstance(json.loads(body), dict):
                errors.append("%s: %d %s" % (target, status, body[:200]))
            counts.append(status)
        except Exception as error:  # a dropped or stalled answer is a failure too
            errors.append("%s: %r" % (target, error))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--channels", type=int, default=350)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    sys.path.insert(0, args.peers)
    import epg_oracle

    failures = []
    with tempfile.TemporaryDirectory() as folder:
        guide = os.path.join(folder, "guide.json")
        # Programmes from a day before to six days after the clock: the whole
        # guide is loaded however far the upkeep moves the clock on.
        subprocess.run([sys.executable, os.path.join(args.peers, "epg_guide.py"), "--out", guide, "--channels",
                        str(args.channels), "--days", "5", "--utc", str(UTC), "--webroot",
                        os.path.join(folder, "web")], check=True)
        oracle = epg_oracle.GuideOracle(guide)
        log_path = os.path.join(folder, "host.log")
        with open(log_path, "w") as log:
            host = Host(args.host, args.plugin, guide, log)
            try:
                status, _, _ = fetch(host.port, "GET", "/ws/epg2/antennas", timeout=300)  # the first build
            except OSError as error:
                host.process.kill()
                log.flush()
                with open(log_path) as text:
                    print("the first request failed (%r); the host's log ends:\n%s" % (error, text.read()[-6000:]))
                return 1
            if status != 200:
                failures.append("first request: %d" % status)
            stop = threading.Event()
            errors, counts, refused = [], [], []
            clients = [threading.Thread(target=hammer, args=(host.port, stop, errors, counts, refused, k))
                       for k in range(8)]
            for client in clients:
                client.start()

            def move_clock():
                # Each move makes the last build older than 600 s: the next
                # upkeep rebuilds while the clients read.
                while not stop.wait(1.0):
                    host.tv({"cmd": "advance", "seconds": 601})
            mover = threading.Thread(target=move_clock)
            mover.start()
            # The load lasts a bounded time; the checks that are left after
            # it run on a quiet server.
            timer = threading.Timer(args.seconds, stop.set)
            timer.start()
            rng = random.Random(17)
            check_schedules(host.port, host, oracle, failures)
            checked = check_queries(host.port, oracle, rng, failures)
            stop.set()
            timer.cancel()
            for client in clients + [mover]:
                client.join(timeout=300)
            code = host.stop()
            # The server's own list of paired clients decides who may change
            # the TV; paths outside the plug-in are the server's.
            paired = Host(args.host, args.plugin, guide, log, ["--paired", "192.0.2.1"])
            status, _, _ = fetch(paired.port, "POST", "/ws/epg2/stopRecording")
            if status != 403:
                failures.append("an unpaired client stopped recordings: %d" % status)
            status, _, _ = fetch(paired.port, "GET", "/ws/other")
            if status != 404:
                failures.append("a path outside epg2: %d" % status)
            if paired.stop() != 0:
                failures.append("the second quilbhost did not end cleanly")
        with open(log_path) as log:
            host_log = log.read()
        if code != 0:
            failures.append("quilbhost ended with %d" % code)
        for marker in ("AddressSanitizer", "ThreadSanitizer", "runtime error", "LeakSanitizer"):
            if marker in host_log:
                failures.append("%s in the host's log:\n%s" % (marker, host_log[host_log.find(marker) - 200:][:3000]))
        failures.extend(errors[:20])
        if not counts:
            failures.append("no request of the load was answered (%d refused)" % len(refused))
        print("checked %d queries against the oracle; %d hammer requests (%d errors, %d more refused 503); "
              "log %d bytes" % (checked, len(counts), len(errors), len(refused), len(host_log)))
    for failure in failures[:40]:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
