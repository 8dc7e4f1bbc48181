#!/usr/bin/python3
"""A client of the IPC broker (zqbinderd), written from its wire description
(platform/zqbinder/PROTOCOL.md) and the parcel encoding: it shares no code
with the library, so a fault in the library's encoder is not mirrored here.

    zqbinder_client.py --check [--service NAME]
    zqbinder_client.py --add NAME
    zqbinder_client.py --ioctl REQUEST HEX [--ioctl ...] [--times N]
    zqbinder_client.py --trickle SECONDS | --stall | --silent N | --flood | --reconnect
    zqbinder_client.py --queue-fds NAME | --begin-fds N [--in-call]
    zqbinder_client.py --objects NAME COUNT ROUNDS | --unread N
    zqbinder_client.py --unread-replies NAME SIZE THREADS ROUNDS | --unread-answers NAME SIZE THREADS ROUNDS
    zqbinder_client.py --unread-answers NAME SIZE THREADS ROUNDS
               as --unread-replies, but each call asks for its reply in
               the same write/read, and the next call follows without
               reading the answer that brought it: the replies wait in the
               thread's socket; prints "answers K" with the connections
               still open and holds them until standard input ends;
  --dead-returns THREADS COUNT | --park-waits THREADS BYTES
    zqbinder_client.py --names COUNT | --threads N [--parked]
    zqbinder_client.py --calls NAME SIZE COUNT

--add registers NAME for a local object, prints "added RESULT" (the
service manager's answer, 0 when the name is this process's now) and holds
the session, and with it the name, until standard input ends.

--ioctl sends each device request (a number, 0x... allowed) with the
argument bytes HEX on one thread of one session, N times each (default 1),
and prints "ioctl RESULT HEX" for the last answer of each: the result and
the bytes that follow it.

The others behave as a hostile local user would, and each holds what it
has until standard input ends:
  --trickle S  opens a session and a thread, then every S seconds sends the
               head of a 4 MiB message that never comes (op 4, more 1, no
               bytes); prints "started", then "dropped" once the broker
               ends the connection;
  --stall      opens a session and a thread, sends the first packet of a
               4 MiB message (a whole chunk) and nothing more; prints
               "started", then "dropped" once the broker ends the
               connection;
  --silent N   opens N connections that never send anything; prints
               "holding N";
  --flood      opens sessions until the broker refuses one; prints
               "held K" with the number it kept;
  --reconnect  opens sessions and drops each at once (its opening sent,
               the answer never read), with non-blocking connects, as fast
               as it can, until standard input ends; prints "flooding"
               once the first went, then every second "reconnected N busy
               B": the sessions opened so far and the connects refused
               with EAGAIN (a full listen queue);
  --queue-fds NAME
               sends one-way calls to NAME, each with 64 descriptors (of
               /dev/null), until one fails; prints "queued K HOW": the
               descriptors of the calls taken and how the next ended
               ("refused" RET_FAILED_REPLY_NO_MEM, "dropped" the connection
               closed, "failed" another return);
  --begin-fds N
               keeps N connections that each hold a begun message (its
               first packet of two, with 64 descriptors): opening messages,
               or with --in-call write/reads on thread connections of one
               session; connections the broker closes are opened again
               every 50 ms; prints "begun K" once the first round went,
               K the connections the broker took;
  --objects NAME COUNT ROUNDS
               sends ROUNDS one-way calls to NAME, each with COUNT local
               objects never sent before; prints "objects A accepted R
               refused" (refused: RET_FAILED_REPLY_NO_MEM);
  --unread N   fills its user's failure table, then on N thread
               connections asks for that table (41600 bytes) 200 times
               without reading the answers, and takes one packet of each
               connection every 500 ms; prints "unread K" once the
               requests went, K the connections still open;
  --unread-replies NAME SIZE THREADS ROUNDS
               on THREADS thread connections of one session calls NAME
               (code 1, which answers what it was sent) ROUNDS times each,
               with a sealed memory region of SIZE bytes as a large parcel
               travels, a round every 200 ms, and never reads a reply;
               prints "unread K", K the connections still open;
  --unread-answers NAME SIZE THREADS ROUNDS
               as --unread-replies, but each call asks for its reply in
               the same write/read, and the next call follows without
               reading the answer that brought it, so the replies and
               their regions wait in the thread's socket; then reads
               them and prints "answers K pinned B", B the bytes of the
               regions that waited;
  --dead-returns THREADS COUNT
               on THREADS thread connections writes COUNT two-way calls
               each to a handle that does not exist, never reading the
               failures; prints "unread K" as above;
  --park-waits THREADS BYTES
               on THREADS thread connections asks the service manager to
               wait for a name that never comes (GetServiceWait), each
               request padded to BYTES; while it sends, at most once a
               second, prints "sent N" (N the waits sent so far); then
               "parked K" as above;
  --names COUNT
               adds names for one local object until COUNT are added or
               one is refused; prints "names A HOW": "refused" with
               RET_FAILED_REPLY_NO_MEM, "all" when every name went.

--threads N opens a session and N thread connections (as many as the broker
takes) that then do nothing, or with --parked each enters the pool and
waits in a read for work that never comes; prints "threads K" with the
connections still open and holds them until standard input ends.

--calls NAME SIZE COUNT behaves as a well-behaved caller: on one thread it
calls NAME (code 1) COUNT times, one after the other, each with a sealed
memory region of SIZE bytes, and reads each reply; prints "calls A
answered F failed" (F: calls that ended with a failure return, or with the
connection when the broker dropped it) and holds its session until
standard input ends.

The check, against a broker of the namespace and a server that registered
NAME (default "demo.echo", code 1 answers the request's bytes unchanged,
code 2 the caller's pid and euid):
  1. one session registers "py.peer" (a local object) and serves one call
     on a pool thread of its own;
  2. a second session finds "py.peer" as a handle and calls it: the call
     arrives with this process's pid and euid, its reply comes back;
  3. the second session calls NAME with code 1: the reply matches the
     request byte for byte; code 2 gives this process's pid and euid.
Prints "ok" and ends with 0, or prints what differed and ends with 1.
Every wait is bounded (10 s).

Layout of this 64-bit build: records hold pointer-sized (8-byte) sizes and
addresses, and request numbers carry the record sizes.
"""
import argparse
import array
import fcntl
import os
import socket
import struct
import sys
import threading
import time

