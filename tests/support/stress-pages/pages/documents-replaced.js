// Documents replaced while scripts run: each document starts timers,
// requests and widgets, and after 30 to 300 ms replaces itself with the
// next from inside a timer, a request's end, a nested evaluation or the
// building of a widget tree, while its other work is still under way.
// stress-outcome: runs-on
stress.start(function () {
    var number = Number((/[?&]d=(\d+)/.exec(zoka_platform.location()) || [0, 0])[1]);
    var next = stress.base + "page.js?d=" + (number + 1);
    function replace() { zoka.velmar.setProperty("location", next); }
    var children = [];
    for (var i = 0; i < 200; ++i)
        children.push({id: 1000 + i, x: (i % 20) * 60, y: Math.floor(i / 20) * 60, width: 50, height: 50,
                       backgroundColor: "#8040c0", image: {data: {src: stress.base + "img/tile" + i % 4 + ".png"}}});
    zoka.velmar.construct("Widget", {data: {id: 2, x: 0, y: 0, width: 1280, height: 720, children: children}});
    zoka.velmar.scene.setProperty("widget", 2);
    stress.every(10, 10, function () {
        zoka.velmar.invoke("updateWidget", {data: {id: 1000 + number % 200, x: number % 1200}});
    });
    for (var r = 0; r < 4; ++r)
        zoka.velmar.invoke("startRequest", {url: stress.base + "data.json?d=" + number + "-" + r, id: r});
    var way = number % 4;
    if (way === 1) {
        zoka.velmar.addEventListener("requestFinished", function () { replace(); });
        return;
    }
    stress.once(11, 30 + (number * 37) % 270, function () {
        if (way === 0) replace();
        else if (way === 2) zoka.velmar.invoke("eval", {script: "zoka.velmar.setProperty('location', '" + next + "')"});
        else {
            zoka.velmar.construct("Widget", {data: {id: 5, x: 0, y: 0, width: 10, height: 10}});
            replace();
            zoka.velmar.construct("Widget", {data: {id: 6, x: 0, y: 0, width: 10, height: 10}});
        }
    });
});
