#!/usr/bin/python3
"""End-to-end checks of the bridge hub through zeq-harness.

    zeq_harness_check.py <zeq-harness> <sync|quit|console|storage|fullcache|secrets>

The harness prints one JSON object per line (see zeq_harness.cpp); this
script reads them with python's json module, independently of the hub's own
JSON writer, and checks order, filters, bounds, timing and the log files.
"""
import base64
import hashlib
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77  # ctest takes this exit status as a skip

# The root and the system objects with properties come first.
SYSTEM = ["zoka", "zoka.audio", "zoka.device", "zoka.media", "zoka.player", "zoka.log", "zoka.storage", "zoka.oxta", "zoka.registration", "zoka.instrumentation"]
TREE = SYSTEM + ["zoka.harness", "zoka.harness.child1", "zoka.harness.child1.leaf", "zoka.second"]
TIMEOUT = 60


class Harness:
    def __init__(self, program, data_dir, *options):
        self.requests_read, self.requests = os.pipe()
        # The disk store too stays in the test's folder.
        env = dict(os.environ, ZV_DATA_DIR=data_dir, ZV_CACHE_PATH=os.path.join(data_dir, "cache"))
        self.process = subprocess.Popen(
            [program, "--requests-fd", str(self.requests_read), "--disable-logcolor", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            pass_fds=(self.requests_read,), env=env)
        os.close(self.requests_read)
        self.lines = queue.Queue()
        self.seen = []  # every stdout object so far, with its arrival time
        self.errors = []
        self.error_lock = threading.Lock()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        for raw in self.process.stdout:
            self.lines.put((time.monotonic(), json.loads(raw)))
        self.lines.put(None)

    def _read_err(self):
        for raw in self.process.stderr:
            with self.error_lock:
                self.errors.append(raw.decode("utf-8", "replace"))

    def stderr_text(self):
        with self.error_lock:
            return "".join(self.errors)

    def wait_for_stderr(self, needle):
        deadline = time.monotonic() + TIMEOUT
        while needle not in self.stderr_text():
            assert time.monotonic() < deadline, "standard error never held %r" % needle
            time.sleep(0.02)

    def post(self, request):
        os.write(self.requests, (json.dumps(request) + "\n").encode())

    def call(self, method, **arguments):
        self.post(dict(object="zoka.harness", method=method, **arguments))

    def type_line(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        return self.wait_for(lambda o: o.get("console") == line)

    def wait_for(self, predicate, what="line"):
        """The first unseen object that matches; the ones before stay seen."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            for index, (when, obj) in enumerate(self.seen):
                if not obj.get("_taken") and predicate(obj):
                    obj["_taken"] = True
                    obj["_when"] = when
                    return obj
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("timed out waiting for " + what)
            try:
                item = self.lines.get(timeout=remaining)
            except queue.Empty:
                raise AssertionError("timed out waiting for " + what)
            if item is None:
                raise AssertionError("harness ended while waiting for %s:\n%s" % (what, self.stderr_text()))
            self.seen.append(item)

    def messages(self, connection):
        """Every message written to the connection so far, in order."""
        self.drain()
        return [obj["m"] for _, obj in self.seen if obj.get("c") == connection]

    def drain(self):
        while True:
            try:
                item = self.lines.get_nowait()
            except queue.Empty:
                return
            if item is None:
                self.lines.put(None)
                return
            self.seen.append(item)

    def quit(self, *connections):
        """Quits the hub: the root's last event, then the connections go."""
        self.post({"object": "zoka", "method": "quit"})
        self.wait_for(event("main", "aboutToQuit"))
        for name in connections:
            self.call("disconnect", name=name)
        self.wait_for(lambda o: o.get("stopped"))
        self.finish()

    def finish(self):
        os.close(self.requests)
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        code = self.process.wait(timeout=TIMEOUT)
        assert code == 0, "harness exit %d:\n%s" % (code, self.stderr_text())


def event(connection, name):
    return lambda o: o.get("c") == connection and o["m"].get("type") == "Event" and o["m"].get("name") == name


def tick(connection, n):
    return lambda o: (o.get("c") == connection and o["m"].get("name") == "tick" and o["m"]["data"]["n"] == n)


def sync_block(messages, admitted):
    """The initial sync of a connection: start, one ObjectSync per admitted
    object in tree order, complete. Returns what follows it."""
    assert messages[0]["type"] == "Event" and messages[0]["name"] == "ObjectSyncStart", messages[0]
    # Wall-clock seconds; the hub's clock starts at 2014-06-01 until a server
    # sets the time.
    assert isinstance(messages[0]["value"], int) and messages[0]["value"] >= 1401580800, messages[0]
    synced = messages[1:1 + len(admitted)]
    assert [m["object"] for m in synced] == admitted, synced
    for m in synced:
        assert m["type"] == "PropertyUpdate" and m["sync"] is True and m["properties"], m
    complete = messages[1 + len(admitted)]
    assert complete == {"name": "ObjectSyncComplete", "time": complete["time"], "type": "Event"}, complete
    return messages[2 + len(admitted):]


def check_sync(program, data_dir):
    harness = Harness(program, data_dir)
    harness.wait_for(event("main", "ObjectSyncComplete"), "main's sync")
    after = sync_block(harness.messages("main"), TREE)
    assert after == [], after
    assert harness.messages("main")[1 + len(SYSTEM)]["properties"] == {"counter": 0, "gate": "open", "label": "harness"}

    # A connection with filters takes only what they admit.
    harness.call("connect", name="filtered", include=["zoka.second", "zoka.harness.child1.leaf", "zoka.harness"],
                 exclude=["zoka.harness"])
    harness.wait_for(lambda o: o.get("connected") == "filtered")
    assert sync_block(harness.messages("filtered"), ["zoka.harness.child1.leaf", "zoka.second"]) == []

    # A connection added mid-traffic: its sync is held at the gate while 200
    # events go out; they all follow its marker, in order. Main stays out of
    # the new connection's sync.
    for count, name in ((200, "late"), (201, "over")):
        harness.call("arm")
        harness.call("connect", name=name)
        harness.wait_for(lambda o: o.get("gate") == "waiting", "the gate")
        harness.call("emit", count=count)
        harness.wait_for(tick("main", count - 1), "main's last tick")
        if count == 201:
            harness.wait_for(lambda o: o.get("finished") == name, "the overflowing connection's end")
        harness.call("release")
        harness.wait_for(lambda o: o.get("connected") == name)
        written = harness.messages(name)
        if count == 200:
            after = sync_block(written, TREE)
            assert [m["name"] for m in after] == ["tick"] * 200, after[:3]
            assert [m["data"]["n"] for m in after] == list(range(200))
            assert all(m["object"] == "zoka.harness" for m in after)
        else:
            # Closed by the 201st: nothing queued is ever written.
            assert [m.get("name") or m.get("object") for m in written] == ["ObjectSyncStart"] + SYSTEM, written
    main = harness.messages("main")
    assert sum(1 for m in main if m.get("name") == "ObjectSyncStart") == 1
    assert all(m.get("sync") is not True for m in main[len(TREE) + 2:])
    assert [m["data"]["n"] for m in main if m.get("name") == "tick"] == list(range(200)) + list(range(201))

    # Events after the sync reach the new connection at once.
    harness.call("echo", value="after")
    harness.wait_for(lambda o: o.get("c") == "late" and o["m"].get("name") == "echoed")
    harness.call("quit")
    harness.wait_for(event("main", "aboutToQuit"))
    for name in ("main", "filtered", "late"):
        harness.call("disconnect", name=name)
    harness.wait_for(lambda o: o.get("stopped"))
    harness.finish()


def check_quit(program, data_dir):
    # Acknowledged by removing the last quit-pending connection: at once.
    harness = Harness(program, data_dir)
    harness.wait_for(event("main", "ObjectSyncComplete"))
    harness.call("quit")
    announced = harness.wait_for(event("main", "aboutToQuit"))
    assert "object" not in announced["m"] and "data" not in announced["m"], announced
    harness.call("disconnect", name="main")
    stopped = harness.wait_for(lambda o: o.get("stopped"))
    assert stopped["_when"] - announced["_when"] < 1.0, stopped["_when"] - announced["_when"]
    harness.finish()

    # Not acknowledged: 2000 ms after the announcement.
    harness = Harness(program, data_dir)
    harness.wait_for(event("main", "ObjectSyncComplete"))
    harness.call("quit")
    announced = harness.wait_for(event("main", "aboutToQuit"))
    stopped = harness.wait_for(lambda o: o.get("stopped"))
    waited = stopped["_when"] - announced["_when"]
    assert 1.9 <= waited < 4.0, waited
    harness.wait_for(lambda o: o.get("finished") == "main")
    harness.finish()

    # No connection at all: at once.
    harness = Harness(program, data_dir)
    harness.wait_for(event("main", "ObjectSyncComplete"))
    harness.call("disconnect", name="main")
    harness.wait_for(lambda o: o.get("finished") == "main")
    started = time.monotonic()
    harness.call("quit")
    harness.wait_for(lambda o: o.get("stopped"))
    assert time.monotonic() - started < 1.0
    harness.finish()


LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \([A-Za-z_ \[\]0-9]*:(0x[0-9a-f]+|\(nil\))\) "
                      r"[A-Z_]+\((trace|debug|info|warn|error|fatal|)\): (type=\S+ )?.*$")
ATTRIBUTE_LINE = re.compile(r"^    [^:]+: .*$")


def log_file_lines(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert text == "" or text.endswith("\n")
    lines = text.split("\n")[:-1]
    for line in lines:
        assert LOG_LINE.match(line) or ATTRIBUTE_LINE.match(line) or line == "", repr(line)
    return lines


def wait_for_file(path, needle):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(path) and needle in open(path, encoding="utf-8").read():
            return
        time.sleep(0.02)
    raise AssertionError("%s never held %r" % (path, needle))


def check_console(program, data_dir):
    log_dir = os.path.join(data_dir, "logs")
    os.mkdir(log_dir)
    hub_log = os.path.join(log_dir, "hub.log")
    harness = Harness(program, data_dir, "--logfile", hub_log)
    harness.wait_for(event("main", "ObjectSyncComplete"))

    def reply(line, expected, handled=True):
        answer = harness.type_line(line)
        assert answer["handled"] == handled and answer["reply"] == expected, (line, answer)

    def echoed(value):
        harness.wait_for(lambda o: o.get("c") == "main" and o["m"].get("name") == "echoed"
                         and o["m"]["data"] == value, "echoed %r" % value)

    reply("/zeq zoka.harness counter", "zeq: zoka.harness.counter = 0")
    reply("/zeq zoka.harness label", "zeq: zoka.harness.label = harness")
    reply("/zeq zoka.harness counter 5", "zeq: set property zoka.harness.counter")
    harness.wait_for(lambda o: o.get("c") == "main" and o["m"] == {
        "object": "zoka.harness", "property": "counter", "time": o["m"]["time"], "type": "SetProperty", "value": 5})
    reply("/zeq zoka.harness counter", "zeq: zoka.harness.counter = 5")
    reply("/zeq zoka.harness counter 1 2", "zeq: too many arguments (try fewer)")
    # The word split: blanks and tabs, quotes kept, text touching quotes,
    # an unclosed quote.
    for line, value in (('/zeq zoka.harness echo "a  b" c', '"a  b"'),
                        ('/zeq zoka.harness \t echo\t\tplain', "plain"),
                        ('/zeq zoka.harness echo a"b c"d', "a"),
                        ('/zeq zoka.harness echo "x"y', '"x"'),
                        ('/zeq zoka.harness echo "unclosed  rest\tof it', '"unclosed  rest\tof it')):
        reply(line, "zeq: invoke method zoka.harness.echo()")
        echoed(value)
    reply("/zeq zoka.harness echo", "zeq: invoke method zoka.harness.echo()")
    harness.wait_for(lambda o: o.get("c") == "main" and o["m"].get("type") == "Method"
                     and o["m"]["returnValue"] == "value")
    reply("/zeq zoka", "usage: zeq <object> <method|property> [arguments|value]")
    reply("/zeq zoka.harness", "usage: zeq <object> <method|property> [arguments|value]")
    reply("/zeq zoka.nowhere x", "zeq: could not find object zoka.nowhere")
    reply("/zeq zoka.harness sync", "zeq: unhandled command /zeq zoka.harness sync")
    reply("/zeq zok", "", handled=False)
    reply("/zeq\tzoka.harness label", "", handled=False)

    # The log file commands.
    reply("/logfile", "")
    wait_for_file(hub_log, "LOGFILE: %s [0]" % hub_log)
    reply("/logfile mark", "")
    reply("/logfile mark   again", "")
    wait_for_file(hub_log, "** LOGFILE MARK *** [2] (/logfile mark   again)")
    assert "** LOGFILE MARK *** [1] (/logfile mark)" in open(hub_log).read()
    log_file_lines(hub_log)
    reply("/logfile clear", "")
    reply("/logfile", "")
    wait_for_file(hub_log, "LOGFILE: %s [2]" % hub_log)
    assert "MARK" not in open(hub_log).read()
    reply("/logfile ../outside.log", "")
    wait_for_file(hub_log, "LOGFILE: %s [2]" % hub_log)
    assert not os.path.exists(os.path.join(data_dir, "outside.log"))
    reply("/logfile second.log", "")
    second = os.path.join(log_dir, "second.log")
    reply("/logfile", "")
    wait_for_file(second, "LOGFILE: %s [2]" % second)
    for path in (hub_log, second):
        log_file_lines(path)
    # The console sink shows the same records on standard error.
    for needle in ("LOGFILE: %s [0]" % hub_log, "** LOGFILE MARK *** [1] (/logfile mark)",
                   "LOGFILE: %s [2]" % second):
        harness.wait_for_stderr(needle)

    harness.call("disconnect", name="main")
    harness.call("quit")
    harness.wait_for(lambda o: o.get("stopped"))
    harness.finish()


STORE_FILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "store_files.py")


def sealed_map(data_dir):
    """The device's secure-store map, read from its sealed file."""
    out = subprocess.run([sys.executable, STORE_FILES, "unseal", os.path.join(data_dir, "system")],
                         capture_output=True, check=True).stdout
    return json.loads(out)["map"]


def storage_items(entries):
    blob = entries.get("s/Storage", "").encode("latin-1")
    return json.loads(zlib.decompress(base64.b64decode(blob))) if blob else None


def storage(harness, method, **arguments):
    harness.post(dict(object="zoka.storage", method=method, **arguments))


def check_storage(program, data_dir):
    options = ("--ui-cache-capacity", "1048576", "--logfile", os.path.join(data_dir, "zeq.log"))
    harness = Harness(program, data_dir, *options)
    harness.wait_for(event("main", "ObjectSyncComplete"))
    first_run = sealed_map(data_dir)["s/BOOT/zokStarted"]

    # A burst of items: one write of the blob, 3 s after the first change.
    started = time.monotonic()
    items = {}
    for i in range(1000):
        items[str(i % 50)] = {"n": i, "text": "item %d" % i}
        storage(harness, "setItem", dak="1", key=str(i % 50), value=items[str(i % 50)])
    storage(harness, "diskStoreCreate", dak="1", key="k", value="cached value", idx="c")
    created = harness.wait_for(event("main", "diskStoreCreate"))["m"]["data"]
    assert created["success"] is True and created["idx"] == "c", created
    storage(harness, "diskStoreRead", dak="1", key="k", begin=0, end=-1)
    read = harness.wait_for(event("main", "diskStoreRead"))["m"]["data"]
    assert read["value"] == "cached value" and read["end"] == 4294967295, read
    entry = "1_" + hashlib.md5(b"k").hexdigest()
    assert entry in os.listdir(os.path.join(data_dir, "cache", "diskstore", "ui-cache")), \
        os.listdir(os.path.join(data_dir, "cache", "diskstore"))
    while storage_items(sealed_map(data_dir)) is None:
        assert time.monotonic() - started < TIMEOUT, "the items were never written"
        time.sleep(0.05)
    assert time.monotonic() - started >= 2.9, time.monotonic() - started
    # On a busy machine the burst may outlast the first write: the items
    # that came later go out with the next one.
    while storage_items(sealed_map(data_dir)) != {"1": items}:
        assert time.monotonic() - started < TIMEOUT, storage_items(sealed_map(data_dir))
        time.sleep(0.05)

    # Killed: the next run reports it once and finds its items and entry.
    harness.process.kill()
    harness.process.wait()
    harness = Harness(program, data_dir, *options)
    harness.wait_for(event("main", "ObjectSyncComplete"))
    synced = [m for m in harness.messages("main") if m.get("object") == "zoka.storage"]
    assert synced and synced[0]["properties"]["data"] == {"1": items}, synced
    storage(harness, "diskStoreRead", dak="1", key="k", begin=0, end=-1)
    assert harness.wait_for(event("main", "diskStoreRead"))["m"]["data"]["value"] == "cached value"
    log_path = os.path.join(data_dir, "zeq.log")
    wait_for_file(log_path, "crashreport")
    with open(log_path, encoding="utf-8", errors="replace") as log:
        reports = [line for line in log if "crashreport" in line]
    assert len(reports) == 1, reports
    assert "SYSTEM(error)" in reports[0], reports[0]
    assert '"appid":"%s"' % first_run in reports[0] and '"count":"1"' in reports[0], reports[0]

    # An orderly end leaves no marker and its up-time.
    harness.quit("main")
    entries = sealed_map(data_dir)
    assert "s/BOOT/zokStarted" not in entries, sorted(entries)
    assert int(entries["s/BOOT/upTime"]) > 0, sorted(entries)


def control_peer():
    """The control server of tests/peers on its command channel only."""
    peer = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                                                          "control_server.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    peer.stdout.readline()  # its port

    def command(**request):
        peer.stdin.write(json.dumps(request) + "\n")
        peer.stdin.flush()
        return json.loads(peer.stdout.readline())
    return peer, command


def check_secrets(program, data_dir):
    """A script's own key exchange through "zoka.oxta" with the control peer
    as the server: the answers reach the asking connection alone, survive a
    restart, and no secret reaches the log file or the bystanders."""
    peer, command = control_peer()
    log_path = os.path.join(data_dir, "zeq.log")
    options = ("--logfile", log_path)

    def start():
        harness = Harness(program, data_dir, *options)
        harness.wait_for(event("main", "ObjectSyncComplete"))
        for name in ("asker", "bystander"):
            harness.call("connect", name=name, include=["zoka.oxta"])
            harness.wait_for(lambda o, name=name: o.get("connected") == name)
        return harness

    counter = [0]

    def oxta(harness, method, **arguments):
        counter[0] += 1
        idx = str(counter[0])
        harness.post(dict(object="zoka.oxta", method=method, via="asker", idx=idx, **arguments))
        return harness.wait_for(lambda o: event("asker", "returnValue")(o) and o["m"]["data"]["idx"] == idx,
                                "returnValue " + method)["m"]["data"].get("data")

    harness = start()
    rc = oxta(harness, "getDHPublicKey", context="7")["rc"]
    server = command(op="exchange", esn="", rc=rc)
    assert "error" not in server, server
    assert oxta(harness, "createCticket", context="7", cticket=server["ticket"], serverkey=server["serverkey"],
                expiration=server["expiration"]) is True
    text = "secret payload " * 100
    sealed = oxta(harness, "encrypt", context="7", data=text, compressed=True)
    assert sealed["encrypted"] is True, sealed
    assert command(op="open", kce=server["kce"], envelope=sealed["data"], gzip=True)["data"] == text
    body = '{"reply": 1}'
    mac = command(op="signature", kch=server["kch"], body=body)["hmac"]
    assert oxta(harness, "hmac", context="7", data=body) == mac
    assert oxta(harness, "verify", context="7", data=body, headers="X-HMAC: %s\r\n" % mac) is True
    assert oxta(harness, "verify", context="7", data=body + " ", headers="X-HMAC: %s\r\n" % mac) is False
    for algo in ("sha1", "sha224", "sha256", "sha384", "sha512"):
        expected = base64.b64encode(hashlib.new(algo, body.encode()).digest()).decode()
        assert oxta(harness, "hash", algo=algo, data=body) == expected, algo
    bystanders = harness.messages("bystander") + harness.messages("main")
    harness.quit("main", "asker", "bystander")

    # After a restart the stored ticket and keys still serve.
    harness = start()
    again = oxta(harness, "encrypt", context="7", data="after restart")
    assert command(op="open", kce=server["kce"], envelope=again["data"])["data"] == "after restart"
    bystanders += harness.messages("bystander") + harness.messages("main")
    harness.process.kill()
    harness.process.wait()
    peer.stdin.close()
    peer.wait()

    secrets = [server["ticket"], server["serverkey"], server["kce"], server["kch"], mac, sealed["data"],
               base64.b64encode(bytes.fromhex(server["kce"])).decode(),
               base64.b64encode(bytes.fromhex(server["kch"])).decode()]
    with open(log_path, encoding="utf-8", errors="replace") as log:
        logged = log.read()
    assert logged, "empty log file"
    seen = json.dumps(bystanders)
    for secret in secrets:
        assert secret not in logged, "in the log: " + secret
        assert secret not in seen, "at a bystander: " + secret
    assert "returnValue" not in seen and "contexts" not in seen


def check_full_cache(program, data_dir):
    """The disk cache on a 64 KiB tmpfs of its own: a write the budget allows
    but the file system cannot hold answers "success" false with the sizes."""
    if os.geteuid() != 0:
        print("zv-test: skipped zeq_harness_fullcache: mounting a tmpfs in a private mount namespace needs root")
        return SKIP
    cache = os.path.join(data_dir, "cache")
    os.makedirs(cache)
    wrapper = os.path.join(data_dir, "small-cache")
    with open(wrapper, "w") as script:
        script.write('#!/bin/sh\nexec unshare -m sh -c \'mount -t tmpfs -o size=65536 tmpfs "$0" && exec "$@"\' '
                     '"%s" "%s" "$@"\n' % (cache, program))
    os.chmod(wrapper, 0o755)
    harness = Harness(wrapper, data_dir, "--ui-cache-capacity", "1048576")
    harness.wait_for(event("main", "ObjectSyncComplete"))
    storage(harness, "diskStoreCreate", dak="1", key="small", value="x" * 1000)
    small = harness.wait_for(event("main", "diskStoreCreate"))["m"]["data"]
    assert small["success"] is True, small
    storage(harness, "diskStoreCreate", dak="1", key="big", value="y" * 200000)
    big = harness.wait_for(event("main", "diskStoreCreate"))["m"]["data"]
    assert big["success"] is False and big["key"] == "big", big
    assert isinstance(big["usedSize"], int) and isinstance(big["freeSize"], int), big
    storage(harness, "diskStoreRead", dak="1", key="small", begin=0, end=-1)
    assert harness.wait_for(event("main", "diskStoreRead"))["m"]["data"]["value"] == "x" * 1000
    harness.quit("main")


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as data_dir:
        status = {"sync": check_sync, "quit": check_quit, "console": check_console, "storage": check_storage,
                  "fullcache": check_full_cache, "secrets": check_secrets}[scenario](program, data_dir)
    if status == SKIP:
        sys.exit(SKIP)
    print("ok", scenario)


if __name__ == "__main__":
    main()
