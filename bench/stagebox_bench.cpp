// The media plug-in in the stand-in browser against the framework's
// simulated "AVObject":
//   - play(1): the time until play() returns and until the page's
//     onPlayStateChange runs, against the simulator's own time to playing
//     (its start time), same run; play() should return within 10 ms and the
//     handler follow within one poll interval of the simulator's playing;
//   - script calls per second into the media object (a property the object
//     answers itself, and one that asks the framework) against a call of a
//     native function of the browser without a plug-in.
//   stagebox_bench [--runs N] [--start-ms MS] [--calls N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AVObjectSimulator.h"
#include "CPlAVObject.h"
#include "NPHost.h"
#include "StageboxEntries.h"

namespace {

npapihost::PageDescription mediaPage(const std::string& script) {
    npapihost::PageDescription page;
    npapihost::PageObject object;
    object.id = "av";
    object.type = "video/mpeg";
    object.data = "http://127.0.0.1:9/a.ts";
    object.hasData = true;
    object.width = 320;
    object.height = 180;
    page.objects.push_back(object);
    page.script = script;
    page.timeoutMs = 30000;
    return page;
}

// The numbers of host.done's array value.
std::vector<double> numbers(const std::string& json) {
    std::vector<double> out;
    const char* at = json.c_str();
    while (*at) {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        if (end != at) {
            out.push_back(value);
            at = end;
        } else {
            ++at;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10, startMs = 300, calls = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--start-ms")) startMs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--calls")) calls = std::atoi(argv[i + 1]);
    }
    stagebox::test::AVObjectSimulator sim(
        {"avobject.duration_ms=600000", "avobject.start_ms=" + std::to_string(startMs)});
    if (!sim.started) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    npapihost::NPHost host;
    host.attach(stagebox::test::stageboxEntries());
    if (host.initialize() != NPERR_NO_ERROR) return 1;

    std::printf("play(1) with the simulator playing %d ms after \"Play\" (poll interval %d ms), %d runs\n",
                startMs, NSPlAVObject::CPlAVObject::kStartPollMs, runs);
    std::printf("%6s %12s %14s %16s\n", "run", "return ms", "handler ms", "handler - sim ms");
    std::vector<double> returns, lates;
    for (int run = 0; run < runs; ++run) {
        const npapihost::PageResult result = host.runPage(
            mediaPage("var av = host.element('av'), t0 = Date.now(), t1;"
                      "av.onPlayStateChange = function() { host.done([t1 - t0, Date.now() - t0]) };"
                      "av.play(1); t1 = Date.now();"));
        const std::vector<double> times = numbers(result.value);
        if (!result.done || times.size() != 2) {
            std::fprintf(stderr, "run %d: %s\n", run, result.error.c_str());
            return 1;
        }
        std::printf("%6d %12.2f %14.2f %16.2f\n", run, times[0], times[1], times[1] - startMs);
        returns.push_back(times[0]);
        lates.push_back(times[1] - startMs);
    }
    std::sort(returns.begin(), returns.end());
    std::sort(lates.begin(), lates.end());
    std::printf(
        "median (worst): play() returned in %.2f (%.2f) ms, goal 10; the handler ran %.2f (%.2f) ms after "
        "the simulator's playing, goal %d\n\n",
        returns[returns.size() / 2], returns.back(), lates[lates.size() / 2], lates.back(),
        NSPlAVObject::CPlAVObject::kStartPollMs);

    const std::string n = std::to_string(calls);
    const npapihost::PageResult result =
        host.runPage(mediaPage("var av = host.element('av'), x = 0, i, t;"
                               "t = Date.now(); for (i = 0; i < " +
                               n +
                               "; ++i) x += host.onPluginThread() ? 1 : 0;"
                               "var native = Date.now() - t;"
                               "t = Date.now(); for (i = 0; i < " +
                               n +
                               "; ++i) x += av.nrTracks;"
                               "var field = Date.now() - t;"
                               "t = Date.now(); for (i = 0; i < " +
                               n +
                               " / 10; ++i) x += av.playState;"
                               "var framework = (Date.now() - t) * 10;"
                               "host.done([native, field, framework]);"));
    const std::vector<double> times = numbers(result.value);
    if (!result.done || times.size() != 3) {
        std::fprintf(stderr, "calls: %s\n", result.error.c_str());
        return 1;
    }
    const auto perSecond = [&](double ms) { return ms > 0 ? calls * 1000.0 / ms : 0; };
    std::printf("script calls per second (%d calls):\n", calls);
    std::printf("  native browser function, no plug-in:        %12.0f\n", perSecond(times[0]));
    std::printf("  media object property (answered itself):    %12.0f  %.2f x the native call's time\n",
                perSecond(times[1]), times[0] > 0 ? times[1] / times[0] : 0);
    std::printf("  media object property (framework round trip):%11.0f  %.2f x the native call's time\n",
                perSecond(times[2]), times[0] > 0 ? times[2] / times[0] : 0);
    return 0;
}
