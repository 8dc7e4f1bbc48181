#!/usr/bin/python3
"""A small PKI made at start with the openssl command line, and the servers
that speak for it on loopback: CRL downloads, OCSP answers and TLS servers.

Usage: revocation_peer.py [--host ADDRESS]

Binds a free port P of ADDRESS (default 127.0.0.1; another one serves it
across a link of a test's own, delay_link.py) first, so that the
certificates can name it; below, 127.0.0.1 stands for ADDRESS. Then it
builds in a fresh folder (EC P-256 keys, openssl ca databases):

    root        self-signed CA (keyCertSign, cRLSign)
    inter       CA issued by root; CRL http://127.0.0.1:P/root.crl,
                OCSP http://127.0.0.1:P/ocsp/root
    nosign      CA issued by root without cRLSign (same revocation URLs)
    rootocsp    OCSP signer of root (OCSP Signing, no-check)
    interocsp   OCSP signer of inter (OCSP Signing, no-check)
    noeku       issued by inter, no OCSP Signing (a signer that must be refused)
    checked     OCSP signer of inter without no-check, with a CRL URL
    recursive   OCSP signer of inter without no-check, naming an OCSP responder
    good, other, spare
                leaves of inter (IP 127.0.0.1); CRL
                http://127.0.0.1:P/inter.crl, OCSP http://127.0.0.1:P/ocsp/inter
    elsewhere   the same for IP 127.0.0.2 (served on ADDRESS: a name
                mismatch in a chain that is otherwise good)
    revoked     leaf of inter with the OCSP URL only
    bothrevoked leaf of inter with both URLs (for tests that revoke it)
    crlrevoked  leaf of inter with the CRL URL only
    unknown     leaf of inter with the OCSP URL only, not in inter's database
    underns     leaf of nosign with CRL http://127.0.0.1:P/nosign.crl
    selfsigned  a self-signed leaf; foreign: a leaf of another root (foreignca)

Files: <name>.pem, <name>.key, <name>-chain.pem (leaf then its CAs below
root), <ca>.crl (PEM), <ca>.der (DER), <ca>-stale.crl (PEM, made 8 days
back: its nextUpdate has passed).

HTTP on P, and the TLS servers, on ADDRESS (every request is counted and
logged):
    GET /<ca>.crl, /<ca>.der     the CRL (modes below)
    GET /redirect/<n>/<path>     n 301 answers in a row, the last to /<path>
    GET /loop                    302 to /loop
    GET /relative                302 with a relative Location
    GET /big                     50 MB of bytes
    GET /trickle                 one byte a second
    POST /ocsp/<ca>              an answer made by `openssl ocsp` for the
                                 request, signed by <ca>ocsp (modes below)

Prints "<P>", then "dir <folder>", then "ready". Commands, one per line,
each answered with one line starting "ok" (or "error <why>"):
    revoke <leaf>         openssl ca -revoke, then new CRLs of that CA
    crl <mode>            normal | down (connection closed unanswered) | der |
                          stale (nextUpdate passed) | stall (the request
                          read, never answered; the connection held until
                          the client closes it, 5 minutes at most)
    ocsp <mode>           normal | down | stall | trylater | garbage | nocerts |
                          keyid | future (thisUpdate +1 h) | stale (nextUpdate
                          passed) | old (no nextUpdate, 32 days old) | nonce
                          (a foreign nonce) | noeku | issuer (signed by the
                          CA itself) | issuernocerts (the same, carrying no
                          certificate) | checked | recursive
    reset <n>             the next n CRL or OCSP requests are read and their
                          connection reset (RST) unanswered, as a busy
                          responder's kernel may; the others are answered
    pace <ms>             answers go one at a time, each <ms> after the one
                          before (0: at once; /big and /trickle unpaced)
    tls <leaf>            starts a TLS server for the leaf; "ok <port>"
    count                 "ok <crl requests> <ocsp requests>"
Stops when standard input closes.
"""
import argparse
import http.server
import os
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

DIR = tempfile.mkdtemp(prefix="revocation-peer-")
LOCK = threading.Lock()
STATE = {"crl": "normal", "ocsp": "normal", "crl_count": 0, "ocsp_count": 0, "resets": 0, "pace": 0}
# Held while a paced answer waits its turn and is sent.
PACE = threading.Lock()
TLS = {}


def run(*argv):
    done = subprocess.run(list(argv), cwd=DIR, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), done.stderr.decode(errors="replace")))
    return done.stdout


def path(name):
    return os.path.join(DIR, name)


