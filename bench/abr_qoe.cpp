// The engine's stream selection against a buffer-based reference on every
// throughput trace of tests/data/traces, both in the same simulated player
// (same ladder, buffer cap and start rule): average bitrate, rebuffers
// (count, time), switches and start-up per trace class, side by side.
//
// The reference maps the video buffer level to a rate as buffer-based
// adaptation is published: the lowest rate while the buffer is within a
// reservoir, a rate rising linearly over a cushion above it, the highest
// rate beyond; the stream changes only when the mapped rate crosses the
// next rate above or below the current one.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AbrPlayer.h"
#include "BenchSmoke.h"
#include "HeuristicPolicy.h"
#include "TestPaths.h"
#include "TitleProfile.h"

using namespace quorvex::test;

namespace {

class BufferBasedPolicy : public AbrPolicy {
public:
    BufferBasedPolicy(uint32_t reservoirMs, uint32_t cushionMs)
        : m_reservoirMs(reservoirMs), m_cushionMs(cushionMs) {}

    bool next(AbrPlayer& player, Request& request) override {
        // The track whose buffered media ends first; video on a tie.
        const bool videoDone = player.finished(true);
        const bool audioDone = player.finished(false);
        if (videoDone && audioDone) return false;
        request.video =
            audioDone || (!videoDone && player.nextFragmentMs(true) <= player.nextFragmentMs(false));
        if (!request.video) {
            request.streamIndex = 0;
            return true;
        }
        const std::vector<uint32_t>& rates = player.title().videoKbps;
        const uint32_t level = player.levelMs(true);
        const double low = rates.front();
        const double high = rates.back();
        double mapped = low;
        if (level >= m_reservoirMs + m_cushionMs)
            mapped = high;
        else if (level > m_reservoirMs)
            mapped = low + (high - low) * (level - m_reservoirMs) / m_cushionMs;
        const size_t current = m_current;
        const double above = current + 1 < rates.size() ? rates[current + 1] : high;
        const double below = current > 0 ? rates[current - 1] : low;
        if (mapped >= above) {
            size_t best = 0;
            for (size_t i = 0; i < rates.size(); ++i)
                if (rates[i] < mapped) best = i;
            m_current = std::max(best, current);
        } else if (mapped <= below) {
            size_t best = rates.size() - 1;
            for (size_t i = rates.size(); i-- > 0;)
                if (rates[i] > mapped) best = i;
            m_current = std::min(best, current);
        }
        if (level <= m_reservoirMs) m_current = 0;
        request.streamIndex = static_cast<int32_t>(m_current);
        return true;
    }

private:
    uint32_t m_reservoirMs;
    uint32_t m_cushionMs;
    size_t m_current = 0;
};

struct Totals {
    double kbps = 0;
    uint32_t rebuffers = 0;
    uint64_t rebufferMs = 0;
    uint32_t switches = 0;
    uint64_t startupMs = 0;
    double qoe = 0;
    int runs = 0;

    void add(const QoeSummary& s) {
        kbps += s.averageKbps;
        rebuffers += s.rebuffers;
        rebufferMs += s.rebufferMs;
        switches += s.switches;
        startupMs += s.startupMs;
        qoe += s.linearQoe;
        ++runs;
    }
};

void printRow(const std::string& name, const Totals& ours, const Totals& reference) {
    std::printf("%-10s %3d | %6.0f %4u %8.1f %5u %6.0f %8.1f | %6.0f %4u %8.1f %5u %6.0f %8.1f\n",
                name.c_str(), ours.runs, ours.kbps / ours.runs, ours.rebuffers, ours.rebufferMs / 1000.0,
                ours.switches, static_cast<double>(ours.startupMs) / ours.runs, ours.qoe / ours.runs,
                reference.kbps / reference.runs, reference.rebuffers, reference.rebufferMs / 1000.0,
                reference.switches, static_cast<double>(reference.startupMs) / reference.runs,
                reference.qoe / reference.runs);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : quorvex::test::sourcePath("tests/data/traces");
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "abr_qoe: no traces in %s\n", folder.c_str());
        return 1;
    }
    // A smoke run plays the first trace only.
    if (bench::smoke()) files.resize(1);
    // Fragments after a container test title when it can be made.
    AbrTitle title;
    if (!loadTitleProfile("dash_v0", "video/x-qvrx-mp4", title))
        std::fprintf(stderr, "abr_qoe: test title not available, evenly sized 2 s fragments\n");
    std::printf("title: %s, %zu-entry fragment profile repeated to %u s\n",
                title.profileName.empty() ? "generated" : title.profileName.c_str(), title.profile.size(),
                title.durationMs / 1000);
    // Reservoir and cushion scaled to the 60 s buffer of the player.
    const uint32_t reservoirMs = 10000;
    const uint32_t cushionMs = 40000;
    std::map<std::string, std::pair<Totals, Totals>> classes;
    Totals allOurs;
    Totals allReference;
    std::printf("%-14s | %s\n", "trace", "ours: kbit/s rebuffers seconds switches | reference: the same");
    for (const std::string& file : files) {
        const Trace trace = Trace::load(file);
        AbrPlayer oursPlayer(title, trace);
        HeuristicPolicy ours(oursPlayer);
        const QoeSummary a = oursPlayer.run(ours);
        AbrPlayer referencePlayer(title, trace);
        BufferBasedPolicy reference(reservoirMs, cushionMs);
        const QoeSummary b = referencePlayer.run(reference);
        std::printf("%-14s | %6.0f %3u %7.1f %4u | %6.0f %3u %7.1f %4u\n", trace.name.c_str(), a.averageKbps,
                    a.rebuffers, a.rebufferMs / 1000.0, a.switches, b.averageKbps, b.rebuffers,
                    b.rebufferMs / 1000.0, b.switches);
        classes[trace.kind()].first.add(a);
        classes[trace.kind()].second.add(b);
        allOurs.add(a);
        allReference.add(b);
    }
    std::printf("\n%-10s %3s | %-45s | %-45s\n", "class", "n", "ours", "buffer-based reference");
    std::printf("%-10s %3s | %6s %4s %8s %5s %6s %8s | %6s %4s %8s %5s %6s %8s\n", "", "", "kbit/s", "rebf",
                "rebf s", "swit", "start", "qoe", "kbit/s", "rebf", "rebf s", "swit", "start", "qoe");
    for (const auto& entry : classes) printRow(entry.first, entry.second.first, entry.second.second);
    printRow("all", allOurs, allReference);
    std::printf("\ntotal rebuffer time: ours %.1f s, reference %.1f s: %s\n", allOurs.rebufferMs / 1000.0,
                allReference.rebufferMs / 1000.0,
                allOurs.rebufferMs <= allReference.rebufferMs ? "goal met" : "goal missed");
    return 0;
}
