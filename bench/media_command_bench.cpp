// Command latency of the media object: "media.play" and "media.skip" called
// by a script (zoka.media.invoke in the UI application's script engine, its
// bridge binding, the hub, a pool thread, the media object, media control,
// the player), posted to the bridge hub as the binding posts them
// (postRequest onwards), and made as the same media-control calls
// directly, in one run, on the same title and device, each until the
// playback device's command entry receives the command.
//
// The road below media control is the runtime's own: the adaptive-streaming
// player, the playback device and its elementary-stream players, feeding the
// simulated TV player (qoxsim) a title made by ffmpeg and served by nginx.
// A tap in front of the device stamps the command's arrival: play from a
// stopped title is timed until the device is set playing (the restart of
// streaming and the buffering before it included), skip of a paused title
// until the device is flushed. The script's figure starts on the UI thread
// just before the script runs; the hub's where the binding would post.
//
// Script, hub and direct commands take turns, so all three see the same
// machine load. Figures: p50 and p99 in ms per kind and side, and the
// ratios of the medians to the direct one.
//
//   tests/support/with-xvfb build/bench/media_command_bench [commands per side, default 20]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BenchDevice.h"
#include "BenchUi.h"
#include "CQoxPluginWrapper.h"
#include "IDeviceLib.h"
#include "MediaBridge.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "QoxSimulator.h"
#include "RecordingPlaybackDevice.h"
#include "Request.h"
#include "RuntimeFolder.h"
#include "ServedTitles.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleManifest.h"
#include "ZEQ.h"
#include "ZokLib.h"

using namespace quorvex;
using base::Variant;
using Clock = std::chrono::steady_clock;

namespace {

const int kTitleSeconds = 20;

// The tap, stamping the device's play and flush commands.
class StampingDevice : public test::RecordingPlaybackDevice {
public:
    using RecordingPlaybackDevice::RecordingPlaybackDevice;
    ZVErr setPlaybackState(int32_t state) override {
        if (state > 0) played.store(Clock::now().time_since_epoch().count());
        return RecordingPlaybackDevice::setPlaybackState(state);
    }
    ZVErr flush() override {
        flushed.store(Clock::now().time_since_epoch().count());
        return RecordingPlaybackDevice::flush();
    }
    std::atomic<int64_t> played{0};
    std::atomic<int64_t> flushed{0};
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ms from start until the stamp moved past it; -1 on time-out.
double latencyMs(const std::atomic<int64_t>& stamp, int64_t start) {
    if (!waitUntil([&] { return stamp.load() > start; }, 20000)) return -1;
    return static_cast<double>(stamp.load() - start) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const long commands = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
    if (commands <= 0) {
        std::fprintf(stderr, "usage: media_command_bench [commands per side]\n");
        return 2;
    }

    // The title and its server.
    test::SuiteTitles titles;
    const ::testing::AssertionResult served = titles.start(kTitleSeconds);
    if (!served) {
        std::fprintf(stderr, "%s\n", served.message());
        return 1;
    }
    const auto url = [&](const std::string& title) { return titles.url(title); };

    // The simulated TV and the device library.
    test::TempDir folder;
    qox::QoxSimulator simulator;
    if (!simulator.start(quorvex::test::programPath("qoxsim"), folder.path())) return 1;
    qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    test::useRuntimeFolder(folder.path() + "/ui", "esn=BENCH-0001\nsoftwareVersion=1\n");
    bench::BenchDevice benchDevice;
    const auto& deviceLib = benchDevice.deviceLib;
    // The application's configuration reads the same data folder the
    // device library was made on.
    setenv("ZV_DATA_DIR", benchDevice.data.path().c_str(), 1);
    setenv("ZV_CACHE_PATH", (benchDevice.data.path() + "/cache").c_str(), 1);

    int status = 0;
    {
        bench::BenchUi ui;
        if (!ui.start(deviceLib) || !zeq::ZEQ::instance()) {
            std::fprintf(stderr, "media_command_bench: the UI application did not start\n");
            return 1;
        }
        zeq::ZEQ& hub = *zeq::ZEQ::instance();
        const auto core = std::dynamic_pointer_cast<ZokLib>(hub.getZokLib());
        const auto media = std::dynamic_pointer_cast<zeq::MediaBridge>(hub.findObject("zoka.media"));
        if (!core || !media) return 1;
        // The page's view of the media object, as the hub's sync built it.
        if (!waitUntil([&] {
                return ui.onUi([&] {
                    return ui.engine()
                        .evaluate("typeof zoka.media === 'object' && typeof zoka.media.invoke === 'function'",
                                  "bench://media")
                        .boolean();
                });
            })) {
            std::fprintf(stderr, "media_command_bench: the script has no zoka.media\n");
            return 1;
        }
        const auto tap = std::make_shared<StampingDevice>(
            std::make_shared<device::PlaybackDevice>(deviceLib->getESManager()));
        mediacontrol::AdaptiveStreamingPlayer::Environment environment;
        environment.device = tap;
        environment.bufferManager = deviceLib->getBufferManager();
        environment.system = deviceLib->getSystem();
        environment.sdkVersion = "4.0.64-release";
        core->sharedStreamingPlayer() = std::make_shared<mediacontrol::ASPlayer>(
            std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(*core, environment));
        media->ensureMediaControl();
        const auto mc = media->mediaControl();
        const auto manifest = test::makeTitleManifest(
            kTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}}, url, 160,
            90);
        if (!mc ||
            !mc->open(90001, 5, 1, std::make_shared<zoklog::PlaybackReporter>(nullptr, 90001), nullptr, 17, 0,
                      false, "en", "", manifest, true)
                 .ok() ||
            !waitUntil([&] { return mc->getState() == mediacontrol::PLAYER_STOPPED; }))
            return 1;

