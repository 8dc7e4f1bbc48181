"""Second-screen pairing and controller registration of the control server
(loaded by control_server.py), written from the wire format. The controller is a
ticket the server knows (the "ticket" command, with the account it belongs
to); its HMAC key signs what the controller signs.

Percent-encoding of the signed texts: a value up to its first zero byte,
letters, digits and ! ' ( ) * - . _ ~ kept, every other byte %XX (upper
case); nonces in signed 64-bit decimal.

  trelkpair      trelkpair: targetuuid, controllerrequest (cticket,
                 pairdata (nonce, controlleruuid), pairdatahmac). A ticket
                 the server does not know answers controllererror 2, a
                 pairdatahmac that is not the controller's HMAC of
                 "controlleruuid=%s&nonce=%d" controllererror 3. Otherwise
                 trelkpairgrant: targetsharedsecret/payload (sharedsecret,
                 encrypted for the TV), grantdata (nonce,
                 controllersharedsecret, controlleruuid, targetuuid,
                 controlleruserid, targetuserid) and grantdatahmac, the TV's
                 HMAC of "controllersharedsecret=%s&controlleruserid=%s&
                 controlleruuid=%s&nonce=%d&targetuserid=%s&targetuuid=%s".
  trelkregister  trelkregister/payload (encrypted): trelkregisterdata with
                 controllerrequest (cticket, registerdata (action
                 "regpairrequest", nonce, pin), registerdatahmac), pin and
                 "rc". A ticket the server does not know (or of no account)
                 answers controllererror 2; otherwise the TV is registered
                 to the controller's account: trelkregister/payload (for the
                 TV) of trelkregisterdata: cticket, quorvexidpair, rs,
                 targetsharedsecret, registrationdata (action, nonce,
                 controllersharedsecret, userid) and registrationdatahmac,
                 the controller's HMAC of "action=%s&controllersharedsecret=
                 %s&nonce=%d&userid=%s".
The exchange log's "trelk" holds what was read and what was answered.
"""
import hmac
import secrets
import sys
import urllib.parse

SAFE = "!'()*-._~"


def encoded(value):
    return urllib.parse.quote(value.split("\0")[0].encode("utf-8"), safe=SAFE)


def signed(nonce):
    return nonce - 2 ** 64 if nonce >= 2 ** 63 else nonce


def pair_text(controlleruuid, nonce):
    return "controlleruuid=%s&nonce=%d" % (encoded(controlleruuid), signed(nonce))


def grant_text(grant):
    return ("controllersharedsecret=%s&controlleruserid=%s&controlleruuid=%s&nonce=%d&targetuserid=%s"
            "&targetuuid=%s" % (encoded(grant["controllersharedsecret"]), encoded(grant["controlleruserid"]),
                                encoded(grant["controlleruuid"]), signed(grant["nonce"]),
                                encoded(grant["targetuserid"]), encoded(grant["targetuuid"])))


def registration_text(data):
    return "action=%s&controllersharedsecret=%s&nonce=%d&userid=%s" % (
        encoded(data["action"]), encoded(data["controllersharedsecret"]), signed(data["nonce"]),
        encoded(data["userid"]))


