#!/usr/bin/python3
"""A control server for tests of the device, written from the wire format:
authentication headers, request signatures, cipher envelopes, the
Diffie-Hellman public-key record and the XML envelope of the control
protocol (zelp_envelope.py).

Usage: control_server.py [--cert PEM --key PEM] [--log FILE [--log-limit BYTES]]
                         [--tickets FILE]

Serves HTTP/1.1 with keep-alive on a free loopback port (HTTPS with --cert
and --key) and prints the port as the first line of standard output. More
listeners sharing the same state open with the "listen" command. With --log
every exchange is appended to FILE as one JSON line (see "Exchange log").
With --log-limit FILE holds at most BYTES: the line that would pass them
starts FILE afresh, the full one kept as FILE.1 (replacing an older one), so
the log takes at most twice BYTES on disk however many runs append to it; a
line longer than BYTES is logged as {"seq", "name", "truncated": its length}.
The "log" command then keeps the newest BYTES of entries too.
With --tickets the client tickets are kept in FILE across runs, as a real
service keeps what it issued: each run loads the unexpired ones, and every
ticket issued or installed rewrites the file whole (mode 0600), with the
newest TICKETS_PER_DEVICE of each ESN and TICKETS_KEPT in all. A kept file
that cannot be taken (not a plain file, above TICKETS_FILE_LIMIT bytes, not
what this server writes) is set aside: the run starts without its tickets,
says why in one line on standard error, and writes the file afresh.

Control protocol: POST <base>/<version>/<transaction>, any base path.
  The request must carry "UserAgent: Quorvex/2013.2.64 ZELP/<version>
  (DEVTYPE=<type>; CERTVER=<n>)", a decimal "X-Client-Request-Id" and
  "X-AllowCompression: true"; with "Content-Encoding: gzip" the body is
  inflated (16 MiB at most). The signature covers the inflated document.
  The document must begin with the XML declaration and zelp:request on the
  namespace of the URL's version, and hold a zelp:header with sdkversion
  "2013.2.64" whose payload carries the client/server times (encrypted
  whenever the request's identity has a cipher key). Answers are text/xml,
  signed with "X-HMAC" under the request's HMAC key (no key: unsigned),
  with the result, a response header whose payload (under the request's
  cipher key) holds clienttime = the request's + 1 and servertime = our
  clock, and the full server parameters.
  Transactions:
    ping                   an empty ping element; succeeds.
    register               register/payload (encrypted) holding
                           emailpasswordreg (email, password), quorvexidreg
                           (quorvexidpair) or esnmigration (cticket of this
                           ESN), each with appid, sessionid and "rc"; answers
                           registrationdata/payload: registerresponsedata
                           (cticket with expiration, quorvexidpair, rs).
    authenticationrenewal  CTicket requests only; authenticationrenewal/
                           payload holding quorvexidrenew or npticketrenew
                           (appid, sessionid, optional quorvexidpair, for
                           npticketrenew an optional npticket, "rc");
                           answers authenticationrenewal/payload:
                           authenticationrenewaldata (cticket, rs).
  Further transactions live in modules of their own, control_*_handlers.py
  beside this file, which are loaded at start (see each module).
  A new transaction is a function registered with @transaction(name): it
  gets the verified Exchange (device, ticket and its account, keys, parsed
  request) and returns the typed data of the result, or raises ServerError.
  Tickets issued earlier stay valid after a renewal or a new registration,
  so a device that lost an answer goes on with its old credentials; the
  log's "ticket" and the "state" command tell which one is the latest.
  Other names answer 404. Refusals of the request's contents answer a server
  error (success false, actionid 1) with code 1001 (malformed body), 1002
  (body not encrypted), 2001 (unknown account or wrong password), 2002
  (unknown or foreign ticket). Bad headers or documents answer 400, failed
  authentication 401; both only log.

Older routes (the device-authentication tests):
  POST /keyexchange  body: the device's public-key record (Base64).
                     Answers 200 with the JSON {"dhPublicKey": our record,
                     "cTicket": a new client ticket, "expiration": seconds}.
  POST /request      body: a cipher envelope (Base64) of the payload.
                     Answers an envelope of "echo:" + payload, signed as the
                     "reply" command says.

Authentication: "X-ESN" names the device; "X-AuthenticationType" is one of
  PSK / MGK   "X-HMAC" over the body with the device's HMAC key (the
              provisioned one, or the one of its last key exchange); cipher
              key: the matching encryption key
  CTicket     "X-CTicket" a ticket issued to (or installed for) this ESN,
              "X-HMAC" with its Kch; cipher key: its Kce
  X509        "X-X509Certificate" (Base64 DER) and "X-PKSignature": the
              signature record (version 1, octet string) of an RSA PKCS#1
              v1.5 SHA-1 signature of the body by the certificate's key; no
              keys
Devices of the PSK and MGK schemes must be known ("device" command).

Key exchange: a record is UInt32 version (big-endian, 3) | octet string of
the public value padded on the left to 129 bytes ("rc"/"rs" carry its
Base64). The group is the second Oakley group of RFC 2409 (1024-bit prime)
with the generator 5; the secret is the big-endian shared value without
leading zeros; Kce = SHA-384(secret)[0:16], Kch = SHA-384(secret)[16:48].
Payload envelopes are version 2 (AES-128-CBC).

Commands, one JSON object per line on standard input, each answered by one
JSON line once it has taken effect:
  {"op": "device", "esn": e, "kpe": hex, "kph": hex}        -> {"ok": true}
  {"op": "account", "quorvexid": id, "securequorvexid": sid,
   "email": e, "password": p}  (e-mail and password optional)
                                                            -> {"ok": true}
  {"op": "ticket", "ticket": t, "esn": e, "quorvexid": id,
   "kce": hex, "kch": hex, "expiration": n}  installs a ticket the device
                              already holds (quorvexid, expiration optional)
                                                            -> {"ok": true}
  {"op": "ticketlifetime", "seconds": n}   expiration of new tickets: now + n
                              (default 86400)               -> {"ok": true}
  {"op": "state", "esn": e}   the device's latest ticket
        -> {"kce": hex, "kch": hex, "ticket": t, "expiration": n, "account": id}
           ({"error": ...} for a device without one)
  {"op": "parameters", "set": {...}, "reset": bool}  the parameters of every
        later answer: "set" lays values over the current ones, groups member
        by member, null leaves an element out; "reset" first goes back to
        the defaults                        -> {"parameters": the full set}
  {"op": "servertime", "value": n | null}  the servertime of later answers
        (null: our clock)                                   -> {"ok": true}
  {"op": "inject", "name": transaction | "*", "fault": {...}, "times": n}
        queues a fault for the next n requests of that transaction (default
        1, 0: until cancelled); a transaction's own queue comes before "*"
                                     -> {"ok": true, "pending": faults queued}
  {"op": "cancel", "name": n}  drops the queued faults   -> {"removed": k}
  {"op": "release"}            answers every stalled request -> {"released": k}
                               (the stalled count starts again at 0)
  {"op": "wait", "name": n, "count": k, "timeout": s}
        -> {"count": k'} once k' >= k exchanges of that transaction ("*":
           all) are logged, or after the timeout
  {"op": "wait", "stalled": k, "timeout": s}  -> {"stalled": k'} likewise
  {"op": "listen", "tls": bool}  one more listener       -> {"port": p}
  {"op": "reply", "mode": "signed" | "tampered" | "unsigned"}
                                    -> {"ok": true}  (replies of /request)
  {"op": "log"}                     -> {"log": [the exchange log entries]}
  {"op": "clear"}                   -> {"ok": true}  (forgets the log)
Transaction modules may add commands of their own (see each module).
Unknown or malformed commands answer {"error": text}.

Faults ("kind" and its fields):
  servererror  actionid (default 2), code (default 1), reasoncode,
               description (default "injected"), zelpendpoint, usertext
               ({"bcp47", "text"}): a valid answer whose status fails
  status       status (500, 404, 206, ...): 206 answers as usual with that
               status, any other with an empty body
  stall        holds the request until "release", then answers as usual
  reset        closes the connection with a reset instead of answering
  malformed    a signed text/xml answer that is not well-formed
  plaintext    an unsigned text/plain answer: "text", or "time actionid
               code [reasoncode]" from those fields (time: our clock,
               actionid 2, code 1 unless given)
  unsigned     the usual answer without "X-HMAC"
  badsignature the usual answer with an "X-HMAC" of other bytes
  timeecho     the usual answer with clienttime = sent + offset (default 0)
  payload      the usual answer with its times payload, by "mode": "plain"
               (encrypted="false"), "garbled" (does not decrypt) or
               "compressed" (gzip, then encrypted; with "inflated": n the
               text is padded with blanks to n bytes)
  redirect     status (default 307) to "to" (scheme://host:port) followed by
               the request's path; the redirected request is served as usual
  none         the usual answer: holds a place in the queue, so that a later
               fault reaches a later request

Exchange log: one JSON object per request: seq, port, scheme, method, path,
name, version, headers ([[name, value], ...]), auth, esn, ticket, account,
verified, error (null or why it was refused), document (the inflated
request), clienttime, servertime (of the request), times and payload (the
decrypted header and body payload texts), issued (a ticket it issued),
fault (its kind or null) and answer {status, headers, body, payloads (our
answer payloads in clear)}, or {"reset": true}; began and answered: the
monotonic clock's ms when its head had been read and when its answer was
ready, the peer's own time for it. An exchange is logged
before its answer leaves, so a device that has the answer finds it logged.
The older routes log path, headers, auth, verified, payload and error.
The server ends when its standard input closes.
"""
import argparse
import base64
import collections
import glob
import hashlib
import hmac
import http.server
import importlib
import json
import os
import re
import secrets
import socket
import ssl
import stat
import struct
import sys
import threading
import time

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cipher_envelope  # noqa: E402
import zelp_envelope as zelp  # noqa: E402
from zelp_envelope import EnvelopeError, element, text_element  # noqa: E402