ADDRESS = "\0zqbinder"
WAIT = 10.0
CHUNK = 61440
MAX_MESSAGE = 4 * 1024 * 1024

OP_OPEN_PROCESS, OP_OPEN_THREAD, OP_IOCTL, OP_WRITE_READ, OP_ANSWER = 1, 2, 3, 4, 5

# The transaction record: target, cookie, code, flags, sender pid, sender
# euid (u32 each), data size, offsets size (pointer-sized), code word,
# shared-memory word (u32), data and offsets addresses (pointer-sized).
RECORD = struct.Struct("<IIIIiIQQIIQQ")


def ioc(direction, kind, number, size):
    return (direction << 30) | (size << 16) | (ord(kind) << 8) | number


def iow(kind, number, size):
    return ioc(1, kind, number, size)


def ior(kind, number, size):
    return ioc(2, kind, number, size)


def payload_size(word):
    return (word >> 16) & 0x3FFF


def iowr(kind, number, size):
    return ioc(3, kind, number, size)


CMD_TRANSACTION = iow("c", 0, RECORD.size)
CMD_REPLY = iow("c", 1, RECORD.size)
CMD_FREE_BUFFER = iow("c", 3, 8)
CMD_TRANSACTION_WAIT = iow("c", 18, RECORD.size)
CMD_ENTER_THREAD = ioc(0, "c", 12, 0)
RET_TRANSACTION = ior("r", 2, RECORD.size)
RET_REPLY = ior("r", 3, RECORD.size)
RET_DEAD_REPLY = ioc(0, "r", 5, 0)
RET_TRANSACTION_COMPLETE = ioc(0, "r", 6, 0)
RET_FAILED_REPLY = ioc(0, "r", 17, 0)
RET_FAILED_REPLY_NO_MEM = ioc(0, "r", 18, 0)
FAILURES = (RET_DEAD_REPLY, RET_FAILED_REPLY, RET_FAILED_REPLY_NO_MEM)

