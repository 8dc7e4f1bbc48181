"""The authorisation transaction of the control server (loaded by
control_server.py), read and answered from the wire format.

  authorization  needs a client ticket (else 2002). The body's children
                 must be, in this order: payload, appid, sessionid,
                 contentprofiles (else 1001). The payload must be encrypted
                 (else 1002) and hold authorizationdata with, in order, an
                 optional sessionparams, quorvexidpair (of the ticket's
                 account, else 2001) and movieid (decimal). contentprofiles
                 holds videoprofiles, audioprofiles and timedtextprofiles.
                 The answer is authorization/payload, encrypted for the
                 request: the authorizationdata of the catalogue's movie of
                 that id (3001 when the catalogue has none). The log entry's
                 "authorization" holds body (the body's child names), inner
                 (the payload's child names), movieid, quorvexid,
                 sessionparams [[name, value], ...] and profiles {video,
                 audio, timedtext: [names]}.

Command:
  {"op": "catalogue", "path": file, "media": base URL}  loads the catalogue
      (JSON, below); "{media}" in its URLs becomes the base URL
                                              -> {"ok": true, "movies": n}

  {"op": "titles", "id": n, "folder": dir, "media": base URL, "runtime": s,
   "burnedin": [lang, ...], "textprofile": profile}
      adds (or replaces) movie n made from the title files that
      tests/media/mktitle.py --catalogue wrote into dir, its URLs at the
      base URL: one video track of the ladder_<kbit>.mp4 streams (profile
      "playready-h264mpl30-piff", their real bitrates and sizes) with the
      subtitles of "burnedin" burned in (default French; an empty list
      leaves the subtitle tracks selectable); per audio_<lang>.mp4 an audio track
      "A-<lang>" (profile "heaac-2-piff"); per text_<lang>.dfxp a subtitle
      track "T-<lang>" (profile "textprofile", default "dfxp-ls-sdh", with
      the file's SHA-256 in Base64). English is native and defaults to
      T-en; its disallowed list holds T-fr, and French disallows "none"
      (subtitles off). Preferred pairs, in order: A-en with "none", A-fr
      with T-fr.
                                              -> {"ok": true, "movie": n}

  {"op": "filler", "id": n, "count": k}  sets movie n's "filler" (below)
                                              -> {"ok": true}

Catalogue: {"movies": [movie, ...]}, a movie being
  id            the movie id the request names (decimal)
  movie_id      the text of the answer's "movie_id" attribute (default: id)
  mticket       {"text", "expiration", "nested": bool}: nested puts the
                ticket in an encrypted payload of its own
  runtime       seconds
  locations     [{"id", "rank", "level", "weight"}]
  cdns          [{"id", "name", "location", "type", "rank", "lowgrade"}]
  trickplay     [{"id", "size", "interval", "width", "height", "urls"}]
  video         [{"stereo3d", "burnedin": [language], "downloadables":
                  [{"id", "size", "profile", "bitrate", "width", "height",
                    "aspect": [x, y], "hd", "superhd", "urls"}]}]
  audio         [{"type", "name", "tracks": [{"id", "language", "native",
                  "channels" (text), "default", "disallowed": [ids],
                  "downloadables": [{"id", "size", "profile", "bitrate",
                  "urls"}]}]}]
  text          [{"id", "type", "language", "downloadables": [{"id", "size",
                  "profile", "hashes": {algorithm: value}, "urls"}]}]
  params        [[name, value]]
  pairs         [[audio id, timed-text id, order]]
  urls          [[cdn id, URL], ...]; language {"bcp47", "iso639-1",
                "iso639-2", "name"}
  filler        n: n empty elements "<f/>" at the end of authorizationdata
                (a payload grown large from nothing)
Lists that a movie leaves out are written empty; other keys are the test's.
"""
import base64
import hashlib
import json
import os
import threading

import control_server as server
import zelp_envelope as zelp
from zelp_envelope import EnvelopeError, element, text_element

ERR_UNKNOWN_MOVIE = 3001
BODY_ORDER = ("payload", "appid", "sessionid", "contentprofiles")
INNER_ORDER = ("sessionparams", "quorvexidpair", "movieid")

