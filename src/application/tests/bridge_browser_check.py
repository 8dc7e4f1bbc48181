#!/usr/bin/python3
"""Headless Chromium as a client of the local HTTP bridge.

Usage: bridge_browser_check.py BRIDGE_PORT

Follows /uiboot to the bridge's page, whose script (from /js/) reads
/ping's headers, opens an EventSource and posts /ipc with fetch, and writes
what it got into the page; then a page of another origin posts /ipc and
loads an image with ?data=; then the bridge's page is loaded again. Writes
one JSON object: "first" and "again" (what the bridge's page wrote each
time: "ping", "ipc" and the "events" texts) and "url" (where /uiboot led).
Every wait is bounded (the page itself by 20 s).
"""
import http.server
import json
import sys
import threading

from selenium import webdriver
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


def main():
    foreign = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Foreign)
    threading.Thread(target=foreign.serve_forever, daemon=True).start()
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--no-proxy-server"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(20)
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


main()
