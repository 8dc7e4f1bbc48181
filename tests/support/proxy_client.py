#!/usr/bin/python3
"""A client of an HTTP proxy that sends exact bytes and shows exact answers.

Reads one JSON object on standard input:
  {"proxy": PORT, "connect": "host:port" or null, "ca": CA file, "sni": NAME,
   "sends": [text, ...], "pause_ms": N, "answers": K}
With "connect" it sends CONNECT for that target, prints the proxy's answer
head, and then speaks TLS inside the tunnel (trusting only the CA, checking
the certificate against "sni"); without it, it talks plain HTTP to the proxy.
Each text of "sends" goes out in one write (so one TLS record), with a pause
of pause_ms between them. It then reads K answers, framed by Content-Length,
chunked encoding or the end of the stream, and finally whether the proxy
closed the connection (only with "check_closed": true). With
"hang_up_after": N it instead closes the connection once N bytes of answers
have come. Prints one JSON object:
  {"connect": head text, "answers": [Base64 of each raw answer, ...],
   "closed": bool, "peer": the certificate's subject alternative names}
Sent texts are Latin-1. Every read has a 20 s time-out.
"""
import base64
import json
import socket
import ssl
import sys
import time


class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.data = b""

    def fill(self):
        try:
            got = self.sock.recv(65536)
        except (ConnectionError, ssl.SSLError):
            got = b""
        self.data += got
        return bool(got)

    def until(self, marker):
        while marker not in self.data:
            if not self.fill():
                out, self.data = self.data, b""
                return out
        at = self.data.index(marker) + len(marker)
        out, self.data = self.data[:at], self.data[at:]
        return out

    def exactly(self, n):
        while len(self.data) < n:
            if not self.fill():
                break
        out, self.data = self.data[:n], self.data[n:]
        return out

    def rest(self):
        while self.fill():
            pass
        out, self.data = self.data, b""
        return out

    def answer(self, method):
        head = self.until(b"\r\n\r\n")
        if not head:
            return b""
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1]) if len(lines[0].split(" ")) > 1 else 0
        fields = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
        if method == "HEAD" or status in (204, 304) or 100 <= status < 200:
            return head
        if fields.get("transfer-encoding", "").lower().startswith("chunked"):
            body = b""
            while True:
                size_line = self.until(b"\r\n")
                body += size_line
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    # Trailer fields, then the empty line.
                    while True:
                        line = self.until(b"\r\n")
                        body += line
                        if line in (b"\r\n", b""):
                            return head + body
                body += self.exactly(size + 2)
        if "content-length" in fields:
            return head + self.exactly(int(fields["content-length"]))
        return head + self.rest()


def main():
    job = json.load(sys.stdin)
    sock = socket.create_connection(("127.0.0.1", job["proxy"]), timeout=20)
    result = {"connect": "", "answers": [], "closed": False, "peer": []}
    stream = sock
    if job.get("connect"):
        sock.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (job["connect"], job["connect"])).encode())
        head = Reader(sock).until(b"\r\n\r\n")
        result["connect"] = head.decode("latin-1")
        if not head.startswith(b"HTTP/1.0 200"):
            result["closed"] = True
            print(json.dumps(result))
            return
        context = ssl.create_default_context(cafile=job["ca"])
        stream = context.wrap_socket(sock, server_hostname=job["sni"])
        result["peer"] = [value for _, value in stream.getpeercert().get("subjectAltName", ())]
    reader = Reader(stream)
    methods = []
    for i, text in enumerate(job["sends"]):
        if i:
            time.sleep(job.get("pause_ms", 0) / 1000.0)
        data = text.encode("latin-1")
        methods += [line.split(b" ")[0].decode() for line in data.split(b"\r\n") if b" HTTP/1." in line]
        stream.sendall(data)
    if job.get("hang_up_after"):
        # Leaves in the middle of an answer, as a client that gives up does.
        reader.exactly(job["hang_up_after"])
        sock.close()
        print(json.dumps(result))
        return
    for i in range(job.get("answers", 1)):
        answer = reader.answer(methods[i] if i < len(methods) else "GET")
        result["answers"].append(base64.b64encode(answer).decode())
    if job.get("check_closed"):
        result["closed"] = not reader.data and not reader.fill()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
