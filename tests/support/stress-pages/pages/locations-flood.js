// A page that asks for its next document thousands of times: every other
// document in one loop of its script, the others from a finalization
// callback that runs once for each of thousands of objects collected.
// Only the last change can show; the ones before it must neither hold the
// UI (each would reset the page) nor keep the quit waiting.
// stress-outcome: runs-on
var number = Number((/[?&]d=(\d+)/.exec(zoka_platform.location()) || [0, 0])[1]);
stress.start(function () {
    var next = stress.base + "page.js?d=" + (number + 1);
    stress.log("document " + number);
    stress.once(10, 400, function () {
        if (number % 2 === 0) {
            for (var i = 0; i < 3000; ++i) zoka.velmar.setProperty("location", next);
            return;
        }
        // Kept by the page: a registry that is itself collected calls back
        // for none of its objects.
        stress.registry = new FinalizationRegistry(function () { zoka.velmar.setProperty("location", next); });
        for (var j = 0; j < 3000; ++j) stress.registry.register({j: j}, j);
        stress.every(11, 20, function () {
            var garbage = [];
            for (var k = 0; k < 50000; ++k) garbage.push({k: k});
        });
    });
});
