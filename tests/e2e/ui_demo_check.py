#!/usr/bin/python3
"""The sample UI (demo/ui) end to end: empZOKA40 started as the TV starts it
(simulated framework, control-server peer) with "ui-url" at the sample page
that nginx serves, on the X server that with-xvfb gives it.

  ui_demo_check.py PROGRAM SCENARIO

  keys        the page builds its widgets, its timer repeats, its data and
              script requests finish; arrow keys move the focus frame, and
              after each "animationFinished" the scene grab (a PNG the page
              logs) and an xwd read-back of the window show red tiles and the
              blue frame where they belong; "quit" exits 0
  mouse       an X pointer click (xdotool) on a tile reaches the page with the
              widgets under the pointer, topmost first, and moves the focus
  keys-http10 the keys check with the page's files served by python's own
              HTTP/1.0 server, which ends the connection after every answer
  not-found   a page answered 404 gives the error page ("Network", 404),
              drawn on the window
  throws      a page that throws gives the error page ("Script"), drawn
  loops       a page whose script never returns, at its top level, in
              an event of the bridge or in a synchronous fetch from a
              server that never answers: "quit" still ends the runtime (0)
              within 5 s; without a quit, the page is ended at the
              script time limit and the runtime stays up
  allocates   a page that allocates without end, in one script, in many
              short timer steps or in single calls of a built-in that fill a
              gigabyte each, under a small memory budget: the page is
              ended with the error page and a line that says why, the
              runtime's peak memory stays near the budget, and it still
              quits cleanly; a step no check can interrupt (a built-in
              converting a string of a gigabyte) ends the runtime itself
              (125) near twice the budget
  refused-files
              a provisioning file or a secure-storage key that others may
              read is refused, and the runtime's output and its log file
              say why, once, with the failed secure-store writes said once
              at most
  cookies     two boots in one data folder with the control server answering
              only once the page's first cookie is set: a one-year cookie
              set at first boot, before the device knows the time, still
              goes out once the server's time arrives; a cookie replaced
              just before "quit" goes out with its new value at the next boot
  cookies-sigterm
              the same with SIGTERM in place of that "quit": the runtime
              quits as "quit" does (status 0) and keeps the cookie
"""
import base64
import io
import json
import os
import re
import signal
import subprocess
import socket
import sys
import tempfile
import threading
import time

import freetype
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo", "ui"))
import make_site  # noqa: E402
import qox_driver  # noqa: E402
import runtime_check  # noqa: E402
import xwd_image  # noqa: E402

PEERS = os.path.join(HERE, "..", "peers")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

RED, BLUE, BACKGROUND = (255, 0, 0), (0, 0, 255), (32, 32, 32)
ERROR_BACKGROUND = (16, 32, 64)
# The page's geometry (demo/ui/main.js): tiles 250 wide every 290 pixels
# from x 80, y 200 to 490; the frame shows 10 pixels around the focused one.
TILE_X, TILE_STEP, FRAME = 80, 290, 10


def frame_x(index):
    return TILE_X + index * TILE_STEP - FRAME


def fail(text):
    raise AssertionError(text)


