#!/usr/bin/python3
"""The photo and story sharing service for tests, over HTTPS.

Usage: sharing_service.py --cert PEM --key PEM [--port N] [--config JSON]

Serves HTTPS on 127.0.0.1 (port 0, the default, picks a free one; tests in a
network namespace of their own take 443) and prints the port as the first
line of its standard output. It speaks the service's REST interface:

  GET  /v2/gld/provision/prov?model=..&csc=..&mcc=..&mnc=..   provisioning
  POST /openapi/service/velbrook/auth                        authentication
  POST /openapi/service/velbrook/service/register            registration
  GET  /openapi/service/velbrook/<owner>/group.list?...      groups
  POST /openapi/service/velbrook/<owner>/group.create        (form body)
  POST /openapi/service/velbrook/me/group.delete             (form body)
  GET  /openapi/service/velbrook/<group>/feeds?...           a group's contents
  POST /openapi/service/velbrook/<group>/upload              upload address (form)
  POST /upload/<content>                                     the upload (multipart)
  GET  /openapi/service/velbrook/<id>/view[?option_include=] a content or comment
  POST /openapi/service/velbrook/<id>/delete                 a content or comment
  GET  /openapi/service/velbrook/<content>/comment.list?...  comments
  POST /openapi/service/velbrook/<content>/comment.add       (form body)
  GET  /files/<name>?size=N[&slow=1]                         a file: N bytes
                                                             counting 0 to 250

Every request under /openapi/ and every upload must be signed: the peer
recomputes HMAC-SHA256 keyed with the app secret over the signing path (the
path without the query; for an upload the path of its upload-address
request) + "VB_AUTH_V1" + app id + "dtv" + token + "user" + the DATE header,
Base64 and percent-encoded, and compares it with the signature parameter of
the Authorization header, whose seven parameters, their order and the
credentials it checks too. DATE must read like "Thu, 1 Jan 2026 0:0:0 GMT".
A request that fails any check gets 401 and no body. Query and form values
are percent-decoded before they are logged. Uploads are parsed with the
standard library's email parser. Files carry Content-Length; with slow=1 the
first 64 KiB go out at once and the rest only after "release", or never if
the client goes.

Configuration (the JSON file of --config, merged by "set"):
  {"app_id", "app_secret", "token", "duid"}    the credentials it accepts
  "provision": {"port": "443", "address": "api.velbrook.test", "name": "vel_brook"}
  "upload_url": "https://api.velbrook.test/upload/{id}"   ({id} the content id)

Each operation answers from a table of fixtures: "ok" (an answer of its
kind), "fail" (stat fail), "malformed" (not well-formed XML), "wrongroot"
(another root element), "huge" (about 5 MB of well-formed answer), or
{"status": S, "body": B} as given, {"hold": true} (the ok answer once
"release" comes), or {"drip": N} (the ok answer, N bytes a second until the
client goes). The operations are named provision, auth, register,
group.list, group.create, group.delete, feeds, upload, transfer, view,
delete, comment.list, comment.add; "<name>:<id>" names one id's answer.
"ok" answers hold as many items as the behaviour named "count" says where
the operation lists (default 2). (The HTTP layer drops the blank that opens
the Authorization value; the plug-in's own tests check it.)

Commands, one JSON object per line on standard input, each answered by one
JSON line:
  {"op": "answer", "name": n, "behaviour": b}  -> {"ok": true}
  {"op": "set", "config": {...}}               -> {"ok": true}
  {"op": "log"}                                -> {"log": [entry, ...]}
  {"op": "clear"}                              -> {"ok": true}
  {"op": "wait", "count": k, "timeout": s}     -> {"count": k'} once k' >= k
                                                  entries, or after the time-out
  {"op": "release"}                            -> {"released": n}
  {"op": "held"}                               -> {"held": n}  (answers held now)
  {"op": "connections"}                        -> {"connections": n}  (accepted so far)
A log entry holds "operation", "method", "path", "host", "query" and "form"
(decoded pairs in order), "headers" (names in order), "signed" (true, false,
or null where no signature is asked), "why" (what failed), "parts" (each
upload part's name, filename, type, size and sha256) and "status".

The server ends when its standard input closes.
"""

import argparse
import base64
import email.parser
import email.policy
import hashlib
import hmac
import http.server
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse

