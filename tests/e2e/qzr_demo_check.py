#!/usr/bin/python3
"""qzr-demo end to end: the process entry of the common platform library
(banner, mode choice, exit status after the library stopped, failed start),
its threads as the kernel shows them, alarms, and the time-zone file read
back by python's zoneinfo and by glibc.

    qzr_demo_check.py <qzr-demo> <scenario>

Scenarios: banner, modes, exit, start-failure, threads, alarms, zones. The
zone file has a fixed path in /tmp: that scenario runs in a mount namespace
of its own with a private tmpfs on /tmp (root only; skipped otherwise)."""
import ctypes
import datetime
import os
import queue
import shlex
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zoneinfo

SKIP = 77
# What a wait for something that must happen may take: only a hang runs it
# out, on a loaded two-core machine under the sanitizers too (the hang
# bound of tests/support/WaitFor.h).
HANG_S = 60
BANNER_HEAD = "\n\n\t## QZR Common Platform Library 4.0 : ZV-BUILD(RELEASE)\n"


def banner(name, pid):
    return (BANNER_HEAD + "\t## Process Name : %s      ##  PID  : %d \n" % (name, pid) +
            "\t## MULTI_PROCESS\t## (_USE_SYSTEM_TIME_ : N)(__QZR_GLIBC__)\nQZR No sched_yield()\n")


class Demo:
    """The demo with its standard input and output on pipes; lines are read
    with a deadline, never by sleeping."""

    def __init__(self, program, args=(), env=None):
        self.process = subprocess.Popen([program] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env)
        self.lines = queue.Queue()
        self.text = ""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in iter(self.process.stdout.readline, b""):
            line = raw.decode("utf-8", "replace")
            self.text += line
            self.lines.put(line)
        self.lines.put(None)

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def expect(self, prefix, timeout=HANG_S):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            assert left > 0, "no line starting with %r; output so far:\n%s" % (prefix, self.text)
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            assert line is not None, "ended before %r; output:\n%s" % (prefix, self.text)
            if line.startswith(prefix):
                return line.rstrip("\n")

    def finish(self, timeout=HANG_S):
        self.process.stdin.close()
        status = self.process.wait(timeout=timeout)
        self.lines.get(timeout=timeout)  # let the reader reach the end
        while self.process.stdout.readable() and not self.lines.empty():
            if self.lines.get() is None:
                break
        return status


def wait_end(demo, timeout=HANG_S):
    status = demo.process.wait(timeout=timeout)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if demo.lines.get(timeout=timeout) is None:
            break
    return status


def check_banner(program):
    demo = Demo(program)
    demo.expect("ready")
    assert demo.text.startswith(banner(program, demo.process.pid) + "ready\n"), repr(demo.text)
    demo.send("exit 0")
    assert wait_end(demo) == 0

    # Exec'd with an empty argument vector (Linux then passes an empty argv[0]).
    libc = ctypes.CDLL(None, use_errno=True)
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        os.dup2(writer, 1)
        os.close(reader)
        devnull = os.open(os.devnull, os.O_RDONLY)
        os.dup2(devnull, 0)
        argv = (ctypes.c_char_p * 1)(None)
        envp = (ctypes.c_char_p * 1)(None)
        libc.execve(program.encode(), argv, envp)
        os._exit(127)
    os.close(writer)
    output = b""
    while True:
        chunk = os.read(reader, 65536)
        if not chunk:
            break
        output += chunk
    os.close(reader)
    _, status = os.waitpid(child, 0)
    text = output.decode()
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, (status, text)
    assert text.startswith(banner("No_Name", child) + "ready\n"), repr(text)


def check_modes(program):
    # Only argv[1] counts, and it counts when it contains the text anywhere.
    rows = [([], "single"), (["-zqbinder"], "multi"), (["x-zqbinderx"], "multi"), (["-zq"], "single"),
            (["first", "-zqbinder"], "single")]
    for args, mode in rows:
        demo = Demo(program, args)
        demo.expect("ready")
        demo.send("mode")
        assert demo.expect("mode ") == "mode " + mode, (args, demo.text)
        # No broker runs here: multi-process mode reports the driver's absence.
        no_driver = "Assertion failed: ZQBinder/Common/Src/Single/PCProcessState (" in demo.text
        assert no_driver == (mode == "multi"), (args, demo.text)
        demo.send("exit 0")
        assert wait_end(demo) == 0, args


