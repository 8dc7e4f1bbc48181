#!/usr/bin/python3
"""A page that adds, plays and removes 40 media objects one after another,
run RUNS times in a row in nphost with the media plug-in, on the cores it is
given beside a busy loop on each of them; each run gets SIGTERM at its own
moment (from its first object to after its end), and the host must be gone
within GRACE seconds of it. A run that outlives its grace gets a thread dump
(gdb) before it is killed.

  nphost_media_cycles_sigterm.py BUILD_TREE [--runs 100] [--cores 2,3]
                                 [--grace 5]

Prints one line per run that went wrong and a summary; exits 1 when any did.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

PAGE = """{"url": "http://apps.example/tv/index.html", "timeoutMs": 60000,
 "script": "var n = 0; function step() { if (n == 40) { host.done(n); return; } var id = 'av' + n; var av = host.addObject({id: id, type: 'audio/mpeg', data: '%s', rect: [0, 0, 320, 180]}); av.onPlayStateChange = function () { var s = av.playState; if (s == 1 || s == 6) { av.onPlayStateChange = null; av.stop(); host.removeObject(id); ++n; setTimeout(step, 0); } }; av.play(1); } step();"}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tree")
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--grace", type=float, default=5.0)
    args = parser.parse_args()
    # Stopped, it still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    nphost = os.path.join(args.tree, "platform/npapi/host/nphost")
    plugin = os.path.join(args.tree, "stagebox/libstagebox.so")
    qoxsim = os.path.join(args.tree, "platform/qox/sim/qoxsim")
    folder = tempfile.mkdtemp(prefix="media-cycles-")
    clip = os.path.join(folder, "clip.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                    "-c:a", "libmp3lame", clip], check=True, stdin=subprocess.DEVNULL)
    # The plug-in takes http URLs only: the clip is served on loopback.
    served = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", folder, "0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    port = served.stdout.readline().split(b" port ")[1].split(b" ")[0].decode()
    page = os.path.join(folder, "page.json")
    with open(page, "w") as out:
        out.write(PAGE % ("http://127.0.0.1:%s/clip.mp3" % port))
    socket = os.path.join(folder, "qox.sock")
    os.mkdir(os.path.join(folder, "dump"))
    sim = subprocess.Popen(["taskset", "-c", args.cores, qoxsim, "--socket", socket, "--dump",
                            os.path.join(folder, "dump"), "--set", "avobject.polls=2,1"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if sim.stdout.readline() != b"ready\n":
        sys.exit("qoxsim did not start")
    busy = [subprocess.Popen(["taskset", "-c", core, "sh", "-c", "while :; do :; done"])
            for core in args.cores.split(",")]
    command = ["taskset", "-c", args.cores, nphost, "--plugin", plugin, "--page", page,
               "--qox-socket", socket]
    faults = 0
    try:
        # One run to its end, to know where a run's moments lie.
        started = time.monotonic()
        first = subprocess.run(command + ["--log", os.path.join(folder, "log0.txt")],
                               capture_output=True, timeout=600)
        length = time.monotonic() - started
        print("a whole run: %.1f s, exit %d, %s" % (length, first.returncode,
                                                   first.stdout.decode(errors="replace")[:200].strip()))
        if first.returncode != 0:
            faults += 1
        worst = 0.0
        ended_itself = 0
        for run in range(args.runs):
            # From the first object to a little after the page's end.
            moment = length * (run % 21) / 18.0
            host = subprocess.Popen(command + ["--log", os.path.join(folder, "log.txt")],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                host.wait(moment)
                ended_itself += 1
                if host.returncode != 0:
                    faults += 1
                    print("run %d ended by itself with %d: %s" % (
                        run, host.returncode, host.stdout.read().decode(errors="replace")[:300]))
                host.stdout.close()
                continue
            except subprocess.TimeoutExpired:
                pass
            sent = time.monotonic()
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(args.grace)
                worst = max(worst, time.monotonic() - sent)
                if host.returncode not in (0, -signal.SIGTERM):
                    faults += 1
                    print("run %d: exit %d after SIGTERM at %.1f s" % (run, host.returncode, moment))
            except subprocess.TimeoutExpired:
                faults += 1
                dump = subprocess.run(["gdb", "-p", str(host.pid), "-batch", "-ex", "thread apply all bt"],
                                      capture_output=True, timeout=120)
                print("run %d: still running %.0f s after SIGTERM at %.1f s\n%s" % (
                    run, args.grace, moment, dump.stdout.decode(errors="replace")))
                host.kill()
                host.wait()
            host.stdout.close()
        print("%d runs, %d ended before their SIGTERM, longest end after SIGTERM %.0f ms, %d faults" % (
            args.runs, ended_itself, worst * 1000, faults))
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
        served.kill()
        served.wait()
        sim.stdin.close()
        sim.terminate()
        sim.wait()
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
