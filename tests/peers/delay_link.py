#!/usr/bin/python3
"""A slow link between two network namespaces: an Ethernet link made of two
tap devices, one in each namespace, whose frames this process carries
across a fixed time after they were sent, in order. Every packet waits,
the connect's SYN and its answer too, so a TCP connect across it takes a
whole round trip, as on a long or congested link (this kernel has no
netem; delay_relay.py delays only the bytes of connections it relays).

    delay_link.py NS_A ADDRESS_A NS_B ADDRESS_B --delay-ms D
    delay_link.py --self-check

ADDRESS_A and ADDRESS_B are CIDR texts of one subnet ("10.9.0.1/24"). The
taps are made in this process's namespace (it needs CAP_NET_ADMIN there)
and moved into NS_A and NS_B. Each direction waits D ms, so the round trip
is 2 D. Prints "ready" once both ends are up and addressed, then
takes commands, one per line, each answered by one line:
    delay <ms>     the one-way delay from now on ("ok")
    count          "ok <frames carried>"
Ends when standard input closes; the taps go with this process.
"""
import argparse
import fcntl
import heapq
import itertools
import os
import select
import struct
import subprocess
import sys
import threading
import time

TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000
FRAME_LIMIT = 65536
# Frames in flight, both ways; more are dropped, as a full queue drops.
QUEUE_LIMIT = 4096


def open_tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    os.set_blocking(fd, False)
    return fd


def ip(*args):
    subprocess.run(["ip", *args], check=True, stdin=subprocess.DEVNULL, capture_output=True)


class Link:
    """The two taps and the frames on their way, due times first."""

    def __init__(self, delay_ms):
        self.delay = delay_ms / 1000.0
        self.lock = threading.Lock()
        self.carried = 0
        self.stopped = False
        self.wake_read, self.wake_write = os.pipe2(os.O_CLOEXEC | os.O_NONBLOCK)

    def set_delay(self, delay_ms):
        with self.lock:
            self.delay = delay_ms / 1000.0
        os.write(self.wake_write, b"x")

    def stop(self):
        with self.lock:
            self.stopped = True
        os.write(self.wake_write, b"x")

    def carry(self, ends):
        """Runs until stop: ends maps each tap's descriptor to the
        other's."""
        pending = []
        order = itertools.count()
        while True:
            timeout = None
            if pending:
                timeout = max(0.0, pending[0][0] - time.monotonic())
            readable, _, _ = select.select(list(ends) + [self.wake_read], [], [], timeout)
            if self.wake_read in readable:
                os.read(self.wake_read, 4096)
            with self.lock:
                if self.stopped:
                    return
                delay = self.delay
            for fd in readable:
                if fd not in ends:
                    continue
                while True:
                    try:
                        frame = os.read(fd, FRAME_LIMIT)
                    except BlockingIOError:
                        break
                    if len(pending) < QUEUE_LIMIT:
                        heapq.heappush(pending, (time.monotonic() + delay, next(order), ends[fd], frame))
            now = time.monotonic()
            while pending and pending[0][0] <= now:
                _, _, target, frame = heapq.heappop(pending)
                try:
                    os.write(target, frame)
                    self.carried += 1
                except OSError:
                    pass  # a tap whose side is not up yet takes nothing


def serve(args):
    tag = "zvd%d" % os.getpid()
    names = (tag + "a", tag + "b")
    fds = [open_tap(name) for name in names]
    for name, namespace, address in ((names[0], args.ns_a, args.address_a), (names[1], args.ns_b, args.address_b)):
        ip("link", "set", name, "netns", namespace)
        ip("-n", namespace, "addr", "add", address, "dev", name)
        ip("-n", namespace, "link", "set", name, "up")
    link = Link(args.delay_ms)
    ends = {fds[0]: fds[1], fds[1]: fds[0]}
    carrier = threading.Thread(target=link.carry, args=(ends,), daemon=True)
    carrier.start()
    print("ready", flush=True)
    take_commands(link)
    link.stop()
    carrier.join()
    return 0


def take_commands(link):
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "delay":
            link.set_delay(float(words[1]))
            print("ok", flush=True)
        elif words == ["count"]:
            print("ok %d" % link.carried, flush=True)
        elif words:
            print("error unknown command", flush=True)


def self_check():
    """Two namespaces joined by the link: a TCP connect across it takes a
    round trip of 2 D, for two delays set one after the other."""
    if os.geteuid() != 0:
        print("zv-test: skipped delay_link self-check: needs root for namespaces and taps")
        return 77
    names = ["zvdlc%da" % os.getpid(), "zvdlc%db" % os.getpid()]
    for name in names:
        ip("netns", "add", name)
        ip("-n", name, "link", "set", "lo", "up")
    server = None
    link = subprocess.Popen([sys.executable, os.path.abspath(__file__), names[0], "10.213.0.1/24", names[1],
                             "10.213.0.2/24", "--delay-ms", "100"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        if link.stdout.readline().strip() != "ready":
            print("FAIL: the link did not come up")
            return 1
        server = subprocess.Popen(["ip", "netns", "exec", names[1], sys.executable, "-c",
                                   "import socket, sys\n"
                                   "s = socket.socket(); s.bind(('10.213.0.2', 9)); s.listen(16)\n"
                                   "print('listening', flush=True)\n"
                                   "while True: s.accept()[0].close()\n"],
                                  stdout=subprocess.PIPE, text=True)
        server.stdout.readline()
        probe = ("import socket, time\n"
                 "took = []\n"
                 "for _ in range(3):\n"
                 "    began = time.monotonic()\n"
                 "    socket.create_connection(('10.213.0.2', 9), timeout=10).close()\n"
                 "    took.append(time.monotonic() - began)\n"
                 "print(min(took))\n")
        for delay in (100, 250):
            if delay != 100:
                link.stdin.write("delay %d\n" % delay)
                link.stdin.flush()
                link.stdout.readline()
            done = subprocess.run(["ip", "netns", "exec", names[0], sys.executable, "-c", probe],
                                  capture_output=True, text=True, timeout=60)
            took = float(done.stdout)
            print("one-way %d ms: a connect took %.0f ms" % (delay, took * 1000))
            # A round trip, and at most a scheduling slice more.
            if not 2 * delay / 1000.0 <= took < 2 * delay / 1000.0 + 0.1:
                print("FAIL: a connect across a %d ms link took %.3f s" % (delay, took))
                return 1
        print("ok")
        return 0
    finally:
        if server:
            server.kill()
            server.wait()
        link.stdin.close()
        link.wait(30)
        for name in names:
            subprocess.run(["ip", "netns", "del", name])


def main():
    if sys.argv[1:] == ["--self-check"]:
        return self_check()
    parser = argparse.ArgumentParser()
    parser.add_argument("ns_a")
    parser.add_argument("address_a")
    parser.add_argument("ns_b")
    parser.add_argument("address_b")
    parser.add_argument("--delay-ms", type=float, required=True)
    return serve(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