def check_exit(program):
    demo = Demo(program)
    demo.expect("ready")
    demo.send("alarm 50 0")  # a timer the library must free on its way out
    demo.expect("alarm 1")
    demo.send("exit 7")
    assert wait_end(demo) == 7
    assert demo.text.endswith("main returns 7\nfinalised yes\n"), demo.text


def seccomp_fail_threads():
    """In the child before exec: clone and clone3 fail with EAGAIN, so no
    thread can start (a filter stays across exec)."""
    libc = ctypes.CDLL(None, use_errno=True)

    def statement(code, k, jt=0, jf=0):
        return struct.pack("HBBI", code, jt, jf, k)

    program = (statement(0x20, 0) +                 # load the system call number
               statement(0x15, 56, 2, 0) +          # clone
               statement(0x15, 435, 1, 0) +         # clone3
               statement(0x06, 0x7FFF0000) +        # allow
               statement(0x06, 0x00050000 | 11))    # fail with EAGAIN
    buffer = ctypes.create_string_buffer(program)

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    fprog = Program(len(program) // 8, ctypes.addressof(buffer))
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(fprog), 0, 0) != 0:
        os._exit(126)


def check_start_failure(program):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0", TSAN_OPTIONS="report_thread_leaks=0")
    result = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=env,
                            preexec_fn=seccomp_fail_threads, timeout=HANG_S)
    text = result.stdout.decode()
    assert result.returncode == 255, (result.returncode, text)  # main returned -1
    assert "Assertion failed: QZR/Src/Main (88) - bRet\n" in text, text
    assert "ready" not in text, text  # Main() never ran


def comm_names(pid):
    names = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
            names[int(tid)] = comm.read().rstrip("\n")
    return names


def nice_of(pid, tid):
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[16])  # field 19


def check_threads(program):
    demo = Demo(program)
    demo.expect("ready")
    demo.send("task ABCDEFGHIJKLMNOPQRST")
    _, name, tid = demo.expect("task ").split()
    assert name == "ABCDEFGHIJKLMNO", name
    tid = int(tid)
    names = comm_names(demo.process.pid)
    assert "PCAlarmManager" in names.values(), names
    assert names[tid] == "ABCDEFGHIJKLMNO", names
    if os.geteuid() == 0:
        demo.send("priority 0")
        assert demo.expect("priority ") == "priority 1"
        assert nice_of(demo.process.pid, tid) == -10
    demo.send("priority 2")
    assert demo.expect("priority ") == "priority 1"
    assert nice_of(demo.process.pid, tid) == 10
    demo.send("priority 3")
    assert demo.expect("priority ") == "priority 0"
    assert nice_of(demo.process.pid, tid) == 10
    demo.send("exit 0")
    assert wait_end(demo) == 0


def check_alarms(program):
    demo = Demo(program)
    demo.expect("ready")
    demo.send("alarm 20 3")
    assert demo.expect("alarm ") == "alarm 1"
    fired = [demo.expect("fired ") for _ in range(3)]
    assert fired == ["fired 0/3", "fired 1/3", "fired 2/3"], fired
    demo.send("alarm 2147483648 1")  # beyond the largest interval
    assert demo.expect("alarm ") == "alarm 0"
    demo.send("exit 0")
    assert wait_end(demo) == 0
    assert demo.text.count("fired ") == 3, demo.text


ZONE = "/tmp/QZR_TimeZone"
INSTANTS = [0, 1000000000, 2000000000, 4102444800, 9000000000]


def glibc_zone(instant):
    out = subprocess.run(["date", "-d", "@%d" % instant, "+%z %Z"], env={"TZ": ":" + ZONE}, check=True,
                         stdout=subprocess.PIPE, text=True).stdout.split()
    sign = 1 if out[0][0] == "+" else -1
    return sign * (int(out[0][1:3]) * 3600 + int(out[0][3:5]) * 60), out[1]


