// Garbage made faster than the collector runs, without rest: every 10 ms
// some 4 MB of short-lived objects, strings and arrays, with a small ring
// of them kept a little longer.
// stress-outcome: runs-on
stress.start(function () {
    var ring = [], at = 0;
    stress.every(10, 10, function () {
        var made = [];
        for (var i = 0; i < 20000; ++i) made.push({n: i, s: "g" + i, a: [i, i + 1]});
        ring[at] = made.slice(0, 1000);
        at = (at + 1) % 32;
    });
});
