#!/usr/bin/python3
"""Replays scripts of playback-reporter calls through reporter-replay and
checks the records it writes against the report model (tests/peers).

    reporter_replay_check.py <reporter-replay> edge-cases|seeded-hour
    reporter_replay_check.py --write-script <path> <seconds>
    reporter_replay_check.py --check-upload <script> <replay-lines> <exchange-log>

edge-cases: the small scripts of the table below, each replayed on its own.
seeded-hour: an hour of playback made from a fixed seed (switches, rebuffers,
seeks, redirects, failures, name look-ups, routes, server selections),
replayed at a raised clock rate.
--write-script writes a seeded playback of the given length as a script;
--check-upload checks that the log blobs the control server received
(its exchange log, as its "log" command answers) carry the model's records
for the lines a replay of that script wrote.

The replay pins the reporters' clock during each call to the foundation's
clock as it stood when the call was made, and logs that time; the model
computes from the logged times. Values that derive from the clock may still
differ by the stated tolerance (TOLERANCE_MS); everything else must be equal.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import report_model  # noqa: E402

REBUFFER, STOP, END = 0xF0000014, 0xF000001C, 0xF0000013
TOLERANCE_MS = 5

MANIFEST = {
    "audio": [["100 a1", 96], ["100 a2", 192]],
    "video": [["2 v1", 1000], ["2 v2", 2000], ["2 v3", 4000], ["bad key x", 9]],
    "text": [["1 t1", 0]],
    "servers": [[3, "c3", "east", 2, False], [5, "c5", "west", 1, True]],
    "locations": [["east", 1, 60], ["west", 2, 40]],
}


def session_start(t=0, events=("authorized", "manifest")):
    calls = [
        {"t": t, "op": "addManifest"},
        {"t": t, "op": "setTrackerId", "id": 7},
        {"t": t, "op": "setAuthorizationTime", "ms": 340},
        {"t": t, "op": "playRequested", "pos": [0, 1000]},
        {"t": t + 10, "op": "connectionOpened", "id": 11, "host": "c3.example", "port": 80, "cdn": "3",
         "src": "10.0.0.2", "dst": "192.0.2.3", "connect": 25, "dns": 4},
        {"t": t + 20, "op": "cdnSelected", "id": 3, "name": "c3", "rtt": 25, "bw": 6000, "data": "", "test": "",
         "reason": "startup", "threshold": 0},
        {"t": t + 20, "op": "serverSelected", "server": 3, "location": "east", "reason": 1, "bitrate": 1000,
         "tp": 5000, "conf": 0.5},
        {"t": t + 30, "op": "streamSelected", "m": 0, "tr": 1, "s": 0, "pos": [0, 1000], "bw": 5000, "lbw": 4000},
        {"t": t + 30, "op": "streamSelected", "m": 0, "tr": 0, "s": 1, "pos": [0, 1000], "bw": 5000, "lbw": 4000},
    ]
    calls += [{"t": t + 40 + 10 * n, "op": "startupEvent", "name": name} for n, name in enumerate(events)]
    calls += [
        {"t": t + 100, "op": "streamingStarted"},
        {"t": t + 400, "op": "bufferingComplete", "start": 0, "ibt": 290, "ibw": 4500, "abw": 3900},
        {"t": t + 450, "op": "presentationStarted", "info": "pts=0", "start": None},
    ]
    return calls


def attempt(t, conn, url, req_url, first, last, status=206, error=0, track=1, stream=0, body=None, **extra):
    a = {"t": t, "op": "httpAttempt", "tr": track, "s": stream, "url": url, "server": 3, "conn": conn,
         "reqUrl": req_url, "first": first, "last": last, "req": t - 200, "resp": t - 180, "done": t - 20,
         "body": last - first + 1 if body is None else body, "headers": 310, "status": status, "error": error}
    a.update(extra)
    return a


V1 = "http://c3.example/v1.mp4?token=abc"
EDGE_CASES = {
    "aborted start": {"calls": [
        {"t": 0, "op": "addManifest"},
        {"t": 0, "op": "playRequested", "pos": [0, 1000]},
        {"t": 200, "op": "userStateChanged", "state": 0},
        {"t": 300, "op": "playbackEnded", "reason": [STOP], "pos": [0, 1000]}]},
    "failure before start": {"calls": [
        {"t": 0, "op": "addManifest"},
        {"t": 0, "op": "playRequested", "pos": [0, 1000]},
        {"t": 100, "op": "networkError", "code": -57, "status": 0},
        {"t": 200, "op": "streamingFailure", "m": 0, "tr": 1, "s": 0, "code": -62, "text": "stalled"},
        {"t": 300, "op": "playbackEnded", "reason": [], "pos": [0, 1000]}]},
    "unregistered stream failure": {"calls": [
        {"t": 0, "op": "addManifest"},
        {"t": 0, "op": "playRequested", "pos": [0, 1000]},
        {"t": 100, "op": "streamingFailure", "m": 0, "tr": 1, "s": 3, "code": -5, "text": "x"}]},
    "aborted failure ignored": {"calls": [
        {"t": 0, "op": "addManifest"},
        {"t": 0, "op": "playRequested", "pos": [0, 1000]},
        {"t": 100, "op": "playbackFailure", "error": [0xF0000020, 0xF000002B]}]},
    "stream set incomplete": {"calls": [
        {"t": 0, "op": "addManifest"},
        {"t": 0, "op": "playRequested", "pos": [0, 1000]},
        {"t": 100, "op": "playbackFailure", "error": [0xF0010003]}]},
    "switches and renders": {"calls": session_start() + [
        {"t": 1000, "op": "streamSelected", "m": 0, "tr": 1, "s": 0, "pos": [1, 1], "bw": 5000, "lbw": 4000},
        {"t": 1100, "op": "streamSelected", "m": 0, "tr": 1, "s": 1, "pos": [2, 1], "bw": 7000, "lbw": 6000},
        {"t": 1200, "op": "renderedStreamChanged", "m": 0, "tr": 1, "s": 0, "pos": [2, 1]},
        {"t": 1300, "op": "renderedStreamChanged", "m": 0, "tr": 1, "s": 1, "pos": [3, 1]},
        {"t": 1300, "op": "addManifest"},
        {"t": 1400, "op": "renderedStreamChanged", "m": 1, "tr": 1, "s": 1, "pos": [4, 1]},
        {"t": 1500, "op": "renderedStreamChanged", "m": 1, "tr": 1, "s": 1, "pos": [5, 1]},
        {"t": 1600, "op": "playStateChanged", "pos": [5, 1], "playing": False},
        {"t": 1700, "op": "playStateChanged", "pos": [5, 1], "playing": True},
        {"t": 1800, "op": "audioTrackChangeRequested", "ol": "en", "oc": 2, "nl": "de", "nc": 6},
        {"t": 2100, "op": "audioTrackChangeCompleted"},
        {"t": 2200, "op": "connectionLimitChanged", "a": 4294967295, "b": 2, "c": 40},
        {"t": 2200, "op": "connectionCountSelected", "a": 1, "b": 2, "c": 3},
        {"t": 2300, "op": "playbackEnded", "reason": [STOP], "pos": [6, 1]}]},
    "downloads and transport": {"calls": [
        {"t": 0, "op": "setDownloadReportParameters", "on": True, "fields": "rtt, ssthresh ,cwnd",
         "errorsOnly": False, "gap": 250, "data": 500}] + session_start() + [
        {"t": 1000, "op": "connectionOpened", "id": 12, "host": "c5.example", "port": 443, "cdn": "5",
         "src": "10.0.0.3", "dst": "192.0.2.5", "connect": 35, "dns": 6},
        attempt(1500, 11, V1, V1, 0, 999, tcp="rtt=23;cwnd=10;"),
        attempt(2000, 11, V1, V1, 1000, 1999),
        attempt(2500, 11, V1, V1, 2000, 2999, status=302, location="http://c5.example/v1.mp4?t=2"),
        attempt(3000, 12, V1, "http://c5.example/v1.mp4?t=2", 2000, 2999),
        attempt(3500, 11, V1, V1, 3000, 3999, status=404),
        attempt(4000, 11, V1, V1, 4000, 4999, status=0, error=-62, body=0),
        attempt(4500, 11, V1, V1, 5000, 5999, error=-57, body=10),
        attempt(5000, 11, V1, V1, 6000, 6999, error=-13),
        attempt(5200, 99, V1, V1, 7000, 7999),
        {"t": 5400, "op": "dnsLookupCompleted", "ipv6": 1, "servers": ["9.9.9.9", "1.1.1.1"], "ms": 12,
         "names": ["c3.example"], "ips": [["2001:db8::3", 300]]},
        {"t": 5500, "op": "dnsLookupFailed", "ipv6": 0, "servers": ["1.1.1.1"], "ms": 40, "host": "gone.example",
         "error": -80},
        {"t": 5600, "op": "traceRoute", "dst": "192.0.2.3",
         "hops": [[1, "10.0.0.2", "10.0.0.1", 1], [2, "10.0.1.2", "192.0.2.3", 9]]},
        {"t": 5700, "op": "connectionClosed", "id": 12, "error": -60, "status": 0, "timeout": False},
        {"t": 5800, "op": "connectionFailed", "id": 13, "host": "c5.example", "port": 80, "cdn": "5",
         "src": "", "dst": "192.0.2.5", "connect": 0, "dns": 0, "error": -58, "cause": 111},
        {"t": 5900, "op": "connectionOpened", "id": 11, "host": "c3.example", "port": 80, "cdn": "3",
         "src": "10.0.0.2", "dst": "192.0.2.3", "connect": 20, "dns": 0},
        {"t": 6000, "op": "bandwidthSample", "start": 1000, "end": 3500, "interval": 1000, "bytes": [10, 20, 5],
         "mono": 1000},
        {"t": 6100, "op": "serverSelected", "server": 5, "location": "west", "reason": 7, "bitrate": 0, "tp": 3000,
         "conf": 0.25},
        {"t": 6200, "op": "setNetworkBytes", "bytes": 5000},
        {"t": 6300, "op": "addNetworkBytes", "bytes": 700},
        {"t": 6500, "op": "playbackEnded", "reason": [END], "pos": [6, 1]}]},
}


def seeded_hour(seed=28, seconds=3600):
    rng = random.Random(seed)
    calls = [{"t": 0, "op": "setDownloadReportParameters", "on": True, "fields": "rtt,cwnd", "errorsOnly": False,
              "gap": 250, "data": 500}]
    calls += session_start()
    position, video, conns, next_conn, offsets = 0, 0, [11], 20, {}
    # Ten-second steps whose calls all fall in the step's first 1.1 s: with
    # windows of 295 s no throttling decision lies near a window's end.
    for t in range(10000, seconds * 1000, 10000):
        position += 10000
        calls.append({"t": t, "op": "updatePlaybackPosition", "pos": [position, 1000], "vcdn": 3, "acdn": 3})
        calls.append({"t": t, "op": "bufferLevelChanged", "track": 1, "pos": [position + 20000, 1000]})
        calls.append({"t": t, "op": "bufferedBytesChanged", "audio": 300000, "video": 4000000})
        conn = rng.choice(conns)
        url = "http://c3.example/v%d.mp4?token=%d" % (video + 1, rng.randrange(1000))
        for n in range(3):
            first = offsets.get(video, 0)
            offsets[video] = first + 50000
            at = t + 200 * n
            roll = rng.random()
            if roll < 0.03:
                calls.append(attempt(at, conn, url, url, first, first + 49999, status=rng.choice((302, 404, 0)),
                                     stream=video, location="http://c5.example/v.mp4?sig=1"))
            elif roll < 0.05:
                calls.append(attempt(at, conn, url, url, first, first + 49999, status=0,
                                     error=rng.choice((-62, -56)), body=0, stream=video))
            else:
                calls.append(attempt(at, conn, url, url, first, first + 49999, stream=video,
                                     tcp="rtt=%d;cwnd=%d;" % (rng.randrange(10, 90), rng.randrange(5, 40))))
        calls.append({"t": t + 500, "op": "bandwidthSample", "start": t - 9000, "end": t - 500, "interval": 1000,
                      "bytes": [rng.randrange(100000, 900000) for _ in range(9)], "mono": t - 9000})
        event = rng.random()
        if event < 0.02:  # a video switch, rendered later
            video = (video + rng.choice((1, 2))) % 3
            calls.append({"t": t + 600, "op": "streamSelected", "m": 0, "tr": 1, "s": video,
                          "pos": [position, 1000], "bw": rng.randrange(1000, 9000), "lbw": 800})
            calls.append({"t": t + 700, "op": "renderedStreamChanged", "m": 0, "tr": 1, "s": video,
                          "pos": [position, 1000]})
        elif event < 0.025:  # a rebuffer
            calls += [{"t": t + 100, "op": "playbackStopped", "reason": [REBUFFER], "pos": [position, 1000],
                       "stop": None},
                      {"t": t + 200, "op": "streamingStarted"},
                      {"t": t + 900, "op": "bufferingComplete", "start": position, "ibt": 700, "ibw": 3000,
                       "abw": 2500},
                      {"t": t + 1000, "op": "presentationStarted", "info": "", "start": None}]
        elif event < 0.03:  # a seek
            position += 60000
            calls += [{"t": t + 100, "op": "seekRequested"},
                      {"t": t + 150, "op": "userStateChanged", "state": 1},
                      {"t": t + 200, "op": "playbackStopped", "reason": [STOP], "pos": [position - 60000, 1000],
                       "stop": None},
                      {"t": t + 250, "op": "positionChanged", "pos": [position, 1000]},
                      {"t": t + 300, "op": "streamingStarted"},
                      {"t": t + 350, "op": "streamSelected", "m": 0, "tr": 1, "s": video, "pos": [position, 1000],
                       "bw": 5000, "lbw": 4000},
                      {"t": t + 350, "op": "streamSelected", "m": 0, "tr": 0, "s": 1, "pos": [position, 1000],
                       "bw": 5000, "lbw": 4000},
                      {"t": t + 900, "op": "bufferingComplete", "start": position, "ibt": 500, "ibw": 4000,
                       "abw": 3500},
                      {"t": t + 1000, "op": "presentationStarted", "info": "", "start": None},
                      {"t": t + 1100, "op": "userStateChanged", "state": 0}]
        elif event < 0.04:  # a connection replaced
            old = conns.pop(0)
            calls.append({"t": t + 100, "op": "connectionClosed", "id": old, "error": rng.choice((0, -60)),
                          "status": 1, "timeout": False})
            conns.append(next_conn)
            calls.append({"t": t + 200, "op": "connectionOpened", "id": next_conn, "host": "c3.example", "port": 80,
                          "cdn": "3", "src": "10.0.0.%d" % (next_conn % 200), "dst": "192.0.2.3",
                          "connect": rng.randrange(5, 80), "dns": rng.randrange(0, 20)})
            next_conn += 1
        elif event < 0.045:
            calls.append({"t": t + 100, "op": "dnsLookupCompleted", "ipv6": 0, "servers": ["1.1.1.1"], "ms": 9,
                          "names": ["c3.example"], "ips": [["192.0.2.3", 60]]})
        elif event < 0.05:
            calls.append({"t": t + 100, "op": "dnsLookupFailed", "ipv6": 1, "servers": ["1.1.1.1"], "ms": 30,
                          "host": "c5.example", "error": rng.choice((-53, -54, -80))})
        elif event < 0.055:
            calls.append({"t": t + 100, "op": "traceRoute", "dst": "192.0.2.3",
                          "hops": [[1, "10.0.0.2", "10.0.0.1", 1], [2, "10.0.0.2", "192.0.2.3", 12]]})
        elif event < 0.065:
            server = rng.choice((3, 5))
            calls.append({"t": t + 100, "op": "serverSelected", "server": server,
                          "location": "east" if server == 3 else "west", "reason": rng.randrange(1, 10),
                          "bitrate": rng.choice((0, 1000, 2000)), "tp": rng.randrange(0, 9000), "conf": 0.5})
        elif event < 0.07:
            calls.append({"t": t + 100, "op": "networkError", "code": rng.choice((-57, -62, -99)),
                          "status": rng.choice((200, 503))})
    calls.append({"t": seconds * 1000, "op": "playbackEnded", "reason": [END], "pos": [position, 1000]})
    return {"movieId": 80011, "streaming": {"bwReportWindow": "295000", "serverselWindow": "0x48058"},
            "manifest": MANIFEST, "calls": sorted(calls, key=lambda c: c["t"])}


def type_counts(records):
    counts = {}
    for record in records:
        counts[record["type"]] = counts.get(record["type"], 0) + 1
    return counts


def run(binary, script, rate, tolerance, folder):
    path = os.path.join(folder, "script.json")
    with open(path, "w") as out:
        json.dump(script, out)
    state = tempfile.mkdtemp(dir=folder)
    result = subprocess.run([binary, path, state, str(rate)], capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        return ["reporter-replay failed (%d): %s" % (result.returncode, result.stderr[-2000:])]
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    written = [line["record"] for line in lines if "record" in line]
    expected = report_model.model_records(script, lines)
    print("    records: " + ", ".join("%s %d" % item for item in sorted(type_counts(written).items())))
    return report_model.compare(expected, written, tolerance)


LEVELS = {"trace": 10, "debug": 20, "info": 30, "warn": 40, "error": 50, "fatal": 60}
IDENTIFIERS = ("xid", "appid", "sessionid", "sdkver")
UPLOAD_LEVEL = LEVELS["info"]  # the log level the harness's upload runs at


def uploaded_records(exchanges):
    """The reporters' records in the log blobs of the exchange log, in
    sequence order: lines of the sink's own types and unstructured lines
    left out (and the harness's flush record), the identifiers every record
    carries dropped."""
    blobs = sorted((entry["logblob"] for entry in exchanges if "logblob" in entry),
                   key=lambda blob: blob["sequencenumber"])
    records = []
    for blob in blobs:
        for line in blob["records"]:
            fields = line["fields"]
            kind, sev = fields[1][1], fields[2][1]
            if kind in ("debug", "securestore", "flush"):
                continue
            tags = {key: value for key, value in fields[4:] if key not in IDENTIFIERS}
            records.append({"type": kind, "level": LEVELS[sev], "tags": tags})
    return records


def check_upload(script_path, lines_path, log_path):
    with open(script_path) as f:
        script = json.load(f)
    with open(lines_path) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    with open(log_path) as f:
        exchanges = json.load(f)["log"]
    modelled = report_model.model_records(script, lines)
    expected = [r for r in modelled if r["level"] >= UPLOAD_LEVEL]
    uploaded = uploaded_records(exchanges)
    problems = report_model.compare(expected, uploaded, TOLERANCE_MS)
    print("upload: %d records expected (%d below the upload's level), %d uploaded, %s" % (
        len(expected), len(modelled) - len(expected), len(uploaded), "ok" if not problems else "FAILED"))
    if problems:
        for name, records in (("expected", expected), ("uploaded", uploaded)):
            print("    %s: %s" % (name, ", ".join("%s %d" % item for item in sorted(type_counts(records).items()))))
    for problem in problems[:30]:
        print("    " + problem)
    return 1 if problems or not expected else 0


def main():
    if sys.argv[1] == "--write-script":
        with open(sys.argv[2], "w") as out:
            json.dump(seeded_hour(seconds=int(sys.argv[3])), out)
        return 0
    if sys.argv[1] == "--check-upload":
        return check_upload(*sys.argv[2:5])
    binary, which = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="reporter-replay-")
    failures = 0
    if which == "edge-cases":
        for name, body in EDGE_CASES.items():
            script = {"movieId": 42, "streaming": {}, "manifest": MANIFEST}
            script.update(body)
            problems = run(binary, script, 10, TOLERANCE_MS, folder)
            print("%-28s %s" % (name, "ok" if not problems else "FAILED"))
            for problem in problems[:20]:
                print("    " + problem)
            failures += bool(problems)
    else:
        script = seeded_hour()
        problems = run(binary, script, 100, TOLERANCE_MS, folder)
        print("seeded hour: %d calls, %s" % (len(script["calls"]), "ok" if not problems else "FAILED"))
        for problem in problems[:30]:
            print("    " + problem)
        failures += bool(problems)
    subprocess.run(["rm", "-rf", folder])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
