// Widget churn: a repeating timer builds 2,000 small widgets every 50 ms
// and drops the set it built before, well under the memory budget (the
// page that crashed the runtime in the script engine's timed collection).
// stress-outcome: runs-on
stress.start(function () {
    var round = 0;
    stress.every(10, 50, function () {
        round += 1;
        var root = 2 + round % 2, children = [];
        for (var i = 0; i < 2000; ++i)
            children.push({id: 100000 * root + i, x: (i % 50) * 25, y: Math.floor(i / 50) * 18, width: 20,
                           height: 14, backgroundColor: i % 2 ? "#ff8000" : "#0080ff"});
        zoka.velmar.construct("Widget", {data: {id: root, x: 0, y: 0, width: 1280, height: 720,
                                                backgroundColor: "#202020", children: children}});
        zoka.velmar.scene.setProperty("widget", root);
        if (round > 1) zoka.velmar.invoke("destroyWidget", {id: 2 + (round + 1) % 2});
    });
});
