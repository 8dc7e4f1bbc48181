#!/usr/bin/python3
"""End-to-end checks of empZOKA40 started as the TV starts it: under the
simulated framework, driven by qox_driver, with the control-server peer
(TLS, a CA made here) and a provisioned device.

  runtime_check.py PROGRAM SCENARIO     SCENARIO: start, launch, early-quit, bad-options,
                                        long-lines, socket, x-lost, sigterm
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import bound_child  # noqa: E402
import qox_driver  # noqa: E402

BANNER = "ZOK 4.0.64-release-2239055 (2013.2.64::2013.2.64) - [DEBUG:no] [PRODUCTION:yes] [TRELK: 2013.2]"
ESN = "ZOKA TV/1:a&b"
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
# What SIGTERM prints as the runtime takes it.
NOTICE = "zv_shutdown: Shutting down Quorvex"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Test CA", cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1", cwd=folder)
    with open(os.path.join(folder, "san.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "san.ext", cwd=folder)


def make_early_certificates(folder, revocation=None):
    """ca.pem, server.pem and server.key valid from before the device clock's
    first date (2014-06-01, kept until the first server time arrives), so
    that the device's first control-server exchange verifies. With
    revocation (an http URL) the server's certificate comes from an
    intermediate CA, and both name that URL as their CRL distribution point
    and OCSP responder; server.pem then holds the leaf and the
    intermediate."""
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import AuthorityInformationAccessOID, NameOID

    start = datetime.datetime(2014, 1, 1)
    end = datetime.datetime.utcnow() + datetime.timedelta(days=2)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def certificate(subject, key, issuer, issuer_key, extensions):
        builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(start).not_valid_after(end))
        for extension, critical in extensions:
            builder = builder.add_extension(extension, critical=critical)
        return builder.sign(issuer_key, hashes.SHA256())

    points = []
    if revocation:
        points = [(x509.CRLDistributionPoints([x509.DistributionPoint(
                       [x509.UniformResourceIdentifier(revocation)], None, None, None)]), False),
                  (x509.AuthorityInformationAccess([x509.AccessDescription(
                       AuthorityInformationAccessOID.OCSP, x509.UniformResourceIdentifier(revocation))]),
                   False)]
    signing = x509.KeyUsage(False, False, False, False, False, True, True, False, False)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = certificate("Test CA", ca_key, "Test CA", ca_key,
                     [(x509.BasicConstraints(ca=True, path_length=1 if revocation else 0), True)] +
                     ([(signing, True)] if revocation else []))
    issuer, issuer_key, chain = "Test CA", ca_key, []
    if revocation:
        inter_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        chain = [certificate("Test Intermediate", inter_key, "Test CA", ca_key,
                             [(x509.BasicConstraints(ca=True, path_length=0), True), (signing, True)] + points)]
        issuer, issuer_key = "Test Intermediate", inter_key
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    server = certificate("127.0.0.1", key, issuer, issuer_key,
                         [(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)] +
                         points)
    pem = serialization.Encoding.PEM
    for file, data in (("ca.pem", ca.public_bytes(pem)),
                       ("server.pem", b"".join(c.public_bytes(pem) for c in [server] + chain)),
                       ("server.key", key.private_bytes(pem, serialization.PrivateFormat.TraditionalOpenSSL,
                                                        serialization.NoEncryption()))):
        with open(os.path.join(folder, file), "wb") as out:
            out.write(data)


class Runtime:
    """A data folder, the control-server peer and the environment of a run;
    with early, certificates that the device's first exchange accepts
    (naming the revocation URL, when given; see make_early_certificates)."""

    def __init__(self, folder, early=False, revocation=None):
        self.folder = folder
        if early or revocation:
            make_early_certificates(folder, revocation)
        else:
            make_certificates(folder)
        self.server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(PEERS, "control_server.py"), "--cert",
             os.path.join(folder, "server.pem"), "--key", os.path.join(folder, "server.key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.server.stdout.readline())
        data = os.path.join(folder, "data")
        os.makedirs(os.path.join(data, "system"))
        provisioning = os.path.join(data, "system", "provisioning")
        with open(provisioning, "w") as out:
            out.write("esn=%s\nsoftwareVersion=7.1\ncertificationVersion=3\nlanguage=en-GB\n" % ESN)
        os.chmod(provisioning, 0o600)
        self.env = dict(os.environ, ZV_DATA_DIR=data,
                        ZV_WRITE_DATA_PATH=os.path.join(folder, "var"),
                        ZV_CACHE_PATH=os.path.join(folder, "cache"),
                        ZV_ZELP_URL="https://127.0.0.1:%d/zelp" % self.port,
                        ZV_ZELP_CERT=os.path.join(folder, "ca.pem"),
                        ZV_DISABLE_TELNET="1", ZV_ZEQD_PORT="0",
                        ZV_UI_URL="https://ui.test/start", ZV_UI_URL_PARAMS="esn=%ESN%&v=%SOFTWARE_VERSION%")

    def close(self):
        self.server.kill()
        self.server.wait()


def wait_exit(module, start):
    module.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", 60, start)
    module.close_input()
    status = module.wait(30)
    assert status == 0, (status, module.stderr[-20:])


def check_start(program, runtime):
    module = qox_driver.Module(program, runtime.env)
    try:
        assert module.check_version("")["ret"] == 1
        answer = module.command("StartZOKA40", "a", "b", "c", "d")
        assert answer["ret"] == 1 and answer["result"] == 1, answer
        screen = module.wait_for(lambda r: r.get("plugin") == "Screen")
        assert screen["call"] == "Open" and screen["args"] == ["Screen", "1.0", "Screen"], screen
        screen = module.wait_for(lambda r: r.get("call") == "SetScreenResolution")
        assert screen["plugin"] == "Screen" and screen["args"] == ["1", "1280", "720", ""], screen
        # The framework's fifth and sixth words are shown only as their lengths.
        argv = module.wait_for(lambda r: r.get("ui") == "startzoka40")["argv"]
        assert argv == [" ", "--screen-width", "1280", "--screen-height", "720", 0, 0, "-T",
                        "SUBTITLEMANAGER"], argv
        location = module.wait_for(lambda r: r.get("ui") == "setLocation", 90)["url"]
        assert location == "https://ui.test/start?esn=%s&v=7.1" % urllib.parse.quote(ESN, safe="!'()*-._~"), location
        module.wait_for(lambda r: r.get("ui") == "complete")
        assert "" in module.text and BANNER in module.text, module.text[:5]

        # A second start while one runs is refused.
        assert module.command("StartZOKA40", "a", "b", "c", "d")["result"] == 0
        # The command table.
        for name, params, result in [
            ("3DchangeEvent", ["1", "2", "3"], 0), ("on3DEvent", ["1", "2"], 0), ("on2DEvent", ["1", "2"], 0),
            ("onResolutionChanged", ["x"], 0), ("onunloaded", [], 1), ("Stop", [], 0),
            ("signURL", [""], -1), ("chkHotelTV", [""], None), ("chkHotelTV", ["on"], None),
        ]:
            answer = module.command(name, *params)
            assert answer["ret"] == 1 and answer.get("result") == result, (name, answer)
        assert module.command("no such command")["ret"] == 0
        signed = module.command("signURL", "/p")["result"]
        assert signed.startswith("/p?ZEQ_Time=") and "&ZEQ_Signature=" in signed, signed

        start = len(module.reports)
        assert module.command("onKeyEvent", "1", " 29460")["result"] == 0
        key = module.wait_for(lambda r: r.get("ui") == "inputEvent", start=start)
        assert (key["type"], key["code"], key["repeat"]) == ("press", 38, False), key  # TV up -> DOM up

        start = len(module.reports)
        assert "result" not in module.command("quit")
        exit_event = module.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", 60, start)
        assert exit_event.get("target") == "kaltrix", exit_event
        wait_exit(module, start)
    finally:
        module.kill()


def check_launch(program, runtime):
    module = qox_driver.Module(program, runtime.env)
    try:
        params = ["", "", "", "", "x" * 4300, "q", "x&data1=A B%&data2=CD&y", ""]
        answer = module.command_list("StartZOKA40", params)
        assert answer["ret"] == 1 and answer["result"] == 1, answer
        argv = module.wait_for(lambda r: r.get("ui") == "startzoka40")["argv"]
        assert argv[6] == len("dial=data1%3dA%20B%25%26data2%3dCD&q"), argv
        assert argv[7] == "-T" and argv[5] == 4199, argv[5:]  # cut to 4199 characters
        module.wait_for(lambda r: r.get("ui") == "complete", 90)
        start = len(module.reports)
        module.close_input()  # the end of input quits a started module
        wait_exit(module, start)
        # The payload is printed nowhere: neither as sent nor encoded, in no
        # line of text and in no report.
        lines = module.text + module.stderr + [json.dumps(r) for r in module.reports]
        for form in ("A B%", "A%20B%25", "data2%3dCD", "x" * 100):
            assert not any(form in line for line in lines), form
    finally:
        module.kill()


def check_early_quit(program, runtime):
    """A quit before any start: nothing runs that could end, so the module
    answers "exit" at once and the framework ends."""
    module = qox_driver.Module(program, runtime.env)
    try:
        module.command("quit")
        module.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", 30)
        assert module.wait(30) == 0, module.stderr[-20:]
        assert not any(r.get("ui") for r in module.reports), module.reports
    finally:
        module.kill()


def check_sigterm(program, runtime):
    """SIGTERM ends the module as the framework's "quit" does: its "exit",
    then the framework's end with status 0, whenever it comes once the
    start has answered (before the page has loaded, once it runs, twice in a
    row, while a quit already runs, or again and again until the process has
    ended), and it says so once per signal taken on standard error. SIGHUP
    (the framework's terminal gone) ends it the same way."""
    cases = [("during start-up", False, []), ("running", True, []), ("twice", True, ["term"]),
             ("while a quit runs", True, ["quit-first"]), ("in a burst to the end", True, ["burst"]),
             ("SIGHUP", True, ["hup"])]
    for what, settle, extra in cases:
        module = qox_driver.Module(program, runtime.env)
        try:
            answer = module.command("StartZOKA40", "a", "b", "c", "d")
            assert answer["result"] == 1, (what, answer)
            if settle:
                module.wait_for(lambda r: r.get("ui") == "complete", 90)
            start = len(module.reports)
            if "quit-first" in extra:
                module.send({"cmd": "quit", "params": []})
            module.process.send_signal(signal.SIGHUP if "hup" in extra else signal.SIGTERM)
            if "term" in extra:
                # Once the first is taken: a signal sent while one of its
                # kind is pending merges with it.
                module.wait_for_error_line(lambda line: line == NOTICE)
                module.process.send_signal(signal.SIGTERM)
            if "burst" in extra:
                # As a system that ends its programs again and again until
                # they have: through the quit and the framework's end.
                while module.process.poll() is None:
                    module.process.send_signal(signal.SIGTERM)
                    time.sleep(0.005)
            exited = module.wait_for_exit(60, start)
            status = qox_driver.exit_status(module.wait(30))
            module.drain()
            assert exited and status == 0, (what, "exit" if exited else "no exit", status, module.stderr[-20:])
            said = [line for line in module.stderr if line == NOTICE]
            expected = 2 if "term" in extra else 1
            assert len(said) == expected or ("burst" in extra and len(said) >= 1), (what, module.stderr[-20:])
        finally:
            module.kill()


def check_bad_options(program, runtime):
    """A start whose options the UI refuses answers failure, and a quit
    after it still ends with "exit"."""
    module = qox_driver.Module(program, runtime.env)
    try:
        answer = module.command_list("StartZOKA40", ["", "", "", "", "--fps-target -1", "", "", ""])
        assert answer["ret"] == 1 and answer["result"] == 0, answer
        module.wait_for_error_line(lambda line: "--fps-target must be >= 0" in line, 10)
        start = len(module.reports)
        module.command("quit")
        wait_exit(module, start)
        assert not any(r.get("ui") == "complete" for r in module.reports)
    finally:
        module.kill()


def check_long_lines(program, runtime):
    """The framework's command reader takes lines in time linear in their
    length: a 40 MB line, two bad ones and then a command answered at once;
    a bad line is named by an excerpt, never echoed whole."""
    import time
    module = qox_driver.Module(program, runtime.env)
    try:
        assert module.check_version("1")["ret"] == 1
        began = time.monotonic()
        chunk = b"y" * (1 << 20)
        for _ in range(40):
            module.process.stdin.write(chunk)
        module.process.stdin.write(b"\n" + b"not json " * 20000 + b"\n" + b"[1, 2]\n")
        module.process.stdin.flush()
        assert module.check_version("2")["ret"] == 1
        took = time.monotonic() - began
        assert took < 4, took
        module.wait_for_error_line(lambda line: "not a command" in line, 10)
        assert all(len(line) < 1000 for line in module.stderr), max(len(line) for line in module.stderr)
        module.close_input()
        assert module.wait(30) == 0
    finally:
        module.kill()


def check_socket(program, runtime):
    """The framework's commands from a client of its UNIX socket."""
    import socket
    import time
    path = os.path.join(runtime.folder, "qox.sock")
    process = bound_child.start([program, "--qox-socket", path], env=runtime.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        client = socket.socket(socket.AF_UNIX)
        while True:
            try:
                client.connect(path)
                break
            except OSError:
                assert time.monotonic() < deadline, "no socket"
                time.sleep(0.05)
        reader = client.makefile("r")

        def until(predicate):
            for line in reader:
                if line.startswith("{") and predicate(json.loads(line)):
                    return json.loads(line)
            raise AssertionError("socket closed")

        client.sendall(b'{"cmd": "StartZOKA40", "params": ["a", "b", "c", "d"]}\n')
        assert until(lambda r: r.get("cmd") == "StartZOKA40")["result"] == 1
        until(lambda r: r.get("ui") == "complete")
        client.sendall(b'{"cmd": "quit"}\n')
        until(lambda r: r.get("event") == 1 and r.get("text") == "exit")
        assert process.wait(30) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


class PrivateXServer:
    """An X server of the scenario's own, which it may kill: it takes the
    first free display number itself (-displayfd)."""

    def __init__(self):
        read, write = os.pipe()
        self.process = bound_child.start(
            ["Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-displayfd", str(write)],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as ready:
            number = ready.readline().strip()
        assert number, "Xvfb did not start"
        self.display = ":" + number

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def check_x_lost(program, runtime):
    """The X server ends under a running UI: the runtime logs it, tells the
    framework "exit" and ends with status 1, without a crash report."""
    server = PrivateXServer()
    env = dict(runtime.env, DISPLAY=server.display)
    module = qox_driver.Module(program, env)
    try:
        assert module.command("StartZOKA40", "a", "b", "c", "d")["result"] == 1
        module.wait_for(lambda r: r.get("ui") == "complete", 90)
        start = len(module.reports)
        server.kill()
        module.wait_for(lambda r: r.get("event") == 1 and r.get("text") == "exit", 60, start)
        status = module.wait(60)
        errors = "\n".join(module.stderr)
        assert status == 1, (status, module.stderr[-20:])
        assert "SIGNAL[" not in errors and "double free" not in errors, module.stderr[-20:]
        module.wait_for_error_line(lambda line: "X server" in line and server.display in line, 10)
    finally:
        module.kill()
        server.kill()


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        runtime = Runtime(folder)
        try:
            {"start": check_start, "launch": check_launch, "early-quit": check_early_quit,
             "bad-options": check_bad_options, "long-lines": check_long_lines, "socket": check_socket, "x-lost": check_x_lost,
             "sigterm": check_sigterm}[scenario](
                program, runtime)
        finally:
            runtime.close()
    print("ok")


if __name__ == "__main__":
    main()