# RFC 2409, 6.2: the second Oakley group.
OAKLEY_GROUP_2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF", 16)
GENERATOR = 5
RECORD_VERSION = 3
RECORD_KEY_SIZE = 129

SDK_VERSION = "2013.2.64"
USER_AGENT = re.compile(r"Quorvex/2013\.2\.64 ZELP/(?P<version>[0-9.]+) \(DEVTYPE=[^;)]*; CERTVER=-?\d+\)")
ZELP_PATH = re.compile(r"(?P<base>.*)/(?P<version>\d+\.\d+)/(?P<name>[a-z0-9]+)")

ERR_MALFORMED_BODY = 1001
ERR_NOT_ENCRYPTED = 1002
ERR_UNKNOWN_ACCOUNT = 2001
ERR_UNKNOWN_TICKET = 2002

FAULT_KINDS = ("servererror", "status", "stall", "reset", "malformed", "plaintext", "unsigned",
               "badsignature", "timeecho", "payload", "redirect", "none")


class AuthError(Exception):
    pass


class BadRequest(Exception):
    """A request that breaks the wire format: answered 400."""


class ServerError(Exception):
    """A refusal answered as a server error of the result."""

    def __init__(self, code, description, actionid=1):
        super().__init__(description)
        self.fields = {"code": code, "description": description, "actionid": actionid}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def encode_record(value):
    key = value.to_bytes(RECORD_KEY_SIZE, "big")
    return RECORD_VERSION.to_bytes(4, "big") + cipher_envelope.put_octets(key)


