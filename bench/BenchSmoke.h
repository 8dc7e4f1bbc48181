#ifndef QUORVEX_BENCH_BENCHSMOKE_H
#define QUORVEX_BENCH_BENCHSMOKE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The smoke run of a benchmark: ctest's bench_smoke.<name> (bench/CMakeLists.txt,
// zv_bench_smoke) runs each benchmark once with its smallest input, in the
// sanitizer tree too, so that one that stops building or running fails.
// The test gives the smallest input as arguments where the benchmark takes
// them, and sets ZV_BENCH_SMOKE=1 for the sizes no argument sets. A smoke
// run's figures mean nothing; without the variable every benchmark runs as
// it always did.
namespace bench {

inline bool smoke() {
    static const bool on = [] {
        const char* value = std::getenv("ZV_BENCH_SMOKE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return on;
}

// `normal` in a measured run, `smallest` in a smoke run.
template <typename T>
T smokeOr(T normal, T smallest) {
    return smoke() ? smallest : normal;
}

// In a smoke run the text's first `bytes` or so, up to the end of the
// sentence there (". "); the whole text otherwise.
inline std::string smokeText(std::string text, size_t bytes) {
    if (!smoke()) return text;
    const size_t end = text.find(". ", bytes);
    if (end != std::string::npos) text.resize(end + 1);
    return text;
}

// The exit status of a run that met or missed the benchmark's aims: the
// figures of a smoke run (sanitised, its smallest input) say nothing about
// them, so only a measured run fails on them.
inline int aimsStatus(bool met, int missed = 1) {
    return met || smoke() ? 0 : missed;
}

// A benchmark that cannot run here (no namespaces of its own: not root):
// `status`, what it ends with in a measured run after saying why; in a
// smoke run the skip as ctest and scripts/test read it (status 77,
// "zv-test: skipped bench_smoke.<name>: <why>").
inline int cannotRun(int status, const char* name, const char* why) {
    if (!smoke()) return status;
    std::printf("zv-test: skipped bench_smoke.%s: %s\n", name, why);
    return 77;
}

}  // namespace bench

#endif
