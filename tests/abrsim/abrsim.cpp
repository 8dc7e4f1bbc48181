// abrsim [--title NAME] [--param NAME=VALUE]... TRACE.csv...: plays a bitrate ladder over each
// throughput trace with the engine's heuristic on virtual time and prints,
// per request, the time, track, bitrate, buffer level, predicted and reached
// throughput, then a summary line per trace. The ladder's fragments follow
// the test title NAME (default "dash_v0", made by tests/media/mktitle.py);
// "--title none" uses evenly sized 2 s fragments; --param sets an engine
// parameter of the heuristic.
#include <cstdio>
#include <map>
#include <string>

#include "AbrPlayer.h"
#include "HeuristicPolicy.h"
#include "TitleProfile.h"

using namespace quorvex::test;

int main(int argc, char** argv) {
    int first = 1;
    std::string titleName = "dash_v0";
    std::map<std::string, std::string> parameters;
    for (; first + 1 < argc && std::string(argv[first]).rfind("--", 0) == 0; first += 2) {
        const std::string option = argv[first];
        const std::string value = argv[first + 1];
        const size_t equals = value.find('=');
        if (option == "--title") {
            titleName = value;
        } else if (option == "--param" && equals != std::string::npos) {
            parameters[value.substr(0, equals)] = value.substr(equals + 1);
        } else {
            first = argc;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: abrsim [--title NAME] [--param NAME=VALUE]... TRACE.csv...\n");
        return 2;
    }
    AbrTitle title;
    if (titleName != "none" && !loadTitleProfile(titleName, "video/x-qvrx-mp4", title)) {
        std::fprintf(stderr, "abrsim: cannot read the title %s\n", titleName.c_str());
        return 1;
    }
    for (int i = first; i < argc; ++i) {
        const Trace trace = Trace::load(argv[i]);
        if (trace.kbps.empty()) {
            std::fprintf(stderr, "abrsim: cannot read %s\n", argv[i]);
            return 1;
        }
        AbrPlayer player(title, trace);
        HeuristicPolicy policy(player, parameters);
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
