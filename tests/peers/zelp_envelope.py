#!/usr/bin/python3
"""The XML envelope of the control protocol, as the control server reads
requests and writes answers, written from the wire format.

Every element of a message carries the prefix "zelp"; the request root
declares it with "xmlns:zelp" on a URI whose path ends in /eds/zelp/<version>.
Documents are the 38-character XML declaration followed directly by the
root, with no white space between elements, empty elements self-closing and
attributes in byte order of their names.

A payload element carries an inner XML text (itself prefixed, without a
namespace declaration) as Base64 text, gzip-compressed before when
compressed="true", and as the Base64 of a cipher envelope when
encrypted="true". On reading, an absent or empty "encrypted" counts as true
and an absent or empty "compressed" as false; any other word than "true"
counts as false.
"""
import base64
import gzip
import os
import sys
import xml.etree.ElementTree as ElementTree
import zlib
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cipher_envelope  # noqa: E402

PREFIX = "zelp"
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
NAMESPACE_PATH = "/eds/zelp/"
# Inflated request bodies and payloads larger than this are refused.
INFLATE_LIMIT = 16 * 1024 * 1024

# The server parameters of every answer, in their order on the wire; groups
# are nested dictionaries. An element whose value is None is left out.
DEFAULT_PARAMETERS = {
    "retrycontrol": 10,
    "mintimeout": 120,
    "loginterval": 60,
    "maxlogsize": 8000000,
    "loglevel": "error",
    "playbackparameters": {"sendheartbeats": False, "heartbeatinterval": 0},
    "certstatusparams": {"enforce": False, "permissivewindow": 0, "vccflushcache": 0},
    "testdriveripaddr": None,
    "instrumentationparams": {"enabled": True, "events": ""},
}


class EnvelopeError(Exception):
    """A message that does not follow the wire format."""


def element(name, content="", attributes=None):
    """One prefixed element around content that is already XML."""
    attrs = "".join(" %s=%s" % (key, quoteattr(str(value)))
                    for key, value in sorted((attributes or {}).items()))
    if content == "":
        return "<%s:%s%s/>" % (PREFIX, name, attrs)
    return "<%s:%s%s>%s</%s:%s>" % (PREFIX, name, attrs, content, PREFIX, name)


def text_element(name, value, attributes=None):
    """An element holding one value as text: numbers in decimal, booleans
    as "true" or "false"."""
    if isinstance(value, bool):
        value = "true" if value else "false"
    return element(name, escape(str(value)), attributes)


def namespace_uri(version):
    return "http://zelp.quorvex.test" + NAMESPACE_PATH + version


def gunzip(data):
    inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
    out = inflater.decompress(data, INFLATE_LIMIT + 1)
    if len(out) > INFLATE_LIMIT or inflater.unconsumed_tail:
        raise EnvelopeError("inflated size over the limit")
    if not inflater.eof:
        raise EnvelopeError("truncated gzip stream")
    return out


def parse_document(text, version):
    """The root of a request document; checks the declaration, the prefix
    and the namespace of the version."""
    if not text.startswith(DECLARATION + "<%s:request " % PREFIX):
        raise EnvelopeError("document does not start with the declaration and zelp:request")
    try:
        root = ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as error:
        raise EnvelopeError("request XML: %s" % error)
    uri = root.tag[1:].split("}")[0] if root.tag.startswith("{") else ""
    if not uri.endswith(NAMESPACE_PATH + version) or root.tag != "{%s}request" % uri:
        raise EnvelopeError("namespace %r does not name version %s" % (uri, version))
    return root, uri


def parse_inner(text, uri):
    """The element of an inner text (a decoded payload), whose prefix is
    not declared in it."""
    wrapped = '<w xmlns:%s="%s">%s</w>' % (PREFIX, escape(uri, {'"': "&quot;"}), text)
    try:
        root = ElementTree.fromstring(wrapped.encode("utf-8"))
    except ElementTree.ParseError as error:
        raise EnvelopeError("inner XML: %s" % error)
    if len(root) != 1:
        raise EnvelopeError("inner XML holds %d elements" % len(root))
    return root[0]


