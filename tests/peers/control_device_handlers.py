"""Device transactions of the control server (loaded by control_server.py),
written from the wire format: the device's own identity pair, the
application trust store, NAS verification, the three provisioning
transactions and the ECC-link identity they need.

  devicequorvexid    the body is one empty devicequorvexid element; the
                     request must be made with the device's own keys (no
                     client ticket). Answers devicequorvexid/payload (under
                     the request's cipher key) holding devicequorvexiddata/
                     quorvexidpair: the device's pair, made on its first
                     request ("DQ-" and "SDQ-" with random hex) and the same
                     afterwards. Logged as "deviceid": [id, secure id].
  apptruststore      body: appid, sessionid, optional currenthash, in that
                     order. currenthash is the Base64 SHA-256 of the store
                     the device holds; when it names TRUST_STORE the answer's
                     apptruststore is empty, else it is TRUST_STORE. Logged
                     as "apptruststore": {"currenthash": text or null,
                     "sent": text}.
  nasverify          body: nasverify/nastoken, nothing else. The token text
                     is logged as "nastoken"; tokens that begin with
                     "NAS-OK" pass, others answer a server error 3001
                     (actionid 1).
  x509provision      X509 requests and NPTicket requests whose certificate
  ecclinkprovision   names the ESN (common name), ECCLink requests, each
  npticketprovision  with its own form:
                     body named like the transaction holding provisiondata
                     (ecclinkprovisiondata for the ECC link) holding "rc"
                     (version 1), nothing else, not encrypted. Answers
                     provisionresponsedata/rs, our public-key record; the
                     agreed keys become the device's HMAC and cipher keys, so
                     its next request ("PSK") verifies. Logged as
                     "provisioned": {"group", "kce", "kch"} (hex).
ECCLink authentication: "X-ECCLinkSignature: dummy-signature" and
"X-ECCLinkCertificate: dummy-certificate", the fixed placeholders of that
identity; no keys. NPTicket authentication: "X-NPTicket", the Base64 of the
ticket, and "X-PKSignature" as for X509 by the ticket's key. The ticket's
contents are the platform's; the tickets of these tests are the DER of a
certificate of the ticket's key, which this server takes them as.
Malformed bodies answer a server error 1001, a request under the wrong
identity 2002.
"""
import base64
import hashlib
import secrets

import control_server as server
import zelp_envelope as zelp
from cryptography import x509
from cryptography.x509.oid import NameOID
from zelp_envelope import EnvelopeError, element, text_element

TRUST_STORE = ("-----BEGIN CERTIFICATE-----\nMIIBtrust+store/of&the<service>\n"
               "-----END CERTIFICATE-----\n")
ERR_NAS_REFUSED = 3001
PROVISIONING = {"x509provision": ("X509", "provisiondata"),
                "ecclinkprovision": ("ECCLink", "ecclinkprovisiondata"),
                "npticketprovision": ("NPTicket", "provisiondata")}

device_ids = {}  # ESN -> (id, secure id), under the server's state lock


def names(body):
    return [zelp.local_name(node) for node in body]


def malformed(text):
    return server.ServerError(server.ERR_MALFORMED_BODY, text)


def ecclink(headers, body):
    if headers.get("X-ECCLinkSignature") != "dummy-signature" or \
            headers.get("X-ECCLinkCertificate") != "dummy-certificate":
        raise server.AuthError("no ECC-link placeholders")
    return server.state.device(headers.get("X-ESN", ""), create=True), None, None, None


def np_ticket(headers, body):
    server.verify_pk_signature(server.unb64(headers.get("X-NPTicket", "")), headers.get("X-PKSignature", ""), body)
    return server.state.device(headers.get("X-ESN", ""), create=True), None, None, None


server.AUTH_SCHEMES["ECCLink"] = ecclink
server.AUTH_SCHEMES["NPTicket"] = np_ticket


def header(exchange, name):
    for key, value in exchange.entry["headers"]:
        if key.lower() == name.lower():
            return value
    return ""


@server.transaction("devicequorvexid")
def device_quorvex_id(exchange):
    body = exchange.body()
    if len(body) or body.text:
        raise malformed("devicequorvexid is not empty")
    if exchange.ticket is not None:
        raise server.ServerError(server.ERR_UNKNOWN_TICKET, "made with an account's ticket")
    esn = exchange.device.esn
    with server.state.lock:
        pair = device_ids.setdefault(esn, ("DQ-" + secrets.token_hex(6), "SDQ-" + secrets.token_hex(6)))
    exchange.entry["deviceid"] = list(pair)
    data = element("devicequorvexiddata", element("quorvexidpair", text_element("quorvexid", pair[0]) +
                                                  text_element("securequorvexid", pair[1])))
    return element("devicequorvexid", exchange.payload(data))


@server.transaction("apptruststore")
def app_trust_store(exchange):
    body = exchange.body()
    if names(body) not in (["appid", "sessionid"], ["appid", "sessionid", "currenthash"]):
        raise malformed("apptruststore holds %s" % names(body))
    try:
        server.check_ids(exchange, body)
    except EnvelopeError as error:
        raise malformed(str(error))
    current = body.find("{%s}currenthash" % exchange.uri)
    held = None if current is None else (current.text or "")
    ours = base64.b64encode(hashlib.sha256(TRUST_STORE.encode()).digest()).decode()
    sent = "" if held == ours else TRUST_STORE
    exchange.entry["apptruststore"] = {"currenthash": held, "sent": sent}
    return text_element("apptruststore", sent)


@server.transaction("nasverify")
def nas_verify(exchange):
    body = exchange.body()
    if names(body) != ["nastoken"]:
        raise malformed("nasverify holds %s" % names(body))
    token = body[0].text or ""
    exchange.entry["nastoken"] = token
    if not token.startswith("NAS-OK"):
        raise server.ServerError(ERR_NAS_REFUSED, "NAS token refused")
    return ""


def provision(exchange):
    scheme, group_name = PROVISIONING[exchange.name]
    if exchange.entry["auth"] != scheme or exchange.ticket is not None:
        raise server.ServerError(server.ERR_UNKNOWN_TICKET, "%s needs the %s identity" % (exchange.name, scheme))
    if scheme in ("X509", "NPTicket"):
        carrier = "X-X509Certificate" if scheme == "X509" else "X-NPTicket"
        certificate = x509.load_der_x509_certificate(server.unb64(header(exchange, carrier)))
        names_ = [a.value for a in certificate.subject.get_attributes_for_oid(NameOID.COMMON_NAME)]
        if names_ != [exchange.device.esn]:
            raise server.ServerError(server.ERR_UNKNOWN_TICKET, "certificate of %s" % names_)
    body = exchange.body()
    if names(body) != [group_name]:
        raise malformed("%s holds %s" % (exchange.name, names(body)))
    group = body[0]
    if names(group) != ["rc"]:
        raise malformed("%s holds %s" % (group_name, names(group)))
    rc = group[0]
    if rc.get("version") != "1":
        raise malformed("rc version %r" % rc.get("version"))
    try:
        public, (kce, kch) = server.agree(server.decode_record(server.unb64(rc.text or "")))
    except (server.AuthError, ValueError) as error:
        raise malformed("rc: %s" % error)
    with server.state.lock:
        exchange.device.kpe, exchange.device.kph = kce, kch
    exchange.entry["provisioned"] = {"group": group_name, "kce": kce.hex(), "kch": kch.hex()}
    return element("provisionresponsedata", text_element("rs", server.b64(server.encode_record(public))))


for _name in PROVISIONING:
    server.transaction(_name)(provision)
