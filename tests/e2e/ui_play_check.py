#!/usr/bin/python3
"""A title played from the sample UI (demo/ui) end to end: empZOKA40 started
as the TV starts it, with the page that nginx serves beside two catalogue
titles of the control server (made here by tests/media/mktitle.py), and the
TV's plug-in host qoxsim taking what the device feeds its player.

  ui_play_check.py PROGRAM QOXSIM [SCENARIO]     SCENARIO: play (the default),
                                                tv-lost, stalled-responder,
                                                full-data

play: the page signs the device in (its line of the server's date then
shows the control server's day), Enter opens the catalogue and the first title
("Two tones": an English and a French audio track of different tones), and
the TV keys play it: pause, resume, 10 s forward and back, the next audio
track, back (stop and close). A second connection of the hub (the
framework's "hub" report lines) records the media object's events; the
page's own log lines must tell the same course. qoxsim's PTS log shows what
the device fed: each seek flushes and starts again at the fragment that
holds the target, the audio switch flushes the audio, nothing is fed after
the stop. The reported positions follow the clock while playing and stand
still while paused; the overlay is drawn on the window.

tv-lost: the TV's plug-in host is killed while the title plays; the device
error reaches the page, which shows it (a red overlay with "Error <code>")
instead of the last state, and back closes the title.

stalled-responder: the control server's certificate and its intermediate
name a revocation responder that takes connections and never answers (the
scripted peer's /stall): the revocation checks of the device's handshakes
give up in time and fail softly, and the page signs in and plays.

full-data: the device's data folder is a small file system that is full
(its secure-storage key was written before it filled): nothing the device
is given can be stored, yet the boot keeps it for the run, signs in and
plays, and says once why it could not store, naming the lack of space.
Needs a mount namespace of its own (ctest runs it under unshare -m).
"""
import base64
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ui_demo_check  # noqa: E402
from ui_demo_check import fail, wait_line  # noqa: E402

MKTITLE = os.path.join(HERE, "..", "media", "mktitle.py")
SECONDS = 24
TWO_TONES, ONE_TONE = 80001, 80002
FRAGMENT_MS = 1000
SKIP_MS = 10000
# TV keys (the runtime maps them to the UI's Enter, Escape, arrows and F9).
OK, BACK, LEFT, RIGHT, AUDIO = "29443", "88", "4", "5", "72"
# The overlay (demo/ui/player.js): a dark blue band from y 560 to 680 (red
# after a device error), the state's text from x 680, the position's from
# x 920.
OVERLAY = (0, 0, 128)
FAILED_OVERLAY = (128, 0, 0)
ACCOUNT = {"QuorvexId": "QID-play", "SecureQuorvexId": "SQID-play-7f3a"}
KPE, KPH = "00112233445566778899aabbccddeeff", "ff" * 32


def peer(runtime, command):
    runtime.server.stdin.write((json.dumps(command) + "\n").encode())
    runtime.server.stdin.flush()
    answer = json.loads(runtime.server.stdout.readline())
    if "error" in answer:
        fail("control server: %r -> %r" % (command, answer))
    return answer


def make_titles(folder):
    """The files of "Two tones" in folder/two; "One tone" links to its
    video and English parts in folder/one."""
    two, one = os.path.join(folder, "two"), os.path.join(folder, "one")
    subprocess.run(["/usr/bin/python3", MKTITLE, two, "--catalogue", "--seconds", str(SECONDS)], check=True,
                   stdout=subprocess.DEVNULL)
    os.mkdir(one)
    for name in os.listdir(two):
        if "fr" not in name:
            os.symlink(os.path.join(two, name), os.path.join(one, name))
    return two, one


def script_text(value):
    """A value as the page's script writes it into a text."""
    if value is None or isinstance(value, bool):
        return {None: "null", True: "true", False: "false"}[value]
    return str(value)


