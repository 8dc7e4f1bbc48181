// Images and text made and dropped: every 100 ms a new set of picture
// widgets, each picture at a new address (fetched and decoded anew), and of
// text widgets with new texts in several sizes, replaces the last set.
// stress-outcome: runs-on
stress.start(function () {
    var round = 0;
    function style(size) {
        return {family: "Arial_for_Quorvex", size: size, weight: round % 2 ? "bold" : "normal", color: "#ffffff"};
    }
    stress.every(10, 100, function () {
        round += 1;
        var root = 2 + round % 2, children = [];
        for (var i = 0; i < 16; ++i) {
            children.push({id: 100000 * root + i, x: (i % 8) * 150, y: Math.floor(i / 8) * 150, width: 120,
                           height: 120,
                           image: {data: {src: stress.base + "img/tile" + i % 4 + ".png?r=" + round + "-" + i}}});
            children.push({id: 100000 * root + 100 + i, x: (i % 4) * 320, y: 320 + Math.floor(i / 4) * 90,
                           width: 300, height: 80, text: "Round " + round + " text " + i + " " + "\u00e9\u4e2d".repeat(i),
                           textStyle: style(12 + (round + i) % 36)});
        }
        zoka.velmar.construct("Widget", {data: {id: root, x: 0, y: 0, width: 1280, height: 720,
                                                backgroundColor: "#101010", children: children}});
        zoka.velmar.scene.setProperty("widget", root);
        if (round > 1) zoka.velmar.invoke("destroyWidget", {id: 2 + (round + 1) % 2});
    });
});