def decode_record(data):
    if len(data) < 4 or int.from_bytes(data[:4], "big") not in (2, 3):
        raise AuthError("record version")
    key, _ = cipher_envelope.get_octets(data, 4)
    if len(key) > RECORD_KEY_SIZE or (data[3] == 3 and len(key) != RECORD_KEY_SIZE):
        raise AuthError("record key size")
    return int.from_bytes(key, "big")


def client_keys(secret):
    digest = hashlib.sha384(secret).digest()
    return digest[:16], digest[16:48]


def agree(peer_value):
    """Our key pair and the client keys of the agreement with the peer."""
    if not 1 < peer_value < OAKLEY_GROUP_2 - 1:
        raise AuthError("peer value out of range")
    private = secrets.randbelow(OAKLEY_GROUP_2 - 3) + 2
    public = pow(GENERATOR, private, OAKLEY_GROUP_2)
    shared = pow(peer_value, private, OAKLEY_GROUP_2)
    secret = shared.to_bytes((shared.bit_length() + 7) // 8, "big")
    return public, client_keys(secret)


def mac(key, body):
    return b64(hmac.new(key, body, hashlib.sha256).digest())


def verify_pk_signature(certificate_der, signature_text, body):
    record = unb64(signature_text)
    if not record or record[0] != 1:
        raise AuthError("signature record version")
    signature, end = cipher_envelope.get_octets(record, 1)
    certificate = x509.load_der_x509_certificate(certificate_der)
    try:
        certificate.public_key().verify(signature, body, rsa_padding.PKCS1v15(), hashes.SHA1())
    except InvalidSignature:
        raise AuthError("bad signature")
    return certificate


class Device:
    """What the server keeps of one device, by its ESN."""

    def __init__(self, esn):
        self.esn = esn
        self.kpe = b""
        self.kph = b""
        self.ticket = None  # the Ticket issued last


class Account:
    """An account of the service, by its account id."""

    def __init__(self, quorvexid, securequorvexid, email="", password=""):
        self.quorvexid = quorvexid
        self.securequorvexid = securequorvexid
        self.email = email
        self.password = password


class Ticket:
    """A client ticket and the message keys agreed with it."""

    def __init__(self, text, esn, account, kce, kch, expiration):
        self.text = text
        self.esn = esn
        self.account = account  # an Account, or None for the older key exchange
        self.kce = kce
        self.kch = kch
        self.expiration = expiration


TICKETS_PER_DEVICE = 8
TICKETS_KEPT = 256
# Far above what TICKETS_KEPT tickets take (about 400 bytes each).
TICKETS_FILE_LIMIT = 1 << 20


class LogFile:
    """The exchange log's file, bounded as --log-limit says (limit None:
    unbounded)."""

    def __init__(self, path, limit):
        self.path = path
        self.limit = limit
        self.file = open(path, "a", encoding="utf-8")
        self.size = self.file.tell()

    def write(self, entry):
        line = json.dumps(entry) + "\n"
        if self.limit is not None:
            if len(line) > self.limit:
                line = json.dumps({"seq": entry.get("seq"), "name": entry.get("name"),
                                   "truncated": len(line)}) + "\n"
            if self.size + len(line) > self.limit:
                self.file.close()
                os.replace(self.path, self.path + ".1")
                self.file = open(self.path, "w", encoding="utf-8")
                self.size = 0
        self.file.write(line)
        self.file.flush()
        self.size += len(line)


class TicketFile:
    """The tickets kept across runs (--tickets)."""

    def __init__(self, path):
        self.path = path
        self.unwritable = False  # said once

    def load(self):
        """The unexpired tickets of the file: Ticket objects; none when there
        is no file yet, or when the file cannot be taken (said on standard
        error)."""
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except FileNotFoundError:
            return []
        except OSError as error:
            return self.set_aside("cannot be opened (%s)" % (error.strerror or error))
        try:
            with os.fdopen(fd, "rb") as source:
                if not stat.S_ISREG(os.fstat(source.fileno()).st_mode):
                    return self.set_aside("is not a plain file")
                data = source.read(TICKETS_FILE_LIMIT + 1)
        except OSError as error:
            return self.set_aside("cannot be read (%s)" % (error.strerror or error))
        if len(data) > TICKETS_FILE_LIMIT:
            return self.set_aside("holds more than %d bytes" % TICKETS_FILE_LIMIT)
        now = int(time.time())
        tickets = []
        try:
            for item in json.loads(data.decode("utf-8"))["tickets"]:
                if int(item["expiration"]) <= now:
                    continue
                account = Account(str(item["quorvexid"]), str(item["securequorvexid"])) \
                    if item.get("quorvexid") else None
                tickets.append(Ticket(str(item["ticket"]), str(item["esn"]), account, bytes.fromhex(item["kce"]),
                                      bytes.fromhex(item["kch"]), int(item["expiration"])))
        except (ValueError, TypeError, KeyError, AttributeError) as error:
            return self.set_aside("is not a list of kept tickets (%s: %s)" % (type(error).__name__, error))
        return tickets[-TICKETS_KEPT:]

    def set_aside(self, why):
        sys.stderr.write("control_server: the kept tickets %s %s: this run starts without them\n"
                         % (self.path, why))
        sys.stderr.flush()
        return []

    def save(self, tickets):
        """Writes the newest of the tickets (Ticket objects, oldest first) in
        one step."""
        # Latest expiration first, and of those the latest issued.
        newest = sorted(reversed(list(tickets)), key=lambda ticket: ticket.expiration, reverse=True)
        per_device = {}
        kept = []
        for ticket in newest:
            if len(kept) == TICKETS_KEPT:
                break
            if per_device.get(ticket.esn, 0) == TICKETS_PER_DEVICE:
                continue
            per_device[ticket.esn] = per_device.get(ticket.esn, 0) + 1
            kept.append({"ticket": ticket.text, "esn": ticket.esn, "kce": ticket.kce.hex(),
                         "kch": ticket.kch.hex(), "expiration": ticket.expiration,
                         "quorvexid": ticket.account.quorvexid if ticket.account else None,
                         "securequorvexid": ticket.account.securequorvexid if ticket.account else None})
        # A file of its own, made here (never one found in its place), in
        # place of the kept one (a link there too) in one step.
        temporary = "%s.new.%s" % (self.path, secrets.token_hex(4))
        try:
            with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600), "w",
                      encoding="utf-8") as out:
                json.dump({"tickets": kept}, out)
            os.replace(temporary, self.path)
        except OSError as error:
            if os.path.lexists(temporary):
                os.remove(temporary)
            if not self.unwritable:
                self.unwritable = True
                sys.stderr.write("control_server: the tickets cannot be kept in %s (%s)\n"
                                 % (self.path, error.strerror or error))
                sys.stderr.flush()


