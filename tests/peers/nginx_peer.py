#!/usr/bin/python3
"""Starts nginx on a free loopback port, serving generated files.

Usage: nginx_peer.py [--size BYTES] [--small BYTES] [--workers N] [--serve FILE]...
                     [--tls NAME:CERT:KEY]... [--ui-site] [--log-header NAME]...
                     [--limit-rate RATE] [--redirects N] [--relative-redirects]
                     [--redirect-loop NAME] [--relay HTTPS-URL:CA-FILE]

Generates www/media.bin (BYTES of random data, default 32 MiB) and
www/small.bin (default 1024 bytes) in a fresh temporary folder, links each
--serve FILE into www/ under its own name, writes an
nginx configuration there (daemon off, running as the current user, logs in
the folder) and starts nginx on it. Prints on standard output, one per line:

    <port>
    dir <folder>
    file media.bin <size> <sha256 hex>
    file small.bin <size> <sha256 hex>
    log <access log path>

The plain HTTP server answers /ipc (any method and query, the body read
and dropped) with 204 and no body, and logs nothing for it: the reference
of a script-request endpoint that does no work.

With --limit-rate every answer is sent at RATE bytes per second at most
(nginx's limit_rate: "100k" is 100 KiB/s), so that a client's downloads last
long enough to act in the middle of them.

With --tls it also serves HTTPS (HTTP/2 offered) on a second free port, one
server per NAME chosen by SNI (the first is the default) with that
certificate and key, and answers POST /post with 200; it then prints, after
the log line:

    tls <port>

The access log has one line per request:
    <connection> <connection_requests> <pipe> <status> <bytes_sent> "<range>" "<request>"
followed by one quoted field per --log-header NAME (the request's NAME header).
where pipe is "p" for a request that arrived pipelined behind another.

With --ui-site every server also compresses text with gzip, writes
headers.log (one line per request: "<status> <bytes_sent> "<request>"
"<If-None-Match>" "<If-Modified-Since>" "<Cookie>""), and serves the folder
www/site/ (app.js and data.json are generated there; files keep nginx's own
ETag, Last-Modified and 304 answers) where every answer sets the cookies
"session=s1; Path=/" (a session cookie) and "keep=k1; Max-Age=3600; Path=/"
and carries "Cache-Control: max-age=60".
With --redirects N a request for /rK/PATH (1 <= K <= N) is answered with a
302 to /r(K-1)/PATH, and /r1/PATH with a 302 to /PATH: K redirects in a row
before the file. The Location is absolute (http://host:port/...) unless
--relative-redirects is given, which makes it a path reference.
With --redirect-loop NAME the path /NAME answers 302 to itself.
With --relay every TLS server is also a TLS reverse proxy: /relay/PATH is
fetched from HTTPS-URL/PATH over HTTP/1.1 on kept connections, the
upstream's certificate checked against CA-FILE and its name.
Stops nginx (master and workers, bound_child.py) and removes the folder when
standard input closes or on SIGTERM, SIGHUP or SIGINT; nginx also ends when
this peer is killed outright (SIGKILL, as its test's end sends it), which
leaves the folder.
"""
import argparse
import grp
import hashlib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import bound_child
from listening import listens

CONFIG = """
daemon off;
worker_processes {workers};
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    log_format peer '$connection $connection_requests $pipe $status $bytes_sent "$http_range" "$request"{extra}';
    access_log {dir}/access.log peer;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests {keepalive};
    keepalive_timeout 120s;
{limit}    server {{
        listen 127.0.0.1:{port};
        root {dir}/www;
        location = /ipc {{ access_log off; return 204; }}
{site}{redirects}
    }}
{tls}{site_http}}}
"""

TLS_SERVER = """    server {{
        listen 127.0.0.1:{port} ssl http2{first};
        server_name {name};
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {dir}/www;
        location = /post {{ return 200 "posted"; }}
{site}
    }}
"""


SITE_HTTP = """    types {{ application/javascript js; application/json json; text/plain txt; image/png png; }}
    gzip on;
    gzip_min_length 1;
    gzip_types text/plain application/javascript application/json;
    log_format headers '$status $bytes_sent "$request" "$http_if_none_match" "$http_if_modified_since" "$http_cookie"';
    access_log {dir}/headers.log headers;
"""

SITE_LOCATION = """        location /site/ {{
            add_header Set-Cookie "session=s1; Path=/";
            add_header Set-Cookie "keep=k1; Max-Age=3600; Path=/";
            add_header Cache-Control "max-age=60";
        }}"""


def generate(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(left, 1 << 20))
            digest.update(block)
            out.write(block)
            left -= len(block)
    return digest.hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def redirect_locations(count, relative, loops=()):
    lines = ["        absolute_redirect off;"] if relative else []
    for k in range(1, count + 1):
        target = "/r%d/$1" % (k - 1) if k > 1 else "/$1"
        lines.append("        location ~ ^/r%d/(.*)$ { return 302 %s; }" % (k, target))
    for name in loops:
        lines.append("        location = /%s { return 302 /%s; }" % (name, name))
    return "\n" + "\n".join(lines) if lines else ""


def tls_servers(folder, port, names, site=""):
    return "".join(TLS_SERVER.format(port=port, first=" default_server" if i == 0 else "",
                                      name=name, cert=cert, key=key, dir=folder, site=site)
                   for i, (name, cert, key) in enumerate(names))


