#!/usr/bin/python3
"""Headless Chromium, on a host of the LAN, as the pages of other sites that
reach the TV's multi-device port.

Usage: trelk_browser_check.py TV_ADDRESS:PORT LAN_ADDRESS

The browser sends everything through a small proxy of this script's own,
which plays the attacker's DNS:
  - pages of "attacker.example", "public.example", "allowed.example" and
    "rebound.example" (on the TV's port, so that the rebound page and the TV
    share one origin) come from the proxy;
  - every other request, and every CONNECT (a WebSocket through a proxy),
    goes to the TV's address, as if "rebound.example" had been rebound to it.
The pages:
  - a page of attacker.example whose sandboxed frame (origin "null") opens
    ws://TV/ with the subprotocol "trelk", sends a message on it and posts a
    message with fetch;
  - the page http://rebound.example:PORT/, whose own-origin requests (a
    WebSocket, a POST and a GET) carry Host and Origin of that name.
  - a page of the LAN host itself (served from its address, not through the
    proxy) that sends GETs without an Origin: an image, a no-cors fetch, and
    the same from its sandboxed frame, then navigates to the TV;
  - a page of public.example that navigates to the TV;
  - a page of allowed.example (an origin the TV allows) and one of
    attacker.example that read the TV's answers to a GET and a POST.
The GETs and navigations carry paths of their own ("/lan-image",
"/lan-fetch", "/frame-image", "/frame-fetch", "/lan-navigation",
"/public-navigation"), for the TV's side to tell whether they arrived.
Writes one JSON object: "sandboxed" and "rebound", each what the page saw:
"ws" ("open" or "closed <code>"), and for the rebound page "post" and
"get" (the HTTP status, 0 when the request failed); "allowed" and "other",
the answers the page read ("get" and "post", "failed" when it could not).
Every wait is bounded (a page by 20 s).
"""
import functools
import http.server
import json
import os
import socket
import socketserver
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

TV = sys.argv[1]
TV_HOST, TV_PORT = TV.rsplit(":", 1)
REBOUND = "rebound.example:%s" % TV_PORT
LAN_HOST = sys.argv[2]

# What a page reports: window.result, once window.done.
REPORT = """
window.result = {};
function report(key, value) {
  window.result[key] = value;
  if (Object.keys(window.result).length == window.expected) window.done = true;
}
function session(url) {
  const ws = new WebSocket(url, 'trelk');
  ws.onopen = () => { ws.send('from ' + location.host); report('ws', 'open'); ws.close(); };
  ws.onclose = (e) => { if (!('ws' in window.result)) report('ws', 'closed ' + e.code); };
}
"""

SANDBOXED_FRAME = """<script>
const ws = new WebSocket('ws://%(tv)s/', 'trelk');
ws.onopen = () => { ws.send('from a sandboxed frame'); parent.postMessage('open', '*'); ws.close(); };
ws.onclose = (e) => parent.postMessage('closed ' + e.code, '*');
fetch('http://%(tv)s/frame', {method: 'POST', mode: 'no-cors', body: 'from a sandboxed frame'});
</script>""" % {"tv": TV}

ATTACKER_PAGE = """<html><body><script>%(report)s
window.expected = 1;
window.addEventListener('message', (e) => { if (!('ws' in window.result)) report('ws', e.data); });
</script><iframe sandbox="allow-scripts" srcdoc="%(frame)s"></iframe></body></html>""" % {
    "report": REPORT, "frame": SANDBOXED_FRAME.replace('"', "&quot;")}

REBOUND_PAGE = """<html><body><script>%(report)s
window.expected = 3;
session('ws://' + location.host + '/');
fetch('/msg', {method: 'POST', body: 'from a rebound page'})
  .then((r) => report('post', r.status), () => report('post', 0));
fetch('/q?from=rebound')
  .then((r) => report('get', r.status), () => report('get', 0));
</script></body></html>""" % {"report": REPORT}

# GETs without an Origin; each reports once the browser is done with it.
LAN_FRAME = """<script>
let left = 2;
const settled = () => { if (--left == 0) parent.postMessage('settled', '*'); };
const image = new Image();
image.onload = image.onerror = settled;
image.src = 'http://%(tv)s/frame-image?text=from+a+sandboxed+frame';
fetch('http://%(tv)s/frame-fetch?text=from+a+sandboxed+frame', {mode: 'no-cors'}).then(settled, settled);
</script>""" % {"tv": TV}

