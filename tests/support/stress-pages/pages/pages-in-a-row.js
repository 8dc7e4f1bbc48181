// Pages in a row, each holding a different kind of memory, some 150 MiB
// of the 512 MiB budget, for half a second before it loads the next:
// answer bodies, decoded images, strings, widgets, closures. Each page is
// well within the budget on its own; what an earlier page held must be
// given back, or it counts against the next page, which is then ended.
// Known fault: at random a replaced page's whole script heap stays for
// good, through every later page and collection. A log of the engine's
// heap after each collection showed it in most runs; only when the page
// kept is a large one (the strings page's 178 MB) is a later page ended for
// its budget: 1 of 18 runs in the sanitizer tree, once in three whole
// race-detector runs. It is not a value our code keeps protected, nor a
// context it retains, nor the stack below or above the collection; what
// holds it is not found. With the sanitizer tree's library code at -Og
// instead of -O1, 24 of 24 runs ran on.
// stress-outcome: runs-on
// stress-known-fault: outcome
var number = Number((/[?&]d=(\d+)/.exec(zoka_platform.location()) || [0, 0])[1]);
stress.start(function () {
    var kind = number % 5, held = [];
    stress.log("page " + number + " holds " + ["bodies", "images", "strings", "widgets", "closures"][kind]);
    if (kind === 0) {
        zoka.velmar.addEventListener("requestFinished", function (event) { held.push(event.data.data); });
        for (var r = 0; r < 3; ++r) zoka.velmar.invoke("startRequest", {url: stress.base + "large.txt?" + number + "-" + r, id: r});
    } else if (kind === 1) {
        var pictures = [];
        for (var i = 0; i < 2; ++i)
            pictures.push({id: 100 + i, x: i * 300, y: 0, width: 280, height: 280,
                           image: {data: {src: stress.base + "large.png?" + number + "-" + i}}});
        zoka.velmar.construct("Widget", {data: {id: 2, x: 0, y: 0, width: 1280, height: 720, children: pictures}});
        zoka.velmar.scene.setProperty("widget", 2);
    } else if (kind === 2) {
        for (var s = 0; s < 70; ++s) {
            var text = ("p" + number + "s" + s).repeat(1 << 19);
            text.indexOf("!");  // made whole, not left a rope of two pieces
            held.push(text);
        }
    } else if (kind === 3) {
        var boxes = [];
        for (var w = 0; w < 30000; ++w)
            boxes.push({id: 1000 + w, x: w % 1280, y: (w / 1280 | 0) * 40, width: 8, height: 8, backgroundColor: "#808080",
                        text: "widget " + w});
        zoka.velmar.construct("Widget", {data: {id: 2, x: 0, y: 0, width: 1280, height: 720, children: boxes}});
        zoka.velmar.scene.setProperty("widget", 2);
    } else {
        for (var c = 0; c < 500000; ++c) held.push((function (n) { var pair = [n, n + 1]; return function () { return pair; }; })(c));
    }
    stress.once(10, 500, function () {
        zoka.velmar.setProperty("location", stress.base + "page.js?d=" + (number + 1));
    });
});