CA_CONFIG = """
[ ca ]
default_ca = this
[ this ]
dir = {dir}
database = {dir}/{name}.index
serial = {dir}/{name}.serial
crlnumber = {dir}/{name}.crlnumber
new_certs_dir = {dir}/{name}.certs
certificate = {dir}/{name}.pem
private_key = {dir}/{name}.key
default_md = sha256
default_days = 365
default_crl_days = 7
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
"""


def ca_setup(name):
    os.makedirs(path(name + ".certs"), exist_ok=True)
    open(path(name + ".index"), "w").close()
    with open(path(name + ".serial"), "w") as f:
        f.write("%02X%s\n" % (len(name), os.urandom(7).hex()))
    with open(path(name + ".crlnumber"), "w") as f:
        f.write("01\n")
    with open(path(name + ".cnf"), "w") as f:
        f.write(CA_CONFIG.format(dir=DIR, name=name))


def key(name):
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path(name + ".key"))


def extfile(name, text):
    with open(path(name + ".ext"), "w") as f:
        f.write("[ext]\n" + text)
    return path(name + ".ext")


# Certificates and revocations that would carry the current second are
# dated back, so that a client whose clock lags by a fraction of a second
# still sees them as made.
BACKDATED = ("faketime", "-f", "-2m")


def self_signed(name, cn, ext):
    key(name)
    run(*BACKDATED, "openssl", "req", "-new", "-x509", "-key", path(name + ".key"), "-subj", "/CN=" + cn, "-days", "3650",
        "-set_serial", "0x" + os.urandom(8).hex(), "-extensions", "ext", "-config", extfile(name, ext),
        "-out", path(name + ".pem"))


def issue(name, ca, cn, ext, in_database=True):
    key(name)
    run("openssl", "req", "-new", "-key", path(name + ".key"), "-subj", "/CN=" + cn, "-out", path(name + ".csr"))
    if in_database:
        run("openssl", "ca", "-batch", "-config", path(ca + ".cnf"), "-in", path(name + ".csr"), "-out",
            path(name + ".pem"), "-extfile", extfile(name, ext), "-extensions", "ext", "-notext",
            "-startdate", "20000101000000Z", "-enddate", "20491231000000Z")
    else:
        run(*BACKDATED, "openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey",
            path(ca + ".key"), "-set_serial", "0x" + os.urandom(8).hex(), "-days", "3650", "-extfile",
            extfile(name, ext), "-extensions", "ext", "-out", path(name + ".pem"))


def gencrl(ca):
    run("openssl", "ca", "-gencrl", "-config", path(ca + ".cnf"), "-out", path(ca + ".crl"))
    run("openssl", "crl", "-in", path(ca + ".crl"), "-outform", "DER", "-out", path(ca + ".der"))
    run("faketime", "-f", "-8d", "openssl", "ca", "-gencrl", "-config", path(ca + ".cnf"), "-out",
        path(ca + "-stale.crl"))


ISSUER = {}


def build(host, port):
    base = "http://%s:%d" % (host, port)
    ca_ext = "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n"
    self_signed("root", "Revocation Test Root", ca_ext)
    ca_setup("root")
    below_root = "crlDistributionPoints=URI:%s/root.crl\nauthorityInfoAccess=OCSP;URI:%s/ocsp/root\n" % (base, base)
    issue("inter", "root", "Revocation Test Intermediate", ca_ext + below_root)
    issue("nosign", "root", "Revocation Test No CRL Sign",
          "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign\n" + below_root)
    ca_setup("inter")
    ca_setup("nosign")
    signer = "basicConstraints=CA:false\nkeyUsage=digitalSignature\nextendedKeyUsage=OCSPSigning\n"
    issue("rootocsp", "root", "Root OCSP Signer", signer + "noCheck=ignored\n")
    issue("interocsp", "inter", "Intermediate OCSP Signer", signer + "noCheck=ignored\n")
    issue("checked", "inter", "Checked OCSP Signer", signer + "crlDistributionPoints=URI:%s/inter.crl\n" % base)
    issue("recursive", "inter", "Recursive OCSP Signer",
          signer + "authorityInfoAccess=OCSP;URI:%s/ocsp/inter\n" % base)
    issue("noeku", "inter", "Signer Without OCSP Signing",
          "basicConstraints=CA:false\nkeyUsage=digitalSignature\n")
    leaf = ("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:%s\n" % host)
    points = "crlDistributionPoints=URI:%s/inter.crl\nauthorityInfoAccess=OCSP;URI:%s/ocsp/inter\n" % (base, base)
    ocsp_only = "authorityInfoAccess=OCSP;URI:%s/ocsp/inter\n" % base
    for name in ("good", "other", "spare"):
        issue(name, "inter", "Leaf " + name, leaf + points)
        ISSUER[name] = "inter"
    issue("elsewhere", "inter", "Leaf elsewhere", leaf.replace("IP:" + host, "IP:127.0.0.2") + points)
    ISSUER["elsewhere"] = "inter"
    issue("revoked", "inter", "Leaf revoked", leaf + ocsp_only)
    ISSUER["revoked"] = "inter"
    issue("bothrevoked", "inter", "Leaf bothrevoked", leaf + points)
    ISSUER["bothrevoked"] = "inter"
    issue("crlrevoked", "inter", "Leaf crlrevoked", leaf + "crlDistributionPoints=URI:%s/inter.crl\n" % base)
    ISSUER["crlrevoked"] = "inter"
    issue("unknown", "inter", "Leaf unknown", leaf + ocsp_only, in_database=False)
    ISSUER["unknown"] = "inter"
    issue("underns", "nosign", "Leaf underns", leaf + "crlDistributionPoints=URI:%s/nosign.crl\n" % base)
    ISSUER["underns"] = "nosign"
    self_signed("selfsigned", "Self Signed Leaf", leaf)
    self_signed("foreignca", "Foreign Root", ca_ext)
    ca_setup("foreignca")
    issue("foreign", "foreignca", "Foreign Leaf", leaf)
    ISSUER["foreign"] = "foreignca"
    ISSUER["inter"] = "root"
    for ca in ("root", "inter", "nosign"):
        gencrl(ca)
    for name, ca in ISSUER.items():
        with open(path(name + "-chain.pem"), "w") as out:
            out.write(open(path(name + ".pem")).read())
            if ca not in ("root", "foreignca"):
                out.write(open(path(ca + ".pem")).read())


