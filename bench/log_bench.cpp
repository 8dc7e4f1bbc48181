// Records through Log to the console sink, against fprintf of the same
// finished lines; and the cost of a record that no sink shows.
//   log_bench [records]
// Standard output goes to /dev/null for the whole run.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Configuration.h"
#include "ConsoleSink.h"

using quorvex::base::Configuration;
using quorvex::base::Log;

namespace {

// Keeps the lines the console sink would print, to replay them with fprintf.
class KeepingConsole : public Log::ConsoleSink {
public:
    void write(int, const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? atol(argv[1]) : 200000;
    Configuration::logColor = false;
    if (!freopen("/dev/null", "w", stdout)) return 1;

    // The lines of one pass, as the sink formats them.
    {
        auto keeping = std::make_shared<KeepingConsole>();
        Log::addSink(keeping, false);
        for (long i = 0; i < records; ++i) Log::warn(TRACE_HTTP, "request %ld done in %ld ms", i, i % 100);
        Log::removeSink(keeping);
        long i = 0;
        const double fprintfNs = bestNsPerRun(records, [&] {
            fprintf(stdout, "%s", keeping->lines[static_cast<size_t>(i++ % records)].c_str());
            fflush(stdout);
        });

        auto console = std::make_shared<Log::ConsoleSink>();
        Log::addSink(console, false);
        long n = 0;
        const double logNs = bestNsPerRun(records, [&] {
            Log::warn(TRACE_HTTP, "request %ld done in %ld ms", n, n % 100);
            ++n;
        });
        // Below the sink's level, area off: built, dispatched and dropped.
        const double hiddenNs =
            bestNsPerRun(records, [&] { Log::debug(TRACE_HTTP, "request %ld hidden", n++); });
        Log::removeSink(console);
        const double noSinkNs =
            bestNsPerRun(records, [&] { Log::debug(TRACE_HTTP, "request %ld hidden", n++); });

        fprintf(stderr, "%ld records, best of 5 rounds, standard output to /dev/null\n", records);
        fprintf(stderr, "  fprintf + fflush of the finished lines: %8.0f ns  %10.0f lines/s\n", fprintfNs,
                1e9 / fprintfNs);
        fprintf(stderr, "  Log::warn through the console sink:     %8.0f ns  %10.0f records/s  (%.2fx)\n",
                logNs, 1e9 / logNs, logNs / fprintfNs);
        fprintf(stderr, "  Log::debug below the console's level:   %8.0f ns  %10.0f records/s\n", hiddenNs,
                1e9 / hiddenNs);
        fprintf(stderr, "  Log::debug with no sink registered:     %8.0f ns  %10.0f records/s\n", noSinkNs,
                1e9 / noSinkNs);
    }
    return 0;
}
