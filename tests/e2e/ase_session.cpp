// ase-session: one streaming session of the engine, driven in the player's
// order, over the device stand-ins of tests/support (a ring pool of 4096-byte
// blocks and a sink that plays each track at media rate, hashing every
// fragment). The manifest is an authorisation answer of the control server
// as the store harness prints it ("ok <manifest JSON>").
//
// Usage: ase-session --manifest FILE --video N --audio N [options]
//   --rate X            how fast the sink plays (default 1)
//   --duration-ms N     the title's duration (the answer does not carry it)
//   --fragment-ms N     how long a fragment plays (default 2000)
//   --device TEXT       the "X-Device" header (default "ase-session")
//   --levels P,L,R      setBufferLevels(P != 0, L, R)
//   --pool V,A          blocks of the video and audio rings (default 4096,1024)
//   --store DIR         the persistent store's folder (default: none)
//   --set NAME=VALUE    a tunable (repeatable)
//   --expect FILE       {"<streamKey>": {"header": sha256, "fragments":
//                       [sha256, ...]}}: the slices each stream's fragments
//                       must be
//   --seconds N         give up after N seconds (default 600)
//   --play-out 1        end when play reaches the title's end, not when the
//                       last byte is in
// Prints one JSON line a second while playing, then the summary:
// {"summary": {"fragments", "bytes", "headers", "mismatches", "duplicates",
//  "outOfOrder", "headerNotFirst", "missing", "rebuffers", "switches",
//  "choices": [{"track", "stream", "positionMs", "playMs", "bandwidth"}],
//  "failures": [codes], "selections": [{"serverId", "bandwidth", "testReason",
//  "selectionReason", "locations"}], "pipeliningDisabled", "ended",
//  "downloadMs", "downloadCpuMs"}}.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "FilePersistentStore.h"
#include "IAseConfigParameter.h"
#include "ManifestJson.h"
#include "MediaPresentation.h"
#include "PacedMediaSink.h"
#include "RecordingStreamingReporter.h"
#include "RecordingTransportReporter.h"
#include "RingBlockPool.h"
#include "SimpleStreamingHeuristic.h"
#include "StreamingManager.h"
#include "Time.h"

using namespace quorvex;
using base::Variant;

namespace {

Variant parseJson(const std::string& text) {
    std::istringstream in(text);
    return Variant::fromJSON(in);
}

class SessionConfig : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string& name) const override {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_values.find(name);
        return found == m_values.end() ? std::string() : found->second;
    }
    void setParameter(const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_values[name] = value;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values;
};

// The player's side of the reports: buffering complete lets the player's
// loop start playback; a finished track switch is answered on the same
// thread, as the player does.
class SessionReporter : public test::RecordingStreamingReporter {
public:
    void bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs, int32_t initialBandwidth,
                           int32_t actualBandwidth) override {
        RecordingStreamingReporter::bufferingComplete(startPositionMs, initialBufferingMs, initialBandwidth,
                                                      actualBandwidth);
        buffered = true;
    }
    void audioTrackChangeCompleted() override {
        RecordingStreamingReporter::audioTrackChangeCompleted();
        if (const auto m = manager.lock()) m->notifyTrackDownloader();
    }
    // Where play stood when a stream was chosen: with the chosen fragment's
    // time it gives the buffer ahead at the switch.
    void streamSelected(uint32_t manifest, uint32_t track, uint32_t stream, const ase::TimeValue& position,
                        int32_t bandwidth, int32_t secondBandwidth) override {
        RecordingStreamingReporter::streamSelected(manifest, track, stream, position, bandwidth,
                                                   secondBandwidth);
        Variant choice;
        choice["track"] = static_cast<long long>(track);
        choice["stream"] = static_cast<long long>(stream);
        choice["positionMs"] = static_cast<long long>(position.ms());
        choice["bandwidth"] = static_cast<long long>(bandwidth);
        const auto s = sink.lock();
        choice["playMs"] = static_cast<long long>(s ? s->positionMs() : 0);
        std::lock_guard<std::mutex> guard(m_choicesLock);
        m_choices.push_back(choice);
    }
    Variant::Array choices() {
        std::lock_guard<std::mutex> guard(m_choicesLock);
        return m_choices;
    }
    std::atomic<bool> buffered{false};
    std::weak_ptr<ase::StreamingManager> manager;
    std::weak_ptr<test::PacedMediaSink> sink;

