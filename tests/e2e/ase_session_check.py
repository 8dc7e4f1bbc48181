#!/usr/bin/python3
"""Runs ase-session over a whole title served by nginx at three locations in
a network namespace of its own, its loopback shaped by tbf, and checks what
the sink got against the slices tests/peers/title_slices.py reads from the
files.

Usage: ase_session_check.py ASE_SESSION SCENARIO
  rate-<Mbit/s>   every fragment of both tracks, header first, in order,
                  no gap or duplicate; nginx saw a Range on every request
  failover        the first location is cut and its nginx killed during the download:
                  play goes on from the next location, nothing lost or doubled
  dlfail          the first location truncates bodies, then answers 503: play
                  goes on from the next location ("dlfail"/"nextdomain"), nothing
                  lost or doubled
  no-pipelining   the first location breaks pipelining: the record becomes
                  "0:<s>", pipelineDisabled, no media request ever waits behind
                  another; a failure count of 3 skips the probe
  pause           pause levels: the buffer ahead stays near the level and
                  play still gets every byte
  latch           the same with a small pool that runs near full
  pool            a small pool alone: the full latch lets go, every byte comes
  all-dead        no location answers: one streamingFailure, code -350..-300
  partial         every location sends 16 bytes of every answer, then closes
                  (a run) or goes silent (a second run): no fragment ever
                  completes, and each run ends in one streamingFailure -302
  https-first     the first location's URLs are https (a plain server listens
                  there, to see any request sent in clear): it is refused, no
                  byte goes to it, and the title comes whole from the next
  pipelining      with a store: nginx pipelines, the record becomes "1:<s>" and
                  a second run plays from the record with the title intact
  trace           a ladder of video streams, the link at 8, then 1.5, then 8
                  Mbit/s: down below 1.5 before play runs dry, no up-switch
                  within 15 s of media time of a down-switch or with 15 s or
                  less buffered, up again after the link recovers, the
                  location reported with a plausible bandwidth
Needs root (network namespaces), nginx, tc and ffmpeg (for the titles).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SECONDS = 12
FRAGMENT_MS = 1000
SKIP = 77


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


class Namespace:
    def __init__(self, rate_mbit):
        self.name = "zvase%d" % os.getpid()
        run("ip", "netns", "add", self.name)
        try:
            run("ip", "-n", self.name, "link", "set", "lo", "up", "mtu", "1500")
            # An Ethernet-sized MTU: 64 KiB loopback frames never pass a small bucket.
            run("ip", "netns", "exec", self.name, "tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate",
                "%skbit" % int(float(rate_mbit) * 1000), "burst", "32kb", "latency", "200ms")
        except Exception:
            self.close()
            raise

    def prefix(self):
        return ["ip", "netns", "exec", self.name]

    def shape(self, rate_mbit):
        """Changes the link's rate in place: connections stay up."""
        run("ip", "netns", "exec", self.name, "tc", "qdisc", "change", "dev", "lo", "root", "tbf", "rate",
            "%skbit" % int(float(rate_mbit) * 1000), "burst", "32kb", "latency", "200ms")

    def close(self):
        subprocess.run(["ip", "netns", "del", self.name], stderr=subprocess.DEVNULL)


