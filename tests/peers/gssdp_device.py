#!/usr/bin/python3
"""A second-screen device for discovery tests, announced by the GSSDP
library of another make (python3-gi, gir1.2-gssdp-1.6): one resource of a
given type and USN at a location, with extra X- headers on every message it
sends (alive, byebye and search replies).

  gssdp_device.py --interface v1 --type urn:x:service:phone:1
                  --usn uuid:phone-1::urn:x:service:phone:1
                  --location http://10.77.0.2:8008/ --header X-Pair=ready ...

Its first line of standard output is {"ready": true} once the client is
bound. Commands, one JSON object per
line on standard input, each answered by one JSON line:

  {"op": "available"}    -> {"ok": true}   alive messages, then answers
  {"op": "unavailable"}  -> {"ok": true}   byebye messages, no answers

The peer ends when its standard input closes.
"""

import argparse
import json
import sys

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402

MAX_LINE = 4096


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", required=True)
    parser.add_argument("--type", required=True)
    parser.add_argument("--usn", required=True)
    parser.add_argument("--location", required=True)
    parser.add_argument("--max-age", type=int, default=1800)
    parser.add_argument("--header", action="append", default=[], help="NAME=VALUE")
    args = parser.parse_args()

    client = GSSDP.Client.new_full(args.interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    for header in args.header:
        name, _, value = header.partition("=")
        client.append_header(name, value)
    group = GSSDP.ResourceGroup.new(client)
    group.set_max_age(args.max_age)
    group.add_resource_simple(args.type, args.usn, args.location)

    loop = GLib.MainLoop()
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def answer(value):
        sys.stdout.write(json.dumps(value) + "\n")
        sys.stdout.flush()

    def on_line(channel, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) and not condition & GLib.IO_IN:
            loop.quit()
            return False
        line = sys.stdin.readline(MAX_LINE)
        if not line:
            loop.quit()
            return False
        try:
            op = json.loads(line).get("op")
        except (ValueError, AttributeError):
            op = None
        if op == "available":
            group.set_available(True)
            answer({"ok": True})
        elif op == "unavailable":
            group.set_available(False)
            answer({"ok": True})
        else:
            answer({"ok": False, "error": "unknown command"})
        return True

    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_line)
    answer({"ready": True})
    loop.run()
    # Leaving says byebye for what is still available.
    group.set_available(False)
    context = loop.get_context()
    while context.pending():
        context.iteration(False)


if __name__ == "__main__":
    main()
