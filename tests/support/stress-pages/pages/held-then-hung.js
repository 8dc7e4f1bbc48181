// A page that holds a few hundred MiB, well within its memory budget, and
// then never returns from its script: its time limit ends it, and what it
// held must be given back within seconds of the error page, as for a page
// its memory ended. Known fault: with the address checker's frames kept off
// the stack (the whole test run's setting), 4 of 6 runs still held the
// page's 288 MiB 20 s after the error page; without it, 4 of 4 gave it back.
// stress-outcome: budget
// stress-check: memory-back
// stress-known-fault: memory-back
stress.start(function () {
    var held = [];
    stress.every(10, 50, function () {
        held.push(new Array(1 << 20).fill(held.length + 0.5));
        if (held.length < 36) return;
        stress.stop(10);
        stress.log("holding " + held.length * 8 + " MiB");
        for (;;) {
            held[held.length - 1][0] += 1;
        }
    });
});