class Demo:
    """nginx serving the sample UI, the runtime's folder and its module."""

    def __init__(self, folder, page, extra_files=(), titles=(), account=None, media=(), http10=False,
                 revocation=None, early=False):
        """titles and account as make_site.make takes them; media: more
        files that nginx serves at its root (the device then talks to the
        control server from its first exchange on); http10: python's own
        HTTP/1.0 server serves the page's files instead of nginx;
        revocation: the control server's certificates name this URL for
        their revocation status (runtime_check.make_early_certificates);
        early: the device talks to the control server from its first
        exchange on, also without media."""
        self.runtime = runtime_check.Runtime(folder, early=early or bool(media), revocation=revocation)
        self.http10 = http10
        site = os.path.join(folder, "ui")
        make_site.make(site, fonts=os.path.join(folder, "data"), titles=titles, account=account)
        for name, text in extra_files:
            with open(os.path.join(site, name), "w") as out:
                out.write(text)
        if http10:
            root = os.path.join(folder, "www")
            os.mkdir(root)
            os.symlink(site, os.path.join(root, "ui"))
            self.nginx = subprocess.Popen(
                ["/usr/bin/python3", "-u", "-m", "http.server", "--protocol", "HTTP/1.0", "--bind", "127.0.0.1",
                 "--directory", root, "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True)
            # "Serving HTTP on 127.0.0.1 port <port> (...) ..."
            port = int(re.search(r" port (\d+) ", self.nginx.stdout.readline()).group(1))
        else:
            served = [argument for path in media for argument in ("--serve", path)]
            self.nginx = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(PEERS, "nginx_peer.py"), "--ui-site", "--size", "1", "--small",
                 "1", "--serve", site, *served], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            port = int(self.nginx.stdout.readline())
        self.port = port
        self.env = dict(self.runtime.env)
        self.env.pop("ZV_UI_URL_PARAMS", None)
        # The page comes over plain HTTP from loopback; the page's own info
        # lines are what the checks read.
        self.env.update(ZV_UI_URL="http://127.0.0.1:%d/ui/%s" % (port, page), ZV_DISABLE_URL_FILTER="1",
                        ZV_LOGLEVEL="30")
        self.module = None

    def start(self, program):
        self.module = qox_driver.Module(program, self.env)
        answer = self.module.command("StartZOKA40", "a", "b", "c", "d")
        assert answer["result"] == 1, answer
        return self.module

    def close(self):
        if self.module:
            self.module.kill()
        self.nginx.stdin.close()
        if self.http10:
            self.nginx.terminate()  # python's server does not read its input
        self.nginx.wait(30)
        self.runtime.close()


def wait_line(module, pattern, start=0, timeout=60):
    """The match of the first output line from index start that matches."""
    expression = re.compile(pattern)
    deadline = time.monotonic() + timeout
    while True:
        lines = list(module.text)
        for line in lines[start:]:
            found = expression.search(line)
            if found:
                return found
        if time.monotonic() > deadline:
            fail("no line matching %r; last lines: %r" % (pattern, lines[-15:]))
        if module.process.poll() is not None:
            module.drain()
            said = list(getattr(module, "stderr", []))[-25:]
            fail("the program ended (%d) before %r; last lines: %r; standard error: %r" %
                 (module.process.returncode, pattern, list(module.text)[-15:], said))
        time.sleep(0.05)


def near(colour, expected, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def check_points(name, pixel, points):
    for (x, y), expected in points:
        got = pixel(x, y)[:3]
        if not near(got, expected):
            fail("%s: pixel (%d, %d) is %r, expected %r" % (name, x, y, got, expected))


def window_dump():
    data = subprocess.run(["xwd", "-silent", "-name", "Quorvex"], check=True, capture_output=True).stdout
    return xwd_image.XwdImage(data)


def check_window(points, timeout=5):
    """The window's own pixels, read back from the X server, until they show
    the points (the page is built while the screen sets up, so the window
    may not be there yet, and a frame may still be on its way)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            image = window_dump()
            check_points("window", image.pixel, points)
            return image
        except (AssertionError, subprocess.CalledProcessError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def grab_pixels(module, focus, start):
    """The pixel reader of the scene grab that the page logs once the focus
    frame stops at focus."""
    uri = wait_line(module, r"demo: grab %d (data:image/png;base64,\S+)" % focus, start).group(1)
    image = Image.open(io.BytesIO(base64.b64decode(uri.split(",", 1)[1])))
    assert image.size == (1280, 720), image.size
    image = image.convert("RGB")
    return lambda x, y: image.getpixel((x, y))


def focus_points(focus):
    """Where the frame is, where it is not, a red tile and two pictures."""
    others = [index for index in range(4) if index != focus]
    return ([((frame_x(focus) + 5, 300), BLUE), ((frame_x(focus) + 100, 495), BLUE)] +
            [((frame_x(index) + 5, 300), BACKGROUND) for index in others] +
            [((TILE_X + 20, 450), RED), ((TILE_X + TILE_STEP + 20, 450), RED),
             ((TILE_X + 70, 240), make_site.TILE_COLOURS[0]),
             ((TILE_X + TILE_STEP + 70, 240), make_site.TILE_COLOURS[1])])


def move_focus(module, tv_code, focus):
    start = len(module.text)
    assert module.command("onKeyEvent", "1", tv_code)["result"] == 0
    module.command("onKeyEvent", "0", tv_code)
    wait_line(module, r"demo: animationFinished x %d focus %d$" % (frame_x(focus), focus), start)
    check_points("grab", grab_pixels(module, focus, start), focus_points(focus))
    check_window(focus_points(focus))


def quit_module(module):
    start = len(module.reports)
    module.command("quit")
    runtime_check.wait_exit(module, start)


def terminate_module(module):
    """SIGTERM, as a system that ends its programs sends it: the module's
    "exit", and the framework ends by itself with status 0."""
    start = len(module.reports)
    module.process.send_signal(signal.SIGTERM)
    exited = module.wait_for_exit(60, start)
    status = qox_driver.exit_status(module.wait(30))
    if not exited or status != 0:
        fail("status %d after SIGTERM, %s" % (status, "after its exit" if exited else "without an exit"))


def check_keys(program, demo):
    module = demo.start(program)
    wait_line(module, r"demo: built 18 widgets")
    wait_line(module, r"demo: request 1 status 200 state network")
    wait_line(module, r"demo: labels Films,Series,Kids,Music")
    wait_line(module, r"demo: request 2 status 200 state network")
    wait_line(module, r"demo: script ran exception null")
    wait_line(module, r"demo: system serverTime \d+ userAgentSuffix Quorvex/")
    # The repeating timer fires again and again.
    wait_line(module, r"demo: timer 2$")
    # Nothing moved yet: the frame is at the first tile on the window.
    check_window(focus_points(0), timeout=10)
    move_focus(module, "5", 1)  # right
    move_focus(module, "4", 0)  # left
    quit_module(module)


def check_mouse(program, demo):
    module = demo.start(program)
    wait_line(module, r"demo: built 18 widgets")
    check_window(focus_points(0), timeout=10)
    start = len(module.text)
    # Tile 3 (id 12) spans x 660-910, y 200-490; its picture (id 22) sits at
    # 65,30 inside it. The window is at the screen's origin.
    subprocess.run(["xdotool", "mousemove", "785", "300", "click", "1"], check=True)
    found = wait_line(module, r"demo: mouse (\d+),(\d+) widgets (.*)$", start)
    assert found.group(1, 2) == ("785", "300"), found.group(0)
    assert found.group(3) == "22@60,70 12@125,100 1@785,300", found.group(0)
    wait_line(module, r"demo: animationFinished x %d focus 2$" % frame_x(2), start)
    check_points("grab", grab_pixels(module, 2, start), focus_points(2))
    check_window(focus_points(2))
    press = module.wait_for(lambda r: r.get("ui") == "inputEvent" and r.get("type") == "mousePress")
    assert (press["x"], press["y"], press["button"]) == (785, 300, 1), press
    quit_module(module)


def text_width(text, size):
    face = freetype.Face(FONT)
    face.set_pixel_sizes(size, size)
    width = 0
    for char in text:
        face.load_char(char)
        width += face.glyph.advance.x
    return width / 64.0


def ink_extent(image, top, bottom):
    """Leftmost and rightmost columns with light pixels between two rows."""
    columns = [x for x in range(image.width)
               if any(sum(image.pixel(x, y)) > 450 for y in range(top, bottom, 2))]
    return (columns[0], columns[-1]) if columns else None


def check_error_page(program, demo, category, status):
    module = demo.start(program)
    page = module.wait_for(lambda r: r.get("ui") == "errorPage", 90)
    variables = page["variables"]
    assert variables["ERROR_CATEGORY"] == category, variables
    assert variables["ERROR_STATUS_CODE"] == status, variables
    # The page draws a line per value over its own background, the
    # category and the status first, in the UI's default face.
    lines = [(category, 48, 200, 264)]
    if status != -1:
        lines.append((str(status), 40, 280, 336))
    deadline = time.monotonic() + 20
    while True:
        image = window_dump()
        try:
            check_points("error page", image.pixel, [((10, 10), ERROR_BACKGROUND), ((1270, 700), ERROR_BACKGROUND)])
            for text, size, top, bottom in lines:
                extent = ink_extent(image, top, bottom)
                if not extent:
                    fail("no text %r drawn" % text)
                width = extent[1] - extent[0] + 1
                expected = text_width(text, size)
                # Ink is narrower than the advances by the side bearings.
                if not (extent[0] < 100 and expected - 16 <= width <= expected + 2):
                    fail("text %r drawn %d-%d, %d wide; its advances make %.1f" %
                         (text, extent[0], extent[1], width, expected))
            break
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    quit_module(module)


# The cookie pages: each logs its requests' ends. The first boot's sets a
# year's cookie, and once the server's time arrives asks again, then sets a
# cookie and replaces it; the second boot's asks once.
COOKIE_PAGE = """(function (global) {
    "use strict";
    var zoka = global.zoka;
    var PEER = "%s", BOOT = %d;
    var SET = {year: "year%%3D1%%3B%%20Max-Age%%3D31536000", late1: "late%%3D1%%3B%%20Max-Age%%3D600",
               late2: "late%%3D2%%3B%%20Max-Age%%3D600"};
    var asked = false;
    function log(text) {
        zoka.log.invoke("log", {logLevel: 30, msg: "demo: " + text, traceArea: "UI_SCRIPT"});
    }
    function request(id, cookie) {
        zoka.velmar.invoke("startRequest", {url: PEER + "/headers" + (cookie ? "?Set-Cookie=" + cookie : ""), id: id});
    }
    zoka.whenReady(function () {
        zoka.velmar.addEventListener("requestFinished", function (event) {
            var data = event.data || {};
            log("cookie request " + data.id + " status " + data.statusCode);
            if (data.id === 2) request(3, SET.late1);
            if (data.id === 3) request(4, SET.late2);
            if (data.id === 4) log("cookie replaced");
        });
        if (BOOT === 1) {
            zoka.system.addEventListener("propertyUpdate", function (event) {
                var changed = event.data || {};
                // The clock's own earliest date is not the server's time.
                if (asked || !(Number(changed.serverTime) > 1600000000)) return;
                asked = true;
                log("cookie server time " + changed.serverTime);
                request(2);
            });
            request(1, SET.year);
        } else {
            request(5);
        }
    });
})(this);
"""


class CookiePeer:
    """The scripted HTTP peer that sets the page's cookies and records the
    Cookie header of each request."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "scripted_http_peer.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.origin = "http://127.0.0.1:%d" % int(self.process.stdout.readline())

    def cookies(self):
        """The Cookie header of each request so far, in order."""
        self.process.stdin.write('{"op": "log"}\n')
        self.process.stdin.flush()
        return [entry["headers"].get("Cookie", "") for entry in json.loads(self.process.stdout.readline())["log"]]

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


def check_cookies(program, demo, peer, stop=quit_module):
    import ui_play_check  # noqa: E402 (it imports this module)
    control = ui_play_check.peer
    runtime = demo.runtime
    # The device signs its exchanges with keys the control server knows.
    provisioning = os.path.join(runtime.folder, "data", "system", "provisioning")
    with open(provisioning, "a") as out:
        out.write("authenticationType=0\nkpe=%s\nkph=%s\n" % (
            base64.b64encode(bytes.fromhex(ui_play_check.KPE)).decode(),
            base64.b64encode(bytes.fromhex(ui_play_check.KPH)).decode()))
    control(runtime, {"op": "device", "esn": runtime_check.ESN, "kpe": ui_play_check.KPE, "kph": ui_play_check.KPH})
    # The service's parameters set the device's log level; the page's lines are at info.
    control(runtime, {"op": "parameters", "set": {"loglevel": "info"}})
    # No answer of the control server until the first cookie is set: the
    # device's clock runs from its earliest date meanwhile.
    control(runtime, {"op": "inject", "name": "*", "fault": {"kind": "stall"}, "times": 0})
    module = demo.start(program)
    wait_line(module, r"demo: cookie request 1 status 200$", timeout=90)
    control(runtime, {"op": "cancel", "name": "*"})
    control(runtime, {"op": "release"})
    wait_line(module, r"demo: cookie server time \d+$", timeout=90)
    wait_line(module, r"demo: cookie request 2 status 200$")
    wait_line(module, r"demo: cookie replaced$")
    # Quit at once, within the jar's delayed write.
    stop(module)
    sent = peer.cookies()
    if len(sent) != 4 or "year=1" not in sent[1].split("; "):
        fail("after the server's time the year's cookie did not go out: %r" % sent)
    demo.env["ZV_UI_URL"] = demo.env["ZV_UI_URL"].replace("cookies1.js", "cookies2.js")
    module = demo.start(program)
    wait_line(module, r"demo: cookie request 5 status 200$", timeout=90)
    quit_module(module)
    sent = peer.cookies()
    if len(sent) != 5 or sorted(sent[4].split("; ")) != ["late=2", "year=1"]:
        fail("the next boot sent %r" % sent[4:])


# Pages that never return: at their top level, or in the ready event's
# listener (delivered by the bridge's event connection).
LOOP_PAGES = {
    "top": """zoka.log.invoke("log", {logLevel: 30, msg: "demo: looping", traceArea: "UI_SCRIPT"});
for (;;) { try { for (;;) {} } catch (e) {} }
""",
    "event": """zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: looping", traceArea: "UI_SCRIPT"});
    for (;;) {}
});
""",
}

# A page whose script waits in a synchronous fetch (one, or one after a
# loop that caught the end of the first) from a server that never answers.
STALLED_FETCH_PAGES = {
    "sync-fetch": """zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: looping", traceArea: "UI_SCRIPT"});
    for (;;) zoka.velmar.invoke("startRequest", {url: "http://127.0.0.1:%d/never", id: 5, async: false});
});
""",
}


class SilentServer:
    """Accepts every connection and never reads or answers."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


def check_loops(program, demo, page):
    module = demo.start(program)
    wait_line(module, r"demo: looping$", timeout=90)
    start = len(module.reports)
    began = time.monotonic()
    module.command("quit")
    runtime_check.wait_exit(module, start)
    took = time.monotonic() - began
    if took > 5:
        fail("a page looping at %s: the quit took %.1f s" % (page, took))


# Pages that keep all they allocate: in one script, or 8 MB in each step of a
# repeating timer (each step returns quickly).
ALLOCATE_PAGES = {
    "one-script": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    for (;;) kept.push(new Array(65536).fill(1.5));
});
""",
    "steps": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    zoka.velmar.addEventListener("timer", function () {
        for (var i = 0; i < 16; ++i) kept.push(new Array(65536).fill(1.5));
    });
    zoka.velmar.invoke("startTimer", {id: 7, singleShot: false, interval: 20});
});
""",
    "typed-arrays": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    for (;;) kept.push(new Float64Array(1 << 17).fill(1.5));
});
""",
    "strings": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    for (var i = 0;; ++i) kept.push(("ab" + i).repeat(1 << 17).toUpperCase());
});
""",
    # One call of a built-in that allocates and fills 1 GiB in a single step
    # of script, again and again when the refusal is caught.
    "one-call": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    for (;;) { try { kept.push(new Float64Array(1 << 27).fill(1.5)); } catch (e) {} }
});
""",
    # Array-like sources: one whose length says 1 only the first time it is
    # read (it makes one element), then one of 1 GiB.
    "array-like": """var kept = [], reads = 0;
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    kept.push(new Float64Array({get length() { return reads++ ? 1 << 27 : 1; }}).fill(1.5));
    kept.push(new Float64Array({length: 1 << 27}).fill(1.5));
});
""",
    # A resizable buffer grown to 1 GiB at once.
    "resize": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    var buffer = new ArrayBuffer(0, {maxByteLength: 1 << 30});
    buffer.resize(1 << 30);
    kept.push(new Uint8Array(buffer).fill(1));
});
""",
}
# The test's budget: what the page may add to the runtime.
MEMORY_BUDGET_MIB = 256


def peak_memory_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    fail("no VmHWM for %d" % pid)


def check_allocates(program, demo, page):
    demo.env["ZV_SCRIPT_MEMORY_BUDGET"] = str(MEMORY_BUDGET_MIB)
    module = demo.start(program)
    wait_line(module, r"demo: allocating$", timeout=90)
    error = module.wait_for(lambda r: r.get("ui") == "errorPage", 60)["variables"]
    if error.get("ERROR_CATEGORY") != "Script" or "memory budget of %d MiB" % MEMORY_BUDGET_MIB not in \
            error.get("ERROR_DESCRIPTION", ""):
        fail("%s: the error page says %r" % (page, error))
    said = wait_line(module, r"The page (?:took the runtime from (\d+) MiB to|asked for \d+ MiB at once with the "
                             r"runtime from (\d+) MiB at) \d+ MiB, more than its memory budget of %d MiB(?: allows)?: "
                             r"it is ended$" % MEMORY_BUDGET_MIB)
    peak = peak_memory_mib(module.process.pid)
    limit = int(said.group(1) or said.group(2)) + MEMORY_BUDGET_MIB + 128
    if peak > limit:
        fail("%s: the runtime reached %.0f MiB, more than %d MiB" % (page, peak, limit))
    quit_module(module)
    check_said_once(module, page, "more than its memory budget of %d MiB" % MEMORY_BUDGET_MIB)


# A page whose one step of script no check can interrupt: a built-in that
# flattens and converts a string of a gigabyte (2 GiB in one call).
ONE_STEP_PAGES = {
    "string": """var kept = [];
zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: allocating", traceArea: "UI_SCRIPT"});
    var text = "ab";
    for (var i = 0; i < 29; ++i) text = text + text;
    kept.push(text.toUpperCase());
});
""",
}


def check_one_step(program, demo, page):
    """The runtime ends itself, with its own status and a line, once one
    step takes it past twice the budget; its peak stays near there."""
    demo.env["ZV_SCRIPT_MEMORY_BUDGET"] = str(MEMORY_BUDGET_MIB)
    module = demo.start(program)
    wait_line(module, r"demo: allocating$", timeout=90)
    peak = 0
    deadline = time.monotonic() + 60
    while module.process.poll() is None and time.monotonic() < deadline:
        try:
            peak = max(peak, peak_memory_mib(module.process.pid))
        except (OSError, AssertionError):
            break  # gone between the poll and the read
        time.sleep(0.01)
    try:
        status = module.process.wait(5)
    except subprocess.TimeoutExpired:
        fail("%s: the runtime did not end; its peak %.0f MiB" % (page, peak))
    module.drain()
    if status != 125:
        fail("%s: the runtime ended with %d: %r" % (page, status, module.stderr[-10:]))
    said = [line for line in module.stderr if "in one step of script, past twice its memory budget of %d MiB: "
            "the runtime ends (status 125)" % MEMORY_BUDGET_MIB in line]
    if len(said) != 1:
        fail("%s: the lines saying why: %r" % (page, said or module.stderr[-10:]))
    baseline = int(re.search(r"from (\d+) MiB", said[0]).group(1))
    limit = baseline + 2 * MEMORY_BUDGET_MIB + 256
    if peak > limit:
        fail("%s: the runtime reached %.0f MiB, more than %d MiB" % (page, peak, limit))


def check_said_once(module, page, text):
    """One line of the runtime's output says why the page was ended, and
    only one error page was shown."""
    said = [line for line in list(module.text) + list(module.stderr) if text in line]
    if len(said) != 1:
        fail("%s: the lines saying why: %r" % (page, said))
    pages = [r for r in module.reports if r.get("ui") == "errorPage"]
    if len(pages) != 1:
        fail("%s: %d error pages" % (page, len(pages)))


# Pages the time limit ends: one that never returns at its top level, and
# one whose repeating timer loops in every step, again in a finally, so
# that an ended step would be followed by the next one.
TIME_LIMIT_PAGES = {
    "top": LOOP_PAGES["top"],
    "timer": """zoka.whenReady(function () {
    zoka.log.invoke("log", {logLevel: 30, msg: "demo: looping", traceArea: "UI_SCRIPT"});
    zoka.velmar.addEventListener("timer", function () {
        try { for (;;) {} } finally { for (;;) {} }
    });
    zoka.velmar.invoke("startTimer", {id: 7, singleShot: false, interval: 20});
});
""",
}


def check_time_limit(program, demo, page):
    """A page that never returns, without a quit, is ended at the time limit,
    once; the runtime stays up and quits."""
    demo.env["ZV_SCRIPT_TIME_LIMIT"] = "2"
    module = demo.start(program)
    wait_line(module, r"demo: looping$", timeout=90)
    error = module.wait_for(lambda r: r.get("ui") == "errorPage", 60)["variables"]
    if error.get("ERROR_DESCRIPTION") != "The page's script ran for more than 2 s without returning":
        fail("time limit at %s: the error page says %r" % (page, error))
    # The error page stays: nothing of the ended page runs into it.
    time.sleep(3)
    quit_module(module)
    check_said_once(module, "time limit at %s" % page, "ran for more than 2 s without returning: it is ended")


# Files of the device's system folder that others may read: what is
# refused, and the line that must say why.
REFUSED_FILES = [
    ("provisioning", "DPI(error): provisioning refused: %s: others may access it"),
    ("systemData.key", "DPI(error): secure storage unusable: %s: others may access it"),
]


def check_refused_file(program, demo, name, said):
    path = os.path.join(demo.runtime.folder, "data", "system", name)
    if name == "systemData.key":
        with open(path, "wb") as out:
            out.write(os.urandom(32))
    os.chmod(path, 0o644)
    # As scripts/run starts it: a log file beside the terminal.
    log_file = os.path.join(demo.runtime.folder, "zoka.log")
    demo.env["ZV_LOGFILE"] = log_file
    module = demo.start(program)
    wait_line(module, r"demo: built 18 widgets", timeout=90)
    # The store's first writes (the load's own save, the disk store's key)
    # come before the page is built.
    quit_module(module)
    output = list(module.text) + list(module.stderr)
    reason = [line for line in output if said % path in line]
    if len(reason) != 1:
        fail("%s: the lines saying why: %r" % (name, reason or output[:20]))
    with open(log_file) as log:
        logged = [line for line in log if said % path in line]
    if len(logged) != 1:
        fail("%s: the log file's lines saying why: %r" % (name, logged))
    failed = [line for line in output if "could not write secure store" in line]
    if len(failed) > 1:
        fail("%s: %d lines of failed writes: %r" % (name, len(failed), failed[:3]))


def check_pages(program, pages, check):
    """Each page in a demo of its own, checked by check(program, demo, name)."""
    for name, text in pages.items():
        with tempfile.TemporaryDirectory() as folder:
            demo = Demo(folder, "page.js", extra_files=[("page.js", text)])
            try:
                check(program, demo, name)
            finally:
                demo.close()


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    if scenario == "refused-files":
        for name, said in REFUSED_FILES:
            with tempfile.TemporaryDirectory() as folder:
                demo = Demo(folder, "main.js")
                try:
                    check_refused_file(program, demo, name, said)
                finally:
                    demo.close()
        print("ok")
        return
    if scenario == "loops":
        check_pages(program, LOOP_PAGES, check_loops)
        server = SilentServer()
        try:
            check_pages(program, {name: text % server.port for name, text in STALLED_FETCH_PAGES.items()},
                        check_loops)
        finally:
            server.close()
        check_pages(program, TIME_LIMIT_PAGES, check_time_limit)
        print("ok")
        return
    if scenario == "allocates":
        check_pages(program, ALLOCATE_PAGES, check_allocates)
        check_pages(program, ONE_STEP_PAGES, check_one_step)
        print("ok")
        return
    if scenario in ("cookies", "cookies-sigterm"):
        with tempfile.TemporaryDirectory() as folder:
            peer = CookiePeer()
            try:
                pages = [("cookies%d.js" % boot, COOKIE_PAGE % (peer.origin, boot)) for boot in (1, 2)]
                demo = Demo(folder, "cookies1.js", extra_files=pages, early=True)
                try:
                    check_cookies(program, demo, peer,
                                  terminate_module if scenario == "cookies-sigterm" else quit_module)
                finally:
                    demo.close()
            finally:
                peer.close()
        print("ok")
        return
    pages = {"keys": "main.js", "keys-http10": "main.js", "mouse": "main.js", "not-found": "missing.js",
             "throws": "throws.js"}
    with tempfile.TemporaryDirectory() as folder:
        demo = Demo(folder, pages[scenario],
                    extra_files=[("throws.js", "var before = 1;\nthrow new Error('the page gives up');\n")],
                    http10=scenario == "keys-http10")
        try:
            if scenario in ("keys", "keys-http10"):
                check_keys(program, demo)
            elif scenario == "mouse":
                check_mouse(program, demo)
            elif scenario == "not-found":
                check_error_page(program, demo, "Network", 404)
            else:
                check_error_page(program, demo, "Script", -1)
        finally:
            demo.close()
    print("ok")


if __name__ == "__main__":
    main()