class State:
    """Devices, accounts, tickets, faults, parameters and the log, under
    one lock; the condition wakes the "wait" command."""

    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.devices = {}
        self.accounts = {}
        self.tickets = {}
        self.ticket_file = None
        self.log = collections.deque()
        self.log_sizes = collections.deque()  # of the entries in log, as logged, with the limit
        self.log_bytes = 0
        self.log_limit = None
        self.logged = 0  # entries logged since the start or "clear"
        self.logged_by_name = collections.Counter()
        self.log_file = None
        self.reply_mode = "signed"
        self.parameters = dict(zelp.DEFAULT_PARAMETERS)
        self.servertime = None
        self.ticket_lifetime = 86400
        self.faults = {}  # transaction name -> [[fault, uses left (0: no limit)], ...]
        self.stalled = 0
        self.release_round = 0
        self.listeners = []

    def device(self, esn, create):
        with self.lock:
            if esn not in self.devices and create:
                self.devices[esn] = Device(esn)
            return self.devices.get(esn)

    def issue_ticket(self, esn, account, kce, kch):
        """A new ticket for the device (call with the lock held)."""
        ticket = Ticket("CT-" + secrets.token_hex(16), esn, account, kce, kch,
                        int(time.time()) + self.ticket_lifetime)
        self.keep_ticket(ticket)
        return ticket

    def keep_ticket(self, ticket):
        """Makes the ticket known, and the latest of its device (call with
        the lock held)."""
        self.tickets[ticket.text] = ticket
        self.devices.setdefault(ticket.esn, Device(ticket.esn)).ticket = ticket
        if self.ticket_file is not None:
            self.ticket_file.save(self.tickets.values())

    def take_fault(self, name):
        with self.lock:
            for key in (name, "*"):
                queue = self.faults.get(key)
                if queue:
                    fault, left = queue[0]
                    if left == 1:
                        queue.pop(0)
                    elif left > 1:
                        queue[0][1] = left - 1
                    return fault
        return None

    def record(self, entry):
        with self.lock:
            self.logged += 1
            self.logged_by_name[entry.get("name")] += 1
            entry["seq"] = self.logged
            self.log.append(entry)
            if self.log_limit is not None:
                size = len(json.dumps(entry))
                self.log_sizes.append(size)
                self.log_bytes += size
                while self.log_bytes > self.log_limit and len(self.log) > 1:
                    self.log.popleft()
                    self.log_bytes -= self.log_sizes.popleft()
            if self.log_file is not None:
                self.log_file.write(entry)
            self.changed.notify_all()

    def clear_log(self):
        """Forgets the log (call with the lock held)."""
        self.log.clear()
        self.log_sizes.clear()
        self.log_bytes = 0
        self.logged = 0
        self.logged_by_name.clear()

    def stall(self):
        """Blocks the calling request until the next "release"."""
        with self.lock:
            round_ = self.release_round
            self.stalled += 1
            self.changed.notify_all()
            while self.release_round == round_:
                self.changed.wait()

    def server_clock(self):
        with self.lock:
            return int(time.time()) if self.servertime is None else self.servertime


state = State()


def authenticate(headers, body):
    """The device, its ticket (or None) and the keys the request was made
    with: (device, ticket, HMAC key, encryption key), the keys None for
    public-key schemes; raises AuthError."""
    esn = headers.get("X-ESN", "")
    scheme = headers.get("X-AuthenticationType")
    received = headers.get("X-HMAC", "")
    if scheme == "CTicket":
        with state.lock:
            ticket = state.tickets.get(headers.get("X-CTicket", ""))
        if ticket is None or ticket.esn != esn:
            raise AuthError("unknown ticket")
        if not hmac.compare_digest(mac(ticket.kch, body), received):
            raise AuthError("bad HMAC")
        return state.device(esn, create=True), ticket, ticket.kch, ticket.kce
    if scheme in ("PSK", "MGK"):
        device = state.device(esn, create=False)
        if device is None:
            raise AuthError("unknown device")
        keys = [(device.kph, device.kpe)]
        if device.ticket is not None:
            keys.append((device.ticket.kch, device.ticket.kce))
        for hmac_key, cipher_key in keys:
            if hmac_key and hmac.compare_digest(mac(hmac_key, body), received):
                return device, None, hmac_key, cipher_key
        raise AuthError("bad HMAC")
    if scheme == "X509":
        verify_pk_signature(unb64(headers.get("X-X509Certificate", "")),
                            headers.get("X-PKSignature", ""), body)
        return state.device(esn, create=True), None, None, None
    if scheme in AUTH_SCHEMES:
        return AUTH_SCHEMES[scheme](headers, body)
    raise AuthError("no authentication")


