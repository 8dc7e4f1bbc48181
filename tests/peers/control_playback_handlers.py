"""Playback reports of the control server (loaded by control_server.py):
"playdata", "previewcomplete", "previewtransition" and "heartbeat", read
from the wire format.

Each needs a client ticket (else a server error 2002). The body's children
must come in the order below; the session or heartbeat data must be the
body's encrypted payload (else 1002), whose decrypted text is logged as
"payload". What was read is logged as "report":
  playdata           id form: appid, sessionid, trackid, xid, optional
                     quorvexidpair (of the ticket's account, else 2001),
                     optional sessionparams, payload; ticket form: lticket,
                     payload. report: trackid, xid, quorvexid, lticket,
                     sessionparams [[name, value], ...], sessiondata.
  previewcomplete    id form: appid, sessionid, trackid, xid, quorvexidpair
                     (ids may be empty); ticket form: lticket; then optional
                     sessionparams and the payload.
  previewtransition  optional sessionparams, payload, then either lticket or
                     mticket, downloadableid, appid, sessionid, trackid, xid.
  heartbeat          the payload alone; report: heartbeatdata.
sessiondata: {movieid, sessionstart, sessionend, error: true} for a session
without positions, else {movieid, sessionstart, sessionend, firstpts,
lastpts ({pts, timestamp}; lastpts's timestamp must be sessionend),
playbacktime {total, video, audio, timedtext: [[downloadableid, seconds],
...]}}. heartbeatdata: movieid, sessionstart, heartbeattype ("interval",
"suspend" or "resume"), firstpts, lastpts, playbacktime.
Malformed bodies answer a server error 1001. Other answers come from the
server's injected faults.
"""
import control_server as server
import zelp_envelope as zelp
from zelp_envelope import EnvelopeError

HEARTBEAT_TYPES = ("interval", "suspend", "resume")


def names_in_order(body, order, required):
    """Checks that the body's children are among order, in that order, and
    that the required ones are there."""
    names = [zelp.local_name(node) for node in body]
    expected = [name for name in order if name in names]
    if names != expected or not set(required) <= set(names):
        raise EnvelopeError("%s holds %s" % (zelp.local_name(body), names))


def number(exchange, parent, name):
    return zelp.child_number(parent, name, exchange.uri)


def position(exchange, parent, name):
    node = exchange.child(parent, name)
    return {"pts": number(exchange, node, "pts"), "timestamp": number(exchange, node, "timestamp")}


def playback_time(exchange, node):
    names_in_order(node, ("total", "videostreamplaytimes", "audiostreamplaytimes", "timedtextstreamplaytimes"),
                   ("total",))
    times = {"total": number(exchange, node, "total")}
    for kind in ("video", "audio", "timedtext"):
        items = node.find("{%s}%sstreamplaytimes" % (exchange.uri, kind))
        times[kind] = []
        for item in (items if items is not None else []):
            if zelp.local_name(item) != "streamplaytime":
                raise EnvelopeError("%s in %sstreamplaytimes" % (zelp.local_name(item), kind))
            names_in_order(item, ("downloadableid", "playtime"), ("downloadableid", "playtime"))
            times[kind].append([exchange.text(item, "downloadableid"), number(exchange, item, "playtime")])
    return times


def session_data(exchange, node):
    if zelp.local_name(node) != "sessiondata":
        raise EnvelopeError("payload holds " + zelp.local_name(node))
    data = {name: number(exchange, node, name) for name in ("movieid", "sessionstart", "sessionend")}
    if node.find("{%s}error" % exchange.uri) is not None:
        names_in_order(node, ("movieid", "sessionstart", "sessionend", "error"), ("error",))
        data["error"] = True
        return data
    names_in_order(node, ("movieid", "sessionstart", "sessionend", "firstpts", "lastpts", "playbacktime"),
                   ("movieid", "sessionstart", "sessionend", "firstpts", "lastpts", "playbacktime"))
    data["firstpts"] = position(exchange, node, "firstpts")
    data["lastpts"] = position(exchange, node, "lastpts")
    if data["lastpts"]["timestamp"] != data["sessionend"]:
        raise EnvelopeError("lastpts timestamp is not sessionend")
    data["playbacktime"] = playback_time(exchange, exchange.child(node, "playbacktime"))
    return data


def session_params(exchange, body):
    params = body.find("{%s}sessionparams" % exchange.uri)
    if params is None:
        return []
    if len(params) == 0:
        raise EnvelopeError("empty sessionparams")
    return [[exchange.text(param, "name"), exchange.text(param, "value")] for param in params]