def words_of(data):
    """An "IMediaControl" event as the page's log line names it."""
    kind = data["type"]
    details = {"statechanged": ["state"], "buffering": ["percentage"], "bufferingcomplete": ["faststart"],
               "updatepts": ["pts"], "skip": ["pts"], "audiotrackchanged": ["trackIndex", "trackId"],
               "error": ["error"], "warning": ["error"]}.get(kind, [])
    words = " ".join([kind] + [script_text(data.get(name)) for name in details])
    return words + " error" if kind == "skip" and data.get("error") else words


class TV:
    """qoxsim on a socket in folder; its player dumps into folder/dump."""

    def __init__(self, program, folder):
        self.socket = os.path.join(folder, "qox.sock")
        self.dump = os.path.join(folder, "dump")
        os.mkdir(self.dump)
        self.process = subprocess.Popen([program, "--socket", self.socket, "--dump", self.dump],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            fail("qoxsim did not start")

    def pts_log(self):
        path = os.path.join(self.dump, "pts.log")
        return open(path).read().splitlines() if os.path.exists(path) else []

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


class Session:
    """The module with the page, the hub's report and the key presses."""

    def __init__(self, module, tv):
        self.module = module
        self.tv = tv

    def key(self, code):
        """Presses and releases a TV key; the number of hub events before."""
        start = len(self.hub_events())
        assert self.module.command("onKeyEvent", "1", code)["result"] == 0
        self.module.command("onKeyEvent", "0", code)
        return start

    def media_lines(self):
        """The page's "media" log lines: (type words, time)."""
        found = []
        for text in list(self.module.text):
            match = re.search(r"demo: media (.*) at (\d+)$", text)
            if match:
                found.append((match.group(1), int(match.group(2))))
        return found

    def hub_events(self):
        """The hub report's "IMediaControl" events: (type words, data, time)."""
        events = []
        for report in list(self.module.reports):
            message = report.get("hub")
            if not message or message.get("name") != "IMediaControl":
                continue
            data = message["data"]
            events.append((words_of(data), data, message["time"]))
        return events

    def wait_event(self, words, start=0, timeout=60):
        """Index of the first hub event from start whose words begin so."""
        deadline = time.monotonic() + timeout
        while True:
            events = self.hub_events()
            for index in range(start, len(events)):
                if events[index][0] == words or events[index][0].startswith(words + " "):
                    return index
            if time.monotonic() > deadline:
                fail("no hub event %r after %d; last: %r" % (words, start, [e[0] for e in events[-12:]]))
            if self.module.process.poll() is not None:
                fail("the program ended before the event %r" % words)
            time.sleep(0.05)

    def wait_pts(self, at_least, start, timeout=30):
        """Index of the first "updatepts" from start at or past at_least ms."""
        deadline = time.monotonic() + timeout
        while True:
            events = self.hub_events()
            for index in range(start, len(events)):
                data = events[index][1]
                if data["type"] == "updatepts" and data["pts"] is not None and data["pts"] >= at_least:
                    return index
            if time.monotonic() > deadline:
                fail("no position at %d ms after %d; last: %r" % (at_least, start, [e[0] for e in events[-12:]]))
            time.sleep(0.05)

    def skip(self, code):
        """Presses code; the target the page asked for, the index of the
        "skip" event, of the first position once playing again and of a
        position 1 s of playing later."""
        event = self.wait_event("skip", self.key(code))
        target = self.hub_events()[event][1]["pts"]
        moved = self.wait_pts(0, self.wait_event("statechanged 1", event))
        return target, event, moved, self.wait_pts(self.hub_events()[moved][1]["pts"] + 1000, moved)


def positions(events, first, last):
    return [(e[2], e[1]["pts"]) for e in events[first:last] if e[1]["type"] == "updatepts" and e[1]["pts"] is not None]


def check_clock_rate(events, first, last, what):
    """Positions between two events advance with the hub's clock."""
    points = positions(events, first, last)
    if len(points) < 2 or points[-1][0] - points[0][0] < 800:
        fail("%s: too few positions to judge: %r" % (what, points))
    elapsed = points[-1][0] - points[0][0]
    advanced = points[-1][1] - points[0][1]
    if abs(advanced - elapsed) > 300 + elapsed // 5:
        fail("%s: the position advanced %d ms in %d ms: %r" % (what, advanced, elapsed, points))
    if any(b[1] < a[1] for a, b in zip(points, points[1:])):
        fail("%s: the position went back: %r" % (what, points))


def check_order(words, expected):
    """expected appears in words in this order (other events between; an
    item matches the words it begins)."""
    at = 0
    for item in expected:
        while at < len(words) and words[at] != item and not words[at].startswith(item + " "):
            at += 1
        if at == len(words):
            fail("%r missing (in order %r) from %r" % (item, expected, [w for w in words if "updatepts" not in w]))
        at += 1


def first_video_after(log, index):
    for line in log[index:]:
        if line.startswith("V "):
            return int(line[2:])
    fail("nothing fed after line %d of the PTS log" % index)


def check_seek(log, target, after, base, in_buffer):
    """The flush of a seek after line index after and what was fed then.
    Played again (stop, then play at the target): video from the start of
    the fragment holding the target. Skipped inside what the player holds:
    audio from its first fragment at or after the target, video from its
    first fragment at or after that."""
    flushed = next((i for i in range(after, len(log)) if log[i] == "FLUSH V"), None)
    if flushed is None:
        fail("no video flush for the seek to %d" % target)
    video = first_video_after(log, flushed)
    audio = next((int(line[2:]) for line in log[flushed:] if line.startswith("A ")), None)
    if in_buffer:
        # (Audio fragments are not whole seconds; the restart has been seen
        # a fragment later than the first one at or after the target.)
        if audio is None or not target <= audio < target + 2 * FRAGMENT_MS + 100:
            fail("the skip to %d fed audio from %r" % (target, audio))
        expected = -(-(audio - base) // FRAGMENT_MS) * FRAGMENT_MS + base
    else:
        expected = (target - base) // FRAGMENT_MS * FRAGMENT_MS + base
    if video != expected:
        fed_before = [line for line in log[after:flushed] if line.startswith("V ")]
        fail("the seek to %d fed video from %d, not from %d; before the flush up to %s" %
             (target, video, expected, fed_before[-1:]))


def packet_digests(path, adts):
    """(pts in ms, MD5) of each audio packet of a file, as ffmpeg copies it
    (ADTS headers taken off)."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-c:a", "copy"] +
                         (["-bsf:a", "aac_adtstoasc"] if adts else []) + ["-f", "framemd5", "-"],
                         check=True, capture_output=True, text=True).stdout
    packets = [line.split(",") for line in out.splitlines() if line and not line.startswith("#")]
    return [(int(fields[2]) * 1000 // 48000, fields[5].strip()) for fields in packets]


def check_switched_audio(log, dump, french, start, end):
    """The audio fed after the switch's flush (lines start to end of the PTS
    log) is the French track's, packet for packet, from that time on."""
    flushed = log.index("FLUSH A", start, end)
    before = sum(1 for line in log[:flushed] if line.startswith("A "))
    times = [int(line[2:]) for line in log[flushed:end] if line.startswith("A ")]
    fed = packet_digests(dump, True)[before:before + len(times)]
    reference = packet_digests(french, False)
    at = next((i for i, (pts, _) in enumerate(reference) if abs(pts - times[0]) <= 1), None)
    if at is None or len(times) < 20:
        fail("the audio after the switch starts at %r (%d packets)" % (times[:1], len(times)))
    if [digest for _, digest in fed] != [digest for _, digest in reference[at:at + len(fed)]]:
        fail("the audio fed after the switch is not the French track from %d ms" % times[0])


def check_overlay(state_text, colour=OVERLAY):
    """The window shows the overlay band with text in the state and position
    columns (the band is drawn over the catalogue page)."""
    def drawn(image):
        for x, y in ((10, 565), (1270, 675), (640, 650)):
            if not ui_demo_check.near(image.pixel(x, y)[:3], colour):
                return "overlay pixel (%d, %d) is %r" % (x, y, image.pixel(x, y)[:3])
        for left, right in ((680, 900), (920, 1180)):
            if not any(sum(image.pixel(x, y)[:3]) > 450 for x in range(left, right, 2) for y in range(570, 600, 2)):
                return "no text drawn between x %d and %d" % (left, right)
        return None

    deadline = time.monotonic() + 10
    while True:
        problem = drawn(ui_demo_check.window_dump())
        if not problem:
            return
        if time.monotonic() > deadline:
            fail("%s (%s)" % (problem, state_text))
        time.sleep(0.1)


def play(program, tv, demo, french):
    module = demo.start(program)
    session = Session(module, tv)
    # The page's own lines may reach the console late (its log records
    # queue behind the others): the course is followed through the hub's
    # report, and the page's lines are read once the program has ended.
    wait_line(module, r"demo: signed in code 1$", timeout=120)
    # The device's clock took the server's time from its first answer, and
    # the page's line follows (the clock starts at its earliest date).
    today = time.strftime("%Y-%m-%d", time.gmtime())
    served = wait_line(module, r"demo: server time (\S+)$").group(1)
    if served != today:
        fail("the page shows the server's date as %s, not %s" % (served, today))
    session.key(OK)  # the catalogue
    session.key(OK)  # its first title
    opened = session.wait_event("opencomplete")
    playing = session.wait_event("statechanged 1", opened)
    session.wait_pts(1500, playing)
    session.key(OK)
    paused = session.wait_event("statechanged 2", playing)
    # While paused: the overlay on the window, taken from the X server.
    check_overlay("Paused")
    held_at = positions(session.hub_events(), playing, paused)[-1][1]
    session.key(OK)
    resumed = session.wait_event("statechanged 1", paused)
    session.wait_pts(held_at + 2000, resumed)

    log_before_forward = len(tv.pts_log())
    forward, forward_event, forward_moved, after_forward = session.skip(RIGHT)
    log_before_back = len(tv.pts_log())
    back, back_event, back_moved, after_back = session.skip(LEFT)

    log_before_switch = len(tv.pts_log())
    switch_event = session.wait_event("audiotrackchanged 1 A-fr", session.key(AUDIO))
    switched_at = positions(session.hub_events(), after_back, switch_event)[-1][1]
    session.wait_pts(switched_at + 1000, switch_event)

    session.key(BACK)
    stopped = session.wait_event("statechanged 3", switch_event)
    log_at_stop = len(tv.pts_log())
    closed = session.wait_event("statechanged 4", stopped)
    # What the player was fed, before anything at quit starts afresh.
    log = tv.pts_log()
    dump = os.path.join(os.path.dirname(tv.dump), "audio.aac")
    shutil.copyfile(os.path.join(tv.dump, "audio.aac"), dump)
    session.key(BACK)
    ui_demo_check.quit_module(module)
    if "demo: catalogue closed" not in "\n".join(module.text):
        fail("the second back did not close the catalogue")

    events = session.hub_events()
    words = [e[0] for e in events]
    # The page heard what the second connection heard, in the same order
    # (positions reported while another event went out may pass it on one
    # of the two connections).
    page = [w for w, _ in session.media_lines()]
    # The page is gone before the hub's own close at quit.
    words = words[:words.index("statechanged 4") + 1]
    steps = [w for w in words if not w.startswith("updatepts")]
    if [w for w in page if not w.startswith("updatepts")] != steps or sorted(page) != sorted(words):
        fail("the page's media events differ from the hub's:\npage %r\nhub  %r" % (page, words))
    check_order(words, ["statechanged 0", "opencomplete", "statechanged 1", "buffering", "bufferingcomplete",
                        "updatepts", "statechanged 2", "statechanged 1", "statechanged 2", "skip %d" % forward,
                        "statechanged 1", "statechanged 2", "skip %d" % back, "statechanged 1",
                        "audiotrackchanged 1 A-fr", "statechanged 3", "statechanged 4"])

    # Positions follow the clock while playing and stand still while paused.
    check_clock_rate(events, playing, paused, "first play")
    seek_pause = session.wait_event("statechanged 2", resumed)
    check_clock_rate(events, resumed, seek_pause, "after the pause")
    held = [pts for _, pts in positions(events, paused, resumed)]
    if held and max(held) - min(held) > 100:
        fail("the position moved while paused: %r" % held)
    # A seek goes on from its target's fragment, not from where it was.
    for target, moved in ((forward, forward_moved), (back, back_moved)):
        first = events[moved][1]["pts"]
        if not target // FRAGMENT_MS * FRAGMENT_MS - 100 <= first <= target + 2 * FRAGMENT_MS + 100:
            fail("after the seek to %d the position was %d" % (target, first))

    base = first_video_after(log, 0)
    for target, event, before in ((forward, forward_event, log_before_forward), (back, back_event, log_before_back)):
        check_seek(log, target, before, base, not events[event][1].get("error"))
    if "FLUSH A" not in log[log_before_switch:log_at_stop]:
        fail("the audio switch flushed no audio")
    check_switched_audio(log, dump, french, log_before_switch, log_at_stop)
    fed_late = [line for line in log[log_at_stop:] if line[:2] in ("V ", "A ")]
    if fed_late:
        fail("fed after the stop: %r" % fed_late[:5])
    failures = [line for line in log if line.startswith("FAIL")]
    if failures:
        fail("the TV player found faults: %r" % failures[:5])
    assert closed > stopped


def play_first_title(program, tv, demo):
    """Starts the module, waits for the page to sign in and plays the
    catalogue's first title for 1.5 s: (the module, its session, the index of
    the "playing" event)."""
    module = demo.start(program)
    session = Session(module, tv)
    wait_line(module, r"demo: signed in code 1$", timeout=120)
    session.key(OK)
    session.key(OK)
    playing = session.wait_event("statechanged 1", session.wait_event("opencomplete"))
    session.wait_pts(1500, playing)
    return module, session, playing


def tv_lost(program, tv, demo, french):
    module, session, playing = play_first_title(program, tv, demo)
    tv.process.kill()
    tv.process.wait(30)
    failed = session.wait_event("error", playing)
    code = script_text(session.hub_events()[failed][1].get("error"))
    wait_line(module, r"demo: playback failed %s$" % re.escape(code))
    check_overlay("Error " + code, FAILED_OVERLAY)
    session.key(BACK)
    wait_line(module, r'demo: invoke close \{\}$')
    ui_demo_check.quit_module(module)


def stalled_responder(program, tv, demo, french):
    module, session, playing = play_first_title(program, tv, demo)
    session.key(BACK)
    session.wait_event("statechanged 4", playing)
    ui_demo_check.quit_module(module)


def fill_data_folder(folder, demo):
    """Moves the runtime's data folder onto a small tmpfs of this mount
    namespace, with a secure-storage key of an earlier boot, and fills it."""
    data = os.path.join(folder, "data")
    full = os.path.join(folder, "full")
    os.mkdir(full)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", full], check=True)
    moved = os.path.join(full, "data")
    shutil.copytree(data, moved, symlinks=True)
    key = os.path.join(moved, "system", "systemData.key")
    with open(key, "wb") as out:
        out.write(os.urandom(32))
    os.chmod(key, 0o600)
    with open(os.path.join(moved, "filler"), "wb", buffering=0) as out:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    out.write(b"\0" * size)
            except OSError as error:
                assert error.errno == errno.ENOSPC, error
    demo.env["ZV_DATA_DIR"] = moved


def full_data(program, tv, demo, french):
    module, session, playing = play_first_title(program, tv, demo)
    session.key(BACK)
    session.wait_event("statechanged 4", playing)
    ui_demo_check.quit_module(module)
    output = list(module.text) + list(module.stderr)
    failed = [line for line in output if "could not write secure store" in line]
    if len(failed) != 1 or "No space left on device" not in failed[0]:
        raise AssertionError("the failed secure-store writes were said as %r" % failed[:5])
    if any("ZVErr_NoMemory" in line for line in output):
        raise AssertionError("a full folder was called a lack of memory")


class StalledResponder:
    """The scripted peer, whose /stall takes a request and never answers."""

    def __init__(self):
        peer = os.path.join(ui_demo_check.PEERS, "scripted_http_peer.py")
        self.process = subprocess.Popen(["/usr/bin/python3", peer], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.url = "http://127.0.0.1:%d/stall" % int(self.process.stdout.readline())

    def asked(self):
        """The methods of the requests it took (the CRL downloads, the OCSP
        posts)."""
        self.process.stdin.write('{"op": "log"}\n')
        self.process.stdin.flush()
        return [entry["method"] for entry in json.loads(self.process.stdout.readline())["log"]]

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


def play_demo(folder, revocation=None):
    """The sample UI with the two catalogue titles in folder, and the control
    server's peer set up to sign the device in and play them: (the Demo,
    the folder of "Two tones"). revocation as ui_demo_check.Demo takes it."""
    two, one = make_titles(os.path.join(folder, "titles"))
    account = os.path.join(folder, "account.json")
    with open(account, "w") as out:
        json.dump(ACCOUNT, out)
    demo = ui_demo_check.Demo(folder, "main.js", titles=[(TWO_TONES, "Two tones"), (ONE_TONE, "One tone")],
                              account=account, media=[os.path.join(two, name) for name in sorted(os.listdir(two))],
                              revocation=revocation)
    try:
        runtime = demo.runtime
        provisioning = os.path.join(folder, "data", "system", "provisioning")
        with open(provisioning, "a") as out:
            out.write("authenticationType=0\nkpe=%s\nkph=%s\n" % (
                base64.b64encode(bytes.fromhex(KPE)).decode(), base64.b64encode(bytes.fromhex(KPH)).decode()))
            out.write("videoProfiles=2,3,4,5,6,7,8,10,11\naudioProfiles=0x6001,0x6002\n")
        esn = open(provisioning).read().split("esn=", 1)[1].split("\n", 1)[0]
        peer(runtime, {"op": "device", "esn": esn, "kpe": KPE, "kph": KPH})
        # The service's parameters set the device's log level; the page's
        # lines are at info.
        peer(runtime, {"op": "parameters", "set": {"loglevel": "info"}})
        peer(runtime, {"op": "account", "quorvexid": ACCOUNT["QuorvexId"],
                       "securequorvexid": ACCOUNT["SecureQuorvexId"]})
        media = "http://127.0.0.1:%d" % demo.port
        for movie, files in ((TWO_TONES, two), (ONE_TONE, one)):
            peer(runtime, {"op": "titles", "id": movie, "folder": files, "media": media, "runtime": SECONDS})
    except BaseException:
        demo.close()
        raise
    return demo, two


def main():
    program, qoxsim = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) > 3 else "play"
    scenario = {"play": play, "tv-lost": tv_lost, "stalled-responder": stalled_responder,
                "full-data": full_data}[name]
    responder = StalledResponder() if name == "stalled-responder" else None
    with tempfile.TemporaryDirectory() as folder:
        os.mkdir(os.path.join(folder, "tv"))
        tv = TV(qoxsim, os.path.join(folder, "tv"))
        try:
            demo, two = play_demo(folder, responder.url if responder else None)
            try:
                if name == "full-data":
                    fill_data_folder(folder, demo)
                demo.env.update(QOX_PLUGIN_SOCKET=tv.socket, QOX_REPORT_HUB_EVENTS="zoka.media")
                scenario(program, tv, demo, os.path.join(two, "audio_fr.mp4"))
            except (AssertionError, TimeoutError):
                # What the page said, for whoever reads the failure.
                if demo.module:
                    print("\n".join(line for line in demo.module.text if "demo: " in line or "(error)" in line),
                          file=sys.stderr)
                raise
            finally:
                demo.close()
        finally:
            if tv.process.poll() is None:
                tv.close()
            if os.path.ismount(os.path.join(folder, "full")):
                subprocess.run(["umount", os.path.join(folder, "full")], check=True)
    if responder:
        asked = responder.asked()
        responder.close()
        if not asked:
            fail("the revocation responder was never asked")
    print("ok")


if __name__ == "__main__":
    main()
