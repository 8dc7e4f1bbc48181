// Timers at every rate: repeating timers from 0 ms to a second, single
// shots that start themselves again at once, and timers stopped and
// started anew every 20 ms at random intervals; the heartbeat must still
// come through.
// stress-outcome: runs-on
stress.start(function () {
    var fired = 0;
    var RATES = [0, 1, 2, 5, 10, 16, 33, 50, 100, 250, 1000];
    RATES.forEach(function (interval, i) {
        stress.every(10 + i, interval, function () { fired += 1; });
    });
    for (var chain = 0; chain < 4; ++chain) {
        (function (id) {
            function again() {
                fired += 1;
                stress.once(id, 0, again);
            }
            stress.once(id, 0, again);
        })(40 + chain);
    }
    stress.every(50, 20, function () {
        for (var id = 100; id < 120; ++id) {
            stress.stop(id);
            stress.every(id, Math.floor(Math.random() * 40), function () { fired += 1; });
        }
    });
    stress.every(60, 2000, function () { stress.log("timers fired " + fired); });
});
