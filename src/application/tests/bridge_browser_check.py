#!/usr/bin/python3
"""Headless Chromium as a client of the local HTTP bridge.

Usage: bridge_browser_check.py BRIDGE_PORT
       bridge_browser_check.py --proxy PROXY_PORT CA_FILE URL

Follows /uiboot to the bridge's page, whose script (from /js/) reads
/ping's headers, opens an EventSource and posts /ipc with fetch, and writes
what it got into the page; then a page of another origin posts /ipc and
loads an image with ?data=; then the bridge's page is loaded again. Writes
one JSON object: "first" and "again" (what the bridge's page wrote each
time: "ping", "ipc" and the "events" texts) and "url" (where /uiboot led).
Every wait is bounded (the page itself by 20 s).

With --proxy the browser sends everything, loopback included, through the
proxy on 127.0.0.1:PROXY_PORT and trusts CA_FILE (put into a certificate
store of its own, under a temporary home folder), loads URL and writes one
JSON object: "url", "title" and "text" (the page's text), and "issuer" (the
issuer's name, RFC 4514, of the certificate the browser was shown, empty
when it saw none). After a certificate error these are the browser's own
error page's.
"""
import base64
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

BRIDGE = "http://127.0.0.1:%s" % sys.argv[1]
SET_COLOUR = '{"object":"zoka.widget","property":"colour","value":"evil"}'
FOREIGN_PAGE = """<html><body><script>
fetch('%(bridge)s/ipc', {method: 'POST', mode: 'no-cors',
                         body: new Blob([%(json)s], {type: 'text/plain'})})
  .finally(() => { document.title = 'posted'; });
</script><img src="%(bridge)s/ipc?data=%(data)s" onerror="document.body.dataset.img='done'"
 onload="document.body.dataset.img='done'"></body></html>""" % {
    "bridge": BRIDGE,
    "json": json.dumps(SET_COLOUR),
    "data": __import__("urllib.parse").parse.quote(SET_COLOUR),
}


class Foreign(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = FOREIGN_PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def page_result(driver):
    WebDriverWait(driver, 20).until(
        lambda d: d.execute_script("return window.bridgeDone === true"))
    return driver.execute_script("return window.bridgeResult")


def browser(*arguments):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run") + arguments:
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
    return driver


def bridge():
    foreign = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Foreign)
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    driver = browser("--no-proxy-server")
    try:
        driver.get(BRIDGE + "/uiboot")
        result = {"url": driver.current_url, "first": page_result(driver)}
        driver.get("http://localhost:%d/foreign.html" % foreign.server_address[1])
        WebDriverWait(driver, 20).until(
            lambda d: d.title == "posted" and d.execute_script("return document.body.dataset.img") == "done")
        driver.get(BRIDGE + "/html/bridge.html?again=1")
        result["again"] = page_result(driver)
        json.dump(result, sys.stdout)
    finally:
        driver.quit()
        foreign.shutdown()


def issuer_name(der):
    from cryptography import x509
    return x509.load_der_x509_certificate(der).issuer.rfc4514_string()


def through_proxy(port, ca_file, url):
    with tempfile.TemporaryDirectory() as home:
        # The browser reads its trust anchors from $HOME/.pki/nssdb.
        store = os.path.join(home, ".pki", "nssdb")
        os.makedirs(store)
        for command in (["-N", "--empty-password"], ["-A", "-t", "C,,", "-n", "proxy CA", "-i", ca_file]):
            subprocess.run(["certutil", "-d", "sql:" + store] + command, check=True, timeout=30,
                           stdout=subprocess.DEVNULL)
        os.environ["HOME"] = home
        driver = browser("--proxy-server=http://127.0.0.1:%s" % port, "--proxy-bypass-list=<-loopback>")
        try:
            driver.execute_cdp_cmd("Network.enable", {})
            driver.get(url)
            origin = url[:url.index("/", len("https://"))]
            try:
                chain = driver.execute_cdp_cmd("Network.getCertificate", {"origin": origin})["tableNames"]
            except WebDriverException:  # no certificate for the origin
                chain = []
            json.dump({"url": driver.current_url, "title": driver.title,
                       "text": driver.execute_script("return document.body ? document.body.innerText : ''"),
                       "issuer": issuer_name(base64.b64decode(chain[0])) if chain else ""}, sys.stdout)
        finally:
            driver.quit()


if sys.argv[1] == "--proxy":
    through_proxy(*sys.argv[2:5])
else:
    bridge()