SERVICE = "/openapi/service/velbrook/"
MAX_BODY = 64 << 20
DATE_FORM = re.compile(
    r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([1-9]|[12][0-9]|3[01]) "
    r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
    r"([0-9]|1[0-9]|2[0-3]):([0-9]|[1-5][0-9]):([0-9]|[1-5][0-9]|60) GMT$")
AUTH_FORM = re.compile(
    r'^\s*auth_identifier="VB_AUTH_V1", app_id="([^"]*)", app_type="dtv", token="([^"]*)", '
    r'token_type="user", duid="([^"]*)", signature="([^"]*)"$')

lock = threading.Condition()
log = []
behaviours = {}
config = {
    "app_id": "app-1", "app_secret": "secret-1", "token": "token-1", "duid": "duid-1",
    "provision": {"port": "443", "address": "api.velbrook.test", "name": "vel_brook"},
    "upload_url": "https://api.velbrook.test/upload/{id}",
}
uploads = {}  # content id -> signing path of its upload-address request
state = {"release": 0, "held": 0, "next": 100, "connections": 0}


def esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def envelope(data, stat="ok"):
    return ('<?xml version="1.0" encoding="UTF-8"?><rsp><result><stat>%s</stat><desc>%s</desc></result>'
            "<data>%s</data></rsp>" % (stat, "done" if stat == "ok" else "refused", data))


def files_url(host, name):
    return "https://%s/files/%s" % (host, name)


def user_xml(tag, uid, host):
    return ("<%s><userId>%s</userId><userName>User %s</userName><userNick>n%s</userNick>"
            "<userPhoneNumber>010-%s</userPhoneNumber><thumbnail userImageThumbnail_72X72=\"%s\"/></%s>"
            % (tag, uid, uid, uid, uid, files_url(host, "u%s.jpg" % uid), tag))


def group_xml(gid, name, host):
    return ("<group><groupId>%s</groupId><groupName>%s</groupName><groupDesc>about %s</groupDesc>"
            "<totalContentCount>3</totalContentCount><photoCount>2</photoCount><audioCount>0</audioCount>"
            "<videoCount>1</videoCount><commentCount>4</commentCount>"
            "<groupImage><groupImageUrl>%s</groupImageUrl><thumbnail groupImageThumbnail_274X204=\"%s\"/>"
            "</groupImage>%s</group>"
            % (esc(gid), esc(name), esc(name), files_url(host, gid + ".jpg"),
               files_url(host, gid + "-274.jpg"), user_xml("groupMaster", "m" + gid, host)))


def comment_xml(cid, text, host):
    return ("<comment><commentId>%s</commentId><commentMsg>%s</commentMsg><commentMsgSize>%d</commentMsgSize>"
            "<commentRegisterTime>2026-01-02 03:04:05</commentRegisterTime>%s</comment>"
            % (esc(cid), esc(text), len(text), user_xml("commentCreator", "c" + cid, host)))


def content_xml(cid, host, comments=1):
    return ("<content><contentId>%s</contentId><contentType>photo</contentType>"
            "<contentRegisterTime>2026-01-02 03:04:05</contentRegisterTime><contentDesc>picture %s</contentDesc>"
            "<commentCount>%d</commentCount><contentDetail><contentFileName>%s.jpg</contentFileName>"
            "<contentUrl>%s</contentUrl><size>5000</size><format>jpeg</format><width>640</width>"
            "<height>480</height><createTime>2026-01-01 00:00:00</createTime>"
            "<thumbnail><contentThumbnail_116X87>%s</contentThumbnail_116X87>"
            "<contentThumbnail_540X405>%s</contentThumbnail_540X405></thumbnail></contentDetail>%s%s</content>"
            % (esc(cid), esc(cid), comments, esc(cid), files_url(host, cid + ".jpg"),
               files_url(host, cid + "-116.jpg"), files_url(host, cid + "-540.jpg"),
               user_xml("contentCreator", "k" + cid, host),
               "".join(comment_xml("%s-m%d" % (cid, i), "nice %d" % i, host) for i in range(comments))))