        const auto post = [&](const std::string& method, Variant::StringMap arguments) {
            arguments["object"] = "zoka.media";
            arguments["method"] = method;
            hub.postRequest(zeq::Request(Variant(std::move(arguments)), 1));
        };
        // The script's call; the time it started, on the UI thread.
        const auto script = [&](const std::string& method, const std::string& arguments) {
            const std::string text = "zoka.media.invoke('" + method + "', " + arguments + ");";
            return ui.onUi([&] {
                const int64_t start = Clock::now().time_since_epoch().count();
                ui.engine().evaluate(text, "bench://command");
                return start;
            });
        };
        const auto inState = [&](int32_t state) {
            return waitUntil([&] { return mc->getState() == state; });
        };

        // play: a stopped title started at a position, until the device plays.
        enum Side { ScriptSide, HubSide, DirectSide, Sides };
        std::vector<double> play[Sides], skip[Sides];
        for (long i = 0; i < Sides * commands && status == 0; ++i) {
            const Side side = static_cast<Side>(i % Sides);
            const int32_t position = static_cast<int32_t>((i % 4) * 1000);
            if (mc->getState() != mediacontrol::PLAYER_STOPPED) mc->stop();
            if (!inState(mediacontrol::PLAYER_STOPPED)) status = 1;
            int64_t start = Clock::now().time_since_epoch().count();
            if (side == ScriptSide)
                start = script("play", "{ms: " + std::to_string(position) + "}");
            else if (side == HubSide)
                post("play", {{"ms", position}});
            else
                mc->play(ScaledTime::fromMilliseconds(position));
            const double ms = latencyMs(tap->played, start);
            if (ms < 0) {
                std::fprintf(stderr, "media_command_bench: play at %d did not start the device\n", position);
                status = 1;
            }
            play[side].push_back(ms);
            if (!inState(mediacontrol::PLAYER_PLAYING)) status = 1;
        }