# Further schemes of handler modules: name -> function(headers, body)
# answering as authenticate does.
AUTH_SCHEMES = {}


# ---------------------------------------------------------------- the older routes

def key_exchange(handler, device, reply_key, cipher_key, body):
    public, (kce, kch) = agree(decode_record(unb64(body)))
    with state.lock:
        ticket = state.issue_ticket(device.esn, None, kce, kch)
    answer = json.dumps({"dhPublicKey": b64(encode_record(public)), "cTicket": ticket.text,
                         "expiration": ticket.expiration}).encode()
    handler.answer(200, answer, reply_key)


def echo_request(handler, device, reply_key, cipher_key, body):
    if cipher_key is None:
        # Public-key schemes before any key exchange: there is no key.
        payload, reply = body, b"echo:" + body
    else:
        payload = cipher_envelope.unwrap(cipher_key, unb64(body))
        reply = b64(cipher_envelope.wrap(2, cipher_key, b"echo:" + payload)).encode()
    handler.entry["payload"] = payload.decode("latin-1")
    with state.lock:
        mode = state.reply_mode
    if mode == "unsigned":
        handler.answer(200, reply, None)
    elif mode == "tampered" and reply_key is not None:
        signature = mac(reply_key, reply)
        handler.answer(200, bytes([reply[0] ^ 1]) + reply[1:], None, signature)
    else:
        handler.answer(200, reply, reply_key)


ROUTES = {
    "/keyexchange": key_exchange,
    "/request": echo_request,
}


# ---------------------------------------------------------------- control-protocol transactions

TRANSACTIONS = {}
COMMANDS = {}


def command(name):
    """Registers a command of a transaction module: handler(request) returns
    the answer object of {"op": name, ...}."""
    def register(handler):
        COMMANDS[name] = handler
        return handler
    return register


def transaction(name):
    """Registers the handler of one transaction: handler(exchange) returns
    the typed data that follows the status in the result (may be empty), or
    raises ServerError."""
    def register(handler):
        TRANSACTIONS[name] = handler
        return handler
    return register


class Exchange:
    """One verified control-protocol request, as the handlers see it."""

    def __init__(self, name, version, uri, root, device, ticket, hmac_key, cipher_key, entry):
        self.name = name
        self.version = version
        self.uri = uri
        self.root = root
        self.device = device
        self.ticket = ticket
        self.hmac_key = hmac_key
        self.cipher_key = cipher_key
        self.entry = entry

    def child(self, parent, name):
        return zelp.child(parent, name, self.uri)

    def text(self, parent, name):
        return zelp.child_text(parent, name, self.uri)

    def body(self):
        """The element of the transaction's name after the header."""
        try:
            return self.child(self.root, self.name)
        except EnvelopeError as error:
            raise ServerError(ERR_MALFORMED_BODY, str(error))

    def body_payload(self):
        """The inner element of the body's encrypted payload; logs its text."""
        try:
            text, encrypted, _ = zelp.decode_payload(self.child(self.body(), "payload"), self.cipher_key)
        except EnvelopeError as error:
            raise ServerError(ERR_MALFORMED_BODY, str(error))
        self.entry["payload"] = text
        if not encrypted:
            raise ServerError(ERR_NOT_ENCRYPTED, "body payload not encrypted")
        try:
            return zelp.parse_inner(text, self.uri)
        except EnvelopeError as error:
            raise ServerError(ERR_MALFORMED_BODY, str(error))

    def payload(self, inner):
        """A payload element of an inner text under the request's cipher key."""
        self.entry["answer"]["payloads"].append(inner)
        return zelp.encode_payload(inner, self.cipher_key)


def check_ids(exchange, body):
    for name in ("appid", "sessionid"):
        zelp.child_number(body, name, exchange.uri)


def new_credentials(exchange, body, account):
    """Agrees keys with the body's "rc", issues a ticket for the account and
    returns (ticket, rs text)."""
    rc = exchange.child(body, "rc")
    if rc.get("version") != "1":
        raise ServerError(ERR_MALFORMED_BODY, "rc version %r" % rc.get("version"))
    try:
        public, (kce, kch) = agree(decode_record(unb64(rc.text or "")))
    except (AuthError, ValueError) as error:
        raise ServerError(ERR_MALFORMED_BODY, "rc: %s" % error)
    with state.lock:
        ticket = state.issue_ticket(exchange.device.esn, account, kce, kch)
    exchange.entry["issued"] = ticket.text
    return ticket, b64(encode_record(public))


def identity_xml(account):
    return element("quorvexidpair", text_element("quorvexid", account.quorvexid) +
                   text_element("securequorvexid", account.securequorvexid))


def ticket_xml(ticket):
    return text_element("cticket", ticket.text, {"expiration": ticket.expiration})


@transaction("ping")
def ping(exchange):
    body = exchange.body()
    if len(body) or body.text:
        raise ServerError(ERR_MALFORMED_BODY, "ping is not empty")
    return ""


