// A page that holds a few hundred MiB, well within its memory budget, and
// then never returns from its script: its time limit ends it, and what it
// held must be given back within seconds of the error page, as for a page
// its memory ended. Known fault: in the sanitizer tree, with the whole test
// run's settings, 2 of 6 runs and 3 of 9 still held the page's 288 MiB 20 s
// after the error page, whether the address checker's frames were on the
// thread's stack or off it; the optimised tree gave it back 4 of 4. The
// engine's compiled code is in it: with the engine's polling traps on
// (JSC_usePollingTraps=true) 9 of 9 gave it back, and 6 of 6 without
// compiled code, while without concurrent compiling 6 of 6 kept it. The
// polling traps are not taken: with them pages-in-a-row kept a replaced
// page's whole heap for good in 8 of 37 runs, against 1 of 18 without.
// With the sanitizer tree's library code at -Og instead of -O1 (other
// frames on the stack below the collection) 12 of 12 gave it back.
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