private:
    std::mutex m_choicesLock;
    Variant::Array m_choices;
};

struct Options {
    std::string manifest;
    int32_t video = -1;
    int32_t audio = -1;
    double rate = 1.0;
    uint64_t durationMs = 0;
    uint32_t fragmentMs = 2000;
    std::string device = "ase-session";
    bool levelsGiven = false;
    uint32_t levels[3] = {0, 0, 0};
    uint32_t videoBlocks = 4096;
    uint32_t audioBlocks = 1024;
    std::string store;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string expect;
    int seconds = 600;
    bool playOut = false;
};

bool parseTriple(const std::string& text, uint32_t* out, size_t count) {
    std::istringstream in(text);
    for (size_t i = 0; i < count; ++i) {
        if (!(in >> out[i])) return false;
        if (i + 1 < count && in.get() != ',') return false;
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (name == "--manifest")
            o.manifest = value;
        else if (name == "--video")
            o.video = std::stoi(value);
        else if (name == "--audio")
            o.audio = std::stoi(value);
        else if (name == "--rate")
            o.rate = std::stod(value);
        else if (name == "--duration-ms")
            o.durationMs = std::stoull(value);
        else if (name == "--fragment-ms")
            o.fragmentMs = static_cast<uint32_t>(std::stoul(value));
        else if (name == "--device")
            o.device = value;
        else if (name == "--levels")
            o.levelsGiven = parseTriple(value, o.levels, 3);
        else if (name == "--pool") {
            uint32_t blocks[2];
            if (!parseTriple(value, blocks, 2)) return false;
            o.videoBlocks = blocks[0];
            o.audioBlocks = blocks[1];
        } else if (name == "--store")
            o.store = value;
        else if (name == "--set") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos) return false;
            o.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (name == "--expect")
            o.expect = value;
        else if (name == "--seconds")
            o.seconds = std::stoi(value);
        else if (name == "--play-out")
            o.playOut = value != "0";
        else
            return false;
    }
    return !o.manifest.empty() && o.video >= 0 && o.audio >= 0;
}

// CPU milliseconds the process's threads of that name (as the kernel
// keeps it, at most 15 characters) have used so far.
long long threadCpuMs(const std::string& name) {
    long long ticks = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string named;
        std::getline(comm, named);
        if (named != name.substr(0, 15)) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Fields after the parenthesised name: state is the 3rd, utime the
        // 14th and stime the 15th of the whole line.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stoll(field);
    }
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the sink got of one track, against the expected slices of the
// streams the fragments name.
struct Check {
    long long fragments = 0, bytes = 0, headers = 0, mismatches = 0, duplicates = 0, outOfOrder = 0,
              headerNotFirst = 0, missing = 0;
};