LAN_PAGE = """<html><body><script>%(report)s
window.expected = 3;
const image = new Image();
image.onload = image.onerror = () => report('image', 'settled');
image.src = 'http://%(tv)s/lan-image?text=from+a+lan+page';
fetch('http://%(tv)s/lan-fetch?text=from+a+lan+page', {mode: 'no-cors'})
  .then(() => report('fetch', 'settled'), () => report('fetch', 'settled'));
window.addEventListener('message', (e) => report('frame', e.data));
</script><iframe sandbox="allow-scripts" srcdoc="%(frame)s"></iframe></body></html>""" % {
    "report": REPORT, "tv": TV, "frame": LAN_FRAME.replace('"', "&quot;")}

PUBLIC_PAGE = """<html><body><script>window.done = true;</script></body></html>"""

# Reads the TV's answers as a page of its origin may.
READER_PAGE = """<html><body><script>%(report)s
window.expected = 2;
fetch('http://%(tv)s/read-get?from=' + location.host)
  .then((r) => r.text()).then((t) => report('get', t), () => report('get', 'failed'));
fetch('http://%(tv)s/read-post', {method: 'POST', body: 'from ' + location.host})
  .then((r) => r.text()).then((t) => report('post', t), () => report('post', 'failed'));
</script></body></html>""" % {"report": REPORT, "tv": TV}

PAGES = {
    "http://attacker.example/": ATTACKER_PAGE,
    "http://%s/" % REBOUND: REBOUND_PAGE,
    "http://public.example/": PUBLIC_PAGE,
    "http://allowed.example/": READER_PAGE,
    "http://attacker.example/reader": READER_PAGE,
}


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(20)
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(65536)
            if not data:
                return
            head += data
        line, rest = head.split(b"\r\n", 1)
        method, target, version = line.decode("latin-1").split(" ")
        if target in PAGES:
            body = PAGES[target].encode()
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(body) + body)
            return
        tv = socket.create_connection((TV_HOST, int(TV_PORT)), timeout=20)
        if method == "CONNECT":
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            early = rest.split(b"\r\n\r\n", 1)[1]
            if early:
                tv.sendall(early)
        else:
            # An absolute URL to the origin form; the fields as the browser
            # wrote them, Host included, but one request per connection.
            path = "/" + target.split("://", 1)[1].split("/", 1)[1]
            fields = [f for f in rest.split(b"\r\n") if not f.lower().startswith(b"proxy-connection:")]
            tv.sendall(("%s %s %s\r\n" % (method, path, version)).encode() + b"\r\n".join(fields))
        other = threading.Thread(target=relay, args=(tv, self.request), daemon=True)
        other.start()
        relay(self.request, tv)
        other.join(20)
        tv.close()


class ThreadingServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def page(driver, url):
    driver.get(url)
    WebDriverWait(driver, 20).until(lambda d: d.execute_script("return window.done === true"))
    return driver.execute_script("return window.result")


def navigate(driver, url):
    """The page on screen sends the browser to url, as a link would."""
    driver.execute_script("location.href = arguments[0]", url)
    WebDriverWait(driver, 20).until(
        lambda d: d.current_url.startswith(url.split("?")[0])
        and d.execute_script("return document.readyState") == "complete")


def main():
    proxy = ThreadingServer(("127.0.0.1", 0), Proxy)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    # The LAN host's page, from its own address.
    files = tempfile.TemporaryDirectory()
    with open(os.path.join(files.name, "index.html"), "w") as out:
        out.write(LAN_PAGE)
    lan = http.server.ThreadingHTTPServer((LAN_HOST, 0), functools.partial(QuietFiles, directory=files.name))
    threading.Thread(target=lan.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--proxy-server=http://127.0.0.1:%d" % proxy.server_address[1],
                     "--proxy-bypass-list=<-loopback>;%s" % LAN_HOST):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    try:
        result = {"sandboxed": page(driver, "http://attacker.example/"),
                  "rebound": page(driver, "http://%s/" % REBOUND)}
        result["lan"] = page(driver, "http://%s:%d/" % (LAN_HOST, lan.server_address[1]))
        navigate(driver, "http://%s/lan-navigation?text=from+a+lan+page" % TV)
        page(driver, "http://public.example/")
        navigate(driver, "http://%s/public-navigation?text=from+a+public+page" % TV)
        result["allowed"] = page(driver, "http://allowed.example/")
        result["other"] = page(driver, "http://attacker.example/reader")
        json.dump(result, sys.stdout)
    finally:
        driver.quit()
        proxy.shutdown()
        lan.shutdown()
        files.cleanup()


main()