        // skip: a paused title moved within what it buffered, until the
        // device is flushed. Before each move the title plays on a little
        // and is paused again, so that there is a buffer to move in.
        long restarts = 0;
        for (long i = 0; i < Sides * commands && status == 0; ++i) {
            const Side side = static_cast<Side>(i % Sides);
            // A skip through the hub may still be finishing on its pool thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (mc->getState() == mediacontrol::PLAYER_PAUSED) mc->unpause();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            const ZVErr paused = mc->pause();
            if (!paused.ok() || !inState(mediacontrol::PLAYER_PAUSED)) {
                std::fprintf(stderr, "media_command_bench: pause: %s, state %d\n", paused.toString().c_str(),
                             mc->getState());
                status = 1;
                break;
            }
            ScaledTime from = ScaledTime::invalid(), to = ScaledTime::invalid();
            mc->getBufferRange(from, to);
            const int64_t low = from.valueIn(1), high = to.valueIn(1);
            if (high <= low + 10) {
                // Nothing left to move in: start the title again from its
                // beginning, and try once more.
                mc->stop();
                if (!inState(mediacontrol::PLAYER_STOPPED) ||
                    !mc->play(ScaledTime::fromMilliseconds(0)).ok() ||
                    !inState(mediacontrol::PLAYER_PLAYING) || ++restarts > Sides * commands) {
                    std::fprintf(stderr, "media_command_bench: no buffer to skip in (%lld to %lld ms)\n",
                                 static_cast<long long>(low), static_cast<long long>(high));
                    status = 1;
                }
                --i;
                continue;
            }
            const int32_t target = static_cast<int32_t>(low + (high - low) / 2);
            int64_t start = Clock::now().time_since_epoch().count();
            if (side == ScriptSide)
                start = script("skip", "{pts: " + std::to_string(target) + "}");
            else if (side == HubSide)
                post("skip", {{"pts", target}});
            else
                mc->skip(ScaledTime::fromMilliseconds(target));
            const double ms = latencyMs(tap->flushed, start);
            if (ms < 0) {
                std::fprintf(stderr, "media_command_bench: skip to %d did not flush the device\n", target);
                status = 1;
            }
            skip[side].push_back(ms);
        }
        mc->close();

        std::printf(
            "media commands: %ld per side, script, hub and direct in turn; ms from the command to the "
            "device's command entry\n(play: stopped title until the device plays; skip: paused title until "
            "the device is flushed)\n",
            commands);
        std::printf("%-6s %5s %9s %9s %9s %9s %9s %9s %10s %10s\n", "cmd", "n", "scr p50", "scr p99",
                    "hub p50", "hub p99", "dir p50", "dir p99", "scr/dir", "hub/dir");
        const struct {
            const char* name;
            const std::vector<double>* sides;
        } rows[] = {{"play", play}, {"skip", skip}};
        for (const auto& row : rows) {
            const std::vector<double>& scripted = row.sides[ScriptSide];
            const std::vector<double>& hubbed = row.sides[HubSide];
            const std::vector<double>& direct = row.sides[DirectSide];
            const double scriptMedian = percentile(scripted, 0.5), hubMedian = percentile(hubbed, 0.5),
                         directMedian = percentile(direct, 0.5);
            std::printf("%-6s %5zu %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %10.2f %10.2f\n", row.name,
                        scripted.size() + hubbed.size() + direct.size(), scriptMedian,
                        percentile(scripted, 0.99), hubMedian, percentile(hubbed, 0.99), directMedian,
                        percentile(direct, 0.99), directMedian > 0 ? scriptMedian / directMedian : 0,
                        directMedian > 0 ? hubMedian / directMedian : 0);
        }
        if (status != 0) std::fprintf(stderr, "media_command_bench: a command did not reach the device\n");
    }
    benchDevice.stop();
    qox::CQoxPluginWrapper::setPluginSocket(std::string());
    simulator.stop();
    return status;
}
