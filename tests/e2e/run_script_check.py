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
  ctrl-c         DISPLAY names no X server, so the run starts its own,
                 which refuses another local user and serves no TCP;
                 Ctrl-C (SIGINT to the run's process group, as a terminal
                 sends it) quits as "q" does: the runtime's "exit" and its
                 status 0, the run's X server untouched until then, and
                 no surface outlives the GL context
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

    def __init__(self, tree, folder, display):
        env = {name: value for name, value in os.environ.items()
               if (not name.startswith("ZV_") or name == "ZV_TITLE_CACHE") and name != "DISPLAY"}
        if display is not None:
            env["DISPLAY"] = display
        self.folder = os.path.join(folder, "run")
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

    def wait_line(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if re.fullmatch(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    self.fail("no line %r" % pattern)
                self.changed.wait(min(left, 1))

    def wait_end(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("scripts/run still runs %d s later" % timeout)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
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


def check_own_server_ended(own):
    if os.path.exists("/proc/%d" % own):
        fail("the run's X server (pid %d) outlives the run" % own)


def check_ctrl_c(run, server, folder):
    start(run)
    display, own = module_display(run)
    if own is None:
        fail("the run did not start an X server of its own: DISPLAY %s" % display)
    wrong = x_access.check_ours_alone(display)
    if wrong:
        run.fail(wrong)
    quit_by_ctrl_c(run)
    check_own_server_ended(own)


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
    if scenario == "bad-files":
        with tempfile.TemporaryDirectory() as folder:
            server = PrivateXServer()
            try:
                check_bad_files(tree, folder, server.display)
            finally:
                server.kill()
        print("ok", scenario)
        return
    check = {"x-lost": check_x_lost, "module-killed": check_module_killed, "ctrl-c": check_ctrl_c,
             "no-display": check_no_display}[scenario]
    with tempfile.TemporaryDirectory() as folder:
        if scenario == "no-display":
            server = DisplayZero()
            if server.display is None:
                print("zv-test: skipped run_script_no-display: nothing answers on :0 and no Xvfb can take it")
                sys.exit(77)
            display = None
        elif scenario == "ctrl-c":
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
