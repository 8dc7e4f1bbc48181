#!/usr/bin/python3
"""Start of playback from the sample UI (demo/ui): from Enter on a title to
the first video frame the device hands to the TV player, on the runtime as
the TV starts it (the script engine, the page and the media object
included), with the titles served by nginx and the control server's peer
answering the manifest and licence requests.

  tests/support/with-xvfb bench/play_start_bench.py PROGRAM[,PROGRAM...] QOXSIM [RUNS]

e.g. PROGRAM build/QOX/Src/EmpApp/ZOKA40/empZOKA40, QOXSIM
build/platform/qox/sim/qoxsim. Several programs (a before and an after)
take turns run by run. Each run starts the runtime afresh, signs in, opens
the catalogue and presses Enter on its first title. The steps, each from
the end of the one before, on the monotonic clock the runtime shares with
this process (the media object's event times):
  script     Enter sent until the media object reports the open begun (the
             key's way through the framework and the page's handler)
  open       until "opencomplete": the manifest and licence exchange, the
             headers, the device opened
  player     until it plays ("statechanged 1"): the page's play call
  segment    until nginx served the first video fragment (its access log)
  frame      until the TV player took the first video frame (qoxsim's PTS
             log)
The two files are read every millisecond: their stamps are at most that
late. Beside them, "peer" is the control-server peer's own time (from each
request's head read to its answer ready) summed over the exchanges of the
start, the part of "open" that is not the runtime's. With
PLAY_START_TRACE=1 each run also prints its timeline: what nginx served, the
control server's exchanges, the media object's events and the first frames
fed.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import ui_demo_check  # noqa: E402
import ui_play_check  # noqa: E402
from ui_play_check import OK  # noqa: E402

# The steps, each from the end of the one before.
STEPS = ("script", "open", "player", "segment", "frame")
# What each run reports: the steps, their total and the peer's own time.
COLUMNS = STEPS + ("total", "peer")


class Tail(threading.Thread):
    """The lines a file gains from now on, each with the time it was seen;
    the file is read every millisecond."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0
        self.lines = []
        self.stopped = threading.Event()
        self.start()

    def run(self):
        pending = b""
        while not self.stopped.is_set():
            if os.path.exists(self.path):
                with open(self.path, "rb") as source:
                    source.seek(self.offset)
                    chunk = source.read(1 << 20)
                self.offset += len(chunk)
                pending += chunk
                lines = pending.split(b"\n")
                pending = lines.pop()
                now = time.monotonic() * 1000
                self.lines += [(now, line.decode("utf-8", "replace")) for line in lines]
            time.sleep(0.001)

    def first(self, matches):
        """The time of the first line that matches; None before one."""
        return next((at for at, line in list(self.lines) if matches(line)), None)


def is_frame(line):
    return line.startswith("V ")


def is_video(line):
    return re.search(r'"GET /ladder_\d+\.mp4 ', line) is not None


def access_log(demo):
    """nginx's access log of the demo's server (the peer names it)."""
    for line in iter(demo.nginx.stdout.readline, ""):
        if line.startswith("log "):
            return line.split(" ", 1)[1].strip()
    raise AssertionError("nginx named no access log")


