// Large bodies held: the page fetches 16 MiB answers two at a time and keeps
// each until its memory budget ends it; what it held must be given back
// within seconds of the error page.
// stress-outcome: budget
// stress-check: memory-back
stress.start(function () {
    var kept = [], asked = 0;
    function ask() {
        asked += 1;
        zoka.velmar.invoke("startRequest", {url: stress.base + "large.txt?n=" + asked, id: asked});
    }
    zoka.velmar.addEventListener("requestFinished", function (event) {
        kept.push(event.data.data);
        ask();
    });
    ask();
    ask();
});
