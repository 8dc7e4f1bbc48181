// The sample UI's catalogue page and player overlay, fetched and evaluated
// by main.js. The page signs the device in with the demo account of the
// site (account.json, or the URL that the page's query names as "account"),
// lists the titles of catalogue.json as tiles and
// plays the focused one through `zoka.media`:
//   Enter        on a tile: open the title and play it from its start;
//                while playing or paused: pause or resume
//   left, right  while playing: 10 s back or forward (paused, the player
//                skips inside what it holds; failing that the title
//                stops and plays again from the target)
//   F9           the next audio track
//   Escape       stop and close the title; on the catalogue: back home
// The overlay shows the title, the state and the position from the media
// object's events; every "IMediaControl" event goes to the log as
// "demo: media <type> ...". A device error that reaches the page turns the
// overlay red with "Error <code>" in place of the state (logged as "demo:
// playback failed <code>") until back closes the title.
(function (global) {
    "use strict";
    var zoka = global.zoka;
    var platform = global.zoka_platform;
    var base = String(platform.location()).replace(/[?#].*$/, "").replace(/[^\/]*$/, "");
    var accountUrl = base + "account.json";
    String(platform.location()).replace(/#.*$/, "").replace(/^[^?]*\??/, "").split("&").forEach(function (pair) {
        var equals = pair.indexOf("=");
        if (equals > 0 && pair.slice(0, equals) === "account") accountUrl = decodeURIComponent(pair.slice(equals + 1));
    });
    // The log line, widget update and text style of the page (main.js).
    var log = global.demoUi.log;
    var update = global.demoUi.update;
    var textStyle = global.demoUi.textStyle;

    var KEY = {enter: 13, escape: 27, left: 37, right: 39, audio: 120};
    var SKIP_MS = 10000;
    var TILE = {x: 80, y: 200, width: 250, height: 200, step: 290, max: 4};
    var FRAME = 10;
    var ID = {root: 100, heading: 101, frame: 102, status: 103, overlay: 110, name: 111, state: 112,
              position: 113, audio: 114, tile: 120, label: 130};
    var REQUEST = {catalogue: 10, account: 11};
    var STATES = ["Opening", "Playing", "Paused", "Stopped", "Closed"];

    var titles = [];
    var built = false;
    var focus = 0;
    var playing = null;  // the catalogue entry being played
    var state = 4;
    var position = 0;
    var failure = null;  // the error code of a device error while playing
    var account = null;
    var home = null;

    function media(method, args) {
        log("invoke " + method + " " + JSON.stringify(args || {}));
        zoka.media.invoke(method, args || {});
    }

    function frameX(index) {
        return TILE.x + index * TILE.step - FRAME;
    }

    function clock(ms) {
        var seconds = Math.max(0, Math.floor(ms / 1000));
        var rest = seconds % 60;
        return Math.floor(seconds / 60) + ":" + (rest < 10 ? "0" : "") + rest;
    }

    function tile(index) {
        return {
            id: ID.tile + index, parent: ID.root, drawOrder: 2,
            x: TILE.x + index * TILE.step, y: TILE.y, width: TILE.width, height: TILE.height,
            backgroundColor: "#008060",
            children: [{id: ID.label + index, parent: ID.tile + index, x: 10, y: 70, width: TILE.width - 20,
                        height: 60, text: titles[index].title, textStyle: textStyle(28, ["center-horizontal"])}]
        };
    }

    function overlayText(id, x, width, size) {
        return {id: id, parent: ID.overlay, x: x, y: 0, width: width, height: 50, text: "",
                textStyle: textStyle(size)};
    }

    function build() {
        var children = [
            {id: ID.heading, parent: ID.root, x: 80, y: 40, width: 1120, height: 60, text: "Catalogue",
             textStyle: textStyle(40)},
            {id: ID.status, parent: ID.root, x: 80, y: 120, width: 1120, height: 40, text: "",
             textStyle: textStyle(24)},
            {id: ID.frame, parent: ID.root, drawOrder: 1, x: frameX(0), y: TILE.y - FRAME,
             width: TILE.width + 2 * FRAME, height: TILE.height + 2 * FRAME, backgroundColor: "#ffffff"},
            {id: ID.overlay, parent: ID.root, drawOrder: 3, x: 0, y: 560, width: 1280, height: 120,
             backgroundColor: "#000080", visible: false,
             children: [overlayText(ID.name, 80, 560, 32), overlayText(ID.state, 680, 240, 32),
                        overlayText(ID.position, 920, 280, 32),
                        {id: ID.audio, parent: ID.overlay, x: 80, y: 60, width: 1120, height: 40, text: "",
                         textStyle: textStyle(24)}]}
        ];
        for (var i = 0; i < titles.length; ++i) children.push(tile(i));
        zoka.velmar.construct("Widget", {data: {id: ID.root, x: 0, y: 0, width: 1280, height: 720,
                                                backgroundColor: "#202020", children: children}});
        built = true;
        log("catalogue built " + titles.length + " titles");
    }

    function showOverlay() {
        var audio = zoka.media.audioTrackList;
        var current = zoka.media.currentAudioTrack;
        var track = Array.isArray(audio) && audio[current];
        update([{id: ID.overlay, visible: !!playing, backgroundColor: failure === null ? "#000080" : "#800000"},
                {id: ID.name, text: playing ? playing.title : ""},
                {id: ID.state, text: failure !== null ? "Error " + failure : STATES[state] || String(state)},
                {id: ID.position, text: clock(position) + " / " + clock(zoka.media.duration || 0)},
                {id: ID.audio, text: track ? "Audio " + track.language + " (" + (current + 1) + " of " +
                                             audio.length + ")" : ""}]);
    }

    function status(text) {
        update({id: ID.status, text: text});
    }

    function signIn() {
        var registration = zoka.registration;
        if (!account || !registration) return;
        if (registration.currentDeviceAccount) {
            registration.invoke("tokenActivate", account);
        } else {
            registration.invoke("createDeviceAccount", {});
        }
    }

    function onRegistration(name, data) {
        if (name === "createdAccount" && data.result === "COMPLETE") {
            zoka.registration.invoke("selectDeviceAccount", {key: data.key});
        } else if (name === "selectedAccount" && data.result === "COMPLETE") {
            zoka.registration.invoke("tokenActivate", account);
        } else if (name === "activateComplete") {
            log("signed in code " + data.code);
            if (built) status(data.code === 1 ? "" : "Sign-in failed (" + data.code + ")");
        }
    }

    function describe(data) {
        switch (data.type) {
        case "statechanged": return " " + data.state;
        case "buffering": return " " + data.percentage;
        case "bufferingcomplete": return " " + data.faststart;
        case "updatepts": return " " + data.pts;
        case "skip": return " " + data.pts + (data.error ? " error" : "");
        case "audiotrackchanged": return " " + data.trackIndex + " " + data.trackId;
        case "error": case "warning": return " " + data.error;
        default: return "";
        }
    }

    function onMedia(data, time) {
        log("media " + data.type + describe(data) + " at " + time);
        if (data.type === "error" && playing) {
            // Whatever state the player last told, it plays no more.
            failure = data.error;
            log("playback failed " + failure);
        } else if (data.type === "statechanged") {
            state = data.state;
            if (state === 2 && playing && playing.seekTo !== undefined) {
                media("skip", {pts: playing.seekTo});
            } else if (state === 3 && playing && playing.restartAt !== undefined) {
                var at = playing.restartAt;
                delete playing.restartAt;
                media("play", {ms: at});
            } else if (state === 3 && playing && playing.stopping) {
                // A stop leaves the title loaded: closing it ends the playback.
                media("close");
            }
            if (state === 4) {
                playing = null;
                position = 0;
                failure = null;
            }
        } else if (data.type === "opencomplete" && playing) {
            // Opened without a start position: the title waits stopped.
            if (!data.playing) media("play", {ms: 0});
        } else if (data.type === "updatepts" && typeof data.pts === "number") {
            position = data.pts;
        } else if (data.type === "skip" && playing && playing.seekTo !== undefined) {
            delete playing.seekTo;
            if (data.error) {
                playing.restartAt = data.pts;
                media("stop");
            } else {
                position = data.pts;
                media("unpause");
            }
        }
        if (built) showOverlay();
    }

    function onMessage(message) {
        if (message.type !== "Event") return;
        if (message.object === "zoka.media" && message.name === "IMediaControl") {
            onMedia(message.data || {}, message.time);
        } else if (message.object === "zoka.registration") {
            onRegistration(message.name, message.data || {});
        }
    }

    function onRequest(event) {
        var data = event.data || {};
        if (data.id !== REQUEST.catalogue && data.id !== REQUEST.account) return;
        if (data.statusCode !== 200) return;
        var content;
        try {
            content = JSON.parse(typeof data.data === "string" ? data.data : String(data.data));
        } catch (e) {
            log("unreadable " + data.id + ": " + e);
            return;
        }
        if (data.id === REQUEST.account) {
            account = {QuorvexId: String(content.QuorvexId), SecureQuorvexId: String(content.SecureQuorvexId)};
            signIn();
        } else {
            titles = (content.titles || []).slice(0, TILE.max).map(function (entry) {
                return {id: Number(entry.id), title: String(entry.title)};
            });
            log("catalogue " + titles.map(function (t) { return t.id + " " + t.title; }).join(", "));
        }
    }

    function moveFocus(step) {
        var next = Math.max(0, Math.min(titles.length - 1, focus + step));
        if (next === focus) return;
        focus = next;
        update({id: ID.frame, x: frameX(focus)});
        log("catalogue focus " + focus);
    }

    function open() {
        playing = {id: titles[focus].id, title: titles[focus].title};
        position = 0;
        failure = null;
        // Every position report reaches the overlay.
        zoka.media.setProperty("throttled", false);
        media("open", {movieId: playing.id, trackerId: 1});
        showOverlay();
    }

    function nextAudioTrack() {
        var audio = zoka.media.audioTrackList;
        if (!Array.isArray(audio) || audio.length < 2) return;
        zoka.media.setProperty("currentAudioTrack", (zoka.media.currentAudioTrack + 1) % audio.length);
    }

    function back() {
        if (failure !== null) {
            // The player is gone: close the title and leave its overlay.
            media("close");
            playing = null;
            failure = null;
            showOverlay();
        } else if (state === 1 || state === 2) {
            playing.stopping = true;
            media("stop");
        } else if (state !== 4) {
            media("close");
        }
    }

    function playerKey(code) {
        if (code === KEY.escape) {
            back();
        } else if (failure !== null) {
            // Nothing to pause, seek or switch: only back.
        } else if (code === KEY.enter) {
            if (state === 1) media("pause");
            else if (state === 2) media("unpause");
        } else if ((code === KEY.left || code === KEY.right) && state === 1 && playing.seekTo === undefined) {
            playing.seekTo = Math.max(0, position + (code === KEY.left ? -SKIP_MS : SKIP_MS));
            media("pause");
        } else if (code === KEY.audio) {
            nextAudioTrack();
        }
    }

    function key(code) {
        if (playing) {
            playerKey(code);
            return true;
        }
        if (code === KEY.escape) {
            global.demoPlayer.active = false;
            zoka.velmar.scene.setProperty("widget", home);
            log("catalogue closed");
        } else if (code === KEY.left || code === KEY.right) {
            moveFocus(code === KEY.left ? -1 : 1);
        } else if (code === KEY.enter && titles.length) {
            open();
        }
        return true;
    }

    function show(homeRoot) {
        if (!titles.length) {
            log("catalogue empty");
            return false;
        }
        if (!built) build();
        home = homeRoot;
        global.demoPlayer.active = true;
        zoka.velmar.scene.setProperty("widget", ID.root);
        log("catalogue shown");
        return true;
    }

    zoka.addMessageListener(onMessage);
    zoka.velmar.addEventListener("requestFinished", onRequest);
    zoka.velmar.invoke("startRequest", {url: base + "catalogue.json", id: REQUEST.catalogue});
    zoka.velmar.invoke("startRequest", {url: accountUrl, id: REQUEST.account});

    global.demoPlayer = {active: false, show: show, key: key};
})(this);