def find_nginx():
    """nginx wherever Debian installs it: /usr/sbin is not on a user's PATH."""
    search = os.pathsep.join([os.environ.get("PATH", os.defpath), "/usr/local/sbin", "/usr/sbin", "/sbin"])
    program = shutil.which("nginx", path=search)
    if program is None:
        raise RuntimeError("nginx is not installed here (neither on PATH nor in the sbin folders); "
                           "scripts/install-deps installs it")
    return program


RELAY_LOCATION = """        location /relay/ {{
            proxy_pass {url}/;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_ssl_trusted_certificate {ca};
            proxy_ssl_verify on;
            proxy_ssl_server_name on;
            proxy_ssl_session_reuse on;
        }}
"""


def start(folder, workers, tls, keepalive=1000000, ui_site=False, extra="", limit_rate=None, redirects="",
          relay=""):
    program = find_nginx()
    user = ""
    if os.geteuid() == 0:
        # nginx drops root for its workers unless told to stay this user.
        user = "user %s %s;" % (pwd.getpwuid(0).pw_name, grp.getgrgid(0).gr_name)
    for _ in range(20):
        port = free_port()
        tls_port = free_port() if tls else None
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as out:
            site = SITE_LOCATION.format() if ui_site else ""
            out.write(CONFIG.format(dir=folder, port=port, workers=workers, user=user, keepalive=keepalive,
                                    extra=extra, limit="    limit_rate %s;\n" % limit_rate if limit_rate else "",
                                    tls=tls_servers(folder, tls_port, tls, site + relay) if tls else "",
                                    site=site, redirects=redirects, site_http=SITE_HTTP.format(dir=folder) if ui_site else ""))
        proc = bound_child.start([program, "-p", folder, "-c", conf, "-e", folder + "/error.log"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline:
            if listens(proc.pid, port) and (not tls or listens(proc.pid, tls_port)):
                return proc, port, tls_port
            time.sleep(0.02)
        # Lost the port to someone else (or nginx failed): try another one.
        # No reuseport: with it a second nginx of this user would bind the
        # same port without an error and take half of the other's connections.
        bound_child.end(proc, grace=0)
    try:
        with open(folder + "/error.log", errors="replace") as log:
            reason = log.read()
    except OSError:
        reason = "no error log written"
    raise RuntimeError("nginx did not start:\n" + reason)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=32 << 20)
    parser.add_argument("--small", type=int, default=1024)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--serve", action="append", default=[])
    parser.add_argument("--tls", action="append", default=[], metavar="NAME:CERT:KEY")
    # Requests served on one connection before nginx closes it.
    parser.add_argument("--keepalive-requests", type=int, default=1000000)
    parser.add_argument("--ui-site", action="store_true")
    # A request header to log as one more quoted field at the end of each line.
    parser.add_argument("--log-header", action="append", default=[])
    # Bytes per second each answer is sent at (nginx's limit_rate, e.g. 100k).
    parser.add_argument("--limit-rate")
    # /rK/PATH takes K redirects (302) before it reaches /PATH.
    parser.add_argument("--redirects", type=int, default=0)
    parser.add_argument("--relative-redirects", action="store_true")
    # Paths that redirect to themselves.
    parser.add_argument("--redirect-loop", action="append", default=[])
    parser.add_argument("--relay", metavar="HTTPS-URL:CA-FILE")
    args = parser.parse_args()
    relay = ""
    if args.relay:
        url, ca = args.relay.rsplit(":", 1)
        relay = RELAY_LOCATION.format(url=url, ca=ca)

    folder = tempfile.mkdtemp(prefix="zvnginx.")
    os.makedirs(folder + "/www")
    os.makedirs(folder + "/tmp")
    proc = None

    def stop(status=0):
        # nginx with its workers, also those a test's kill of the master left.
        if proc:
            bound_child.end(proc)
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(status)

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: stop())
    try:
        files = [(name, size, generate(folder + "/www/" + name, size))
                 for name, size in (("media.bin", args.size), ("small.bin", args.small))]
        if args.ui_site:
            os.makedirs(folder + "/www/site")
            with open(folder + "/www/site/app.js", "w") as out:
                out.write("var answer = 42;\n" * 200)
            with open(folder + "/www/site/data.json", "w") as out:
                out.write('{"items": [' + ",".join(str(i) for i in range(500)) + ']}\n')
        for path in args.serve:
            os.symlink(os.path.abspath(path), folder + "/www/" + os.path.basename(path))
        proc, port, tls_port = start(folder, args.workers, [entry.split(":", 2) for entry in args.tls],
                                    args.keepalive_requests, args.ui_site,
                                    "".join(' "$http_%s"' % h.lower().replace("-", "_") for h in args.log_header),
                                    args.limit_rate, redirect_locations(args.redirects, args.relative_redirects, args.redirect_loop),
                                    relay)
        print(port)
        print("dir", folder)
        for name, size, digest in files:
            print("file", name, size, digest)
        print("log", folder + "/access.log", flush=True)
        if tls_port:
            print("tls", tls_port, flush=True)
        sys.stdin.read()
    except Exception as error:  # a peer that cannot serve says why and fails
        print("nginx_peer: %s" % error, file=sys.stderr, flush=True)
        stop(1)
    stop()


if __name__ == "__main__":
    main()