FLAG_ONE_WAY = 0x01
FLAG_STATUS_CODE = 0x08
FLAG_ACCEPT_FDS = 0x10
TYPE_BINDER = 0x73622A85
TYPE_HANDLE = 0x73682A85
TYPE_FD = 0x66642A85
FLAT_FLAGS = 0x17F
DESCRIPTOR = "zqbinder.os.IServiceManager"
MAX_FDS = 64
# A read size with this bit holds a call's completion back for its reply.
READ_HOLDS = 0x80000000
# The debug exchange (its record holds four pointer-sized words) and the
# failure table's words.
DBG_WRITE_READ = iowr("b", 18, 32)
DBG_SET_FAIL_INFO = 0x40D0631A
DBG_GET_FAIL_INFO = 0x80D0631B
FAIL_RECORD = 208
FAIL_RECORDS = 200


class ProtocolError(Exception):
    pass


# The parcel encoding: every item starts at a multiple of 4, zero padding.
def p_int32(value):
    return struct.pack("<i", value)


def p_string(text):
    raw = text.encode()
    body = raw + b"\0"
    return p_int32(len(raw)) + body + b"\0" * (-len(body) % 4)


def p_object(kind, binder, cookie=0):
    return struct.pack("<IIII", kind, FLAT_FLAGS, binder, cookie)


def rights(fds):
    return (socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds).tobytes())