void checkTrack(test::PacedMediaSink& sink, const ase::Manifest& manifest, int32_t track,
                const Variant& expect, Check& c) {
    const auto fragments = sink.fragments(track);
    const auto headers = sink.headers(track);
    c.fragments += static_cast<long long>(fragments.size());
    c.headers += static_cast<long long>(headers.size());
    if (headers.empty() || headers.front().fragmentsBefore != 0) ++c.headerNotFirst;
    const auto keyOf = [&](int32_t stream) {
        if (track < 0 || size_t(track) >= manifest.tracks.size()) return std::string();
        const auto& streams = manifest.tracks[size_t(track)]->streams;
        return stream >= 0 && size_t(stream) < streams.size() ? streams[size_t(stream)]->streamKey
                                                              : std::string();
    };
    std::set<uint64_t> times;
    uint64_t last = 0;
    size_t expectedCount = 0;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const auto& f = fragments[i];
        c.bytes += static_cast<long long>(f.bytes);
        if (!times.insert(f.timeMs).second) ++c.duplicates;
        if (i > 0 && f.timeMs <= last) ++c.outOfOrder;
        last = f.timeMs;
        if (expect.isNull()) continue;
        const Variant& slices = expect[keyOf(f.stream)]["fragments"];
        expectedCount = std::max(expectedCount, slices.size());
        bool found = false;
        for (const Variant& sha : slices.array()) found = found || sha.stringValue() == f.sha256;
        if (!found) ++c.mismatches;
    }
    for (const auto& h : headers)
        if (!expect.isNull() && expect[keyOf(h.stream)]["header"].stringValue() != h.sha256) ++c.mismatches;
    if (expectedCount > times.size()) c.missing += static_cast<long long>(expectedCount - times.size());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::cerr << "usage: ase-session --manifest FILE --video N --audio N [options]" << std::endl;
        return 2;
    }
    std::string text = readFile(o.manifest);
    if (text.compare(0, 3, "ok ") == 0) text.erase(0, 3);
    const auto manifest = test::manifestFromVariant(parseJson(text), o.durationMs);
    if (manifest->tracks.empty()) {
        std::cerr << "no tracks in " << o.manifest << std::endl;
        return 2;
    }
    const Variant expect = o.expect.empty() ? Variant() : parseJson(readFile(o.expect));

    // The device knows the server's time from its authorisation exchange
    // before any playback; here the system clock stands for it.
    base::Time::setCurrentTime(base::Time(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count())));

    auto config = std::make_shared<SessionConfig>();
    for (const auto& s : o.settings) config->setParameter(s.first, s.second);
    std::shared_ptr<ase::IPersistentStore> store;
    if (!o.store.empty()) store = std::make_shared<ase::FilePersistentStore>(o.store);
    auto reporter = std::make_shared<SessionReporter>();
    auto transport = std::make_shared<test::RecordingTransportReporter>();
    auto sink = std::make_shared<test::PacedMediaSink>(o.rate, o.fragmentMs);
    sink->setTrackType(o.video, ase::ManifestTrack::VIDEO);
    sink->setTrackType(o.audio, ase::ManifestTrack::AUDIO);
    auto pool = std::make_shared<test::RingBlockPool>(o.videoBlocks, o.audioBlocks);
    std::shared_ptr<ase::IStreamingHeuristic> heuristic;
    ase::SimpleStreamingHeuristic::create(manifest, config, store, reporter, nullptr, "wired", heuristic);

    // The player's order.
    std::shared_ptr<ase::StreamingManager> manager;
    ase::StreamingManager::create(manifest, config, heuristic, sink, pool, reporter, transport, store, false,
                                  manager);
    reporter->manager = manager;
    reporter->sink = sink;
    manager->addRequestHeader("X-Device", o.device);
    if (o.levelsGiven) manager->setBufferLevels(o.levels[0] != 0, o.levels[1], o.levels[2]);
    const std::vector<uint32_t> tracks = {uint32_t(o.video), uint32_t(o.audio)};
    const auto opened = std::chrono::steady_clock::now();
    long long downloadMs = -1;
    long long downloadCpuMs = 0;
    int32_t r = manager->open(tracks);
    // The player plays once the open completed: the first header is in.
    const auto opening = std::chrono::steady_clock::now();
    while (r == 0 && reporter->named("headersReady").empty() && reporter->named("streamingFailure").empty() &&
           std::chrono::steady_clock::now() - opening < std::chrono::seconds(o.seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r == 0) r = manager->switchTracks(tracks);
    if (r == 0) r = manager->start(ase::TimeValue(0, 1000));

    const auto began = std::chrono::steady_clock::now();
    bool playing = false;
    auto nextLine = began;
    // The fewest free video blocks seen, every turn: a line a second can
    // miss the moment the pool ran nearly full.
    long long minFreeVideoBlocks = pool->getFreeBlockCount(1);
    while (r == 0 && std::chrono::steady_clock::now() - began < std::chrono::seconds(o.seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        minFreeVideoBlocks = std::min(minFreeVideoBlocks, static_cast<long long>(pool->getFreeBlockCount(1)));
        if (!playing && reporter->buffered && manager->startPresentation() == 0) {
            sink->play(0);
            playing = true;
        }
        if (!reporter->named("streamingFailure").empty()) break;
        const bool ended = sink->ended(o.video) && sink->ended(o.audio);
        if (ended && downloadMs < 0) {
            // The last byte is in: the download thread's work is done.
            downloadMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - opened)
                             .count();
            downloadCpuMs = threadCpuMs("HTTPREQUEST_MANAGER");
        }
        const bool playedOut = !o.playOut || sink->positionMs() + o.fragmentMs >= o.durationMs;
        if (ended && playing && !sink->isRebuffering() && playedOut) {
            // The rest plays out at media rate.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<int>(o.fragmentMs / o.rate) + 100));
            break;
        }
        if (std::chrono::steady_clock::now() >= nextLine) {
            nextLine += std::chrono::seconds(1);
            Variant line;
            line["positionMs"] = static_cast<long long>(sink->positionMs());
            line["videoFragments"] = static_cast<long long>(sink->fragments(o.video).size());
            line["audioFragments"] = static_cast<long long>(sink->fragments(o.audio).size());
            line["rebuffers"] = static_cast<long long>(sink->rebuffers());
            line["freeVideoBlocks"] = static_cast<long long>(pool->getFreeBlockCount(1));
            const auto videoFragments = sink->fragments(o.video);
            if (!videoFragments.empty())
                line["videoStream"] = static_cast<long long>(videoFragments.back().stream);
            std::cout << line.toString() << std::endl;
        }
    }
    manager->close();
    sink->finish();

    Check c;
    for (int32_t track : {o.video, o.audio}) checkTrack(*sink, *manifest, track, expect, c);
    Variant summary;
    summary["fragments"] = c.fragments;
    summary["bytes"] = c.bytes;
    summary["headers"] = c.headers;
    summary["mismatches"] = c.mismatches;
    summary["duplicates"] = c.duplicates;
    summary["outOfOrder"] = c.outOfOrder;
    summary["headerNotFirst"] = c.headerNotFirst;
    summary["missing"] = c.missing;
    summary["rebuffers"] = static_cast<long long>(sink->rebuffers());
    summary["minFreeVideoBlocks"] = minFreeVideoBlocks;
    long long switches = 0;
    for (const Variant& s : reporter->named("streamSelected"))
        if (s["track"].integer() == o.video) ++switches;
    summary["switches"] = switches > 0 ? switches - 1 : 0;
    // Every stream choice: track, stream, the chosen fragment's time, play's
    // position then (0 before play) and the bandwidth it was made on.
    summary["choices"] = reporter->choices();
    Variant::Array failures;
    for (const Variant& f : reporter->named("streamingFailure")) failures.push_back(f["code"]);
    summary["failures"] = failures;
    // Why each location was chosen, so a run can tell a failover from a start.
    Variant::Array selections;
    for (const Variant& s : reporter->named("cdnSelected")) {
        Variant one;
        one["serverId"] = s["serverId"];
        one["bandwidth"] = s["bandwidth"];
        one["testReason"] = s["testReason"];
        one["selectionReason"] = s["selectionReason"];
        one["locations"] = s["locationsJson"];
        selections.push_back(one);
    }
    summary["selections"] = selections;
    summary["startResult"] = static_cast<long long>(r);
    // From open to the last byte in (-1: never), and the download thread's
    // CPU time until then.
    summary["downloadMs"] = downloadMs;
    summary["downloadCpuMs"] = downloadCpuMs;
    summary["pipeliningDisabled"] = !reporter->named("pipelineDisabled").empty();
    summary["ended"] = sink->ended(o.video) && sink->ended(o.audio);
    Variant out;
    out["summary"] = summary;
    std::cout << out.toString() << std::endl;
    return 0;
}
