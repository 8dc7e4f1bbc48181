// Values handed to the runtime whose getters never return: the runtime's
// conversion of the value calls each getter, and the first one ended for
// the time limit is taken by the conversion for a failed member, which
// goes on to the next getter. The time limit must end that one too, and
// the page. The script engine's tests end the same shape at a shorter
// limit; here it runs in the long pass, at the shipped one.
// stress-outcome: budget
// stress-pass: long
stress.start(function () {
    stress.once(10, 2000, function () {
        var value = {};
        for (var i = 0; i < 8; ++i)
            Object.defineProperty(value, "member" + i, {get: function () { for (;;) {} }, enumerable: true});
        zoka.log.invoke("log", {logLevel: 30, msg: value, traceArea: "UI_SCRIPT"});
    });
});
