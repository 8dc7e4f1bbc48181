#!/usr/bin/python3
"""What streaming manifest a device must build from a catalogue movie's
authorisation answer, computed from the rules of manifest building alone.

Usage: manifest_model.py CATALOGUE MEDIA MOVIE PLAYBACK_TYPE VIDEO AUDIO
  VIDEO  minWidth:maxWidthxminHeight:maxHeight      AUDIO  min:max (kbit/s)
Prints one JSON object: the manifest (the form of tests/support/
ManifestJson.h), or {"error": "answer"} when the answer cannot be read and
{"error": "streams"} when no video or no audio track is left.

Reading: an answer with no CDN, no location or a present but empty video
track list does not read; an audio track whose channels are not "2.0" or
"5.1" is dropped. The movie id is the "movie_id" text read as a decimal
number (0 when it is not one).
Building: CDNs whose location is not listed take the last location; URLs
whose CDN is not a server are dropped; protected profiles (1-12, 17-20,
0x6003, 0x6004, 0x6007) only for playback type 1, the others only for 2;
ranges include their bounds; a stream without URLs and a track without
streams are dropped; tracks go video, audio, timed text, trick play;
streams by ascending bitrate, URLs by location level, location rank, server
rank (both sorts keep the answer's order on ties); pairs by preference
order, answer order within one order.
"""
import json
import sys

PROFILES = [
    "playready-mpeg4p2-piff", "playready-h264bpl30-piff", "playready-h264mpl30-piff", "playready-h264mpl31-piff",
    "playready-h264mpl40-piff", "playready-h264bpl30-dash", "playready-h264mpl30-dash", "playready-h264mpl31-dash",
    "playready-h264mpl40-dash", "playready-h264shpl30-dash", "playready-h264shpl31-dash",
    "playready-h264shpl40-dash", "nodrm-h264bpl13-dash", "none-h264mpl30-dash", "none-h264mpl31-dash",
    "none-h264mpl40-dash", "playready-h264mpl30-m2ts", "playready-h264mpl31-m2ts", "playready-h264mpl40-m2ts",
    "playready-h264mpl13-m2ts"]
AUDIO = ["ddplus-5.1-piff", "heaac-2-piff", "playready-oggvorbis-2-piff", "playready-oggvorbis-2-dash",
         "ddplus-5.1-dash", "heaac-2-dash", "playready-heaac-2-dash", "heaac-2-elem", "dd-5.1-elem",
         "heaac-2-m2ts", "dd-5.1-m2ts"]
VALUES = {name: i + 1 for i, name in enumerate(PROFILES)}
VALUES.update({name: 0x6001 + i for i, name in enumerate(AUDIO)})
VALUES.update({"simplesdh": 0xC001, "dfxp-ls-sdh": 0xC002})
CLASS_A = set(range(1, 13)) | set(range(17, 21)) | {0x6003, 0x6004, 0x6007}


def mime(p):
    if p == 1:
        return "video/mp4"
    if 2 <= p <= 16:
        return "video/x-qvrx-mp4"
    if 17 <= p <= 20:
        return "video/mpeg"
    if p in (0x6001, 0x6002, 0x6005, 0x6006, 0x6007):
        return "audio/mp4"
    if p in (0x6003, 0x6004):
        return "audio/ogg"
    if 0x6008 <= p <= 0x600B:
        return "audio/mpeg"
    return {0xC001: "text/simplesdh", 0xC002: "text/dfxp-ls-sdh"}.get(p, "")


def has_codecs(p):
    return p in VALUES.values()


def description(language):
    return "%s| %s| %s| %s|" % (language["bcp47"], language["iso639-1"], language["iso639-2"], language["name"])