catalogue_lock = threading.Lock()
catalogue = {}


def substitute(value, media):
    if isinstance(value, str):
        return value.replace("{media}", media)
    if isinstance(value, list):
        return [substitute(item, media) for item in value]
    if isinstance(value, dict):
        return {key: substitute(item, media) for key, item in value.items()}
    return value


@server.command("catalogue")
def load_catalogue(request):
    with open(request["path"], encoding="utf-8") as source:
        movies = substitute(json.load(source)["movies"], request.get("media", ""))
    with catalogue_lock:
        catalogue.clear()
        catalogue.update({movie["id"]: movie for movie in movies})
    return {"ok": True, "movies": len(movies)}


LANGUAGE_NAMES = {"en": ("eng", "English"), "fr": ("fra", "French")}


def language_record(short):
    iso2, name = LANGUAGE_NAMES.get(short, (short, short))
    return {"bcp47": short, "iso639-1": short, "iso639-2": iso2, "name": name}


def sha256_base64(path):
    """The Base64 text of a file's SHA-256 digest, as the manifest carries it."""
    with open(path, "rb") as f:
        return base64.b64encode(hashlib.sha256(f.read()).digest()).decode()


def titles_movie(movie_id, folder, media, runtime, burnedin=("fr",), text_profile="dfxp-ls-sdh"):
    """The catalogue entry of the title files in folder (see "titles")."""
    names = sorted(os.listdir(folder))

    def url(name):
        return [[1, "%s/%s" % (media, name)]]

    def size(name):
        return os.path.getsize(os.path.join(folder, name))

    ladder = sorted((int(n[len("ladder_"):-4]), n) for n in names if n.startswith("ladder_") and n.endswith(".mp4"))
    video = [{"id": "v-%d" % kbit, "size": size(n), "profile": "playready-h264mpl30-piff", "bitrate": kbit,
              "width": 480, "height": 270, "urls": url(n)} for kbit, n in ladder]
    languages = [n[len("audio_"):-4] for n in names if n.startswith("audio_") and n.endswith(".mp4")]
    texts = [n[len("text_"):-5] for n in names if n.startswith("text_") and n.endswith(".dfxp")]
    tracks = []
    for short in languages:
        track = {"id": "A-" + short, "language": language_record(short), "native": short == "en",
                 "channels": "2.0", "downloadables": [{"id": "a-" + short, "size": size("audio_%s.mp4" % short),
                                                       "profile": "heaac-2-piff", "bitrate": 64,
                                                       "urls": url("audio_%s.mp4" % short)}]}
        if short == "en":
            track["default"] = "T-en"
            track["disallowed"] = ["T-fr"]
        elif short == "fr":
            track["disallowed"] = ["none"]
        tracks.append(track)
    text = [{"id": "T-" + short, "type": "subtitles", "language": language_record(short),
             "downloadables": [{"id": "t-" + short, "size": size("text_%s.dfxp" % short), "profile": text_profile,
                                "hashes": {"sha256": sha256_base64(os.path.join(folder, "text_%s.dfxp" % short))},
                                "urls": url("text_%s.dfxp" % short)}]} for short in texts]
    return {"id": movie_id, "mticket": {"text": "MT-%d" % movie_id, "expiration": 1900000000}, "runtime": runtime,
            "locations": [{"id": "L-local", "rank": 1, "level": 0, "weight": 100}],
            "cdns": [{"id": 1, "name": "local", "location": "L-local", "type": "open", "rank": 1}],
            "video": [{"stereo3d": False, "burnedin": [language_record(short) for short in burnedin],
                       "downloadables": video}],
            "audio": [{"type": "primary", "name": "Primary", "tracks": tracks}], "text": text,
            "pairs": [["A-en", "none", 0], ["A-fr", "T-fr", 1]]}


@server.command("titles")
def load_titles(request):
    movie = titles_movie(int(request["id"]), request["folder"], request.get("media", ""),
                         int(request.get("runtime", 60)), request.get("burnedin", ["fr"]),
                         request.get("textprofile", "dfxp-ls-sdh"))
    with catalogue_lock:
        catalogue[movie["id"]] = movie
    return {"ok": True, "movie": movie["id"]}


