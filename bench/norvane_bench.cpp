// The live-TV plug-in's answer readers against a raw jsoncpp parse of the
// same bytes, in the same run:
//  - the guide answer of 500 channels x 48 programmes (target: at most 2x);
//  - today's stored schedule file of 8 and 32 MiB read by getTodaySchedule
//    (target: at most 1.5x the time; peak RSS at most 3x the file), each
//    measurement in a fresh process of its own so that its peak is its own;
//    beside it the peak above the process's resident size before the read,
//    per byte of the file. jsoncpp's whole tree of the same bytes is the
//    other way to read the file (its peak alone is shown).
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target norvane_bench
//   build/bench/norvane_bench
#include <json/json.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "CCDebug.h"
#include "HttpDelegator.h"
#include "NorvaCommand.h"
#include "TempDir.h"
#include "WNorvaOAI.h"

namespace {

std::string programme(int channel, int item) {
    return "{\"id\": \"p" + std::to_string(channel) + "-" + std::to_string(item) +
           "\", \"lang\": \"ko\", \"starttime\": \"2026-12-19 10:00:00\", \"duration\": \"1800\", "
           "\"title\": \"Programme title \\u00e9 " +
           std::to_string(item) +
           "\", \"cert_flag\": \"12\", \"short_desc\": \"A short description of the programme\", "
           "\"poster\": {\"url\": \"https://img.test/p.jpg\", \"type\": \"poster\", \"index\": \"1\", "
           "\"width\": \"640\", \"height\": \"360\"}, \"genres\": [{\"id\": \"g1\"}, {\"id\": \"g2\"}]}";
}

// channels x items programmes in the guide's (and the schedule file's) shape.
std::string answer(int channels, int items) {
    std::string out = "{\"rsp\": {\"stat\": \"ok\", \"channel\": [";
    for (int c = 0; c < channels; ++c) {
        if (c) out += ",";
        out += "{\"source\": \"" + std::to_string(c) +
               "\", \"name\": \"Channel\", \"number\": \"7-1\", \"content\": [";
        for (int i = 0; i < items; ++i) out += (i ? "," : "") + programme(c, i);
        out += "]}";
    }
    return out + "]}}";
}

bool rawParse(const std::string& text) {
    Json::Value root;
    Json::Reader reader;
    return reader.parse(text, root, true);
}

// A fresh process of this program reads the file ("ours" through
// getTodaySchedule, "raw" with jsoncpp alone) and prints its time in ns and
// its peak RSS in KiB, so that each peak is that of the read alone.
// Also the resident size that the programmes read hold by themselves
// (after the read, its free heap handed back): the floor of the peak.
long residentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int child(const std::string& mode, const std::string& path) {
    double took = 0;
    long heldKiB = 0;
    long beforeKiB = 0;
    if (mode == "ours") {
        W::HttpDelegator::initLibrary();
        W::WNorvaOAI plugin;
        beforeKiB = residentKiB();
        took = bestNsPerRun(
            1,
            [&] {
                W::WContainer<W::WNVContent> items;
                if (plugin.getTodaySchedule(path, items) != 0) std::abort();
                malloc_trim(0);
                heldKiB = residentKiB();
            },
            3);
    } else {
        took = bestNsPerRun(
            1,
            [&] {
                std::ifstream in(path, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
                if (!rawParse(bytes)) std::abort();
            },
            3);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.0f %ld %ld %ld\n", took, usage.ru_maxrss, heldKiB, beforeKiB);
    return 0;
}

void measured(const std::string& mode, const std::string& path, double& ns, long& peakKiB, long& heldKiB,
              long& beforeKiB) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --child " + mode + " " + path;
    FILE* out = popen(command.c_str(), "r");
    if (!out || std::fscanf(out, "%lf %ld %ld %ld", &ns, &peakKiB, &heldKiB, &beforeKiB) != 4) std::abort();
    pclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    CCDebug::DebugIO.store(nullptr);
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
    W::HttpDelegator::initLibrary();
    W::WNorvaOAI plugin;
    const W::WDateTime base = W::WDateTime::fromString("+09:00", 4, -1);

    // A smoke run: a guide of 5 channels, a schedule file of 1 MiB.
    const int guideChannels = bench::smokeOr(500, 5);
    std::string guide = answer(guideChannels, 48);
    W::NorvaGetGuideCMD cmd(nullptr, nullptr, &plugin, W::WContentProvider("Norvane", W::SERVICE_NORVANE));
    const double ours = bestNsPerRun(3, [&] {
        W::WContainer<W::WNVContent> items;
        if (cmd.ParseGuide(guide, base, items, 0) != 0 || items.getCount() != guideChannels * 48)
            std::abort();
    });
    const double raw = bestNsPerRun(3, [&] {
        if (!rawParse(guide)) std::abort();
    });
    std::printf("guide %dx48 (%.1f MiB): ParseGuide %.1f ms, jsoncpp %.1f ms, ratio %.2f (target <= 2)\n",
                guideChannels, guide.size() / 1048576.0, ours / 1e6, raw / 1e6, ours / raw);

    std::string().swap(guide);
    // The schedule files, in a folder of this run's own.
    const quorvex::test::TempDir folder;
    for (const int mib : bench::smokeOr<std::vector<int>>({8, 32}, {1})) {
        // Channels of 48 programmes up to just under the size (the plug-in's
        // default bound is 32 MiB).
        const long bound = static_cast<long>(mib) << 20;
        const std::string path = folder.path() + "/schedule_" + std::to_string(mib) + ".json";
        size_t fileBytes = 0;
        {
            int channels = static_cast<int>(bound / (48 * static_cast<long>(programme(0, 0).size())));
            std::string text = answer(channels, 48);
            while (static_cast<long>(text.size()) > bound) text = answer(channels -= channels / 50 + 1, 48);
            fileBytes = text.size();
            std::ofstream(path, std::ios::binary) << text;
        }
        double scheduleNs = 0, rawNs = 0;
        long schedulePeak = 0, rawPeak = 0, held = 0, before = 0, none = 0;
        measured("ours", path, scheduleNs, schedulePeak, held, before);
        measured("raw", path, rawNs, rawPeak, none, none);
        const double fileKiB = fileBytes / 1024.0;
        std::printf(
            "schedule %d MiB (%.1f MiB): getTodaySchedule %.1f ms, jsoncpp %.1f ms, ratio %.2f "
            "(target <= 1.5); peak RSS %.2fx the file (jsoncpp alone %.2fx; target <= 3; the programmes "
            "read hold %.2fx by themselves); above the process's own %.0f MiB: peak %.2f, programmes %.2f "
            "bytes a file byte\n",
            mib, fileBytes / 1048576.0, scheduleNs / 1e6, rawNs / 1e6, scheduleNs / rawNs,
            schedulePeak / fileKiB, rawPeak / fileKiB, held / fileKiB, before / 1024.0,
            (schedulePeak - before) / fileKiB, (held - before) / fileKiB);
        unlink(path.c_str());
    }
    return 0;
}
