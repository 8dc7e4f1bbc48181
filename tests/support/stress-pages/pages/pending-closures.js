// What an ended page leaves behind in the runtime rather than in its own
// variables: single-shot timers an hour away and event listeners, each
// closure holding 8 MiB, and 16 MiB answers still on their way, until its
// memory budget ends it; what those closures held must be given back within
// seconds of the error page, as for memory the page held itself.
// stress-outcome: budget
// stress-check: memory-back
stress.start(function () {
    var made = 0, asked = 0;
    function chunk() {
        made += 1;
        return new Array(1 << 20).fill(made + 0.5);
    }
    function ask() {
        asked += 1;
        zoka.velmar.invoke("startRequest", {url: stress.base + "large.txt?p=" + asked, id: 1000 + asked});
    }
    stress.every(10, 50, function () {
        var held = chunk();
        stress.once(100 + made, 3600000, function () { stress.log("never " + held.length); });
        var alsoHeld = chunk();
        zoka.velmar.addEventListener("requestFinished", function (event) {
            if (event.data.id < 0) stress.log("never " + alsoHeld.length);
        });
        if (asked < made / 4) ask();
    });
});