def identity(exchange, body, required):
    """The account id of the body's pair; it must be the ticket's account's
    unless empty (allowed only when not required)."""
    pair = body.find("{%s}quorvexidpair" % exchange.uri)
    if pair is None:
        return None
    quorvexid = exchange.text(pair, "quorvexid")
    account = exchange.ticket.account
    if (quorvexid or required) and (account is None or quorvexid != account.quorvexid):
        raise server.ServerError(server.ERR_UNKNOWN_ACCOUNT, "identity of another account")
    return quorvexid


def report(name, read):
    """Registers a playback report: read(exchange, body, report) fills the
    report from the body, whose payload is read after it."""
    def handle(exchange):
        if exchange.ticket is None:
            raise server.ServerError(server.ERR_UNKNOWN_TICKET, "report without a client ticket")
        body = exchange.body()
        logged = {}
        try:
            read(exchange, body, logged)
            inner = exchange.body_payload()
            if name == "heartbeat":
                logged["heartbeatdata"] = heartbeat_data(exchange, inner)
            else:
                logged["sessiondata"] = session_data(exchange, inner)
        except EnvelopeError as error:
            raise server.ServerError(server.ERR_MALFORMED_BODY, str(error))
        exchange.entry["report"] = logged
        return ""
    server.transaction(name)(handle)


def ids(exchange, body, logged):
    server.check_ids(exchange, body)
    logged["trackid"] = number(exchange, body, "trackid")
    logged["xid"] = number(exchange, body, "xid")


def read_playdata(exchange, body, logged):
    if body.find("{%s}lticket" % exchange.uri) is not None:
        names_in_order(body, ("lticket", "payload"), ("lticket", "payload"))
        logged["lticket"] = exchange.text(body, "lticket")
        return
    names_in_order(body, ("appid", "sessionid", "trackid", "xid", "quorvexidpair", "sessionparams", "payload"),
                   ("appid", "sessionid", "trackid", "xid", "payload"))
    ids(exchange, body, logged)
    logged["quorvexid"] = identity(exchange, body, False)
    logged["sessionparams"] = session_params(exchange, body)


def read_preview_complete(exchange, body, logged):
    if body.find("{%s}lticket" % exchange.uri) is not None:
        names_in_order(body, ("lticket", "sessionparams", "payload"), ("lticket", "payload"))
        logged["lticket"] = exchange.text(body, "lticket")
    else:
        names_in_order(body, ("appid", "sessionid", "trackid", "xid", "quorvexidpair", "sessionparams",
                              "payload"), ("appid", "sessionid", "trackid", "xid", "quorvexidpair", "payload"))
        ids(exchange, body, logged)
        logged["quorvexid"] = identity(exchange, body, False)
    logged["sessionparams"] = session_params(exchange, body)


def read_preview_transition(exchange, body, logged):
    if body.find("{%s}lticket" % exchange.uri) is not None:
        names_in_order(body, ("sessionparams", "payload", "lticket"), ("payload", "lticket"))
        logged["lticket"] = exchange.text(body, "lticket")
    else:
        names_in_order(body, ("sessionparams", "payload", "mticket", "downloadableid", "appid", "sessionid",
                              "trackid", "xid"), ("payload", "downloadableid", "appid", "sessionid", "trackid",
                                                  "xid"))
        ids(exchange, body, logged)
        logged["downloadableid"] = exchange.text(body, "downloadableid")
    logged["sessionparams"] = session_params(exchange, body)


def read_heartbeat(exchange, body, logged):
    names_in_order(body, ("payload",), ("payload",))


def heartbeat_data(exchange, node):
    if zelp.local_name(node) != "heartbeatdata":
        raise EnvelopeError("payload holds " + zelp.local_name(node))
    order = ("movieid", "sessionstart", "heartbeattype", "firstpts", "lastpts", "playbacktime")
    names_in_order(node, order, order)
    kind = exchange.text(node, "heartbeattype")
    if kind not in HEARTBEAT_TYPES:
        raise EnvelopeError("heartbeattype %r" % kind)
    return {"movieid": number(exchange, node, "movieid"), "sessionstart": number(exchange, node, "sessionstart"),
            "heartbeattype": kind, "firstpts": position(exchange, node, "firstpts"),
            "lastpts": position(exchange, node, "lastpts"),
            "playbacktime": playback_time(exchange, exchange.child(node, "playbacktime"))}


report("playdata", read_playdata)
report("previewcomplete", read_preview_complete)
report("previewtransition", read_preview_transition)
report("heartbeat", read_heartbeat)
