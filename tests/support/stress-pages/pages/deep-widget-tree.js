// Widget trees thousands deep: a chain that grows by 100 widgets every
// 100 ms until it is 3,000 deep, each widget the parent of the next, drawn
// as it grows (the drawing walks the tree on the animation thread, whose
// stack is small); a second chain moved under the first's deepest widget
// again and again; a tree dumped whole through the bridge; the chains
// dropped and built anew.
// stress-outcome: runs-on
stress.start(function () {
    var TOP = 2, FIRST = 10000, SECOND = 20000, LENGTH = 3000, STEP = 100;
    var built = 0, round = 0;
    function box(id, parent, colour) {
        zoka.velmar.construct("Widget", {data: {id: id, parent: parent, x: 1, y: 1, width: 200, height: 200,
                                                backgroundColor: colour}});
    }
    function rebuild() {
        for (var d = 0; d < built; ++d) zoka.velmar.invoke("destroyWidget", {id: FIRST + d});
        for (var e = 0; e < 200; ++e) zoka.velmar.invoke("destroyWidget", {id: SECOND + e});
        zoka.velmar.invoke("destroyWidget", {id: TOP});
        zoka.velmar.construct("Widget", {data: {id: TOP, x: 0, y: 0, width: 1280, height: 720,
                                                backgroundColor: "#203040"}});
        zoka.velmar.scene.setProperty("widget", TOP);
        for (var i = 0; i < 200; ++i) box(SECOND + i, i === 0 ? 0 : SECOND + i - 1, "#0000ff");
        built = 0;
    }
    rebuild();
    stress.every(10, 100, function () {
        var end = Math.min(built + STEP, LENGTH);
        for (; built < end; ++built) box(FIRST + built, built === 0 ? TOP : FIRST + built - 1, built % 2 ? "#ff0000" : "#00ff00");
        zoka.velmar.invoke("updateWidget", {data: {id: SECOND, parent: FIRST + built - 1}});
        var widget = zoka.velmar.widgets && zoka.velmar.widgets["widget" + TOP];
        if (widget) widget.invoke("dump", {id: round});
        if (built === LENGTH) {
            round += 1;
            stress.log("built " + LENGTH + " deep, round " + round);
            rebuild();
        }
    });
});
