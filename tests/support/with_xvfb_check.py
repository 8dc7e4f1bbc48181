#!/usr/bin/python3
"""with-xvfb's server outlives its last client: an atom made by one client
is still known to each of ten later ones, each of which was the server's
only client when it left. A server that resets when its last client goes
forgets its atoms, and a test binary's next window then finds no server.
And the server is this user's alone: another local user, who reaches its
socket, is refused, and it serves no TCP.

  with-xvfb with_xvfb_check.py
"""
import ctypes
import ctypes.util
import os
import sys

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


def main():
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