def ocsp_answer(ca, request):
    mode = STATE["ocsp"]
    if mode == "trylater":
        return bytes.fromhex("3003 0a01 03".replace(" ", ""))
    if mode == "garbage":
        return b"this is not an OCSP answer"
    req = path("req-%d.der" % threading.get_ident())
    resp = path("resp-%d.der" % threading.get_ident())
    with open(req, "wb") as f:
        f.write(request)
    signer = {"noeku": "noeku", "issuer": ca, "issuernocerts": ca, "checked": "checked",
              "recursive": "recursive"}.get(mode, ca + "ocsp")
    if mode in ("noeku", "checked", "recursive") and ca != "inter":
        signer = ca + "ocsp"
    argv = ["openssl", "ocsp", "-index", path(ca + ".index"), "-CA", path(ca + ".pem"), "-rsigner",
            path(signer + ".pem"), "-rkey", path(signer + ".key"), "-reqin", req, "-respout", resp]
    if mode == "future":
        argv = ["faketime", "-f", "+1h"] + argv + ["-ndays", "1"]
    elif mode == "stale":
        argv = ["faketime", "-f", "-2d"] + argv + ["-ndays", "1"]
    elif mode == "old":
        argv = ["faketime", "-f", "-32d"] + argv
    else:
        argv += ["-ndays", "1"]
    if mode in ("nocerts", "issuernocerts"):
        argv.append("-resp_no_certs")
    if mode == "keyid":
        argv.append("-resp_key_id")
    if mode == "nonce":
        # An answer made for another request of the same certificate: its
        # nonce is not the one asked for.
        answer_for(argv, req, path("other-%d.der" % threading.get_ident()))
    run(*argv)
    with open(resp, "rb") as f:
        return f.read()