class Connection:
    """One SOCK_SEQPACKET connection to the broker: messages of packets."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.settimeout(WAIT)
        # A full backlog refuses at once: the broker is busy, not gone.
        for _ in range(int(WAIT / 0.01)):
            try:
                self.sock.connect(ADDRESS)
                return
            except BlockingIOError:
                time.sleep(0.01)
        raise ProtocolError("the broker takes no connection")

    def send(self, op, payload, fds=()):
        parts = [payload[i:i + CHUNK] for i in range(0, len(payload), CHUNK)] or [b""]
        for index, part in enumerate(parts):
            more = 1 if index + 1 < len(parts) else 0
            packet = struct.pack("<III", op, more, len(payload)) + part
            if index == 0 and fds:
                self.sock.sendmsg([packet], [rights(fds)])
            else:
                self.sock.sendall(packet)

    def receive(self):
        data = b""
        while True:
            packet, ancillary, _, _ = self.sock.recvmsg(CHUNK + 12, socket.CMSG_SPACE(64 * 4))
            for level, kind, raw in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    fds = array.array("i")
                    fds.frombytes(raw[:len(raw) - len(raw) % 4])
                    for fd in fds:
                        os.close(fd)  # this client takes no descriptors
            if len(packet) < 12:
                raise ProtocolError("short packet")
            op, more, total = struct.unpack_from("<III", packet)
            if total > MAX_MESSAGE:
                raise ProtocolError("message of %d bytes" % total)
            data += packet[12:]
            if len(data) > total:
                raise ProtocolError("message longer than announced")
            if not more:
                if len(data) != total:
                    raise ProtocolError("message shorter than announced")
                return op, data

    def ask(self, op, payload, fds=()):
        self.send(op, payload, fds)
        answer_op, data = self.receive()
        if answer_op != OP_ANSWER:
            raise ProtocolError("answer op %d" % answer_op)
        return data


class Session:
    """A process as the broker sees it: its own connection and session."""

    def __init__(self):
        self.connection = Connection()
        answer = self.connection.ask(OP_OPEN_PROCESS, b"")
        if len(answer) != 8:
            raise ProtocolError("session answer of %d bytes" % len(answer))
        (self.session,) = struct.unpack("<Q", answer)


class Returned:
    def __init__(self, word):
        self.word = word
        self.record = None
        self.data = b""
        self.offsets = []


class Thread:
    """One thread of a session: command stream out, returns in."""

    def __init__(self, session):
        self.session = session  # the process connection lives as long as its threads
        self.connection = Connection()
        result = self.connection.ask(OP_OPEN_THREAD, struct.pack("<Q", session.session))
        if struct.unpack("<i", result)[0] != 0:
            raise ProtocolError("thread refused")
        self.out = b""

    def command(self, word, payload=b""):
        if len(payload) != payload_size(word):
            raise ValueError("payload size")
        self.out += struct.pack("<I", word) + payload

    def transaction(self, command, target, code, data, offsets=(), flags=0, shared_mem=0):
        record = RECORD.pack(target, 0, code, flags | FLAG_ACCEPT_FDS, 0, 0, len(data), 4 * len(offsets),
                             code & 0x0FFFFFFF, shared_mem, 0, 0)
        self.command(command, record)
        self.out += data + b"".join(struct.pack("<I", offset) for offset in offsets)

    def talk(self, read_size=4096, fds=()):
        answer = self.connection.ask(OP_WRITE_READ, struct.pack("<I", read_size) + self.out, fds)
        self.out = b""
        result, length = struct.unpack_from("<iI", answer)
        if result != 0:
            raise ProtocolError("write/read failed: %d" % result)
        stream = answer[8:]
        if len(stream) != length:
            raise ProtocolError("return stream of %d bytes, %d announced" % (len(stream), length))
        returns = []
        at = 0
        while at < len(stream):
            (word,) = struct.unpack_from("<I", stream, at)
            at += 4
            one = Returned(word)
            size = payload_size(word)
            if word in (RET_TRANSACTION, RET_REPLY):
                one.record = RECORD.unpack_from(stream, at)
                at += RECORD.size
                data_size, offsets_size = one.record[6], one.record[7]
                one.data = stream[at:at + data_size]
                at += data_size
                one.offsets = list(struct.unpack_from("<%dI" % (offsets_size // 4), stream, at))
                at += offsets_size
                # Given back with the next exchange, by its length.
                self.command(CMD_FREE_BUFFER, struct.pack("<Q", data_size + offsets_size))
            else:
                at += size
            returns.append(one)
        return returns

    def until(self, words, rounds=16):
        for _ in range(rounds):
            for one in self.talk():
                if one.word in words:
                    return one
        raise ProtocolError("none of %s came" % [hex(w) for w in words])

    def call(self, target, code, data, offsets=()):
        self.transaction(CMD_TRANSACTION, target, code, data, offsets)
        reply = self.until((RET_REPLY,) + FAILURES)
        if reply.word != RET_REPLY:
            raise ProtocolError("call %d on %d failed: %#x" % (code, target, reply.word))
        return reply

    def get_service(self, name):
        reply = self.call(0, 1, p_string(DESCRIPTOR) + p_string(name))
        if len(reply.data) != 16 or reply.offsets != [0]:
            raise ProtocolError("service answer %r" % reply.data)
        return struct.unpack("<IIII", reply.data)

    def add_service(self, name, local_id):
        head = p_string(DESCRIPTOR) + p_string(name)
        reply = self.call(0, 3, head + p_object(TYPE_BINDER, local_id, local_id), [len(head)])
        return struct.unpack("<i", reply.data)[0]


def check(service):
    problems = []
    pid, euid = os.getpid(), os.geteuid()

    owner = Session()
    owner_main = Thread(owner)
    if owner_main.add_service("py.peer", 41) != 0:
        return ["py.peer not registered"]
    kind, _, binder, _ = owner_main.get_service("py.peer")
    if (kind, binder) != (TYPE_BINDER, 41):
        problems.append("own service comes back as %#x %d, not the local object" % (kind, binder))

    served = {}

    def serve():
        try:
            pool = Thread(owner)
            pool.command(CMD_ENTER_THREAD)
            call = pool.until((RET_TRANSACTION,))
            served["call"] = call
            pool.transaction(CMD_REPLY, 0xFFFFFFFF, 0, b"pong" + call.data)
            pool.until((RET_TRANSACTION_COMPLETE,))
        except (OSError, ProtocolError) as error:
            served["error"] = str(error)

    server = threading.Thread(target=serve, daemon=True)
    server.start()

    caller = Thread(Session())
    kind, _, handle, _ = caller.get_service("py.peer")
    if kind != TYPE_HANDLE or handle == 0:
        problems.append("py.peer from another session: %#x %d, not a handle" % (kind, handle))
    else:
        reply = caller.call(handle, 7, p_int32(5))
        server.join(WAIT)
        call = served.get("call")
        if not call:
            problems.append("py.peer got no call: %s" % served.get("error"))
        else:
            target, cookie, code = call.record[0], call.record[1], call.record[2]
            sender_pid, sender_euid = call.record[4], call.record[5]
            if (target, cookie, code) != (41, 41, 7):
                problems.append("call arrived as target %d cookie %d code %d" % (target, cookie, code))
            if (sender_pid, sender_euid) != (pid, euid):
                problems.append("call arrived from %d/%d" % (sender_pid, sender_euid))
        if reply.data != b"pong" + p_int32(5):
            problems.append("py.peer reply %r" % reply.data)

    kind, _, echo, _ = caller.get_service(service)
    if kind != TYPE_HANDLE or echo == 0:
        return problems + ["%s not found" % service]
    request = (p_int32(0x11223344) + p_string("byte for byte") + p_int32(-1) +
               bytes(range(256)) + p_string(""))
    reply = caller.call(echo, 1, request)
    if reply.data != request or reply.offsets:
        problems.append("echo differs: sent %d bytes, got %d" % (len(request), len(reply.data)))
    who = caller.call(echo, 2, b"")
    if who.data != p_int32(pid) + p_int32(euid):
        problems.append("caller seen as %r, not %d/%d" % (who.data, pid, euid))
    return problems


def add(name):
    try:
        session = Session()
        print("added %d" % Thread(session).add_service(name, 43), flush=True)
    except (OSError, ProtocolError) as error:
        print("%s: %s" % (type(error).__name__, error), flush=True)
        return 1
    hold()
    return 0


def hold():
    for _ in iter(lambda: sys.stdin.buffer.read(64), b""):
        pass


def ioctls(requests, times):
    thread = Thread(Session())
    for request, argument in requests:
        payload = struct.pack("<I", int(request, 0)) + bytes.fromhex(argument)
        for _ in range(times):
            answer = thread.connection.ask(OP_IOCTL, payload)
        (result,) = struct.unpack_from("<i", answer)
        print("ioctl %d %s" % (result, answer[4:].hex()), flush=True)
    return 0


def trickle(seconds):
    thread = Thread(Session())
    thread.connection.sock.settimeout(seconds)
    print("started", flush=True)
    while True:
        try:
            thread.connection.sock.send(struct.pack("<III", OP_WRITE_READ, 1, 4 << 20))
            if thread.connection.sock.recv(16) == b"":
                break
        except socket.timeout:
            continue
        except OSError:
            break
    print("dropped", flush=True)
    hold()
    return 0


def stall():
    thread = Thread(Session())
    thread.connection.sock.send(struct.pack("<III", OP_WRITE_READ, 1, 4 << 20) + bytes(CHUNK))
    print("started", flush=True)
    try:
        thread.connection.sock.recv(16)
    except OSError:
        pass
    print("dropped", flush=True)
    hold()
    return 0


def silent(count):
    held = []
    for _ in range(count):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        sock.connect(ADDRESS)
        held.append(sock)
    print("holding %d" % len(held), flush=True)
    hold()
    return 0


def flood():
    held = []
    while True:
        try:
            held.append(Session())
        except (OSError, ProtocolError):
            break
    print("held %d" % len(held), flush=True)
    hold()
    return 0


def reconnect():
    ended = threading.Event()
    threading.Thread(target=lambda: (hold(), ended.set()), daemon=True).start()
    hello = struct.pack("<III", OP_OPEN_PROCESS, 0, 0)
    opened = busy = 0
    shown = time.monotonic()
    while not ended.is_set():
        if opened and time.monotonic() - shown >= 1:
            shown = time.monotonic()
            print("reconnected %d busy %d" % (opened, busy), flush=True)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET | socket.SOCK_NONBLOCK)
        try:
            sock.connect(ADDRESS)
            sock.send(hello)
            opened += 1
            if opened == 1:
                print("flooding", flush=True)
        except BlockingIOError:
            busy += 1
        except OSError:
            pass
        finally:
            sock.close()
    return 0


def closed(sock):
    """Whether the broker has closed the connection (nothing is read)."""
    # A socket with a time-out waits for a packet first, whatever the flags.
    timeout = sock.gettimeout()
    sock.settimeout(0)
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(timeout)


def until_stdin_ends(work, pause):
    """Runs work every pause seconds until standard input ends."""
    ended = threading.Event()
    threading.Thread(target=lambda: (hold(), ended.set()), daemon=True).start()
    while not ended.wait(pause):
        work()


def service_handle(thread, name):
    kind, _, handle, _ = thread.get_service(name)
    if kind != TYPE_HANDLE or handle == 0:
        raise ProtocolError("%s not found" % name)
    return handle


def words(returns):
    return [one.word for one in returns]


def queue_fds(name):
    thread = Thread(Session())
    handle = service_handle(thread, name)
    null = os.open("/dev/null", os.O_RDONLY)
    data = p_object(TYPE_FD, null) * MAX_FDS
    offsets = range(0, len(data), 16)
    queued, ending = 0, "failed"
    while True:
        thread.transaction(CMD_TRANSACTION, handle, 1, data, offsets, FLAG_ONE_WAY)
        try:
            got = words(thread.talk(fds=[null] * MAX_FDS))
        except (OSError, ProtocolError):
            ending = "dropped"
            break
        if RET_FAILED_REPLY_NO_MEM in got:
            ending = "refused"
            break
        if RET_TRANSACTION_COMPLETE not in got:
            break
        queued += MAX_FDS
    print("queued %d %s" % (queued, ending), flush=True)
    hold()
    return 0


def begin_fds(count, in_call):
    null = os.open("/dev/null", os.O_RDONLY)
    session = Session() if in_call else None
    op = OP_WRITE_READ if in_call else OP_OPEN_PROCESS
    first = struct.pack("<III", op, 1, 2 * CHUNK) + bytes(CHUNK)

    def begin():
        try:
            sock = Thread(session).connection.sock if in_call else Connection().sock
            sock.sendmsg([first], [rights([null] * MAX_FDS)])
            return sock
        except (OSError, ProtocolError):
            return None

    held = [begin() for _ in range(count)]
    print("begun %d" % sum(sock is not None for sock in held), flush=True)

    def renew():
        for index, sock in enumerate(held):
            if sock is None or closed(sock):
                if sock is not None:
                    sock.close()
                held[index] = begin()

    until_stdin_ends(renew, 0.05)
    return 0


def objects(name, count, rounds):
    thread = Thread(Session())
    handle = service_handle(thread, name)
    accepted = refused = 0
    for round_ in range(rounds):
        first = 1 + round_ * count
        data = b"".join(p_object(TYPE_BINDER, i, i) for i in range(first, first + count))
        thread.transaction(CMD_TRANSACTION, handle, 1, data, range(0, len(data), 16), FLAG_ONE_WAY)
        got = words(thread.talk())
        if RET_TRANSACTION_COMPLETE in got:
            accepted += 1
        elif RET_FAILED_REPLY_NO_MEM in got:
            refused += 1
        else:
            raise ProtocolError("call with objects ended with %s" % [hex(w) for w in got])
    print("objects %d accepted %d refused" % (accepted, refused), flush=True)
    hold()
    return 0


def debug_request(read_size, word, payload):
    return struct.pack("<III", DBG_WRITE_READ, read_size, word) + payload


def unread(count):
    session = Session()
    main = Thread(session)
    for _ in range(FAIL_RECORDS):
        main.connection.ask(OP_IOCTL, debug_request(0, DBG_SET_FAIL_INFO, bytes(FAIL_RECORD)))
    table = debug_request(FAIL_RECORD * FAIL_RECORDS, DBG_GET_FAIL_INFO, b"")
    threads = []
    for _ in range(count):
        try:
            thread = Thread(session)
            for _ in range(FAIL_RECORDS):
                thread.connection.send(OP_IOCTL, table)
        except (OSError, ProtocolError):
            continue
        threads.append(thread)
    print("unread %d" % sum(not closed(thread.connection.sock) for thread in threads), flush=True)

    def take():
        for thread in threads:
            try:
                thread.connection.sock.recv(CHUNK + 12, socket.MSG_DONTWAIT)
            except OSError:
                pass

    until_stdin_ends(take, 0.5)
    return 0


def threads_of(session, count):
    """Up to count thread connections of the session, as many as the broker takes."""
    threads = []
    for _ in range(count):
        try:
            threads.append(Thread(session))
        except (OSError, ProtocolError):
            break
    return threads


def still_open(threads):
    return sum(not closed(thread.connection.sock) for thread in threads)


def region(size):
    """A memory region sealed as the library seals a large parcel's."""
    fd = os.memfd_create("ZQ_BINDER_SHM", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    os.ftruncate(fd, size)
    os.pwrite(fd, b"r" * size, 0)
    fcntl.fcntl(fd, fcntl.F_ADD_SEALS, 0x10 | fcntl.F_SEAL_GROW | fcntl.F_SEAL_SHRINK)
    return fd


def send_each(threads, send):
    """send(thread) on each thread; a failure is the broker's refusal."""
    for thread in threads:
        try:
            send(thread)
        except (OSError, ProtocolError):
            pass


def report(word, threads):
    """Prints word and the connections still open, and holds them."""
    print("%s %d" % (word, still_open(threads)), flush=True)
    hold()
    return 0


def region_calls(name, size, count, rounds, pause, read_size):
    """On count threads of one session, rounds of calls to name, each with a
    sealed region of size bytes, a round every pause seconds; each call's
    write/read asks for read_size bytes (0: answered at once) and its answer
    is never read. The threads."""
    threads = threads_of(Session(), count)
    handle = service_handle(threads[0], name)
    shared = region(size)
    data = p_object(TYPE_FD, shared) + p_int32(size) + p_int32(0)

    def call(thread):
        thread.transaction(CMD_TRANSACTION, handle, 1, data, [0], shared_mem=1)
        if not read_size:
            return thread.talk(read_size=0, fds=[shared])
        out, thread.out = thread.out, b""
        thread.connection.send(OP_WRITE_READ, struct.pack("<I", read_size) + out, [shared])

    for _ in range(rounds):
        send_each(threads, call)
        time.sleep(pause)
    os.close(shared)
    return threads


def unread_replies(name, size, count, rounds):
    return report("unread", region_calls(name, size, count, rounds, 0.2, 0))


def unread_answers(name, size, count, rounds):
    threads = region_calls(name, size, count, rounds, 0.05, READ_HOLDS | 4096)
    time.sleep(0.5)
    print("answers %d pinned %d" % (still_open(threads), sum(drain(thread) for thread in threads)), flush=True)
    hold()
    return 0


def drain(thread):
    """Reads what waits in the thread's socket: the bytes of the memory regions it brought."""
    pinned = 0
    thread.connection.sock.settimeout(0)  # what waits is there now
    while True:
        try:
            packet, ancillary, _, _ = thread.connection.sock.recvmsg(CHUNK + 12, socket.CMSG_SPACE(MAX_FDS * 4))
        except OSError:
            return pinned
        for level, kind, raw in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds = array.array("i")
                fds.frombytes(raw[:len(raw) - len(raw) % 4])
                for fd in fds:
                    pinned += os.fstat(fd).st_size
                    os.close(fd)
        if not packet and not ancillary:
            return pinned  # the broker has ended the connection


def dead_returns(count, calls):
    threads = threads_of(Session(), count)

    def fail(thread):
        for _ in range(calls):
            thread.transaction(CMD_TRANSACTION, 0x7FFFFFF, 1, b"")
        thread.talk(read_size=0)

    send_each(threads, fail)
    return report("unread", threads)


def park_waits(count, size):
    threads = threads_of(Session(), count)
    request = p_string(DESCRIPTOR) + p_string("never.comes")
    request += bytes(max(0, size - len(request) - 200))

    sent, said = 0, time.monotonic()

    def wait(thread):
        nonlocal sent, said
        thread.transaction(CMD_TRANSACTION_WAIT, 0, 0x7FFF8D86, request)
        out, thread.out = thread.out, b""
        thread.connection.send(OP_WRITE_READ, struct.pack("<I", 4096) + out)
        sent += 1
        # Large waits take the broker a while to read on a slow machine:
        # the word that they still go in, for whoever watches for a hang.
        if time.monotonic() - said >= 1:
            said = time.monotonic()
            print("sent %d" % sent, flush=True)

    send_each(threads, wait)
    return report("parked", threads)


def names(count):
    thread = Thread(Session())
    added, how = 0, "all"
    while added < count:
        head = p_string(DESCRIPTOR) + p_string("n.%d" % added)
        thread.transaction(CMD_TRANSACTION, 0, 3, head + p_object(TYPE_BINDER, 7, 7), [len(head)])
        reply = thread.until((RET_REPLY,) + FAILURES)
        if reply.word == RET_FAILED_REPLY_NO_MEM:
            how = "refused"
            break
        if reply.word != RET_REPLY or struct.unpack("<i", reply.data)[0] != 0:
            how = "failed %#x" % reply.word
            break
        added += 1
    print("names %d %s" % (added, how), flush=True)
    hold()
    return 0


def idle_threads(count, parked):
    threads = threads_of(Session(), count)

    def park(thread):
        thread.command(CMD_ENTER_THREAD)
        out, thread.out = thread.out, b""
        thread.connection.send(OP_WRITE_READ, struct.pack("<I", 4096) + out)

    if parked:
        send_each(threads, park)
    return report("threads", threads)


def calls(name, size, count):
    thread = Thread(Session())
    handle = service_handle(thread, name)
    shared = region(size)
    data = p_object(TYPE_FD, shared) + p_int32(size) + p_int32(0)
    answered = failed = 0
    try:
        for _ in range(count):
            thread.transaction(CMD_TRANSACTION, handle, 1, data, [0], shared_mem=1)
            got = words(thread.talk(fds=[shared]))
            for _ in range(16):
                if set(got) & set((RET_REPLY,) + FAILURES):
                    break
                got = words(thread.talk())
            if RET_REPLY in got:
                answered += 1
            else:
                failed += 1
    except (OSError, ProtocolError):
        failed = count - answered
    os.close(shared)
    print("calls %d answered %d failed" % (answered, failed), flush=True)
    hold()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--add", metavar="NAME")
    mode.add_argument("--ioctl", nargs=2, action="append", metavar=("REQUEST", "HEX"))
    mode.add_argument("--trickle", type=float, metavar="SECONDS")
    mode.add_argument("--stall", action="store_true")
    mode.add_argument("--silent", type=int, metavar="N")
    mode.add_argument("--flood", action="store_true")
    mode.add_argument("--reconnect", action="store_true")
    mode.add_argument("--queue-fds", metavar="NAME")
    mode.add_argument("--begin-fds", type=int, metavar="N")
    mode.add_argument("--objects", nargs=3, metavar=("NAME", "COUNT", "ROUNDS"))
    mode.add_argument("--unread", type=int, metavar="N")
    mode.add_argument("--unread-replies", nargs=4, metavar=("NAME", "SIZE", "THREADS", "ROUNDS"))
    mode.add_argument("--unread-answers", nargs=4, metavar=("NAME", "SIZE", "THREADS", "ROUNDS"))
    mode.add_argument("--dead-returns", nargs=2, type=int, metavar=("THREADS", "COUNT"))
    mode.add_argument("--park-waits", nargs=2, type=int, metavar=("THREADS", "BYTES"))
    mode.add_argument("--names", type=int, metavar="COUNT")
    mode.add_argument("--calls", nargs=3, metavar=("NAME", "SIZE", "COUNT"))
    mode.add_argument("--threads", type=int, metavar="N")
    parser.add_argument("--in-call", action="store_true")
    parser.add_argument("--parked", action="store_true")
    parser.add_argument("--service", default="demo.echo")
    parser.add_argument("--times", type=int, default=1)
    arguments = parser.parse_args()
    if arguments.add:
        return add(arguments.add)
    try:
        if arguments.ioctl:
            return ioctls(arguments.ioctl, arguments.times)
        if arguments.trickle:
            return trickle(arguments.trickle)
        if arguments.stall:
            return stall()
        if arguments.silent:
            return silent(arguments.silent)
        if arguments.flood:
            return flood()
        if arguments.reconnect:
            return reconnect()
        if arguments.queue_fds:
            return queue_fds(arguments.queue_fds)
        if arguments.begin_fds:
            return begin_fds(arguments.begin_fds, arguments.in_call)
        if arguments.objects:
            name, count, rounds = arguments.objects
            return objects(name, int(count), int(rounds))
        if arguments.unread:
            return unread(arguments.unread)
        if arguments.unread_replies:
            name, size, count, rounds = arguments.unread_replies
            return unread_replies(name, int(size), int(count), int(rounds))
        if arguments.unread_answers:
            name, size, count, rounds = arguments.unread_answers
            return unread_answers(name, int(size), int(count), int(rounds))
        if arguments.dead_returns:
            return dead_returns(*arguments.dead_returns)
        if arguments.park_waits:
            return park_waits(*arguments.park_waits)
        if arguments.names:
            return names(arguments.names)
        if arguments.calls:
            name, size, count = arguments.calls
            return calls(name, int(size), int(count))
        if arguments.threads:
            return idle_threads(arguments.threads, arguments.parked)
    except (OSError, ProtocolError) as error:
        print("%s: %s" % (type(error).__name__, error), flush=True)
        return 1
    try:
        problems = check(arguments.service)
    except (OSError, ProtocolError) as error:
        problems = ["%s: %s" % (type(error).__name__, error)]
    for problem in problems:
        print(problem)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