@server.command("filler")
def set_filler(request):
    with catalogue_lock:
        movie = catalogue.get(int(request["id"]))
        if movie is None:
            return {"error": "no movie %s" % request["id"]}
        movie["filler"] = int(request["count"])
    return {"ok": True}


def urls_xml(urls):
    return element("downloadurls", "".join(
        element("downloadurl", text_element("expiration", 0) + text_element("cdnid", cdn) + text_element("url", url))
        for cdn, url in urls))


def language_xml(language):
    return element("language", element("displayname", text_element("bcp47", "en") +
                                       text_element("text", language["name"])) +
                   text_element("bcp47", language["bcp47"]) + text_element("iso639-1", language["iso639-1"]) +
                   text_element("iso639-2", language["iso639-2"]))


def screen_xml(name, width, height):
    return element(name, text_element("width", width) + text_element("height", height))


def flag(name, on):
    return element(name) if on else ""


def downloadable_base(item):
    return text_element("downloadableid", item["id"]) + text_element("size", item.get("size", 1000)) + \
        urls_xml(item["urls"])


def video_xml(track):
    downloadables = "".join(element("videodownloadable", downloadable_base(d) + text_element("bitrate", d["bitrate"]) +
                                    text_element("videoprofile", d["profile"]) +
                                    screen_xml("resolution", d["width"], d["height"]) +
                                    screen_xml("pixelaspect", *d.get("aspect", [1, 1])) +
                                    flag("hd", d.get("hd")) + flag("superhd", d.get("superhd")))
                            for d in track["downloadables"])
    return element("videotrack", element("videodownloadables", downloadables) +
                   element("burnedinsubtitles", "".join(language_xml(l) for l in track.get("burnedin", []))) +
                   flag("stereo3d", track.get("stereo3d")))


def audio_track_xml(track):
    downloadables = "".join(element("audiodownloadable", downloadable_base(d) + text_element("bitrate", d["bitrate"]) +
                                    text_element("audioprofile", d["profile"])) for d in track["downloadables"])
    text = text_element("audiotrackid", track["id"]) + language_xml(track["language"]) + \
        flag("isnative", track.get("native")) + text_element("channels", track["channels"]) + \
        element("audiodownloadables", downloadables)
    if track.get("disallowed"):
        text += element("disallowedtimedtexttracks",
                        "".join(text_element("timedtexttrackid", i) for i in track["disallowed"]))
    if track.get("default"):
        text += element("defaulttimedtexttrack", text_element("timedtexttrackid", track["default"]))
    return element("audiotrack", text)


def audio_group_xml(group):
    kind = element("audiotype", text_element("audiotypeid", group["type"]) +
                   element("displayname", text_element("bcp47", "en") + text_element("text", group["name"])))
    return element("audiogroup", kind + element("audiotracks", "".join(audio_track_xml(t) for t in group["tracks"])))


def text_track_xml(track):
    downloadables = "".join(
        element("timedtextdownloadable", downloadable_base(d) + text_element("timedtextprofile", d["profile"]) +
                element("hashes", "".join(element("hash", text_element("hashalgorithm", a) +
                                                  text_element("hashvalue", v))
                                          for a, v in sorted(d.get("hashes", {}).items()))))
        for d in track["downloadables"])
    return element("timedtexttrack", text_element("timedtexttrackid", track["id"]) +
                   text_element("timedtexttype", track["type"]) + language_xml(track["language"]) +
                   element("timedtextdownloadables", downloadables))


def trickplay_xml(item):
    return element("trickplay", text_element("trickplayid", item["id"]) + text_element("size", item["size"]) +
                   text_element("trickplayinterval", item["interval"]) +
                   screen_xml("resolution", item["width"], item["height"]) + screen_xml("pixelaspect", 1, 1) +
                   urls_xml(item["urls"]))


