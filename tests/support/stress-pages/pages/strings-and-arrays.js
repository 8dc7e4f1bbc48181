// Large and many strings and arrays, made and dropped every 50 ms: a string
// of 8 MiB, a rope of 20,000 pieces flattened, 100,000 small strings, an
// array of a million numbers sorted, 50,000 objects through JSON and back,
// and a text of 64 KiB handed to a widget.
// stress-outcome: runs-on
stress.start(function () {
    var round = 0;
    zoka.velmar.construct("Widget", {data: {id: 2, x: 0, y: 0, width: 1280, height: 720, backgroundColor: "#302010",
                                            children: [{id: 3, x: 20, y: 20, width: 1240, height: 680, text: ""}]}});
    zoka.velmar.scene.setProperty("widget", 2);
    stress.every(10, 50, function () {
        round += 1;
        var large = ("ab" + round).repeat(1 << 21);
        var rope = "";
        for (var i = 0; i < 20000; ++i) rope += i.toString(36);
        rope.indexOf("zz" + round);
        var small = large.slice(0, 1 << 20).split("a");
        var numbers = [];
        for (var j = 0; j < 1000000; ++j) numbers.push((j * 7919) % 1000003);
        numbers.sort(function (a, b) { return a - b; });
        var objects = [];
        for (var k = 0; k < 50000; ++k) objects.push({k: k, s: "v" + k});
        JSON.parse(JSON.stringify(objects));
        zoka.velmar.invoke("updateWidget", {data: {id: 3, text: large.slice(0, 65536)}});
        large = rope = small = numbers = objects = null;
    });
});