def answer_for(argv, req, other):
    # Re-encode the request with a fresh nonce: decode the certificate id
    # from the request text and ask again by serial.
    text = run("openssl", "ocsp", "-reqin", req, "-req_text").decode()
    serial = None
    for line in text.splitlines():
        if "Serial Number:" in line:
            serial = line.split(":", 1)[1].strip()
    ca = argv[argv.index("-CA") + 1]
    run("openssl", "ocsp", "-issuer", ca, "-serial", "0x" + serial, "-reqout", other)
    argv[argv.index(req)] = other


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        with LOCK:
            pace = STATE["pace"]
        try:
            if pace:
                with PACE:
                    time.sleep(pace / 1000.0)
                    return self.send_now(status, body, headers)
            return self.send_now(status, body, headers)
        except OSError:
            # The client went away while its answer waited.
            self.close_connection = True
            return None

    def send_now(self, status, body, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def reset(self):
        # Closed with nothing sent and a zero linger: the kernel answers
        # with a reset instead of the end of the stream.
        self.close_connection = True
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def take_reset(self):
        # Whether this request is one of those to reset (called under LOCK).
        if STATE["resets"] <= 0:
            return False
        STATE["resets"] -= 1
        return True

    def hold(self):
        self.close_connection = True
        self.connection.settimeout(300)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass

    def do_GET(self):
        p = self.path
        if (p.endswith(".crl") or p.endswith(".der")) and not p.startswith("/redirect/"):
            with LOCK:
                STATE["crl_count"] += 1
                mode = STATE["crl"]
                resetting = self.take_reset()
            if resetting:
                return self.reset()
            if mode == "down":
                return self.drop()
            if mode == "stall":
                return self.hold()
            name = p.lstrip("/")
            if mode == "der" and name.endswith(".crl"):
                name = name[:-4] + ".der"
            if mode == "stale" and name.endswith(".crl"):
                name = name[:-4] + "-stale.crl"
            try:
                body = open(path(os.path.basename(name)), "rb").read()
            except OSError:
                return self.send_body(404, b"no such list")
            return self.send_body(200, body)
        if p.startswith("/redirect/"):
            _, _, count, rest = p.split("/", 3)
            n = int(count)
            target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
            host = self.headers.get("Host", "127.0.0.1")
            return self.send_body(301, b"moved", [("Location", "http://%s%s" % (host, target))])
        if p == "/loop":
            host = self.headers.get("Host", "127.0.0.1")
            return self.send_body(302, b"", [("Location", "http://%s/loop" % host)])
        if p == "/relative":
            return self.send_body(302, b"", [("Location", "/root.crl")])
        if p == "/https":
            return self.send_body(302, b"", [("Location", "https://127.0.0.1:1/root.crl")])
        if p == "/big":
            size = 50 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"\0" * 65536
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if p == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(1000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            return
        self.send_body(404, b"not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        request = self.rfile.read(length)
        with LOCK:
            STATE["ocsp_count"] += 1
            mode = STATE["ocsp"]
            resetting = self.take_reset()
        if resetting:
            return self.reset()
        if mode == "down" or not self.path.startswith("/ocsp/"):
            return self.drop()
        if mode == "stall":
            return self.hold()
        ca = self.path[len("/ocsp/"):]
        try:
            body = ocsp_answer(ca, request)
        except Exception as error:  # noqa: BLE001 - report and answer 500
            sys.stderr.write("ocsp: %s\n" % error)
            return self.send_body(500, b"responder failed")
        self.send_body(200, body, [("Content-Type", "application/ocsp-response")])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_server(host, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(path(name + "-chain.pem") if name in ISSUER else path(name + ".pem"),
                            path(name + ".key"))
    listener = socket.socket()
    listener.bind((host, 0))
    listener.listen(64)

    def serve_one(conn):
        try:
            with context.wrap_socket(conn, server_side=True) as tls:
                tls.settimeout(30)
                data = b""
                while b"\r\n\r\n" not in data:
                    more = tls.recv(4096)
                    if not more:
                        return
                    data += more
                body = b"hello from " + name.encode()
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                            % (len(body), body))
        except (OSError, ssl.SSLError):
            pass

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve_one, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def command(host, line):
    words = line.split()
    if not words:
        return "error empty"
    if words[0] == "revoke" and len(words) == 2:
        ca = ISSUER[words[1]]
        run(*BACKDATED, "openssl", "ca", "-config", path(ca + ".cnf"), "-revoke", path(words[1] + ".pem"))
        gencrl(ca)
        return "ok"
    if words[0] in ("crl", "ocsp") and len(words) == 2:
        with LOCK:
            STATE[words[0]] = words[1]
        return "ok"
    if words[0] == "reset" and len(words) == 2:
        with LOCK:
            STATE["resets"] = int(words[1])
        return "ok"
    if words[0] == "pace" and len(words) == 2:
        with LOCK:
            STATE["pace"] = int(words[1])
        return "ok"
    if words[0] == "tls" and len(words) == 2:
        if words[1] not in TLS:
            TLS[words[1]] = tls_server(host, words[1])
        return "ok %d" % TLS[words[1]]
    if words[0] == "count":
        with LOCK:
            return "ok %d %d" % (STATE["crl_count"], STATE["ocsp_count"])
    return "error unknown command"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    host = parser.parse_args().host
    server = Server((host, 0), Handler)
    port = server.server_address[1]
    try:
        build(host, port)
    except Exception as error:  # noqa: BLE001
        sys.stderr.write("revocation_peer: %s\n" % error)
        shutil.rmtree(DIR, ignore_errors=True)
        return 1
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(port)
    print("dir", DIR)
    print("ready", flush=True)
    try:
        for line in sys.stdin:
            try:
                answer = command(host, line.strip())
            except Exception as error:  # noqa: BLE001
                answer = "error %s" % str(error).replace("\n", " ")
            print(answer, flush=True)
    finally:
        shutil.rmtree(DIR, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
