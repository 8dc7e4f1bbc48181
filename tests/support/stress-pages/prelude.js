// Put before every stress page: the lines the runner reads and one
// dispatcher for the page's timers (the main UI object raises a single
// "timer" event, its data the timer's id). Timer 1 is the heartbeat, which
// goes through the UI loop like all the page's work: while the lines come,
// the runtime is neither hung nor crashed.
var stress = (function (global) {
    "use strict";
    var zoka = global.zoka;
    var handlers = {};
    var beats = 0;
    var base = String(global.zoka_platform.location()).replace(/[?#].*$/, "").replace(/[^\/]*$/, "");

    function log(text) {
        zoka.log.invoke("log", {logLevel: 30, msg: "stress: " + text, traceArea: "UI_SCRIPT"});
    }

    function timer(id, interval, singleShot, handler) {
        handlers[id] = handler;
        zoka.velmar.invoke("startTimer", {id: id, singleShot: singleShot, interval: interval});
    }

    return {
        base: base,
        log: log,
        every: function (id, interval, handler) { timer(id, interval, false, handler); },
        once: function (id, interval, handler) { timer(id, interval, true, handler); },
        stop: function (id) {
            delete handlers[id];
            zoka.velmar.invoke("stopTimer", {id: id});
        },
        // Runs body once the bridge is ready, after the first lines.
        start: function (body) {
            zoka.whenReady(function () {
                zoka.velmar.addEventListener("timer", function (event) {
                    var handler = handlers[event.data];
                    if (handler) handler(event.data);
                });
                timer(1, 500, false, function () { log("alive " + (beats += 1)); });
                log("ready " + global.zoka_platform.location());
                body();
            });
        }
    };
})(this);
