#!/usr/bin/python3
"""Multi-device control end to end: zeq-harness --trelk (the real hub, the
object "zoka.trelk" under "zoka", the real multi-device core and transport)
in the TV's network namespace, and the second-screen peer
(tests/peers/second_screen_peer.py) in the other, joined by a veth link.

    zeq_trelk_check.py <zeq-harness>

The script plays the UI: it pairs (beginContext), initialises, searches and
finds the peer, takes the peer's WebSocket session message to
ProcessSessionMessage and sends session messages over the WebSocket and by
HTTP; the peer checks every byte with code of its own. Then the log file
and the bystander connection are searched for the secret, the keys and the
plaintexts, as they are and in Base64 and hex. Root only: skipped (77)
otherwise.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zeq_harness_check import SKIP, Harness, event  # noqa: E402

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
SERVICE = "urn:x-test:service:phone:1"
TV, PHONE = "10.77.0.1", "10.77.0.2"
SECRET_BYTES = bytes(range(7, 7 + 56))
SECRET = base64.b64encode(SECRET_BYTES).decode()
FROM_PHONE = "{\"op\":\"launch\",\"title\":\"K\u00fcche 7\"}"
FROM_TV = "now playing: Stra\u00dfe & more"
FROM_TV_BY_HTTP = "the http form of it"


def quoted(text):
    """A string argument as the UI passes it: the object URL-decodes it."""
    return urllib.parse.quote(text, safe="")


class Namespaces:
    def __init__(self):
        self.names = []

    def make(self):
        for role in ("tv", "phone"):
            name = "zvtest%dn%s" % (os.getpid(), role)
            subprocess.run(["ip", "netns", "add", name], check=True)
            self.names.append(name)
            ip(name, "link", "set", "lo", "up")
        tv, phone = self.names
        ip(tv, "link", "add", "v0", "type", "veth", "peer", "name", "v1", "netns", phone)
        ip(tv, "addr", "add", TV + "/24", "dev", "v0")
        ip(tv, "link", "set", "v0", "up")
        ip(phone, "addr", "add", PHONE + "/24", "dev", "v1")
        ip(phone, "link", "set", "v1", "up")
        for name, dev in ((tv, "v0"), (phone, "v1")):
            ip(name, "route", "add", "239.0.0.0/8", "dev", dev)
        return tv, phone

    def remove(self):
        for name in self.names:
            subprocess.run(["ip", "netns", "del", name])


def ip(namespace, *args):
    subprocess.run(["ip", "-n", namespace, *args], check=True)


class SecondScreen:
    def __init__(self, namespace):
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, sys.executable, os.path.join(PEERS, "second_screen_peer.py"),
             "--address", PHONE, "--secret", SECRET],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready"

    def __call__(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        assert line, "the second-screen peer ended"
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def trelk_event(kind):
    return lambda o: event("asker", "ITrelk")(o) and o["m"]["data"].get("type") == kind


def run(program, data_dir, tv, phone_namespace):
    system = os.path.join(data_dir, "system")
    os.makedirs(system)
    with open(os.path.join(system, "commands.json"), "w") as commands:
        json.dump({"getFriendlyName": "Wohnzimmer TV"}, commands)
    wrapper = os.path.join(data_dir, "in-namespace")
    with open(wrapper, "w") as script:
        script.write('#!/bin/sh\nexec ip netns exec "%s" "%s" "$@"\n' % (tv, program))
    os.chmod(wrapper, 0o755)
    log_path = os.path.join(data_dir, "zeq.log")
    # A failed check leaves no harness or peer running behind it.
    started = []
    try:
        # Every trace area on: the log holds what the object and the core trace.
        harness = Harness(wrapper, data_dir, "--trelk", "--logfile", log_path, "--trace-areas", "all")
        started.append(harness.process)
        harness.wait_for(event("main", "ObjectSyncComplete"))
        for name in ("asker", "bystander"):
            harness.call("connect", name=name, include=["zoka.trelk"])
            harness.wait_for(lambda o, name=name: o.get("connected") == name)
        counter = [0]

        def trelk(method, **arguments):
            counter[0] += 1
            harness.post(dict(object="zoka.trelk", method=method, via="asker", **arguments))

        def answer(method, **arguments):
            counter[0] += 1
            idx = str(counter[0])
            harness.post(dict(object="zoka.trelk", method=method, via="asker", idx=idx, **arguments))
            return harness.wait_for(lambda o: event("asker", "returnValue")(o) and str(o["m"]["data"]["idx"]) == idx,
                                    "returnValue " + method)["m"]["data"]

        # Pairing: the context of a secret of 48 bytes or more.
        assert answer("beginContext", sharedSecret=SECRET)["data"] == {"context": "c1"}

        harness.post(dict(object="zoka.trelk", method="TrelkInit", via="asker", host=TV, serviceType=quoted(
            "urn:x-test:service:remote:1"), uuid="tv-e2e"))
        state = harness.wait_for(trelk_event("statechanged"), "statechanged")["m"]["data"]
        assert state["state"] == 1, state

        phone = SecondScreen(phone_namespace)
        started.append(phone.process)
        assert phone(op="ssdp", st=SERVICE, usn="uuid:phone-1::" + SERVICE, location="http://%s:8008/" % PHONE,
                     headers=[["X-Friendly-Name", "K\u00fcche Phone"], ["X-Pair", "ready now"]])["ok"]
        trelk("SearchForTrelkDevices", serviceType=quoted(SERVICE), headerPatterns=["X-"], mx=1, numSsdpSearches=1)
        found = harness.wait_for(trelk_event("devicefound"), "devicefound")["m"]["data"]
        assert phone(op="searched")["count"] >= 1
        assert found["USN"] == "uuid%3Aphone-1", found
        assert found["location"] == "http%3A%2F%2F10.77.0.2%3A8008%2F", found
        assert found["responseHeaders"]["X-Friendly-Name"] == "K%C3%BCche%20Phone", found
        assert found["responseHeaders"]["X-Pair"] == "ready%20now", found

        # The peer's session over the WebSocket, and its message opened.
        assert phone(op="open", url="ws://%s:9080/" % TV) == {"subprotocol": "trelk"}
        connected = harness.wait_for(trelk_event("WebSocketConnect"), "WebSocketConnect")["m"]["data"]
        assert connected["host"] == PHONE, connected
        sent = phone(op="send", plaintext=FROM_PHONE)["text"]
        received = harness.wait_for(trelk_event("WebSocketMessage"), "WebSocketMessage")["m"]["data"]
        body = urllib.parse.unquote(received["body"])
        assert body == sent, (body, sent)
        message, mac = body.split("&hmac=", 1)
        payload = urllib.parse.unquote(message[len("ciphertext="):])
        opened = answer("ProcessSessionMessage", context="c1", message=quoted(message), messageHmac=quoted(mac),
                        ciphertext=quoted(payload))
        assert opened["data"] == {"hmac": mac, "plaintext": FROM_PHONE}, opened

        # The TV's session message over the WebSocket: checked by the peer.
        trelk("SendSessionMessage", url=quoted("ws://" + PHONE), context="c1", requestHeader="",
              requestBody=quoted("ciphertext=ciphertext&"), message=quoted("ciphertext=ciphertext"),
              plaintext=quoted(FROM_TV), requestType=0, xid=4242, curltimeout=5)
        checked = phone(op="receive")
        assert checked.get("hmac_ok") is True and checked.get("version") == 2, checked
        assert checked["plaintext"] == FROM_TV, checked
        done = harness.wait_for(trelk_event("WebSocketSent"), "WebSocketSent")["m"]["data"]
        assert done == {"type": "WebSocketSent", "host": PHONE, "xid": 4242, "body": ""}, done

        # And by HTTP: the body with the payload and the HMAC line, then the answer.
        url = "http://%s:8008/session" % PHONE
        trelk("SendSessionMessage", url=quoted(url), context="c1", requestHeader="",
              requestBody=quoted("ciphertext=ciphertext&"), message=quoted("ciphertext=ciphertext"),
              plaintext=quoted(FROM_TV_BY_HTTP), requestType=0, xid=4343, curltimeout=5)
        response = harness.wait_for(trelk_event("httpresponse"), "httpresponse")["m"]["data"]
        assert response["xid"] == 4343 and response["code"] == 200 and response["body"] == "ok", response
        posted = phone(op="posted")
        assert posted.get("hmac_ok") is True and posted.get("version") == 2, posted
        assert posted["plaintext"] == FROM_TV_BY_HTTP, posted
        assert "TRELK/2013.2" in posted["user_agent"], posted

        closed = answer("endContext", context="c1")
        assert closed == {"idx": counter[0]}, closed
        bystander = json.dumps(harness.messages("bystander"), ensure_ascii=False)
        harness.quit("main", "asker", "bystander")
        phone.close()
    except BaseException:
        for process in started:
            process.kill()
        raise

    with open(log_path, encoding="utf-8", errors="replace") as log:
        logged = log.read()
    assert logged, "empty log file"
    secrets = {"secret": SECRET_BYTES, "HMAC key": SECRET_BYTES[:32], "cipher key": SECRET_BYTES[32:48],
               "plaintext from the phone": FROM_PHONE.encode(), "plaintext to the phone": FROM_TV.encode(),
               "plaintext by HTTP": FROM_TV_BY_HTTP.encode()}
    for what, value in secrets.items():
        for form in (value.decode("utf-8", "replace"), base64.b64encode(value).decode(), value.hex(),
                     value.hex().upper(), quoted(value.decode("utf-8", "replace"))):
            if len(form) < 8:
                continue
            assert form not in logged, "%s in the log as %r" % (what, form)
            assert form not in bystander, "%s at the bystander as %r" % (what, form)
    # Pairing answers reach every connection; an opened message the asker only.
    assert '"plaintext"' not in bystander and '"c1"' in bystander


def main():
    program = sys.argv[1]
    if os.geteuid() != 0:
        print("zv-test: skipped zeq_trelk: network namespaces need root")
        sys.exit(SKIP)
    namespaces = Namespaces()
    try:
        tv, phone = namespaces.make()
        with tempfile.TemporaryDirectory() as data_dir:
            run(program, data_dir, tv, phone)
    finally:
        namespaces.remove()
    print("ok trelk")


if __name__ == "__main__":
    main()