def check_zone_bytes(data, offset, dst):
    header = b"TZif2" + b"\0" * 15
    counts = struct.pack(">6l", 1, 1, 0, 0, 1, 4)
    body = struct.pack(">lBB", offset, 1 if dst else 0, 0) + b"DEZ\0" + b"\0\0"
    v1 = header + counts + body
    assert len(v1) == 56
    v2 = header + struct.pack(">6l", 1, 1, 0, 1 if dst else 0, 1, 4)
    if dst:
        v2 += struct.pack(">qB", -2 ** 63, 0)
    v2 += body
    hours, minutes = divmod(abs(offset), 3600)
    footer = "DEZ0" if offset == 0 else "DEZ%s%d:%02d" % ("-" if offset > 0 else "", hours, minutes // 60)
    expected = v1 + v2 + ("\n%s\n" % footer).encode()
    assert data == expected, (data, expected)


def check_zones_inside(program):
    demo = Demo(program)
    demo.expect("ready")
    for zone in (0, 32400, -18000, 1800, 19800):
        for dst in (0, 1):
            demo.send("zone %d %d" % (zone, dst))
            assert demo.expect("zone ") == "zone 1", (zone, dst, demo.text)
            offset = zone + 3600 * dst
            with open(ZONE, "rb") as written:
                data = written.read()
            check_zone_bytes(data, offset, dst)
            with open(ZONE, "rb") as written:
                zone_info = zoneinfo.ZoneInfo.from_file(written)
            for instant in INSTANTS:
                moment = datetime.datetime.fromtimestamp(instant, zone_info)
                python = (int(moment.utcoffset().total_seconds()), moment.tzname())
                assert python == (offset, "DEZ"), (zone, dst, instant, python)
                assert glibc_zone(instant) == python, (zone, dst, instant, glibc_zone(instant))
    assert not [name for name in os.listdir("/tmp") if name.startswith("QZR_TimeZone.")]

    # Offsets of a day or more either way are no zone: refused, the file
    # as it was. Just under a day still reads back.
    demo.send("zone 32400 0")
    assert demo.expect("zone ") == "zone 1"
    with open(ZONE, "rb") as written:
        kept = written.read()
    for zone, dst in ((90000, 0), (-90000, 0), (86400, 0), (-86400, 0), (82800, 1), (2 ** 31 - 1, 1)):
        demo.send("zone %d %d" % (zone, dst))
        assert demo.expect("zone ") == "zone 0", (zone, dst, demo.text)
        with open(ZONE, "rb") as written:
            assert written.read() == kept, (zone, dst)
    for zone in (86340, -86340):
        demo.send("zone %d 0" % zone)
        assert demo.expect("zone ") == "zone 1", (zone, demo.text)
        with open(ZONE, "rb") as written:
            zone_info = zoneinfo.ZoneInfo.from_file(written)
        moment = datetime.datetime.fromtimestamp(0, zone_info)
        assert int(moment.utcoffset().total_seconds()) == zone, (zone, moment.utcoffset())
        assert glibc_zone(0) == (zone, "DEZ"), (zone, glibc_zone(0))

    # A link planted at the path is replaced; its target stays as it was.
    target = "/tmp/planted-target"
    with open(target, "w") as planted:
        planted.write("keep me\n")
    os.remove(ZONE)
    os.symlink(target, ZONE)
    demo.send("zone 32400 0")
    assert demo.expect("zone ") == "zone 1"
    assert not os.path.islink(ZONE)
    with open(target) as planted:
        assert planted.read() == "keep me\n"
    with open(ZONE, "rb") as written:
        check_zone_bytes(written.read(), 32400, 0)
    demo.send("exit 0")
    assert wait_end(demo) == 0


def check_zones(program):
    if os.geteuid() != 0:
        print("zv-test: skipped qzr_demo_zones: a private tmpfs on /tmp in a mount namespace needs root")
        return SKIP
    # A clone or build under /tmp stays reachable: its top folder is bound
    # back over the private tmpfs from a view of the old /tmp kept in /run.
    here = os.path.abspath(__file__)
    tops = sorted({path.split("/")[2] for path in (here, program, sys.executable) if path.startswith("/tmp/")})
    old = tempfile.mkdtemp(dir="/run", prefix="zv-tmp.")
    steps = ["mount --bind /tmp %s" % shlex.quote(old), "mount -t tmpfs tmpfs /tmp"]
    for top in tops:
        steps.append("mkdir /tmp/%s && mount --bind %s /tmp/%s" %
                     (shlex.quote(top), shlex.quote(old + "/" + top), shlex.quote(top)))
    steps.append("exec %s %s %s zones-inside" % (sys.executable, shlex.quote(here), shlex.quote(program)))
    try:
        return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", " && ".join(steps)],
                              timeout=240).returncode
    finally:
        os.rmdir(old)


def main():
    program, scenario = os.path.abspath(sys.argv[1]), sys.argv[2]
    checks = {"banner": check_banner, "modes": check_modes, "exit": check_exit, "start-failure": check_start_failure,
              "threads": check_threads, "alarms": check_alarms, "zones": check_zones,
              "zones-inside": check_zones_inside}
    status = checks[scenario](program)
    sys.exit(status or 0)


if __name__ == "__main__":
    main()
