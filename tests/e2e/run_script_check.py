#!/usr/bin/python3
"""scripts/run as a user runs it, in its own environment (nothing of the
runtime's set here but the run folder and the tree to run), beside an X
server of this check's own that it may kill:

  run_script_check.py TREE SCENARIO     TREE: a build tree with empZOKA40
                                        and qoxsim (ZV_RUN_BUILD)
  x-lost         the X server ends under the running UI: the run ends with
                 the runtime's status 1 and says so
  module-killed  empZOKA40 is killed (kill -9): the run ends at once with
                 status 137
  ctrl-c         DISPLAY names no X server, so the run starts its own;
                 another local user (nobody) gets nothing private of the
                 run over any socket of its processes (nginx, the control
                 server, qoxsim, the X server, which serves no TCP);
                 Ctrl-C (SIGINT to the run's process group, as a terminal
                 sends it) quits as "q" does: the runtime's "exit" and its
                 status 0, the run's X server untouched until then, and
                 no surface outlives the GL context
  tv-stopped     the TV's plug-in host (qoxsim) is stopped (SIGSTOP) when
                 Ctrl-C quits: the run still ends, and no process it
                 started outlives it (nginx under its wrapper included)
  peer-fails     a peer that cannot start (the control server with a
                 damaged kept key, qoxsim on a socket path too long): the
                 run ends at once with status 1 and one line that names
                 the peer and its log
  second-run     two runs in one run folder: the second signs in with the
                 ticket kept from the first, and logs no network error
  script-term, script-hup
                 SIGTERM or SIGHUP to the script alone (kill PID, as a
                 system or a user ends a program): the run quits as
                 Ctrl-C does, its X server there until the runtime's "exit"
  script-killed  the script alone killed (SIGKILL): the driver still quits
                 the runtime (its "exit", status 0), and then nothing of
                 the run is left, its X server and that server's folder
                 included
  two-runs       a second run in the folder of one that runs: it ends at
                 once with status 1 and one line, and the first goes on
                 and quits
  foreign-folder run folders another user may change (one of nobody's, one
                 of the user's that others may write to, one below a
                 folder others may write to): each refused at once with
                 status 1 and one line, nothing written in it
  no-display     DISPLAY unset while an X server (this check's, when :0 is
                 free) answers on :0: the run's UI goes on an X server of
                 the run's own, and stays when the one on :0 ends
  bad-files      an empty device file, then a demo account that is not
                 JSON: each ends the run at once with status 1 and one
                 line that names the file, no traceback

In each the page's reports reach the driver intact, the run stops its
peers (and its own X server), its logs (the control server's holds the demo
account's ids) are its user's alone, and standard output, a pipe here,
carries no colour. no-display ends with status 77 (skipped) when nothing can answer
on :0.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from runtime_check import PrivateXServer  # noqa: E402
import bound_child  # noqa: E402
import x_access  # noqa: E402

# From the start of scripts/run to the page's "complete": the install
# check, certificates, peers and the runtime's start under the sanitizers.
START_TIMEOUT = 180
END_TIMEOUT = 60


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Run:
    """scripts/run with its standard output read line by line."""

    def __init__(self, tree, folder, display, name="run"):
        env = {name: value for name, value in os.environ.items()
               if (not name.startswith("ZV_") or name == "ZV_TITLE_CACHE") and name != "DISPLAY"}
        if display is not None:
            env["DISPLAY"] = display
        self.folder = os.path.join(folder, name)
        self.tree, self.display = tree, display
        env.update(ZV_RUN_DIR=self.folder, ZV_RUN_BUILD=tree)
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.changed.notify_all()

    def fail(self, text):
        """Fails with what the run printed and the end of the runtime's own
        log (its standard error, which the run keeps out of its output),
        after the head of a sanitizer's report in it: the end alone shows
        only the report's last stack."""
        try:
            with open(os.path.join(self.folder, "logs", "framework.log"), errors="replace") as log:
                lines = log.read().splitlines()
        except OSError as error:
            lines = [str(error)]
        report = next((i for i, line in enumerate(lines) if re.search(r"(WARNING|ERROR): \w+Sanitizer", line)), None)
        head = "" if report is None else "framework.log's sanitizer report begins:\n%s\n" % "\n".join(
            lines[report:report + 40])
        fail("%s; the run printed:\n%s\n%sframework.log ends:\n%s"
             % (text, "\n".join(self.lines[-30:]), head, "\n".join(lines[-30:])))

    def wait_line(self, pattern, timeout, after_script=False):
        """The first line of the run's output that matches; after_script:
        also once the script has ended (its processes may still write)."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if re.fullmatch(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not after_script):
                    self.fail("no line %r" % pattern)
                self.changed.wait(min(left, 1))

    def wait_log_line(self, pattern, timeout):
        """The first line of the runtime's log (logs/zoka.log) that matches."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(os.path.join(self.folder, "logs", "zoka.log"), errors="replace") as log:
                    for line in log:
                        if re.fullmatch(pattern, line.rstrip("\n")):
                            return line
            except OSError:
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.fail("no line %r in logs/zoka.log" % pattern)
            time.sleep(0.1)

    def wait_end(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("scripts/run still runs %d s later" % timeout)

    def stop(self):
        if self.process.poll() is None:
            # Its peers and its X server run in sessions of their own.
            tree = {pid: start_time(pid) for pid in descendants(self.process.pid)}
            os.killpg(self.process.pid, signal.SIGKILL)
            for pid, begun in tree.items():
                if start_time(pid) == begun:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            self.process.wait()


def processes():
    """pid -> (parent pid, command name) of every process."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                text = stat.read()
        except OSError:
            continue
        command = text[text.index("(") + 1:text.rindex(")")]
        table[int(name)] = (int(text[text.rindex(")") + 2:].split()[1]), command)
    return table


def using(folder):
    """pid -> command name of the processes whose command line names the
    folder (the run's peers name their files in it)."""
    found = {}
    for pid, (_, command) in processes().items():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as line:
                if folder.encode() in line.read():
                    found[pid] = command
        except OSError:
            continue
    return found


def descendants(pid):
    table = processes()
    found, todo = {}, [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, command) in table.items():
            if ppid == parent and child not in found:
                found[child] = command
                todo.append(child)
    return found


def start(run):
    run.wait_line(r'\{"ui":"complete"\}', START_TIMEOUT)


def check_x_lost(run, server, folder):
    start(run)
    server.kill()
    status = run.wait_end(END_TIMEOUT)
    if status != 1:
        run.fail("status %d, not 1" % status)
    run.wait_line(r'\{"event":1,"target":"kaltrix","text":"exit"\}', 1)
    run.wait_line(r"empZOKA40 ended with status 1", 1)


def check_module_killed(run, server, folder):
    start(run)
    modules = [pid for pid, command in descendants(run.process.pid).items() if command == "empZOKA40"]
    if len(modules) != 1:
        fail("not one empZOKA40 under the run: %r" % modules)
    os.kill(modules[0], signal.SIGKILL)
    status = run.wait_end(END_TIMEOUT)
    if status != 128 + signal.SIGKILL:
        run.fail("status %d, not 137" % status)
    run.wait_line(r"empZOKA40 ended with status 137", 1)


def module_display(run):
    """DISPLAY of the run's empZOKA40, and the pid of the X server of the
    run's own (None when the run started none)."""
    table = descendants(run.process.pid)
    modules = [pid for pid, command in table.items() if command == "empZOKA40"]
    if len(modules) != 1:
        fail("not one empZOKA40 under the run: %r" % modules)
    with open("/proc/%d/environ" % modules[0], "rb") as environ:
        values = dict(item.split(b"=", 1) for item in environ.read().split(b"\0") if b"=" in item)
    servers = [pid for pid, command in table.items() if command == "Xvfb"]
    return values.get(b"DISPLAY", b"").decode(), servers[0] if servers else None


def quit_by_ctrl_c(run):
    """SIGINT to the run's process group, as the terminal sends it: the
    runtime quits and tells "exit", and the run ends with its status 0."""
    os.killpg(run.process.pid, signal.SIGINT)
    status = run.wait_end(END_TIMEOUT)
    if status != 0:
        run.fail("status %d after Ctrl-C, not 0" % status)
    run.wait_line(r'\{"event":1,"target":"kaltrix","text":"exit"\}', 1)
    run.wait_line(r"empZOKA40 ended with status 0", 1)
    # Every texture goes while its GL context still exists.
    with open(os.path.join(run.folder, "logs", "zoka.log"), errors="replace") as log:
        late = [line for line in log if "SURFACE DESTROYED AFTER GL CONTEXT" in line]
    if late:
        run.fail("%d surfaces destroyed after the GL context at quit:\n%s" % (len(late), "".join(late[:3])))


def quit_by_signal(run, number):
    """A signal to the script alone, as kill PID sends it: the run quits as
    Ctrl-C does."""
    os.kill(run.process.pid, number)
    status = run.wait_end(END_TIMEOUT)
    if status != 0:
        run.fail("status %d after signal %d to the script, not 0" % (status, number))
    run.wait_line(r'\{"event":1,"target":"kaltrix","text":"exit"\}', 1)
    run.wait_line(r"empZOKA40 ended with status 0", 1)


def check_script_signal(number):
    def check(run, server, folder):
        start(run)
        display, own = module_display(run)
        if own is None:
            fail("the run did not start an X server of its own: DISPLAY %s" % display)
        quit_by_signal(run, number)
        check_own_server_ended(own)
    return check


def check_script_killed(run, server, folder):
    """The script alone killed: the driver quits the runtime, and then every
    process the run started ends, its X server too, whose folder goes."""
    start(run)
    display, own = module_display(run)
    if own is None:
        fail("the run did not start an X server of its own: DISPLAY %s" % display)
    started = {pid: (command, start_time(pid)) for pid, command in descendants(run.process.pid).items()}
    # The server's folder holds its cookie file, which its command line names.
    with open("/proc/%d/cmdline" % own, "rb") as line:
        words = line.read().decode().split("\0")
    x_folder = os.path.dirname(words[words.index("-auth") + 1])
    os.kill(run.process.pid, signal.SIGKILL)
    run.process.wait()
    run.wait_line(r'\{"event":1,"target":"kaltrix","text":"exit"\}', END_TIMEOUT, after_script=True)
    run.wait_line(r"\[run\] the program ended with status 0", END_TIMEOUT, after_script=True)
    deadline = time.monotonic() + END_TIMEOUT
    while True:
        left = {pid: command for pid, (command, begun) in started.items() if start_time(pid) == begun}
        if not left:
            break
        if time.monotonic() > deadline:
            run.fail("processes of the run outlive it %d s after its script was killed: %r" % (END_TIMEOUT, left))
        time.sleep(0.2)
    if os.path.exists(x_folder):
        fail("the folder of the run's X server outlives it: %s" % x_folder)


def check_two_runs(run, server, folder):
    """A second run in the folder of a running one is refused at once, and
    the first goes on."""
    start(run)
    second = Run(run.tree, folder, run.display)
    try:
        status = second.wait_end(END_TIMEOUT)
    finally:
        second.stop()
    said = [line for line in second.lines if line.startswith("run: ")]
    expected = "run: another run uses %s; end it first, or give this one a folder of its own with ZV_RUN_DIR" \
        % run.folder
    if status != 1 or said != [expected]:
        second.fail("the second run: status %d and %r, not 1 and %r" % (status, said, expected))
    # The first run's peers and files are all there: its page still loads.
    if not os.path.exists(os.path.join(run.folder, "peers")):
        run.fail("the second run removed the first one's peers folder")
    quit_by_ctrl_c(run)


def check_foreign_folder(tree, folder, display):
    """Run folders another user may change, each refused before anything is
    written in it."""
    if os.geteuid() != 0:
        print("zv-test: skipped run_script_foreign-folder: making a folder of another user's needs root")
        sys.exit(77)
    os.chmod(folder, 0o755)
    nobody = 65534
    cases = []
    # One of nobody's, as another user could leave it before the first run.
    theirs = os.path.join(folder, "theirs")
    os.mkdir(theirs)
    os.chown(theirs, nobody, nobody)
    cases.append(("theirs", r"run: %s may be changed by another user \(owner \S+, mode 755\); remove it, or name a "
                  r"folder of your own with ZV_RUN_DIR" % re.escape(theirs)))
    # One of this user's that others may write to.
    loose = os.path.join(folder, "loose")
    os.mkdir(loose)
    os.chmod(loose, 0o777)
    cases.append(("loose", r"run: %s may be changed by another user \(owner \S+, mode 777\); remove it, or name a "
                  r"folder of your own with ZV_RUN_DIR" % re.escape(loose)))
    # One below a folder that others may write to (no sticky bit).
    shared = os.path.join(folder, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o777)
    cases.append((os.path.join("shared", "run"),
                  r"run: %s, above the run folder %s, may be changed by another user \(owner \S+, mode 777\); "
                  r"name a run folder elsewhere with ZV_RUN_DIR" % (re.escape(shared),
                                                                     re.escape(os.path.join(shared, "run")))))
    for name, pattern in cases:
        run = Run(tree, folder, display, name)
        try:
            status = run.wait_end(END_TIMEOUT)
        finally:
            run.stop()
        said = [line for line in run.lines if line.startswith("run: ")]
        if status != 1 or len(said) != 1 or not re.fullmatch(pattern, said[0]):
            run.fail("status %d and %r for the run folder %s, not 1 and one line %r" % (status, said, name, pattern))
        written = os.listdir(run.folder) if os.path.isdir(run.folder) else []
        if written:
            fail("the refused run wrote in %s: %r" % (run.folder, written))
    os.chmod(folder, 0o700)


def check_own_server_ended(own):
    if os.path.exists("/proc/%d" % own):
        fail("the run's X server (pid %d) outlives the run" % own)


# Run as the other user, with python's own modules alone: what each of the
# run's listening sockets gives a stranger. argv[1]: JSON [["tcp", port] or
# ["unix", path]]; prints JSON [[target, what it got]], what it got being
# the answers to a few requests (plain and in TLS, unverified) or, for a
# unix socket, "connected" or the error.
_STRANGER = r"""
import json, socket, ssl, sys
REQUESTS = [b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path for path in
            (b"/", b"/ui/", b"/ui/account.json", b"/account.json", b"/ui/../account.json", b"/zelp",
             b"/ui/main.js")] + [b"POST /zelp/2.16/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n"]
def ask(port, request, tls):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as plain:
            conn = plain
            if tls:
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                conn = context.wrap_socket(plain)
            conn.sendall(request)
            got = b""
            while len(got) < 1 << 20:
                part = conn.recv(65536)
                if not part:
                    break
                got += part
            return got.decode("latin-1")
    except (OSError, ssl.SSLError) as error:
        return "error: %s" % error
results = []
for kind, where in json.loads(sys.argv[1]):
    if kind == "tcp":
        results.append([[kind, where], [ask(where, request, tls) for tls in (False, True) for request in REQUESTS]])
    else:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(5)
        try:
            s.connect(where.replace("@", "\0", 1) if where.startswith("@") else where)
            results.append([[kind, where], "connected"])
        except OSError as error:
            results.append([[kind, where], "error: %s" % error])
        s.close()
print(json.dumps(results))
"""


def listening_sockets(pids):
    """The listening sockets of the processes: ("tcp", port) for TCP on
    any address, ("unix", path) for unix sockets ("@..." for abstract ones)."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            continue
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            for line in lines.read().splitlines()[1:]:
                fields = line.split()
                # State 0A: listening.
                if fields[3] == "0A" and fields[9] in inodes:
                    found.add(("tcp", int(fields[1].rsplit(":", 1)[1], 16)))
    with open("/proc/net/unix") as lines:
        for line in lines.read().splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 8 and fields[3] == "00010000" and fields[6] in inodes:
                found.add(("unix", fields[7]))
    return sorted(found)


def private_values(folder):
    """What the run keeps that no one else may learn: the demo account's
    ids, the device's keys, the tickets the control server issued and the
    body of its TLS key."""
    run = os.path.join(folder, "run")
    with open(os.path.join(run, "account.json")) as account:
        ids = json.load(account)
    with open(os.path.join(run, "data", "system", "device-keys")) as keys:
        _, kpe, kph = keys.read().split()
    values = [ids["QuorvexId"], ids["SecureQuorvexId"], kpe, kph]
    try:
        with open(os.path.join(run, "control-server", "tickets.json")) as kept:
            values += [ticket["ticket"] for ticket in json.load(kept)["tickets"]]
    except OSError:
        pass
    with open(os.path.join(run, "certs", "server.key")) as key:
        values += [line for line in key.read().splitlines() if line and not line.startswith("-----")][:2]
    return values


def check_strangers_get_nothing(run, folder, display):
    """Another local user reaches every listening socket of the run and
    gets nothing private from any; its X server refuses that user."""
    pids = list(descendants(run.process.pid))
    sockets = listening_sockets(pids)
    kinds = {kind for kind, _ in sockets}
    if kinds != {"tcp", "unix"}:
        run.fail("the run's processes listen on %r: not the TCP and unix sockets of its peers" % sockets)
    done = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3",
                           "-I", "-c", _STRANGER, json.dumps(sockets)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        run.fail("the other user's probe failed: %s" % done.stderr)
    secrets = private_values(folder)
    x_socket = "/tmp/.X11-unix/X" + x_access.display_number(display)
    for (kind, where), got in json.loads(done.stdout):
        if kind == "unix":
            if where.lstrip("@") == x_socket:
                continue
            if got == "connected":
                run.fail("another user connected to the run's socket %s" % where)
            continue
        for answer in got:
            leaked = [value for value in secrets if value in answer]
            if leaked:
                run.fail("another user read %d private values of the run on port %d: %r"
                         % (len(leaked), where, answer[:300]))
    wrong = x_access.check_ours_alone(display)
    if wrong:
        run.fail(wrong)


def check_ctrl_c(run, server, folder):
    start(run)
    display, own = module_display(run)
    if own is None:
        fail("the run did not start an X server of its own: DISPLAY %s" % display)
    check_strangers_get_nothing(run, folder, display)
    quit_by_ctrl_c(run)
    check_own_server_ended(own)


def start_time(pid):
    """The process's start (clock ticks since boot), or None when it is
    gone: with its pid it names one process, whatever reuses the pid."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def check_tv_stopped(run, server, folder):
    start(run)
    started = {pid: (command, start_time(pid)) for pid, command in descendants(run.process.pid).items()}
    tv = [pid for pid, (command, _) in started.items() if command == "qoxsim"]
    if len(tv) != 1 or not any(command == "nginx" for command, _ in started.values()):
        fail("not one qoxsim and an nginx under the run: %r" % started)
    os.kill(tv[0], signal.SIGSTOP)
    quit_by_ctrl_c(run)
    left = {pid: command for pid, (command, begun) in started.items() if start_time(pid) == begun}
    if left:
        run.fail("processes of the run outlive it: %r" % left)


def serves(pid, display):
    """Whether process pid listens on the X socket of display ":N[.S]"."""
    number = display.lstrip(":").split(".")[0]
    paths = {"/tmp/.X11-unix/X" + number, "@/tmp/.X11-unix/X" + number}
    inodes = set()
    with open("/proc/net/unix") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            # Flags 00010000: a listening socket.
            if len(fields) >= 8 and fields[7] in paths and fields[3] == "00010000":
                inodes.add("socket:[%s]" % fields[6])
    try:
        held = {os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
    except OSError:
        return False
    return bool(inodes & held)


def check_no_display(run, server, folder):
    start(run)
    display, own = module_display(run)
    # The run's own server may have the number :0 when the one there (not
    # this check's) ended before the run looked; it is told by its socket.
    if own is None or not serves(own, display):
        fail("the UI is on %s, not on the X server of the run's own" % display)
    # The one on :0 goes away; the run's does not, and the quit is clean.
    if server:
        server.kill()
    quit_by_ctrl_c(run)
    check_own_server_ended(own)


def check_bad_files(tree, folder, display):
    """Each bad file: the run's status, its lines and its peers left."""
    system = os.path.join(folder, "run", "data", "system")
    os.makedirs(system)
    provisioning, device = os.path.join(system, "provisioning"), os.path.join(system, "device-keys")
    for name in (provisioning, device):
        with open(os.open(name, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write("esn=ZOKA40-RUN-1\n" if name == provisioning else "")
    account = os.path.join(folder, "run", "account.json")
    cases = [(device, "run: %s is not .*; remove it and %s to make a new device" % (device, provisioning)),
             (account, "run: %s is not .*; remove it to make a new demo account" % account)]
    for bad, message in cases:
        if bad == account:
            # A new device, and an account that is not JSON.
            os.remove(device)
            os.remove(provisioning)
            with open(os.open(account, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
                out.write("{not json")
        run = Run(tree, folder, display)
        try:
            status = run.wait_end(END_TIMEOUT)
        finally:
            run.stop()
        said = [line for line in run.lines if line.startswith("run: ")]
        if status != 1 or len(said) != 1 or not re.fullmatch(re.escape(message).replace(r"\.\*", ".*"), said[0]):
            run.fail("status %d and %r for the bad %s" % (status, said, os.path.basename(bad)))
        if any("Traceback" in line for line in run.lines):
            run.fail("a traceback for the bad %s" % os.path.basename(bad))
        left = using(folder)
        if left:
            fail("processes of the run left: %r" % left)


def check_peer_fails(tree, folder, display):
    """Each peer that cannot start: the run's status 1, soon, with one line
    that names the peer and its log, and no process of the run left."""
    certs = os.path.join(folder, "run", "certs")
    os.makedirs(certs)
    for name in ("ca.pem", "server.pem", "server.key"):
        with open(os.open(os.path.join(certs, name), os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write("damaged\n")
    # A unix socket's path has room for 107 bytes.
    long_name = "run-" + "x" * 100
    cases = [("run", r"run: the control server did not start: .+ \(see %s\)"
              % re.escape(os.path.join(folder, "run", "logs", "control-server.err"))),
             (long_name, r"run: qoxsim did not start: qoxsim: cannot listen on .+ \(see %s\)"
              % re.escape(os.path.join(folder, long_name, "logs", "qoxsim.err")))]
    for name, pattern in cases:
        begun = time.monotonic()
        run = Run(tree, folder, display, name)
        try:
            status = run.wait_end(END_TIMEOUT)
        finally:
            run.stop()
        said = [line for line in run.lines if line.startswith("run: ") and "making the test titles" not in line]
        print("%s: status %d after %.1f s, %r" % (name[:8], status, time.monotonic() - begun, said))
        if status != 1 or len(said) != 1 or not re.fullmatch(pattern, said[0]):
            run.fail("status %d and %r, not 1 and one line %r" % (status, said, pattern))
        left = using(folder)
        if left:
            fail("processes of the run left: %r" % left)


def exchanges(run):
    """The control server's exchange log of the run folder, every run's."""
    entries = []
    for name in ("control-server.jsonl.1", "control-server.jsonl"):
        try:
            with open(os.path.join(run.folder, "logs", name)) as log:
                entries += [json.loads(line) for line in log if line.endswith("\n")]
        except OSError:
            pass
    return entries


def check_second_run(tree, folder, display):
    """Two runs in one run folder: in the second the device's requests with
    the ticket it kept from the first (its trust store's) are served, and
    its runtime logs no network error."""
    for number in (1, 2):
        run = Run(tree, folder, display)
        try:
            start(run)
            run.wait_log_line(r".*demo: signed in code 1", START_TIMEOUT)
            deadline = time.monotonic() + START_TIMEOUT
            while sum(entry.get("name") == "apptruststore" for entry in exchanges(run)) < number:
                if time.monotonic() > deadline:
                    run.fail("no trust-store exchange in run %d" % number)
                time.sleep(0.1)
            quit_by_ctrl_c(run)
        finally:
            run.stop()
    refused = [entry for entry in exchanges(run) if entry.get("error")]
    if refused:
        run.fail("the control server refused %d exchanges: %r" % (len(refused), [(entry["name"], entry["error"])
                                                                           for entry in refused]))
    with open(os.path.join(run.folder, "logs", "zoka.log"), errors="replace") as log:
        failed = [line for line in log if "Critical Network request failed" in line]
    if failed:
        run.fail("the second run logged %d network errors: %s" % (len(failed), failed[0]))


def check_private(folder):
    """The run's logs folder and what it holds are its user's alone."""
    logs = os.path.join(folder, "run", "logs")
    for path in [logs] + [os.path.join(logs, name) for name in os.listdir(logs)]:
        mode = os.stat(path).st_mode & 0o777
        if mode & 0o077:
            fail("%s has mode %o" % (path, mode))


class DisplayZero:
    """Something answering on :0: an Xvfb of this check's own when :0 is
    free (then killed by the check), else whatever answers there."""

    def __init__(self):
        self.process = bound_child.start(["Xvfb", ":0", "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display = ":0"
        for _ in range(400):
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=":0"),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                return
            if self.process.poll() is not None and not os.path.exists("/tmp/.X11-unix/X0"):
                break
            time.sleep(0.05)
        self.kill()
        self.display = None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def __bool__(self):
        return self.process.poll() is None


def main():
    tree, scenario = sys.argv[1], sys.argv[2]
    runs = {"bad-files": check_bad_files, "peer-fails": check_peer_fails, "second-run": check_second_run,
            "foreign-folder": check_foreign_folder}
    if scenario in runs:
        with tempfile.TemporaryDirectory() as folder:
            server = PrivateXServer()
            try:
                runs[scenario](tree, folder, server.display)
                if scenario != "foreign-folder":
                    check_private(folder)
            finally:
                server.kill()
        print("ok", scenario)
        return
    check = {"x-lost": check_x_lost, "module-killed": check_module_killed, "ctrl-c": check_ctrl_c,
             "no-display": check_no_display, "tv-stopped": check_tv_stopped,
             "script-term": check_script_signal(signal.SIGTERM), "script-hup": check_script_signal(signal.SIGHUP),
             "script-killed": check_script_killed, "two-runs": check_two_runs}[scenario]
    with tempfile.TemporaryDirectory() as folder:
        if scenario == "no-display":
            server = DisplayZero()
            if server.display is None:
                print("zv-test: skipped run_script_no-display: nothing answers on :0 and no Xvfb can take it")
                sys.exit(77)
            display = None
        elif scenario in ("ctrl-c", "script-term", "script-hup", "script-killed"):
            server = PrivateXServer()
            # A display number no X server takes.
            display = ":65000"
        else:
            server = PrivateXServer()
            display = server.display
        run = Run(tree, folder, display)
        try:
            check(run, server, folder)
            # The run stops its peers before it ends.
            left = using(folder)
            if left:
                fail("processes of the run left: %r" % left)
            check_private(folder)
        finally:
            run.stop()
            server.kill()
        coloured = [line for line in run.lines if "\x1b" in line]
        if coloured:
            fail("colour on a pipe: %r" % coloured[:3])
    print("ok", scenario)


if __name__ == "__main__":
    main()