class Nginx:
    """One location: nginx_peer.py serving the title files."""

    def __init__(self, ns, files):
        args = ns.prefix() + [sys.executable, os.path.join(SOURCE, "tests/peers/nginx_peer.py"), "--size", "0"]
        for f in files:
            args += ["--serve", f]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.values = {}
        for line in self.proc.stdout:
            key, _, value = line.strip().partition(" ")
            self.values.setdefault(key, value)
            if key == "log":
                break

    def master(self):
        with open(os.path.join(self.values["dir"], "nginx.pid")) as f:
            master = int(f.read())
        return master

    def requests(self):
        with open(self.values["log"]) as f:
            return [line.rstrip("\n") for line in f]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class FaultyLocation:
    """One location that truncates bodies from request `truncate` on and
    answers 503 from request `refuse` on (tests/peers/faulty_title_peer.py)."""

    def __init__(self, ns, files, folder, truncate=1 << 30, refuse=1 << 30, no_pipelining=False, name="faulty",
                 cut=None, stall=False):
        self.log = os.path.join(folder, name + ".log")
        args = ns.prefix() + [sys.executable, os.path.join(SOURCE, "tests/peers/faulty_title_peer.py"), "--log",
                              self.log, "--truncate-after", str(truncate), "--refuse-after", str(refuse)]
        if no_pipelining:
            args.append("--no-pipelining")
        if cut is not None:
            args += ["--cut-bytes", str(cut)]
        if stall:
            args.append("--stall")
        args += files
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def requests(self):
        try:
            with open(self.log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def manifest(ports, videos=None, schemes=None):
    """The manifest in the form ase-session reads: three locations of
    distinct rank and level, one server each. videos: (key, file name,
    kbit/s) per video stream, the one 150 kbit/s stream without; schemes:
    the URL scheme of each location (default http)."""
    schemes = schemes or ["http"] * len(ports)
    locations = [{"id": "loc%d" % i, "rank": i + 1, "level": i + 1, "weight": 100} for i in range(len(ports))]
    servers = [{"id": i + 1, "name": "s%d" % i, "type": "open", "locationId": "loc%d" % i, "rank": i + 1,
                "lowGrade": False} for i in range(len(ports))]

    def stream(key, name, mime, bitrate, width, height):
        return {"streamKey": key, "contentProfile": 0, "mimeType": mime, "bitrate": bitrate, "width": width,
                "height": height,
                "urls": [{"url": "%s://127.0.0.1:%d/%s" % (schemes[i], p, name), "locationId": "loc%d" % i,
                          "cdnId": i + 1} for i, p in enumerate(ports)]}

    videos = videos or [("video", "vendor_v1.mp4", 150)]
    tracks = [{"trackId": "v", "type": 1, "streams": [stream(key, name, "video/x-qvrx-mp4", kbit, 160, 90)
                                                      for key, name, kbit in videos]},
              {"trackId": "a", "type": 0, "streams": [stream("audio", "vendor_audio.mp4", "audio/mp4", 96, 0, 0)]}]
    return {"movieId": "1", "servingLocations": locations, "servers": servers, "tracks": tracks}


def session(ns, binary, folder, ports, rate=4.0, seconds=120, on_line=None, settings=(), store=None, extra=(),
            videos=None, title_seconds=SECONDS, schemes=None):
    path = os.path.join(folder, "answer.txt")
    with open(path, "w") as f:
        f.write("ok " + json.dumps(manifest(ports, videos, schemes)))
    args = ns.prefix() + [binary, "--manifest", path, "--video", "0", "--audio", "1", "--duration-ms",
                          str(title_seconds * 1000), "--fragment-ms", str(FRAGMENT_MS), "--rate", str(rate),
                          "--expect", os.path.join(folder, "expect.json"), "--seconds", str(seconds),
                          "--device", "tv-e2e 1.0"]
    for setting in settings:
        args += ["--set", setting]
    if store:
        args += ["--store", store]
    args += list(extra)
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    lines = []
    for line in proc.stdout:
        lines.append(json.loads(line))
        if on_line:
            on_line(lines[-1])
    proc.wait()
    if proc.returncode != 0 or not lines or "summary" not in lines[-1]:
        raise AssertionError("ase-session ended with %d: %s" % (proc.returncode, lines[-1:]))
    return lines[-1]["summary"]


def expect_whole(summary, expected):
    fragments = sum(len(v["fragments"]) for v in expected.values())
    wanted = {"fragments": fragments, "headers": 2, "mismatches": 0, "duplicates": 0, "outOfOrder": 0,
              "headerNotFirst": 0, "missing": 0, "failures": [], "ended": True}
    wrong = {k: (summary.get(k), v) for k, v in wanted.items() if summary.get(k) != v}
    if wrong:
        raise AssertionError("got (value, wanted): %s in %s" % (wrong, summary))


# The trace: a ladder of streams; the link drops once play has this much
# media behind it, and recovers this long (media time) after the drop.
TRACE_SECONDS = 100
TRACE_LADDER = (200, 500, 1000, 2500)
TRACE_RATE = 1.0
TRACE_DROP_MS = 8000
TRACE_LOW_MS = 24000
TRACE_RATES = (8, 1.5, 8)


def check_trace(summary, expected, kbits, marks):
    """The switches of a run over the trace against its rules; marks: play's
    position when the link dropped and when it recovered."""
    wrong = {k: summary.get(k) for k in ("mismatches", "duplicates", "outOfOrder", "missing", "headerNotFirst")
             if summary.get(k) != 0}
    fragments = sum(len(v["fragments"]) for k, v in expected.items() if k.startswith("video")) // len(kbits)
    if wrong or summary["failures"] or not summary["ended"] or summary["fragments"] != fragments + len(
            expected["audio"]["fragments"]):
        raise AssertionError("the title did not come whole: %s %s" % (wrong, summary))
    if summary["rebuffers"]:
        raise AssertionError("play ran dry: %s" % summary)
    choices = [c for c in summary["choices"] if c["track"] == 0]
    steps = [(a, b) for a, b in zip(choices, choices[1:]) if a["stream"] != b["stream"]]
    downs = [b for a, b in steps if kbits[b["stream"]] < kbits[a["stream"]]]
    ups = [b for a, b in steps if kbits[b["stream"]] > kbits[a["stream"]]]
    dropped, recovered = marks["drop"], marks["rise"]
    low = [d for d in downs if d["playMs"] >= dropped and kbits[d["stream"]] < 1500]
    if not low:
        raise AssertionError("no switch below 1.5 Mbit/s after the drop: %s" % choices)
    for down in downs:
        for up in ups:
            if up["positionMs"] <= down["positionMs"]:
                continue
            ahead = up["positionMs"] - up["playMs"]
            if up["positionMs"] - down["positionMs"] < 15000 or ahead <= 15000:
                raise AssertionError("up-switch %s too soon after down-switch %s" % (up, down))
    if not [u for u in ups if u["playMs"] >= recovered]:
        raise AssertionError("no up-switch after the link recovered: %s" % choices)
    bws = [loc["bw"] for sel in summary["selections"] for loc in json.loads(sel["locations"] or "[]")
           if loc.get("id") == "loc0"]
    if not bws or not any(300 <= bw <= 20000 for bw in bws):
        raise AssertionError("no selection report names the first location with a plausible bw: %s" %
                             summary["selections"])
    return {"choices": [(kbits[c["stream"]], c["positionMs"], c["playMs"]) for c in choices], "bw": bws}


def trace(binary, folder):
    subprocess.run([sys.executable, os.path.join(SOURCE, "tests/media/mktitle.py"), folder, "--seconds",
                    str(TRACE_SECONDS), "--ladder", ",".join(str(k) for k in TRACE_LADDER)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(SOURCE, "tests/media/mktitle.py"), folder, "--seconds",
                    str(TRACE_SECONDS), "--only", "vendor_audio"], check=True, stdout=subprocess.DEVNULL)
    videos = [("video%d" % k, "ladder_%d.mp4" % k, k) for k in TRACE_LADDER]
    args = ["%s=%s" % (key, os.path.join(folder, name)) for key, name, _ in videos]
    args.append("audio=" + os.path.join(folder, "vendor_audio.mp4"))
    subprocess.run([sys.executable, os.path.join(SOURCE, "tests/peers/title_slices.py"),
                    os.path.join(folder, "expect.json")] + args, check=True)
    with open(os.path.join(folder, "expect.json")) as f:
        expected = json.load(f)
    files = [os.path.join(folder, name) for _, name, _ in videos] + [os.path.join(folder, "vendor_audio.mp4")]
    ns = Namespace(TRACE_RATES[0])
    peers = []
    try:
        peers = [Nginx(ns, files) for _ in range(3)]
        marks = {}

        def shape(line):
            at = line.get("positionMs", 0)
            if "drop" not in marks and at >= TRACE_DROP_MS:
                ns.shape(TRACE_RATES[1])
                marks["drop"] = at
            elif "drop" in marks and "rise" not in marks and at >= marks["drop"] + TRACE_LOW_MS:
                ns.shape(TRACE_RATES[2])
                marks["rise"] = at

        lines = []

        def follow(line):
            lines.append(line)
            shape(line)

        summary = session(ns, binary, folder, [p.port for p in peers], rate=TRACE_RATE, seconds=150,
                          on_line=follow, videos=videos, title_seconds=TRACE_SECONDS, extra=["--play-out", "1"])
        if os.environ.get("ZV_TRACE_LINES"):
            print("\n".join(json.dumps(line) for line in lines))
        if "rise" not in marks:
            raise AssertionError("play never reached the trace's end: %s %s" % (marks, summary))
        print(json.dumps(check_trace(summary, expected, list(TRACE_LADDER), marks)))
        print(json.dumps(summary))
        return 0
    finally:
        for p in peers:
            p.close()
        ns.close()


def main():
    binary, scenario = sys.argv[1], sys.argv[2]
    # Ended by SIGTERM or SIGHUP (a stopped run passes them on), the check
    # still closes its peers and namespace and removes its folder on the way
    # out; ctest's timeout kills outright, which leaves them.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _: sys.exit(128 + received))
    if os.geteuid() != 0 or not shutil.which("ffmpeg"):
        print("zv-test: skipped ase_session_%s: needs root (network namespaces) and ffmpeg" % scenario)
        return SKIP
    if scenario == "trace":
        if os.environ.get("ZV_LONG_TESTS") != "1":
            print("zv-test: skipped ase_session_trace: plays a %d s title at media rate: a long run, "
                  "set ZV_LONG_TESTS=1" % TRACE_SECONDS)
            return SKIP
        folder = tempfile.mkdtemp(prefix="zvase.")
        try:
            return trace(binary, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    folder = tempfile.mkdtemp(prefix="zvase.")
    ns = None
    peers = []
    try:
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/media/mktitle.py"), folder, "--seconds",
                        str(SECONDS), "--only", "vendor_v1,vendor_audio"], check=True, stdout=subprocess.DEVNULL)
        files = [os.path.join(folder, n) for n in ("vendor_v1.mp4", "vendor_audio.mp4")]
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests/peers/title_slices.py"),
                        os.path.join(folder, "expect.json"), "video=" + files[0], "audio=" + files[1]], check=True)
        with open(os.path.join(folder, "expect.json")) as f:
            expected = json.load(f)
        # Failover needs a download slow enough to be caught midway.
        rate = scenario.split("-", 1)[1] if scenario.startswith("rate-") else "0.25" if scenario == "failover" else "1" if scenario == "dlfail" else "20"
        ns = Namespace(rate)
        if scenario == "all-dead":
            # Ports nothing listens on inside the fresh namespace.
            # A short wait for a dead domain keeps the run short. While the
            # presentation opens, no stream is ever marked exhausted, so the
            # failure is not made to wait for that.
            summary = session(ns, binary, folder, [9, 11, 13], seconds=60,
                              settings=["maxDomainFailureWaitDuration=1000", "exhaustAllLocationsForFailure=false"])
            codes = summary["failures"]
            if len(codes) != 1 or not -350 <= codes[0] <= -300:
                raise AssertionError("wanted one failure in -350..-300: %s" % summary)
            return 0
        if scenario == "partial":
            # Bytes of every answer, never a whole one: the bytes alone must
            # not keep the locations alive. The wait for a failing domain
            # (doubled while buffering: 16 s) is longer than the downloaders'
            # retries are apart (10 s at most), so only the lack of a whole
            # answer can end the session; the stalled run waits for the
            # stall time-out (8 s) first.
            for stall in (False, True):
                peers = [FaultyLocation(ns, files, folder, truncate=0, cut=16, stall=stall, name="cut%d%d" % (stall, i))
                         for i in range(3)]
                try:
                    began = time.monotonic()
                    summary = session(ns, binary, folder, [p.port for p in peers], seconds=60,
                                      settings=["maxDomainFailureWaitDuration=8000",
                                                "exhaustAllLocationsForFailure=false"])
                    took = time.monotonic() - began
                finally:
                    for p in peers:
                        p.close()
                    peers = []
                if summary["failures"] != [-302] or summary["fragments"] != 0 or took > 50:
                    raise AssertionError("stall=%s: wanted one failure -302 within 50 s, got %s in %.1f s" %
                                         (stall, summary, took))
                print("stall=%s: -302 after %.1f s" % (stall, took))
            return 0
        if scenario == "dlfail":
            # Headers and indexes come whole; the media ranges after them are
            # cut short, then the location refuses everything.
            peers = [FaultyLocation(ns, files, folder, truncate=4, refuse=6)]
            peers += [Nginx(ns, files) for _ in range(2)]
        elif scenario == "no-pipelining":
            # The probe asks the first two locations and the first answer
            # decides: both break pipelining.
            peers = [FaultyLocation(ns, files, folder, no_pipelining=True, name="first"),
                     FaultyLocation(ns, files, folder, no_pipelining=True, name="second"), Nginx(ns, files)]
        else:
            peers = [Nginx(ns, files) for _ in range(3)]
        ports = [p.port for p in peers]
        if scenario == "dlfail":
            summary = session(ns, binary, folder, ports, settings=["maxDomainFailureWaitDuration=1000"])
            expect_whole(summary, expected)
            faulty = peers[0].requests()
            if not any(line.split(" ")[3] == "503" for line in faulty):
                raise AssertionError("the first location never refused: %s" % faulty)
            if not any(line for p in peers[1:] for line in p.requests()):
                raise AssertionError("no later location was asked: %s" % faulty)
            reasons = [(s["testReason"], s["selectionReason"]) for s in summary["selections"]]
            if ("dlfail", "nextdomain") not in reasons:
                raise AssertionError("no dlfail/nextdomain selection: %s" % summary["selections"])
            print("\n".join(faulty))
        elif scenario == "no-pipelining":
            def record_of(store, before):
                with open(os.path.join(store, "MC_PDR")) as f:
                    record = f.read()
                flag, _, stamp = record.partition(":")
                if flag != "0" or not stamp.isdigit() or not before - 2 <= int(stamp) <= time.time() + 2:
                    raise AssertionError("pipelining record %r" % record)

            def probes():
                # The probe asks for the first byte alone; the media never does.
                return [line for line in peers[0].requests() if '"bytes=0-0"' in line]

            store = os.path.join(folder, "store")
            os.makedirs(store)
            before = int(time.time())
            summary = session(ns, binary, folder, ports, store=store, settings=["pipelineEnabled=true"])
            expect_whole(summary, expected)
            record_of(store, before)
            if not summary["pipeliningDisabled"]:
                raise AssertionError("no pipelineDisabled: %s" % summary)
            if not probes():
                raise AssertionError("no probe reached the first location: %s" % peers[0].requests())
            # Only the probe may send a request behind another on one connection.
            behind = [line for line in peers[0].requests() if line.split(" ")[2] == "1" and line not in probes()]
            if behind:
                raise AssertionError("requests sent behind an unanswered one: %s" % behind)
            # Three failed playbacks in a row: no probe at all, pipelining off.
            counted = os.path.join(folder, "counted")
            os.makedirs(counted)
            with open(os.path.join(counted, "MC_PFR"), "w") as f:
                f.write("3")
            probed = len(probes())
            seen = [len(p.requests()) for p in peers]
            before = int(time.time())
            again = session(ns, binary, folder, ports, store=counted, settings=["pipelineEnabled=true"])
            expect_whole(again, expected)
            record_of(counted, before)
            if not again["pipeliningDisabled"]:
                raise AssertionError("no pipelineDisabled with three failures: %s" % again)
            later = [line for p, n in zip(peers, seen) for line in p.requests()[n:]]
            if len(probes()) != probed or any('"bytes=0-0"' in line for line in later):
                raise AssertionError("probed despite three failures: %s" % later)
            behind = [line for line in later if line.split(" ")[2] in ("1", "p")]
            if behind:
                raise AssertionError("requests sent behind an unanswered one: %s" % behind)
            summary = again
        elif scenario == "pool":
            # Rings far smaller than the room the engine wants free before
            # it downloads again: the full latch must still let go.
            summary = session(ns, binary, folder, ports, rate=2.0, extra=["--pool", "24,16"])
            expect_whole(summary, expected)
            if summary["minFreeVideoBlocks"] > 6:
                raise AssertionError("the video pool never ran near full: %s" % summary)
        elif scenario in ("pause", "latch"):
            lines = []
            # Downloads pause with 4 s buffered and resume below 2 s (the
            # floor of both lowered from its 15 s, longer than the title).
            extra = ["--levels", "1,4000,2000"]
            if scenario == "latch":
                # About five video fragments' worth of blocks.
                extra += ["--pool", "24,16"]
            summary = session(ns, binary, folder, ports, rate=2.0, on_line=lines.append, extra=extra,
                              settings=["lowWatermarkLevel=2000"])
            expect_whole(summary, expected)
            playing = [line for line in lines if "positionMs" in line and line["positionMs"] > 0]
            ahead = [line["videoFragments"] * FRAGMENT_MS - line["positionMs"] for line in playing]
            if not ahead or max(ahead) > 4000 + 2 * FRAGMENT_MS:
                raise AssertionError("the buffer ran past the pause level: %s" % lines)
            if scenario == "latch" and summary["minFreeVideoBlocks"] > 6:
                raise AssertionError("the video pool never ran near full: %s" % summary)
            print(json.dumps(ahead))
        elif scenario == "https-first":
            # With pipelining on, the probe would ask the first location too.
            summary = session(ns, binary, folder, ports, schemes=["https", "http", "http"],
                              settings=["pipelineEnabled=true"])
            expect_whole(summary, expected)
            if peers[0].requests():
                raise AssertionError("requests went in clear to the https location: %s" % peers[0].requests())
            if not peers[1].requests():
                raise AssertionError("the next location was not asked")
        elif scenario.startswith("rate-"):
            summary = session(ns, binary, folder, ports)
            expect_whole(summary, expected)
            requests = peers[0].requests()
            if not requests or any('"-"' in line.split(" ", 5)[5][:3] for line in requests):
                raise AssertionError("a request without Range: %s" % requests)
        elif scenario == "failover":
            killed = []

            def kill_first():
                # Once both headers and indexes are in, the media ranges are
                # on their way: the first location dies under them.
                deadline = time.monotonic() + 60
                while len(peers[0].requests()) < 4 and time.monotonic() < deadline:
                    time.sleep(0.02)
                # nginx logs a range once it is in the socket's send buffer, and
                # a killed worker's socket still sends what it holds: the
                # location's port is cut first (a reset for every packet to
                # it), then its nginx is killed.
                for rule in (["add", "table", "inet", "cut"],
                             ["add", "chain", "inet", "cut", "in",
                              "{ type filter hook input priority 0; policy accept; }"],
                             ["add", "rule", "inet", "cut", "in", "tcp", "dport", str(peers[0].port), "reject",
                              "with", "tcp", "reset"]):
                    subprocess.run(ns.prefix() + ["nft"] + rule, check=True)
                # nginx, master and workers, is a process group of its own
                # (bound_child.py): all of it at once, so that no master
                # starts a worker again and no worker is left.
                os.killpg(peers[0].master(), signal.SIGKILL)
                killed.append(len(peers[0].requests()))

            killer = threading.Thread(target=kill_first)
            killer.start()
            summary = session(ns, binary, folder, ports)
            killer.join()
            expect_whole(summary, expected)
            later = [line for p in peers[1:] for line in p.requests()]
            if not later:
                raise AssertionError("no later location was asked; %d requests before the kill: %s" %
                                     (killed[0], peers[0].requests()))
        elif scenario == "pipelining":
            store = os.path.join(folder, "store")
            os.makedirs(store)
            before = int(time.time())
            # Pipelining is off unless the configuration turns it on.
            summary = session(ns, binary, folder, ports, store=store, settings=["pipelineEnabled=true"])
            expect_whole(summary, expected)
            with open(os.path.join(store, "MC_PDR")) as f:
                record = f.read()
            flag, _, stamp = record.partition(":")
            if flag != "1" or not stamp.isdigit() or not before - 2 <= int(stamp) <= time.time() + 2:
                raise AssertionError("pipelining record %r" % record)
            if summary["pipeliningDisabled"]:
                raise AssertionError("pipelining disabled with nginx: %s" % summary)
            # The probe asks the first stream's first two locations; the
            # media comes from the first alone.
            probed = len(peers[1].requests())
            if probed == 0:
                raise AssertionError("no probe reached the second location")
            first = len(peers[0].requests())
            again = session(ns, binary, folder, ports, store=store, settings=["pipelineEnabled=true"])
            expect_whole(again, expected)
            if len(peers[1].requests()) != probed:
                raise AssertionError("the second run probed again instead of using the record")
            with open(os.path.join(store, "MC_PDR")) as f:
                if not f.read().startswith("1:"):
                    raise AssertionError("the record changed its verdict")
            if again["pipeliningDisabled"]:
                raise AssertionError("second run: %s" % again)
            pipelined = [line for line in peers[0].requests()[first:] if line.split(" ")[2] == "p"]
            print("pipelined requests in the second run:", len(pipelined))
        else:
            print("unknown scenario", scenario)
            return 2
        print(json.dumps(summary))
        return 0
    finally:
        for p in peers:
            p.close()
        if ns:
            ns.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
