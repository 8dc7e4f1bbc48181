#!/usr/bin/python3
"""with-xvfb's server outlives its last client: an atom made by one client
is still known to each of ten later ones, each of which was the server's
only client when it left. A server that resets when its last client goes
forgets its atoms, and a test binary's next window then finds no server.
And the server is this user's alone: another local user, who reaches its
socket, is refused, and it serves no TCP. A with-xvfb killed outright
takes its server with it.

  with-xvfb with_xvfb_check.py
"""
import ctypes
import ctypes.util
import os
import signal
import subprocess
import sys
import tempfile
import time

import x_access

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


def atom(only_if_exists):
    display = xlib.XOpenDisplay(None)
    assert display, "no X server on DISPLAY"
    try:
        return xlib.XInternAtom(display, b"ZV_WITH_XVFB_MARK", only_if_exists)
    finally:
        xlib.XCloseDisplay(display)


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
        return [int(child) for child in listed.read().split()]


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def check_killed_outright():
    """A with-xvfb killed with SIGKILL, which runs nothing of its own, ends
    its server all the same."""
    with_xvfb = os.path.join(os.path.dirname(os.path.abspath(__file__)), "with-xvfb")
    # Its folder stays behind, as nothing of it runs after the kill.
    folder = tempfile.TemporaryDirectory()
    run = subprocess.Popen([with_xvfb, "sh", "-c", "echo started; exec sleep 600"], stdout=subprocess.PIPE,
                           text=True, env=dict(os.environ, TMPDIR=folder.name))
    left = []
    try:
        assert run.stdout.readline() == "started\n"
        left = children(run.pid)
        assert len(left) == 2, left  # the server and the command
        run.kill()
        run.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and sum(map(running, left)) > 1:
            time.sleep(0.05)
        # The command's own end is its parent's business (ctest ends the
        # whole tree of a test): the server must not wait for it.
        assert sum(map(running, left)) <= 1, "the X server outlived its with-xvfb"
    finally:
        for pid in left:
            if running(pid):
                os.kill(pid, signal.SIGKILL)
        folder.cleanup()


def main():
    check_killed_outright()
    made = atom(False)
    assert made, "the atom was not made"
    for client in range(1, 11):
        assert atom(True) == made, "the server reset before client %d" % client
    wrong = x_access.check_ours_alone(os.environ["DISPLAY"])
    assert wrong is None, wrong
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