def ok_answer(operation, host, ident, form, count):
    if operation == "provision":
        p = config["provision"]
        return ('<?xml version="1.0"?><ProvisionReturn><primary name="%s" port="%s" address="%s"/>'
                "</ProvisionReturn>" % (esc(p.get("name", "vel_brook")), esc(p.get("port", "443")),
                                        esc(p.get("address", ""))))
    if operation in ("auth", "register", "group.delete", "delete"):
        return envelope("")
    if operation == "group.list":
        return envelope("".join(group_xml("g%d" % i, "Group %d" % i, host) for i in range(1, count + 1)))
    if operation == "group.create":
        return envelope(group_xml("g%d" % state["next"], form.get("group_name", ""), host))
    if operation == "feeds":
        return envelope("".join(content_xml("%s-c%d" % (ident, i), host) for i in range(1, count + 1)))
    if operation == "upload":
        cid = "c%d" % state["next"]
        return envelope("<contentId>%s</contentId><uploadUrl>%s</uploadUrl>"
                        % (cid, esc(config["upload_url"].replace("{id}", cid))))
    if operation == "transfer":
        return envelope(content_xml(ident, host, comments=0))
    if operation == "view":
        return envelope(comment_xml(ident, "viewed", host) if "-m" in ident else content_xml(ident, host))
    if operation == "comment.list":
        return envelope("".join(comment_xml("%s-m%d" % (ident, i), "comment %d" % i, host)
                                for i in range(1, count + 1)))
    if operation == "comment.add":
        return envelope(comment_xml("%s-m%d" % (ident, state["next"]), form.get("description", ""), host))
    return envelope("")


