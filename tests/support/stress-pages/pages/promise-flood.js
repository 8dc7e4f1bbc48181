// Promise jobs that never let the thread go: after a few heartbeats, a
// promise reaction that queues the next one, and an async function that
// awaits in a loop without end. Each job is short, but together they are
// one script that never returns: the time limit must end the page (the
// engine starts its own timing anew with every job).
// stress-outcome: budget
stress.start(function () {
    stress.once(10, 2000, function () {
        var reactions = 0, steps = 0;
        function again() {
            reactions += 1;
            Promise.resolve().then(again);
        }
        again();
        (async function () {
            for (;;) {
                steps += 1;
                await null;
            }
        })();
        stress.log("flooding");
    });
});