def build(movie, playback_type, video_range, audio_range):
    if not movie.get("cdns") or not movie.get("locations") or ("video" in movie and not movie["video"]):
        return {"error": "answer"}
    text = movie.get("movie_id", str(movie["id"]))
    movie_id = int(text) if text.isdigit() and int(text) < 2 ** 32 else 0
    locations = [{"id": l["id"], "rank": l["rank"], "level": l["level"], "weight": l["weight"]}
                 for l in movie["locations"]]
    known = {l["id"] for l in locations}
    servers = {}
    for cdn in movie["cdns"]:
        location = cdn["location"] if cdn["location"] in known else locations[-1]["id"]
        servers[cdn["id"]] = {"id": cdn["id"], "name": cdn["name"], "type": cdn["type"], "locationId": location,
                              "rank": cdn["rank"], "lowGrade": bool(cdn.get("lowgrade"))}
    by_location = {l["id"]: l for l in locations}

    def url_list(urls):
        out = [{"url": url, "locationId": servers[cdn]["locationId"], "cdnId": cdn}
               for cdn, url in urls if cdn in servers]
        return sorted(out, key=lambda u: (by_location[u["locationId"]]["level"],
                                          by_location[u["locationId"]]["rank"], servers[u["cdnId"]]["rank"]))

    def stream(d, profile, urls, **fields):
        s = {"streamKey": "%d %s" % (profile, d["id"]), "contentProfile": profile, "mimeType": mime(profile),
             "codecsValid": has_codecs(profile), "width": 0, "height": 0, "pixelAspect": [1, 1], "channels": [],
             "hd": False, "superHd": False, "bitrate": 0, "hashes": {}, "urls": urls}
        s.update(fields)
        return s

    def track(streams, **fields):
        t = {"trackId": "", "type": -1, "kind": 0, "rawType": "", "languageDescription": "", "isNative": True,
             "stereo3d": False, "defaultTimedTextTrackId": "", "disallowedTimedTextTrackIds": [],
             "streams": sorted(streams, key=lambda s: s["bitrate"])}
        t.update(fields)
        return t

    video = []
    (min_w, max_w), (min_h, max_h) = video_range
    for v in movie.get("video", []):
        streams = []
        for d in v["downloadables"]:
            p = VALUES.get(d["profile"], -1)
            if (playback_type == 1 and p not in CLASS_A) or (playback_type == 2 and p in CLASS_A):
                continue
            if not (min_w <= d["width"] <= max_w and min_h <= d["height"] <= max_h):
                continue
            urls = url_list(d["urls"])
            if urls:
                streams.append(stream(d, p, urls, width=d["width"], height=d["height"],
                                      pixelAspect=d.get("aspect", [1, 1]), hd=bool(d.get("hd")),
                                      superHd=bool(d.get("superhd")), bitrate=d["bitrate"]))
        if streams:
            burned = v.get("burnedin", [])
            extra = {"languageDescription": description(burned[0]), "isNative": False, "kind": 3} if burned else {}
            video.append(track(streams, type=1, stereo3d=bool(v.get("stereo3d")), **extra))
    if not video:
        return {"error": "streams"}

    audio = []
    kinds = {"primary": 1, "directorscommentary": 4, "assistive": 5}
    for group in movie.get("audio", []):
        for a in group["tracks"]:
            if a["channels"] not in ("2.0", "5.1"):
                continue
            streams = []
            for d in a["downloadables"]:
                if not audio_range[0] <= d["bitrate"] <= audio_range[1]:
                    continue
                urls = url_list(d["urls"])
                if urls:
                    streams.append(stream(d, VALUES.get(d["profile"], -1), urls, bitrate=d["bitrate"],
                                          channels=[2 if a["channels"] == "2.0" else 6]))
            if streams:
                audio.append(track(streams, trackId=a["id"], type=0, kind=kinds.get(group["type"], 0),
                                   rawType=group["type"], languageDescription=description(a["language"]),
                                   isNative=bool(a.get("native")), defaultTimedTextTrackId=a.get("default", ""),
                                   disallowedTimedTextTrackIds=a.get("disallowed", [])))
    if not audio:
        return {"error": "streams"}

    text = []
    text_kinds = {"subtitles": 3, "closedcaptions": 2, "forced": 6}
    for t in movie.get("text", []):
        streams = []
        for d in t["downloadables"]:
            urls = url_list(d["urls"])
            if urls:
                streams.append(stream(d, VALUES.get(d["profile"], -1), urls, hashes=d.get("hashes", {})))
        if streams:
            text.append(track(streams, trackId=t["id"], type=2, kind=text_kinds.get(t["type"], 0), rawType=t["type"],
                              languageDescription=description(t["language"]), isNative=False))

    trick = []
    for tp in movie.get("trickplay", []):
        urls = url_list(tp["urls"])
        if urls:
            s = {"streamKey": "", "contentProfile": 0, "mimeType": "", "codecsValid": False, "width": tp["width"],
                 "height": tp["height"], "pixelAspect": [1, 1], "channels": [], "hd": False, "superHd": False,
                 "bitrate": 0, "hashes": {}, "urls": urls}
            trick.append(track([s], trackId=str(tp["id"]), type=3))

    pairs = sorted(movie.get("pairs", []), key=lambda pair: pair[2])
    return {"movieId": str(movie_id), "servingLocations": locations,
            "servers": [servers[key] for key in sorted(servers)], "tracks": video + audio + text + trick,
            "preferredTrackCombinations": [[a, t] for a, t, _ in pairs]}


def main():
    path, media, movie_id, playback_type, video, audio = sys.argv[1:7]
    with open(path, encoding="utf-8") as source:
        text = source.read().replace("{media}", media)
    movie = next(m for m in json.loads(text)["movies"] if m["id"] == int(movie_id))
    widths, heights = video.split("x")
    video_range = tuple(tuple(int(n) for n in part.split(":")) for part in (widths, heights))
    audio_range = tuple(int(n) for n in audio.split(":"))
    print(json.dumps(build(movie, int(playback_type), video_range, audio_range), sort_keys=True))


if __name__ == "__main__":
    main()