def huge_answer(host):
    # About 5 MB of groups.
    one = group_xml("g", "Group", host)
    return envelope(one * (5 * 1024 * 1024 // len(one) + 1))


def fixture(kind, operation, host, ident, form, count):
    if kind == "ok":
        return ok_answer(operation, host, ident, form, count)
    if kind == "fail":
        return ('<rsp><result><stat>fail</stat><code>2003</code><desc>refused</desc></result>'
                '<error code="2003" desc="refused"/></rsp>')
    if kind == "malformed":
        return "<rsp><result><stat>ok</stat></result><data><group>"
    if kind == "wrongroot":
        return "<answer><result><stat>ok</stat></result><data/></answer>"
    if kind == "huge":
        return huge_answer(host)
    raise ValueError("unknown fixture " + kind)


def classify(method, path):
    """(operation, id, signing path or None) of a request path."""
    if path == "/v2/gld/provision/prov":
        return "provision", "", None
    if path.startswith("/upload/"):
        ident = path[len("/upload/"):]
        return "transfer", ident, uploads.get(ident, "")
    if path.startswith("/files/"):
        return "file", path[len("/files/"):], None
    if not path.startswith(SERVICE):
        return "unknown", "", None
    rest = path[len(SERVICE):]
    if rest == "auth":
        return "auth", "", path
    if rest == "service/register":
        return "register", "", path
    ident, _, operation = rest.rpartition("/")
    return operation, ident, path


def check_signature(headers, signing_path):
    """None when the request is signed as the service asks, else why not."""
    names = [name.lower() for name in headers.keys()]
    if names.count("authorization") != 1 or names.count("date") != 1:
        return "Authorization and DATE must each come once"
    date = headers["DATE"]
    if not DATE_FORM.match(date):
        return "DATE is not of the service's form: " + date
    match = AUTH_FORM.match(headers["Authorization"])
    if not match:
        return "Authorization is not of the service's form"
    app_id, token, duid, signature = match.groups()
    if (app_id, token, duid) != (config["app_id"], config["token"], config["duid"]):
        return "unknown credentials"
    text = signing_path + "VB_AUTH_V1" + app_id + "dtv" + token + "user" + date
    digest = hmac.new(config["app_secret"].encode(), text.encode(), hashlib.sha256).digest()
    expected = urllib.parse.quote(base64.b64encode(digest).decode(), safe="-._~")
    if not hmac.compare_digest(expected, signature):
        return "signature mismatch"
    return None


def parse_parts(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    if not message.is_multipart():
        return parts
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        parts.append({"name": part.get_param("name", header="content-disposition"),
                      "filename": part.get_filename(), "type": part.get_content_type(),
                      "size": len(payload), "sha256": hashlib.sha256(payload).hexdigest()})
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this, delayed
    # acknowledgements hold every answer for tens of milliseconds.
    disable_nagle_algorithm = True

    def setup(self):
        self.request.do_handshake()
        super().setup()
        with lock:
            state["connections"] += 1

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/xml; charset=utf-8"):
        self.send_response(status)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def send_file(self, name, query):
        size = min(int(query.get("size", "1000")), 1 << 30)
        data = (bytes(range(251)) * (size // 251 + 1))[:size]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if query.get("slow") != "1":
            self.wfile.write(data)
            return
        self.wfile.write(data[:65536])
        self.wfile.flush()
        if wait_for_release():
            self.wfile.write(data[65536:])
        else:
            self.close_connection = True

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length > MAX_BODY:
            self.close_connection = True
            return self.answer(413)
        body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        operation, ident, signing_path = classify(self.command, parts.path)
        host = (self.headers.get("Host") or "").split(":")[0]
        entry = {"operation": operation, "method": self.command, "path": parts.path,
                 "rawQuery": parts.query, "host": host, "query": query, "form": [],
                 "headers": list(self.headers.keys()), "signed": None, "why": None, "parts": []}
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            entry["parts"] = parse_parts(ctype, body)
        elif body:
            entry["rawBody"] = body.decode("latin-1")
            entry["form"] = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True)
        if signing_path is not None:
            why = check_signature(self.headers, signing_path) if signing_path else "unknown upload"
            entry["signed"] = why is None
            entry["why"] = why
        elif operation == "file" and "Authorization" in self.headers:
            entry["why"] = "a file request carries credentials"
        with lock:
            log.append(entry)
            lock.notify_all()
            behaviour = behaviours.get(operation + ":" + ident, behaviours.get(operation, "ok"))
            if operation in ("upload", "group.create", "comment.add"):
                state["next"] += 1
            if operation == "upload":
                uploads["c%d" % state["next"]] = signing_path
        if entry["signed"] is False:
            entry["status"] = 401
            return self.answer(401)
        if operation == "file":
            entry["status"] = 200
            return self.send_file(ident, dict(query))
        if operation == "unknown":
            entry["status"] = 404
            return self.answer(404)
        if isinstance(behaviour, dict) and behaviour.get("hold"):
            wait_for_release()
            behaviour = "ok"
        drip = behaviour.get("drip") if isinstance(behaviour, dict) else None
        if drip:
            behaviour = "ok"
        if isinstance(behaviour, dict):
            entry["status"] = int(behaviour.get("status", 200))
            return self.answer(entry["status"], behaviour.get("body", "").encode("utf-8"))
        count = int(behaviours.get("count", 2))
        text = fixture(behaviour, operation, host, ident, dict(query + entry["form"]), count)
        entry["status"] = 200
        if drip:
            return self.drip(text.encode("utf-8"), int(drip))
        self.answer(200, text.encode("utf-8"))

    def drip(self, body, rate):
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for at in range(0, len(body), rate):
            self.wfile.write(body[at:at + rate])
            self.wfile.flush()
            time.sleep(1)

    do_GET = do_POST = handle_any


def wait_for_release():
    """Holds the calling request until "release" (True) or 60 s (False).
    "release" counts its requests off at once: a released handler that has
    not yet woken must not pass for the next request being held."""
    with lock:
        state["held"] += 1
        generation = state["release"]
        lock.notify_all()
        released = lock.wait_for(lambda: state["release"] != generation, timeout=60)
        if not released:
            state["held"] -= 1
        return released


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate, or go away


def command(line):
    request = json.loads(line)
    op = request.get("op")
    with lock:
        if op == "answer":
            behaviours[request["name"]] = request["behaviour"]
            return {"ok": True}
        if op == "set":
            config.update(request["config"])
            return {"ok": True}
        if op == "log":
            return {"log": list(log)}
        if op == "clear":
            log.clear()
            return {"ok": True}
        if op == "held":
            return {"held": state["held"]}
        if op == "connections":
            return {"connections": state["connections"]}
        if op == "wait":
            lock.wait_for(lambda: len(log) >= int(request["count"]), timeout=float(request.get("timeout", 10)))
            return {"count": len(log)}
        if op == "release":
            held = state["held"]
            state["held"] = 0
            state["release"] += 1
            lock.notify_all()
            return {"released": held}
    return {"error": "unknown op"}


def main():
    parser = argparse.ArgumentParser(description="sharing service test peer")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--config")
    args = parser.parse_args()
    if args.config:
        with open(args.config) as f:
            config.update(json.load(f))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as error:
        sys.exit("sharing_service: cannot listen on port %d: %s" % (args.port, error))
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply = command(line)
        except (ValueError, KeyError, TypeError) as error:
            reply = {"error": str(error)}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