def measure(program, qoxsim, demo, log, folder, name):
    """One start of the runtime and one Enter on the first title: the
    times of the steps (STEPS) and the total, in ms."""
    tv_folder = os.path.join(folder, "tv" + name)
    os.mkdir(tv_folder)
    tv = ui_play_check.TV(qoxsim, tv_folder)
    demo.env.update(QOX_PLUGIN_SOCKET=tv.socket, QOX_REPORT_HUB_EVENTS="zoka.media")
    try:
        module = demo.start(program)
        session = ui_play_check.Session(module, tv)
        ui_demo_check.wait_line(module, r"demo: signed in code 1$", timeout=120)
        reported = len(module.reports)
        session.key(OK)  # the catalogue
        # The page builds it on the key's press, on the UI thread, which
        # reports the release after that. The page's own line says so too,
        # but its console output reaches the pipe only when a buffer fills
        # (seconds, or a minute, later).
        module.wait_for(lambda report: report.get("ui") == "inputEvent" and report.get("type") == "release",
                        60, reported)
        exchanged = len(ui_play_check.peer(demo.runtime, {"op": "log"})["log"])
        served = Tail(log)
        fed = Tail(os.path.join(tv.dump, "pts.log"))
        start = time.monotonic() * 1000
        session.key(OK)  # its first title
        opening = session.wait_event("statechanged 0")
        opened = session.wait_event("opencomplete", opening)
        playing = session.wait_event("statechanged 1", opened)
        deadline = time.monotonic() + 60
        while fed.first(is_frame) is None and time.monotonic() < deadline:
            time.sleep(0.01)
        served.stopped.set()
        fed.stopped.set()
        events = session.hub_events()
        stamps = [start, events[opening][2], events[opened][2], events[playing][2]]
        # The video's header and index come before "opencomplete": a range
        # of a video file after it is a fragment.
        stamps.append(next((at for at, line in served.lines if at >= stamps[2] and is_video(line)), None))
        stamps.append(fed.first(is_frame))
        if None in stamps:
            raise AssertionError("no first fragment or frame within 60 s: %r" % stamps)
        exchanges = [entry for entry in ui_play_check.peer(demo.runtime, {"op": "log"})["log"][exchanged:]
                     if "began" in entry and entry["began"] < stamps[-1]]
        if os.environ.get("PLAY_START_TRACE"):
            trace = [(at, "served " + line) for at, line in served.lines[:40]]
            trace += [(at, "hub " + words) for words, _, at in events[:12]]
            trace += [(at, "fed " + line) for at, line in fed.lines[:3]]
            trace += [(entry["began"], "peer began %s" % (entry.get("name") or entry["path"])) for entry in exchanges]
            trace += [(entry["answered"], "peer answered") for entry in exchanges]
            for at, line in sorted(trace):
                print("%8.1f %s" % (at - start, line))
        steps = {step: stamps[i + 1] - stamps[i] for i, step in enumerate(STEPS)}
        steps["total"] = stamps[-1] - start
        steps["peer"] = sum(entry["answered"] - entry["began"] for entry in exchanges)
        steps["exchanges"] = ", ".join("%s %.1f ms" % (entry.get("name") or entry["path"],
                                                       entry["answered"] - entry["began"]) for entry in exchanges)
        module.send({"cmd": "quit", "params": []})
        try:
            module.wait(30)
        except subprocess.TimeoutExpired:
            module.kill()
        demo.module = None
        return steps
    finally:
        if demo.module:
            demo.module.kill()
            demo.module = None
        tv.close()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    programs, qoxsim = sys.argv[1].split(","), sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as folder:
        demo, _ = ui_play_check.play_demo(folder)
        try:
            log = access_log(demo)
            results = {program: {name: [] for name in COLUMNS} for program in programs}
            for run in range(runs):
                for program in programs:
                    steps = measure(program, qoxsim, demo, log, folder, "%d-%d" % (run, programs.index(program)))
                    for name in COLUMNS:
                        results[program][name].append(steps[name])
                    print("run %d%s: %s (the peer's own: %s)" % (
                        run + 1, "" if len(programs) == 1 else " of " + program,
                        ", ".join("%s %.0f ms" % (n, steps[n]) for n in COLUMNS), steps["exchanges"] or "none"),
                        flush=True)
            for program in programs:
                total = results[program]["total"]
                print("%sEnter on a title to the first video frame fed to the TV player: median %.0f ms, best %.0f ms "
                      "(medians: %s; %d runs)" % (
                          "" if len(programs) == 1 else program + ": ", statistics.median(total), min(total),
                          ", ".join("%s %.0f ms" % (n, statistics.median(results[program][n]))
                                    for n in STEPS + ("peer",)), runs))
        finally:
            demo.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
