#!/usr/bin/python3
"""Two UI processes (velmar-fetch) against nginx over http and https.

Usage: velmar_fetch_check.py <velmar-fetch>

Run 1 fetches a script, a data file and a PNG from the network with
"X-Velmar-Cache-Control: max-age=60,priority=1,refresh=0": nginx sets
cookies, the disk cache writes entries, which the independent reader
(tests/peers/diskcache_files.py) checks against the served files (https
entries encrypted, http ones plain) together with the catalog; the decoded
PNG pixels equal Pillow's RGBA premultiplied. Run 2 answers from disk,
sending nothing to nginx but the refresh, which asks with If-None-Match,
gets 304 and leaves every entry file as it was; the jar it starts with has
lost the session cookie. A tampered entry is then dropped and fetched
again by run 3.
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
CACHE_HEADER = "X-Velmar-Cache-Control: max-age=60,priority=1,refresh=0"


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def make_ca(folder):
    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=folder)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=velmar-fetch test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "san.cnf"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
        "leaf.pem", "-days", "2", "-extfile", "san.cnf")
    return [os.path.join(folder, name) for name in ("ca.pem", "leaf.pem", "leaf.key")]


def make_png(path):
    image = Image.new("RGBA", (23, 11))
    for y in range(11):
        for x in range(23):
            image.putpixel((x, y), ((x * 11) % 256, (y * 23) % 256, (x * y * 7) % 256, (x * 13 + y * 5) % 256))
    image.save(path)


def premultiplied(path):
    image = Image.open(path).convert("RGBA")
    out = []
    for r, g, b, a in image.getdata():
        out.append((r * a / 255.0, g * a / 255.0, b * a / 255.0, a))
    return image.size, out


def fetch(tool, state, ca, pixels, urls):
    result = subprocess.run([tool, "--state", state, "--ca", ca, "--header", CACHE_HEADER, "--pixels", pixels] + urls,
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        fail("velmar-fetch exit %d\n%s\n%s" % (result.returncode, result.stdout, result.stderr[-3000:]))
    lines = result.stdout.splitlines()
    cookies = lines[0][len("cookies: "):] if lines and lines[0].startswith("cookies: ") else None
    answers = {}
    for line in lines[1:]:
        words = line.split(" ")
        fields = dict(word.split("=", 1) for word in words[1:])
        answers.setdefault(words[0], []).append(fields)
    return cookies, answers, result.stdout


def reader_check(cache_dir, key):
    result = subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "diskcache_files.py"), "check", cache_dir, key],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("disk cache reader: " + result.stdout + result.stderr)
    return json.loads(result.stdout)


def snapshot(cache_dir):
    files = {}
    for root, _, names in os.walk(cache_dir):
        for name in names:
            if name == "catalog":
                continue
            path = os.path.join(root, name)
            info = os.lstat(path)
            with open(path, "rb") as data:
                files[os.path.relpath(path, cache_dir)] = (hashlib.sha256(data.read()).hexdigest(), info.st_mtime_ns)
    return files


def log_lines(path):
    with open(path) as log:
        return log.read().splitlines()


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        ca, leaf, leaf_key = make_ca(folder)
        png = os.path.join(folder, "img.png")
        make_png(png)
        nginx = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "nginx_peer.py"), "--ui-site", "--size",
                                  "4096", "--serve", png, "--tls", "127.0.0.1:%s:%s" % (leaf, leaf_key)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = nginx.stdout.readline().strip()
            values = {}
            while "tls" not in values:
                line = nginx.stdout.readline()
                if not line:
                    fail("nginx peer ended")
                name, _, value = line.strip().partition(" ")
                values[name] = value
            site = values["dir"]
            http = "http://127.0.0.1:%s" % port
            https = "https://127.0.0.1:%s" % values["tls"]
            served = {
                http + "/site/app.js": os.path.join(site, "www/site/app.js"),
                https + "/site/app.js": os.path.join(site, "www/site/app.js"),
                https + "/site/data.json": os.path.join(site, "www/site/data.json"),
                http + "/img.png": png,
            }
            urls = list(served)
            state = os.path.join(folder, "state")
            os.makedirs(state)
            pixels = os.path.join(folder, "pixels")
            os.makedirs(pixels)
            cache_dir = os.path.join(state, "ui", "diskcache")
            header_log = os.path.join(site, "headers.log")

            # Run 1: everything from the network.
            cookies, answers, text = fetch(tool, state, ca, pixels, urls)
            if cookies != "":
                fail("run 1 started with cookies %r" % cookies)
            for url, path in served.items():
                got = answers.get(url, [])
                if len(got) != 1 or got[0]["source"] != "network" or got[0]["status"] != "200":
                    fail("run 1 %s: %s\n%s" % (url, got, text))
                if int(got[0]["bytes"]) != os.path.getsize(path):
                    fail("run 1 %s: %s bytes, served %d" % (url, got[0]["bytes"], os.path.getsize(path)))
            (width, height), expected = premultiplied(png)
            if answers[http + "/img.png"][0].get("size") != "%dx%d" % (width, height):
                fail("decoded size %s" % answers[http + "/img.png"][0])
            with open(os.path.join(pixels, "%d.rgba" % urls.index(http + "/img.png")), "rb") as raw:
                decoded = raw.read()
            for i, (r, g, b, a) in enumerate(expected):
                got = decoded[i * 4:i * 4 + 4]
                if abs(got[0] - r) > 1 or abs(got[1] - g) > 1 or abs(got[2] - b) > 1 or got[3] != a:
                    fail("pixel %d: %s, expected %s" % (i, tuple(got), (r, g, b, a)))

            with open(os.path.join(state, "diskkey")) as key_file:
                key = key_file.read().strip()
            read = reader_check(cache_dir, key)
            by_url = {entry["url"]: entry for entry in read["entries"]}
            if sorted(by_url) != sorted(served) or len(read["catalog"]) != len(served):
                fail("entries %s, catalog %d" % (sorted(by_url), len(read["catalog"])))
            for url, path in served.items():
                with open(path, "rb") as data:
                    body = data.read()
                entry = by_url[url]
                if entry["body"].encode("latin-1") != body or entry["status"] != 200:
                    fail("entry of %s differs from what nginx served" % url)
                if entry["encrypted"] != url.startswith("https://"):
                    fail("entry of %s: encrypted %s" % (url, entry["encrypted"]))
            if any(record["priority"] != 1 for record in read["catalog"]):
                fail("catalog priorities %s" % read["catalog"])
            with open(os.path.join(state, "cookies"), "rb") as jar_file:
                jar = jar_file.read()
            if not jar.startswith(b"CKS") or b"keep" not in zlib.decompress(jar[3:]):
                fail("stored jar %r" % jar[:64])

            before = snapshot(cache_dir)
            logged = len(log_lines(header_log))

            # Run 2: from disk, then only the revalidations reach nginx.
            cookies, answers, text = fetch(tool, state, ca, pixels, urls)
            if cookies != "keep=k1":
                fail("run 2 restored cookies %r" % cookies)
            for url in served:
                sources = [answer["source"] for answer in answers.get(url, [])]
                if sources != ["disk", "refresh"] or answers[url][0]["status"] != "200":
                    fail("run 2 %s: %s\n%s\nnginx: %s" % (url, answers.get(url), text,
                                                          log_lines(header_log)[logged:]))
                if int(answers[url][0]["bytes"]) != os.path.getsize(served[url]):
                    fail("run 2 %s: %s bytes" % (url, answers[url][0]["bytes"]))
            new = log_lines(header_log)[logged:]
            if len(new) != len(served):
                fail("nginx saw %d requests in run 2: %s" % (len(new), new))
            for line in new:
                fields = line.split('"')
                if not line.startswith("304 ") or fields[3] in ("", "-"):
                    fail("run 2 request %r is not a revalidation with If-None-Match" % line)
            if snapshot(cache_dir) != before:
                fail("run 2 rewrote entry files")

            # A tampered entry is dropped and fetched again.
            victim = by_url[http + "/site/app.js"]["file"]
            with open(os.path.join(cache_dir, victim), "r+b") as entry_file:
                entry_file.seek(-1, os.SEEK_END)
                last = entry_file.read(1)
                entry_file.seek(-1, os.SEEK_END)
                entry_file.write(bytes([last[0] ^ 0x55]))
            cookies, answers, text = fetch(tool, state, ca, pixels, urls)
            for url in served:
                want = "network" if url == http + "/site/app.js" else "disk"
                if answers.get(url, [{}])[0].get("source") != want:
                    fail("run 3 %s: %s\n%s" % (url, answers.get(url), text))
            reader_check(cache_dir, key)
        finally:
            nginx.stdin.close()
            nginx.wait(timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