def install(server):
    zelp = server.zelp
    element, text_element = zelp.element, zelp.text_element

    def controller_error(name, code, entry):
        entry["trelk"]["controllererror"] = code
        return element(name, element("controllererror", text_element("controllererrorcode", code)))

    def controller_ticket(text):
        with server.state.lock:
            return server.state.tickets.get(text)

    def read(exchange, parent, *path):
        try:
            node = parent
            for name in path[:-1]:
                node = exchange.child(node, name)
            if path[-1] == "nonce":
                return zelp.child_number(node, "nonce", exchange.uri)
            return exchange.text(node, path[-1])
        except zelp.EnvelopeError as error:
            raise server.ServerError(server.ERR_MALFORMED_BODY, str(error))

    @server.transaction("trelkpair")
    def trelkpair(exchange):
        body = exchange.body()
        got = {"targetuuid": read(exchange, body, "targetuuid"),
               "cticket": read(exchange, body, "controllerrequest", "cticket"),
               "nonce": read(exchange, body, "controllerrequest", "pairdata", "nonce"),
               "controlleruuid": read(exchange, body, "controllerrequest", "pairdata", "controlleruuid"),
               "pairdatahmac": read(exchange, body, "controllerrequest", "pairdatahmac")}
        exchange.entry["trelk"] = {"request": got}
        controller = controller_ticket(got["cticket"])
        if controller is None:
            return controller_error("trelkpairgrant", 2, exchange.entry)
        expected = server.mac(controller.kch, pair_text(got["controlleruuid"], got["nonce"]).encode())
        if not hmac.compare_digest(expected, got["pairdatahmac"]):
            return controller_error("trelkpairgrant", 3, exchange.entry)
        target = exchange.ticket.account.quorvexid if exchange.ticket and exchange.ticket.account else ""
        grant = {"nonce": got["nonce"], "controllersharedsecret": "CSS-" + secrets.token_hex(8),
                 "controlleruuid": got["controlleruuid"], "targetuuid": got["targetuuid"],
                 "controlleruserid": controller.account.quorvexid if controller.account else "",
                 "targetuserid": target}
        sharedsecret = "TSS-" + secrets.token_hex(8)
        grant_hmac = server.mac(exchange.hmac_key, grant_text(grant).encode())
        exchange.entry["trelk"].update({"grant": grant, "sharedsecret": sharedsecret, "grantdatahmac": grant_hmac})
        data = "".join(text_element(name, grant[name]) for name in (
            "nonce", "controllersharedsecret", "controlleruuid", "targetuuid", "controlleruserid", "targetuserid"))
        return element("trelkpairgrant",
                       element("targetsharedsecret", exchange.payload(text_element("sharedsecret", sharedsecret))) +
                       element("grantdata", data) + text_element("grantdatahmac", grant_hmac))

    @server.transaction("trelkregister")
    def trelkregister(exchange):
        form = exchange.body_payload()
        got = {"cticket": read(exchange, form, "controllerrequest", "cticket"),
               "action": read(exchange, form, "controllerrequest", "registerdata", "action"),
               "nonce": read(exchange, form, "controllerrequest", "registerdata", "nonce"),
               "controllerpin": read(exchange, form, "controllerrequest", "registerdata", "pin"),
               "registerdatahmac": read(exchange, form, "controllerrequest", "registerdatahmac"),
               "pin": read(exchange, form, "pin")}
        exchange.entry["trelk"] = {"request": got}
        if got["action"] != "regpairrequest":
            raise server.ServerError(server.ERR_MALFORMED_BODY, "action is %r" % got["action"])
        controller = controller_ticket(got["cticket"])
        if controller is None or controller.account is None:
            return controller_error("trelkregister", 2, exchange.entry)
        account = controller.account
        ticket, rs = server.new_credentials(exchange, form, account)
        data = {"action": "regpairrequest", "nonce": got["nonce"],
                "controllersharedsecret": "CSS-" + secrets.token_hex(8), "userid": account.quorvexid}
        sharedsecret = "TSS-" + secrets.token_hex(8)
        data_hmac = server.mac(controller.kch, registration_text(data).encode())
        exchange.entry["trelk"].update({"registration": data, "sharedsecret": sharedsecret,
                                        "registrationdatahmac": data_hmac})
        inner = element("trelkregisterdata",
                        server.ticket_xml(ticket) + server.identity_xml(account) + text_element("rs", rs) +
                        text_element("targetsharedsecret", sharedsecret) +
                        element("registrationdata", "".join(text_element(name, data[name]) for name in (
                            "action", "nonce", "controllersharedsecret", "userid"))) +
                        text_element("registrationdatahmac", data_hmac))
        return element("trelkregister", exchange.payload(inner))


install(sys.modules["control_server"])