def child(parent, name, uri):
    """The first child of that name, or EnvelopeError."""
    found = parent.find("{%s}%s" % (uri, name))
    if found is None:
        raise EnvelopeError("%s lacks %s" % (local_name(parent), name))
    return found


def child_text(parent, name, uri):
    return child(parent, name, uri).text or ""


def child_number(parent, name, uri):
    text = child_text(parent, name, uri)
    if not text.isdigit():
        raise EnvelopeError("%s is not a decimal number: %r" % (name, text))
    return int(text)


def local_name(node):
    return node.tag.split("}")[-1]


def boolean_attribute(node, name, default):
    value = node.get(name, "")
    return default if value == "" else value == "true"


def encode_payload(text, key, compress=False):
    """A payload element of the inner text: encrypted under the key, or
    plain Base64 with encrypted="false" when there is no key."""
    data = text.encode("utf-8")
    if compress:
        data = gzip.compress(data, 9)
    if key:
        data = cipher_envelope.wrap(2, key, data)
    return element("payload", base64.b64encode(data).decode("ascii"),
                   {"compressed": "true" if compress else "false", "encrypted": "true" if key else "false"})


def decode_payload(node, key):
    """(inner text, encrypted, compressed) of a payload element."""
    encrypted = boolean_attribute(node, "encrypted", True)
    compressed = boolean_attribute(node, "compressed", False)
    try:
        data = base64.b64decode(node.text or "", validate=True)
    except ValueError:
        raise EnvelopeError("payload is not Base64")
    if encrypted:
        if not key:
            raise EnvelopeError("encrypted payload without a key")
        try:
            data = cipher_envelope.unwrap(key, data)
        except (ValueError, IndexError):
            raise EnvelopeError("payload does not decrypt")
    if compressed:
        try:
            data = gunzip(data)
        except zlib.error:
            raise EnvelopeError("payload does not inflate")
    try:
        return data.decode("utf-8"), encrypted, compressed
    except UnicodeDecodeError:
        raise EnvelopeError("payload is not UTF-8")


def times_text(clienttime, servertime):
    return element("clientservertimes",
                   text_element("clienttime", clienttime) + text_element("servertime", servertime))


def parameters_xml(values):
    def members(group):
        return "".join(element(name, members(value)) if isinstance(value, dict) else text_element(name, value)
                       for name, value in group.items() if value is not None)
    return element("parameters", members(values))


def merge_parameters(current, changes):
    """The parameters with the changes laid over them; a group in the
    changes updates the group member by member, None leaves an element out."""
    merged = {}
    for name in list(current) + [name for name in changes if name not in current]:
        value = changes.get(name, current.get(name))
        if isinstance(current.get(name), dict) and isinstance(changes.get(name), dict):
            value = merge_parameters(current[name], changes[name])
        merged[name] = value
    return merged


def status_xml(error=None):
    """The status of a result: success, or the server error given as a
    dictionary of its elements ("usertext" a dictionary of bcp47 and text)."""
    if error is None:
        return element("status", text_element("success", True))
    fields = ""
    for name in ("code", "description", "actionid", "reasoncode", "zelpendpoint"):
        if error.get(name) is not None:
            fields += text_element(name, error[name])
    usertext = error.get("usertext")
    if usertext is not None:
        fields += element("usertext", "".join(text_element(name, usertext[name])
                                              for name in ("bcp47", "text") if name in usertext))
    return element("status", text_element("success", False) + element("error", fields))


def response_document(uri, version, result, times_payload, parameters):
    """The answer document: result (status and typed data), response header
    with the times payload, parameters."""
    return (DECLARATION +
            element("response", element("result", result) + element("responseheader", times_payload) +
                    parameters, {"version": version, "xmlns:" + PREFIX: uri}))