def authorization_data(exchange, movie):
    ticket = movie["mticket"]
    mticket = text_element("mticket", ticket["text"], {"expiration": ticket["expiration"]})
    if ticket.get("nested"):
        mticket = exchange.payload(mticket)
    cdns = "".join(element("cdn", text_element("name", c["name"]) + text_element("cdnid", c["id"]) +
                           text_element("locationid", c["location"]) + text_element("cdnType", c["type"]) +
                           text_element("rank", c["rank"]) + flag("lowgrade", c.get("lowgrade")))
                   for c in movie.get("cdns", []))
    locations = "".join(element("location", text_element("locationid", l["id"]) + text_element("rank", l["rank"]) +
                                text_element("level", l["level"]) + text_element("weight", l["weight"]))
                        for l in movie.get("locations", []))
    params = "".join(element("streamingparam", text_element("name", n) + text_element("value", v))
                     for n, v in movie.get("params", []))
    pairs = "".join(element("preferredtrackcombination", text_element("audiotrackid", a) +
                            text_element("timedtexttrackid", t) + text_element("preferenceorder", o))
                    for a, t, o in movie.get("pairs", []))
    content = (mticket + text_element("runtime", movie["runtime"]) + element("cdns", cdns) +
               element("locations", locations) + "".join(trickplay_xml(t) for t in movie.get("trickplay", [])) +
               element("videotracks", "".join(video_xml(t) for t in movie.get("video", []))) +
               element("audiogroups", "".join(audio_group_xml(g) for g in movie.get("audio", []))) +
               element("timedtexttracks", "".join(text_track_xml(t) for t in movie.get("text", []))) +
               element("streamingparams", params) + element("preferredtrackcombinations", pairs) +
               "<f/>" * int(movie.get("filler", 0)))
    return element("authorizationdata", content, {"movie_id": movie.get("movie_id", str(movie["id"]))})


def names_of(node):
    return [zelp.local_name(child) for child in node]


@server.transaction("authorization")
def authorization(exchange):
    if exchange.ticket is None:
        raise server.ServerError(server.ERR_UNKNOWN_TICKET, "authorization without a client ticket")
    body = exchange.body()
    logged = {"body": names_of(body)}
    exchange.entry["authorization"] = logged
    if logged["body"] != list(BODY_ORDER):
        raise server.ServerError(server.ERR_MALFORMED_BODY, "authorization holds %s" % logged["body"])
    inner = exchange.body_payload()
    try:
        server.check_ids(exchange, body)
        if zelp.local_name(inner) != "authorizationdata":
            raise EnvelopeError("payload holds " + zelp.local_name(inner))
        logged["inner"] = names_of(inner)
        if logged["inner"] not in (list(INNER_ORDER), list(INNER_ORDER[1:])):
            raise EnvelopeError("authorizationdata holds %s" % logged["inner"])
        params = inner.find("{%s}sessionparams" % exchange.uri)
        logged["sessionparams"] = [[exchange.text(p, "name"), exchange.text(p, "value")]
                                   for p in (params if params is not None else [])]
        pair = exchange.child(inner, "quorvexidpair")
        logged["quorvexid"] = exchange.text(pair, "quorvexid")
        logged["movieid"] = zelp.child_number(inner, "movieid", exchange.uri)
        profiles = exchange.child(body, "contentprofiles")
        if names_of(profiles) != ["videoprofiles", "audioprofiles", "timedtextprofiles"]:
            raise EnvelopeError("contentprofiles holds %s" % names_of(profiles))
        logged["profiles"] = {kind: [item.text or "" for item in exchange.child(profiles, kind + "profiles")]
                              for kind in ("video", "audio", "timedtext")}
    except EnvelopeError as error:
        raise server.ServerError(server.ERR_MALFORMED_BODY, str(error))
    account = exchange.ticket.account
    if account is None or logged["quorvexid"] != account.quorvexid:
        raise server.ServerError(server.ERR_UNKNOWN_ACCOUNT, "identity of another account")
    with catalogue_lock:
        movie = catalogue.get(logged["movieid"])
    if movie is None:
        raise server.ServerError(ERR_UNKNOWN_MOVIE, "no movie %d" % logged["movieid"])
    return element("authorization", exchange.payload(authorization_data(exchange, movie)))
