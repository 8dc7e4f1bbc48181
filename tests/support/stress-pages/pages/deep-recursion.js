// Deep recursion: script recursion to the engine's stack limit, recursion
// through the bridge (a script evaluating a script that evaluates the
// next, native frames between each), and values nested far deeper than
// the bridge converts, handed to it and to the JSON built-ins; each step
// caught and done again every 500 ms.
// stress-outcome: runs-on
stress.start(function () {
    function down(n) { return n === 0 ? 0 : 1 + down(n - 1); }
    // Each level names the next twice (a child and a list of it), so a
    // walk that follows both without a bound takes for ever.
    function nested(depth, twice) {
        var value = {leaf: true};
        for (var i = 0; i < depth; ++i) value = twice ? {child: value, list: [value]} : {child: value};
        return value;
    }
    stress.down = function (n) {
        if (n > 0) zoka.velmar.invoke("eval", {script: "stress.down(" + (n - 1) + ")"});
    };
    var deep = nested(100000, true), chain = nested(100000, false);
    stress.every(10, 500, function () {
        try { down(1e7); } catch (e) {}
        try { stress.down(100000); } catch (e) {}
        try { zoka.velmar.invoke("updateWidget", {data: {id: 2, text: "x", deep: deep}}); } catch (e) {}
        try { JSON.stringify(chain); } catch (e) {}
        try { JSON.parse("[".repeat(200000) + "]".repeat(200000)); } catch (e) {}
    });
    zoka.velmar.construct("Widget", {data: {id: 2, x: 0, y: 0, width: 1280, height: 720, backgroundColor: "#203040"}});
    zoka.velmar.scene.setProperty("widget", 2);
});
