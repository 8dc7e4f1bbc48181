// abrsim TRACE.csv...: plays the simulated title over each throughput trace
// with the engine's heuristic on virtual time and prints, per request, the
// time, track, bitrate, buffer level, predicted and reached throughput, then
// a summary line per trace.
#include <cstdio>

#include "AbrPlayer.h"
#include "HeuristicPolicy.h"

using namespace quorvex::test;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: abrsim TRACE.csv...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const Trace trace = Trace::load(argv[i]);
        if (trace.kbps.empty()) {
            std::fprintf(stderr, "abrsim: cannot read %s\n", argv[i]);
            return 1;
        }
        AbrPlayer player(AbrTitle(), trace);
        HeuristicPolicy policy(player);
        const QoeSummary summary = player.run(policy);
        for (const FragmentRecord& r : player.records())
            std::printf("%s t=%llu media=%llu %s %u kbit/s level=%u predicted=%u actual=%u state=%d\n",
                        trace.name.c_str(), static_cast<unsigned long long>(r.requestMs),
                        static_cast<unsigned long long>(r.mediaMs), r.video ? "video" : "audio", r.bitrate,
                        r.levelMs, r.predicted, r.actual, r.playbackState);
        std::printf(
            "%s summary: average %.0f kbit/s, rebuffers %u (%llu ms), switches %u, startup %llu ms, qoe "
            "%.1f\n",
            trace.name.c_str(), summary.averageKbps, summary.rebuffers,
            static_cast<unsigned long long>(summary.rebufferMs), summary.switches,
            static_cast<unsigned long long>(summary.startupMs), summary.linearQoe);
    }
    return 0;
}
