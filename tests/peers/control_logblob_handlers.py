"""The log-blob transaction of the control server (control_server.py),
written from the wire format.

  logblob   logblob: sequencenumber (decimal), then a payload that is gzip
            compressed and not encrypted, holding logdata: the blob text.
            Every line must read as <seconds> "key=value","key=value",...
            (a double quote inside a field doubled; no line break inside a
            field), begin with the fields lver=2013.2.64, type, sev and
            esn=<the device's ESN>, and the last line must be the
            "securestore" record with a decimal writeCount. Answers an empty
            success; the exchange log's "logblob" holds the sequence number
            and the records, each {"seconds": n, "fields": [[key, value],
            ...]} in line order. Refusals are server errors (action 1) with
            code 1001. Other answers (action 3, 9, failures) come from the
            server's "inject" faults.
"""
import re
import sys

SOFTWARE_VERSION = "2013.2.64"
LINE = re.compile(r'(\d+) ("(?:[^"\n]|"")*"(?:,"(?:[^"\n]|"")*")*)')
FIELD = re.compile(r'"((?:[^"]|"")*)"(?:,|$)')


def parse_line(line):
    """(seconds, [(key, value), ...]) of one blob line; ValueError when it
    does not follow the line grammar."""
    match = LINE.fullmatch(line)
    if match is None:
        raise ValueError("line does not read: %r" % line[:200])
    fields = []
    for quoted in FIELD.findall(match.group(2)):
        text = quoted.replace('""', '"')
        if "=" not in text:
            raise ValueError("field without '=': %r" % text)
        key, value = text.split("=", 1)
        fields.append((key, value))
    return int(match.group(1)), fields


def parse_blob(text, esn):
    """The records of a blob text, checked as the docstring says."""
    records = []
    for line in text.split("\n"):
        seconds, fields = parse_line(line)
        keys = [key for key, _ in fields[:4]]
        if keys != ["lver", "type", "sev", "esn"]:
            raise ValueError("fields begin with %r" % keys)
        if fields[0][1] != SOFTWARE_VERSION:
            raise ValueError("lver is %r" % fields[0][1])
        if fields[3][1] != esn:
            raise ValueError("esn is %r, not the device's" % fields[3][1])
        records.append({"seconds": seconds, "fields": [list(field) for field in fields]})
    last = dict(records[-1]["fields"])
    if last.get("type") != "securestore" or not last.get("writeCount", "").isdigit():
        raise ValueError("the last line is not the securestore record")
    return records


def install(server):
    zelp = server.zelp

    @server.transaction("logblob")
    def logblob(exchange):
        body = exchange.body()
        try:
            sequence = zelp.child_number(body, "sequencenumber", exchange.uri)
            text, encrypted, compressed = zelp.decode_payload(exchange.child(body, "payload"), exchange.cipher_key)
            exchange.entry["payload"] = text
            if encrypted or not compressed:
                raise zelp.EnvelopeError("log payload is not plain gzip")
            logdata = zelp.parse_inner(text, exchange.uri)
            if zelp.local_name(logdata) != "logdata":
                raise zelp.EnvelopeError("payload holds " + zelp.local_name(logdata))
            records = parse_blob(logdata.text or "", exchange.device.esn)
        except (zelp.EnvelopeError, ValueError) as error:
            raise server.ServerError(server.ERR_MALFORMED_BODY, str(error))
        exchange.entry["logblob"] = {"sequencenumber": sequence, "records": records}
        return ""


install(sys.modules["control_server"])