@transaction("register")
def register(exchange):
    form = exchange.body_payload()
    try:
        check_ids(exchange, form)
        kind = zelp.local_name(form)
        with state.lock:
            accounts = list(state.accounts.values())
            tickets = dict(state.tickets)
        if kind == "emailpasswordreg":
            email, password = exchange.text(form, "email"), exchange.text(form, "password")
            matches = [a for a in accounts if a.email and a.email == email and a.password == password]
        elif kind == "quorvexidreg":
            pair = exchange.child(form, "quorvexidpair")
            ids = (exchange.text(pair, "quorvexid"), exchange.text(pair, "securequorvexid"))
            matches = [a for a in accounts if (a.quorvexid, a.securequorvexid) == ids]
        elif kind == "esnmigration":
            old = tickets.get(exchange.text(form, "cticket"))
            if old is None or old.esn != exchange.device.esn or old.account is None:
                raise ServerError(ERR_UNKNOWN_TICKET, "unknown ticket")
            matches = [old.account]
        else:
            raise ServerError(ERR_MALFORMED_BODY, "unknown registration form " + kind)
        if not matches:
            raise ServerError(ERR_UNKNOWN_ACCOUNT, "unknown account")
        ticket, rs = new_credentials(exchange, form, matches[0])
    except EnvelopeError as error:
        raise ServerError(ERR_MALFORMED_BODY, str(error))
    data = element("registerresponsedata", ticket_xml(ticket) + identity_xml(matches[0]) + text_element("rs", rs))
    return element("registrationdata", exchange.payload(data))


@transaction("authenticationrenewal")
def authentication_renewal(exchange):
    if exchange.ticket is None:
        raise ServerError(ERR_UNKNOWN_TICKET, "renewal without a client ticket")
    form = exchange.body_payload()
    account = exchange.ticket.account
    try:
        check_ids(exchange, form)
        kind = zelp.local_name(form)
        if kind not in ("quorvexidrenew", "npticketrenew"):
            raise ServerError(ERR_MALFORMED_BODY, "unknown renewal form " + kind)
        pair = form.find("{%s}quorvexidpair" % exchange.uri)
        if pair is not None and account is not None and \
                exchange.text(pair, "quorvexid") != account.quorvexid:
            raise ServerError(ERR_UNKNOWN_ACCOUNT, "identity of another account")
        npticket = form.find("{%s}npticket" % exchange.uri)
        if npticket is not None:
            unb64(npticket.text or "")
        ticket, rs = new_credentials(exchange, form, account)
    except EnvelopeError as error:
        raise ServerError(ERR_MALFORMED_BODY, str(error))
    except ValueError:
        raise ServerError(ERR_MALFORMED_BODY, "npticket is not Base64")
    data = element("authenticationrenewaldata", ticket_xml(ticket) + text_element("rs", rs))
    return element("authenticationrenewal", exchange.payload(data))


# Transaction modules register their handlers through this module, whatever
# name it runs under.
sys.modules.setdefault("control_server", sys.modules[__name__])
for _module in sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "control_*_handlers.py"))):
    importlib.import_module(os.path.basename(_module)[:-3])


