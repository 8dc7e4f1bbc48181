// Garbage made faster than the collector runs, then rest: for 2 s each
// 50 ms step replaces a live set of 50,000 objects (the old ones die old),
// then the page does nothing for 8 s, when only the engine's own timer
// collects (the collection that crashed without the engine's main
// thread); and again.
// stress-outcome: runs-on
stress.start(function () {
    var step = 0, kept = null;
    stress.every(10, 50, function () {
        step += 1;
        if (step % 200 > 40) return;
        var made = [];
        for (var i = 0; i < 50000; ++i) made.push({n: i, s: "x" + i});
        kept = made;
        if (step % 200 === 40) {
            kept = null;
            stress.log("resting after step " + step);
        }
    });
});