# ---------------------------------------------------------------- HTTP

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", key=None, signature=None, headers=()):
        """Logs the exchange with this answer, then sends it: a test that
        has the answer finds the exchange in the log."""
        if key is not None:
            signature = mac(key, body)
        sent = list(headers)
        if signature is not None:
            sent.append(("X-HMAC", signature))
        sent.append(("Content-Length", str(len(body))))
        self.entry["began"] = self.began
        self.entry["answered"] = time.monotonic() * 1000
        if "answer" in self.entry:
            payloads = (self.entry["answer"] or {}).get("payloads", [])
            self.entry["answer"] = {"status": status, "headers": [list(pair) for pair in sent],
                                    "body": body.decode("utf-8", "replace"), "payloads": payloads}
        state.record(self.entry)
        # One write: headers and body in separate segments would meet the
        # client's delayed acknowledgement and stall each exchange.
        head = "HTTP/1.1 %d %s\r\n%s\r\n" % (status, self.responses.get(status, ("",))[0],
                                             "".join("%s: %s\r\n" % pair for pair in sent))
        self.wfile.write(head.encode("latin-1") + body)

    def reset(self):
        """Ends the connection with a TCP reset."""
        self.entry["answer"] = {"reset": True}
        self.entry["began"] = self.began
        self.entry["answered"] = time.monotonic() * 1000
        state.record(self.entry)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()

    def handle_any(self):
        # The head has been read: from here to the answer is the peer's own
        # time, on the monotonic clock its clients share (ms).
        self.began = time.monotonic() * 1000
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        route = ROUTES.get(self.path)
        if self.command == "POST" and route is None and ZELP_PATH.fullmatch(self.path):
            self.control_exchange(body)
            return
        self.entry = entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                              "auth": self.headers.get("X-AuthenticationType"), "verified": False,
                              "payload": None, "error": None}
        try:
            if route is None or self.command != "POST":
                entry["error"] = "no such route"
                self.answer(404)
            else:
                device, _, reply_key, cipher_key = authenticate(self.headers, body)
                entry["verified"] = True
                route(self, device, reply_key, cipher_key, body)
        except (AuthError, ValueError) as error:
            entry["error"] = str(error) or type(error).__name__
            self.answer(401)

    def control_exchange(self, raw):
        match = ZELP_PATH.fullmatch(self.path)
        name, version = match.group("name"), match.group("version")
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        self.entry = entry = {
            "port": self.server.server_address[1], "scheme": scheme, "method": self.command, "path": self.path,
            "name": name, "version": version, "headers": [[k, v] for k, v in self.headers.items()],
            "auth": self.headers.get("X-AuthenticationType"), "esn": self.headers.get("X-ESN"),
            "ticket": self.headers.get("X-CTicket"), "account": None, "verified": False, "error": None,
            "document": None, "clienttime": None, "servertime": None, "times": None, "payload": None,
            "issued": None, "fault": None, "answer": None}
        try:
            exchange = self.verify(raw, name, version, entry)
        except BadRequest as error:
            entry["error"] = str(error)
            self.answer(400)
        except (AuthError, ValueError) as error:
            entry["error"] = str(error) or type(error).__name__
            self.answer(401)
        else:
            self.serve(exchange, entry)

    def verify(self, raw, name, version, entry):
        """Checks headers, signature and envelope; the Exchange of a sound
        request."""
        agent = USER_AGENT.fullmatch(self.headers.get("UserAgent", ""))
        if agent is None or agent.group("version") != version:
            raise BadRequest("bad UserAgent header")
        if not self.headers.get("X-Client-Request-Id", "").isdigit():
            raise BadRequest("bad X-Client-Request-Id header")
        if self.headers.get("X-AllowCompression") != "true":
            raise BadRequest("no X-AllowCompression: true")
        encoding = self.headers.get("Content-Encoding")
        try:
            document = zelp.gunzip(raw) if encoding == "gzip" else raw
        except (EnvelopeError, OSError, EOFError) as error:
            raise BadRequest("body does not inflate: %s" % error)
        if encoding not in (None, "gzip"):
            raise BadRequest("unknown Content-Encoding")
        try:
            entry["document"] = document.decode("utf-8")
        except UnicodeDecodeError:
            raise BadRequest("document is not UTF-8")
        device, ticket, hmac_key, cipher_key = authenticate(self.headers, document)
        entry["verified"] = True
        if ticket is not None and ticket.account is not None:
            entry["account"] = ticket.account.quorvexid
        try:
            root, uri = zelp.parse_document(entry["document"], version)
            header = zelp.child(root, "header", uri)
            if len(root) == 0 or root[0] is not header:
                raise EnvelopeError("header is not the first child")
            if zelp.child_text(header, "sdkversion", uri) != SDK_VERSION:
                raise EnvelopeError("sdkversion is not " + SDK_VERSION)
            for field in ("softwareversion", "uiversion"):
                zelp.child(header, field, uri)
            zelp.child_number(header, "certificationversion", uri)
            times, encrypted, _ = zelp.decode_payload(zelp.child(header, "payload", uri), cipher_key)
            entry["times"] = times
            if cipher_key and not encrypted:
                raise EnvelopeError("times not encrypted")
            times_element = zelp.parse_inner(times, uri)
            if zelp.local_name(times_element) != "clientservertimes":
                raise EnvelopeError("times payload holds " + zelp.local_name(times_element))
            entry["clienttime"] = zelp.child_number(times_element, "clienttime", uri)
            entry["servertime"] = zelp.child_number(times_element, "servertime", uri)
        except EnvelopeError as error:
            raise BadRequest(str(error))
        return Exchange(name, version, uri, root, device, ticket, hmac_key, cipher_key, entry)

    def serve(self, exchange, entry):
        handler = TRANSACTIONS.get(exchange.name)
        if handler is None:
            entry["error"] = "unknown transaction"
            self.answer(404)
            return
        fault = state.take_fault(exchange.name) or {}
        kind = fault.get("kind")
        entry["fault"] = kind
        entry["answer"] = {"payloads": []}
        if kind == "stall":
            state.stall()
        if kind == "reset":
            self.reset()
            return
        if kind == "redirect":
            location = fault["to"].rstrip("/") + self.path
            self.answer(int(fault.get("status", 307)), headers=[("Location", location)])
            return
        if kind == "status" and int(fault["status"]) != 206:
            self.answer(int(fault["status"]))
            return
        if kind == "plaintext":
            text = fault.get("text")
            if text is None:
                numbers = [fault.get("time", state.server_clock()), fault.get("actionid", 2), fault.get("code", 1)]
                text = " ".join(str(n) for n in numbers + ([fault["reasoncode"]] if "reasoncode" in fault else []))
            self.answer(200, text.encode(), headers=[("Content-Type", "text/plain")])
            return
        if kind == "servererror":
            error = {"actionid": 2, "code": 1, "description": "injected"}
            error.update({k: v for k, v in fault.items() if k != "kind"})
            result = zelp.status_xml(error)
        else:
            try:
                result = zelp.status_xml() + handler(exchange)
            except ServerError as refusal:
                entry["error"] = str(refusal)
                result = zelp.status_xml(refusal.fields)
        self.answer_document(exchange, entry, fault, result)

    def answer_document(self, exchange, entry, fault, result):
        kind = fault.get("kind")
        clienttime = (entry["clienttime"] + int(fault.get("offset", 0) if kind == "timeecho" else 1)) % 2 ** 32
        times = zelp.times_text(clienttime, state.server_clock() % 2 ** 32)
        payload = exchange.payload(times)
        if kind == "payload" and fault.get("mode") == "plain":
            payload = zelp.encode_payload(times, None)
        elif kind == "payload" and fault.get("mode") == "compressed":
            padded = times + " " * max(0, int(fault.get("inflated", 0)) - len(times))
            payload = zelp.encode_payload(padded, exchange.cipher_key, compress=True)
        elif kind == "payload":
            payload = zelp.element("payload", b64(os.urandom(48)), {"compressed": "false", "encrypted": "true"})
        with state.lock:
            parameters = zelp.parameters_xml(state.parameters)
        document = zelp.response_document(exchange.uri, exchange.version, result, payload, parameters)
        if kind == "malformed":
            document = document[:len(document) // 2]
        body = document.encode("utf-8")
        key, signature = exchange.hmac_key, None
        if kind == "unsigned":
            key = None
        elif kind == "badsignature" and key is not None:
            key, signature = None, mac(key, body + b" ")
        self.answer(206 if kind == "status" else 200, body, key, signature,
                    [("Content-Type", "text/xml; charset=utf-8")])

    do_GET = do_POST = handle_any


class TlsHandler(Handler):
    def setup(self):
        # The handshake runs here, on the connection's own thread.
        self.request.do_handshake()
        super().setup()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse our certificate, or go away


def listen(context):
    """A new listener on a free loopback port, serving on its own thread."""
    server = Server(("127.0.0.1", 0), TlsHandler if context else Handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    state.listeners.append(server)
    return server.server_address[1]


# ---------------------------------------------------------------- commands

def checked_fault(fault):
    """The fault of an "inject" command; ValueError when it cannot work."""
    kind = fault.get("kind")
    if kind not in FAULT_KINDS:
        raise ValueError("unknown fault kind %r" % kind)
    if kind == "status":
        int(fault["status"])
    if kind == "redirect":
        int(fault.get("status", 307))
    if kind == "redirect" and not re.fullmatch(r"https?://[^/]+", fault["to"].rstrip("/")):
        raise ValueError("redirect target is not scheme://host:port")
    if kind == "payload" and fault.get("mode") not in ("plain", "garbled", "compressed"):
        raise ValueError("payload mode is plain, garbled or compressed")
    return fault


def wait_for(predicate, timeout):
    """Waits under the state lock until predicate() is true or the time is
    over; returns predicate's last value."""
    end = time.monotonic() + float(timeout)
    with state.lock:
        while True:
            value = predicate()
            left = end - time.monotonic()
            if value or left <= 0:
                return value
            state.changed.wait(left)


def run_line(line, contexts):
    try:
        request = json.loads(line)
        return run_command(request, contexts)
    except (KeyError, ValueError, TypeError, AttributeError) as error:
        return {"error": "%s: %s" % (type(error).__name__, error)}


def run_command(request, contexts):
    op = request.get("op")
    if op in COMMANDS:
        return COMMANDS[op](request)
    if op == "device":
        device = state.device(request["esn"], create=True)
        with state.lock:
            device.kpe = bytes.fromhex(request.get("kpe", ""))
            device.kph = bytes.fromhex(request.get("kph", ""))
        return {"ok": True}
    if op == "listen":
        return {"port": listen(contexts["tls"] if request.get("tls") else None)}
    if op == "wait" and "stalled" in request:
        wait_for(lambda: state.stalled >= request["stalled"], request.get("timeout", 10))
        with state.lock:
            return {"stalled": state.stalled}
    if op == "wait":
        name = request["name"]

        def count():
            return state.logged if name == "*" else state.logged_by_name[name]
        wait_for(lambda: count() >= request["count"], request.get("timeout", 10))
        with state.lock:
            return {"count": count()}
    with state.lock:
        if op == "account":
            state.accounts[request["quorvexid"]] = Account(
                request["quorvexid"], request.get("securequorvexid", ""), request.get("email", ""),
                request.get("password", ""))
            return {"ok": True}
        if op == "ticket":
            account = state.accounts.get(request.get("quorvexid"))
            esn = request["esn"]
            ticket = Ticket(request["ticket"], esn, account, bytes.fromhex(request["kce"]),
                            bytes.fromhex(request["kch"]), int(request.get("expiration", 0)))
            state.keep_ticket(ticket)
            return {"ok": True}
        if op == "ticketlifetime":
            state.ticket_lifetime = int(request["seconds"])
            return {"ok": True}
        if op == "parameters":
            if request.get("reset"):
                state.parameters = dict(zelp.DEFAULT_PARAMETERS)
            state.parameters = zelp.merge_parameters(state.parameters, request.get("set", {}))
            return {"parameters": state.parameters}
        if op == "servertime":
            value = request.get("value")
            state.servertime = None if value is None else int(value)
            return {"ok": True}
        if op == "inject":
            fault = checked_fault(request["fault"])
            queue = state.faults.setdefault(request.get("name", "*"), [])
            queue.append([fault, int(request.get("times", 1))])
            return {"ok": True, "pending": len(queue)}
        if op == "cancel":
            return {"removed": len(state.faults.pop(request["name"], []))}
        if op == "release":
            released, state.stalled = state.stalled, 0
            state.release_round += 1
            state.changed.notify_all()
            return {"released": released}
        if op == "reply":
            if request.get("mode") not in ("signed", "tampered", "unsigned"):
                return {"error": "unknown mode"}
            state.reply_mode = request["mode"]
            return {"ok": True}
        if op == "log":
            return {"log": list(state.log)}
        if op == "clear":
            state.clear_log()
            return {"ok": True}
        if op == "state":
            device = state.devices.get(request["esn"])
            if device is None or device.ticket is None:
                return {"error": "unknown device"}
            ticket = device.ticket
            return {"kce": ticket.kce.hex(), "kch": ticket.kch.hex(), "ticket": ticket.text,
                    "expiration": ticket.expiration,
                    "account": ticket.account.quorvexid if ticket.account else None}
    return {"error": "unknown op"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--log-limit", type=int)
    parser.add_argument("--tickets")
    args = parser.parse_args()
    contexts = {"tls": None}
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        contexts["tls"] = context
    if args.log:
        state.log_file = LogFile(args.log, args.log_limit)
        state.log_limit = args.log_limit
    if args.tickets:
        state.ticket_file = TicketFile(args.tickets)
        for ticket in state.ticket_file.load():
            state.tickets[ticket.text] = ticket
            device = state.devices.setdefault(ticket.esn, Device(ticket.esn))
            if device.ticket is None or device.ticket.expiration < ticket.expiration:
                device.ticket = ticket
    print(listen(contexts["tls"]), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(run_line(line, contexts)), flush=True)


if __name__ == "__main__":
    main()
