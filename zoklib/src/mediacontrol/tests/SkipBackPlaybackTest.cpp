// Jumping back within what the player already holds, on a device with the
// skip-back capability: the whole player over the real streaming engine,
// media sink and pool, a title made by ffmpeg served by nginx, into a
// recording device that plays ten times faster than real time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "AdaptiveStreamingPlayer.h"
#include "BufferManagerNative.h"
#include "Manifest.h"
#include "McMediaSink.h"
#include "PeerProcess.h"
#include "PlaybackReporter.h"
#include "ProcessRunner.h"
#include "PublishedSlices.h"
#include "RecordingPlaybackDevice.h"
#include "ServedTitles.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleManifest.h"
#include "WaitFor.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using test::RecordingPlaybackDevice;
using test::TempDir;
using test::waitFor;

const int kSkipBackTitleSeconds = 34;
// Media time per real time on the device, and how far ahead of its clock it
// takes blocks.
const double kRate = 10;
const uint32_t kLeadMs = 3000;
// The trailing-buffer age limit and the protected end of the buffer, as the
// session's parameters leave them.
const uint64_t kTrailingMs = 15000;
const uint64_t kPrebufferMs = 4004;

// A file's fragments as the independent walker publishes them: start (ms)
// and sha256 of each, in file order.
struct Fragments {
    std::vector<uint64_t> startMs;
    std::vector<std::string> sha;
    uint64_t endMs = 0;

    // The first fragment that starts at or after t.
    uint64_t firstAtOrAfter(uint64_t t) const {
        for (uint64_t s : startMs)
            if (s >= t) return s;
        return startMs.back();
    }
    std::string shaAt(uint64_t t) const {
        for (size_t i = 0; i < startMs.size(); ++i)
            if (startMs[i] == t) return sha[i];
        return "no fragment at " + std::to_string(t);
    }
};

Fragments walk(const std::string& path) {
    const test::PublishedSlices slices =
        test::publishedSlices(quorvex::test::sourcePath("tests/media/mp4walk.py"), path);
    EXPECT_FALSE(slices.fragments.empty());
    return {slices.startMs, slices.fragments, slices.endMs};
}

class Events : public IAdaptiveStreamingPlayer::Listener {
public:
    void stateChanged(uint64_t, int32_t) override {}
    void openComplete(uint64_t) override {}
    void bufferingComplete(uint64_t, bool) override {}
    void endOfStream(uint64_t) override { ++ends; }
    void tracksChanged(uint64_t, const std::vector<int32_t>&) override {}
    void updatePts(uint64_t, const ScaledTime&) override {}
    void error(uint64_t, const ZVErr& e) override {
        std::lock_guard<std::mutex> guard(lock);
        errors.push_back(e.toString());
    }
    void streamSelected(uint64_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void buffering(uint64_t, int32_t) override {}
    void streamPresenting(uint64_t, int32_t, int32_t, int32_t, int32_t) override {}
    void underflow(uint64_t) override {}
    void updateContentDuration(uint64_t, int32_t) override {}
    void updateVideoBitrate(uint64_t, int32_t) override {}
    void videoBitrateSelectionCompleted(uint64_t) override {}
    void videoWindowChanged(uint64_t, const VideoWindow&) override {}
    void restartPlayback(uint64_t, const ZVErr&, const ScaledTime&) override {}
    void manifestSelected(uint64_t, int32_t) override {}

    std::vector<std::string> errorList() {
        std::lock_guard<std::mutex> guard(lock);
        return errors;
    }
    std::atomic<int> ends{0};

private:
    std::mutex lock;
    std::vector<std::string> errors;
};

class SkipBackPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(s_titles.start(kSkipBackTitleSeconds)); }
    static void TearDownTestSuite() { s_titles.stop(); }

    void SetUp() override {
        device->pace(kRate, kLeadMs);
        AdaptiveStreamingPlayer::Environment environment;
        environment.device = device;
        // Audio 2.2 MiB, video 32 MiB: enough for skip back.
        environment.bufferManager = std::make_shared<device::BufferManagerNative>(0x233000, 0x2000000);
        environment.system = lib.getSystem();
        environment.sdkVersion = "4.0.64-release";
        player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
        player->addListener(events);
    }
    void TearDown() override {
        if (player) player->close();
        player.reset();
    }

    static std::string url(const std::string& title) { return s_titles.url(title); }
    // The media requests nginx served: file and the bytes asked for, the
    // last one open for a range to the end (the connection probes of one
    // byte left out).
    struct Request {
        std::string file;
        uint64_t first;
        uint64_t last;
    };
    static std::vector<Request> mediaRequests() {
        std::ifstream in(s_titles.log());
        std::vector<Request> requests;
        for (std::string line; std::getline(in, line);) {
            const size_t range = line.find("\"bytes=");
            const size_t get = line.find("\"GET /");
            if (range == std::string::npos || get == std::string::npos ||
                line.find("bytes=0-0\"") != std::string::npos)
                continue;
            Request r;
            r.file = line.substr(get + 6, line.find(' ', get + 6) - get - 6);
            r.first = std::stoull(line.substr(range + 7));
            const size_t dash = line.find('-', range + 7);
            r.last = line[dash + 1] == '"' ? UINT64_MAX : std::stoull(line.substr(dash + 1));
            requests.push_back(r);
        }
        return requests;
    }
    // No media request after the first count ones starts within bytes that
    // one of those already asked for: nothing was downloaded twice.
    static void expectOnlyNewBytes(size_t count) {
        const auto requests = mediaRequests();
        for (size_t i = count; i < requests.size(); ++i)
            for (size_t j = 0; j < count && j < requests.size(); ++j)
                EXPECT_FALSE(requests[j].file == requests[i].file && requests[i].first >= requests[j].first &&
                             requests[i].first <= requests[j].last)
                    << requests[i].file << " from " << requests[i].first << " again";
    }
    uint64_t positionMs() { return player->getCurrentPts().milliseconds<uint64_t>(); }
    // Pauses once the device has played to at least ms; the position the
    // sink last heard, once no update can be on its way any more.
    uint64_t pauseAt(uint64_t ms) {
        EXPECT_TRUE(waitFor([&] { return positionMs() >= ms; })) << positionMs();
        EXPECT_TRUE(player->pause().ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return positionMs();
    }
    // The range getBufferRange reports, in ms.
    std::pair<uint64_t, uint64_t> range() {
        ScaledTime start(0, 1), end(0, 1);
        start.valid = end.valid = false;
        player->getBufferRange(start, end);
        EXPECT_TRUE(start.valid && end.valid);
        return {start.milliseconds<uint64_t>(), end.milliseconds<uint64_t>()};
    }
    // Where the device's feed went back in time (a jump), looking from its
    // feed index from on; the end when it did not.
    size_t jumpIndex(int mediaType, size_t from) {
        return device->read([&] {
            const auto& times = device->fragmentTimes[mediaType];
            for (size_t i = std::max<size_t>(from, 1); i < times.size(); ++i)
                if (times[i] < times[i - 1]) return i;
            return times.size();
        });
    }
    // Fragment starts the device took from its feed index on.
    std::vector<uint32_t> fedSince(int mediaType, size_t from) {
        return device->read([&] {
            const auto& times = device->fragmentTimes[mediaType];
            return std::vector<uint32_t>(times.begin() + std::min(from, times.size()), times.end());
        });
    }
    size_t fedCount(int mediaType) {
        return device->read([&] { return device->fragmentTimes[mediaType].size(); });
    }

    static test::SuiteTitles s_titles;

    TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-SKB-0001\nauthenticationType=0\nsupportVideoSkipBack=true\n"};
    std::shared_ptr<RecordingPlaybackDevice> device = std::make_shared<RecordingPlaybackDevice>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<AdaptiveStreamingPlayer> player;
};

test::SuiteTitles SkipBackPlaybackTest::s_titles;

// Paused at 20 s, a jump back to 10 s restarts audio at its first fragment
// at or after 10 s and video at its first at or after that, from the blocks
// already held; paused at 30 s, 10 s has aged out of the 15 s trailing
// buffer and is refused, as is anything past the protected end, while the
// range's start is taken. The title then plays to its end, and nginx sees
// no request for bytes it served before.
TEST_F(SkipBackPlaybackTest, JumpsBackWithinTheTrailingBuffer) {
    ASSERT_TRUE(lib.getSystem()->getCapability().supportVideoSkipBack);
    const Fragments video = walk(s_titles.path() + "/vendor_v1.mp4");
    const Fragments audio = walk(s_titles.path() + "/vendor_audio.mp4");
    ASSERT_GE(video.startMs.size(), size_t(kSkipBackTitleSeconds));

    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    const auto manifest = test::makeTitleManifest(
        kSkipBackTitleSeconds, {{1, "vendor_v1", 4, "v", ""}, {0, "vendor_audio", 0x6001, "en", ""}}, url, 160, 90);
    ASSERT_TRUE(player->open(manifest, reporter, nullptr, 21, 0, nullptr, false).ok());
    ASSERT_TRUE(waitFor([&] { return player->getState() == PLAYER_STOPPED; }));
    const auto sink = player->mediaSink();
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->limits().skipBackEnabled);
    ASSERT_TRUE(player->play(ScaledTime(0, 1)).ok());

    // What the Part's rules give for a sink paused at now.
    const auto expectedStart = [&](uint64_t now) {
        const uint64_t oldest = now > kTrailingMs ? now - kTrailingMs : 0;
        return std::max(video.firstAtOrAfter(oldest), audio.firstAtOrAfter(oldest));
    };
    const auto checkRange = [&](uint64_t now, std::pair<uint64_t, uint64_t> got) {
        EXPECT_EQ(expectedStart(now), got.first) << "paused at " << now;
        // The end is the earlier of the two last blocks held, less the
        // protected part: the sink still holds what the device plays, and
        // nothing past the tracks' ends.
        EXPECT_GE(got.second + kPrebufferMs + 1000, now);
        EXPECT_LE(got.second, std::min(video.endMs, audio.endMs) - kPrebufferMs);
    };
    // The device takes, after a jump to target, the fragments from the
    // restart points on, in file order and whole.
    const auto checkRestart = [&](uint64_t target, size_t& videoFrom, size_t& audioFrom) {
        const uint64_t audioRestart = audio.firstAtOrAfter(target);
        const uint64_t videoRestart = video.firstAtOrAfter(audioRestart);
        // The pump may still have fed a block or two while the test read the
        // counts: the restart is where the feed went back.
        ASSERT_TRUE(waitFor([&] {
            return jumpIndex(1, videoFrom) + 1 < fedCount(1) && jumpIndex(0, audioFrom) + 1 < fedCount(0);
        }));
        videoFrom = jumpIndex(1, videoFrom);
        audioFrom = jumpIndex(0, audioFrom);
        EXPECT_EQ(videoRestart, fedSince(1, videoFrom).front());
        EXPECT_EQ(audioRestart, fedSince(0, audioFrom).front());
        // The engine measures its buffer from the restart point.
        double rate = 0;
        ase::TimeValue position = ase::TimeValue::ZERO;
        sink->getPlaybackPosition(rate, position);
        EXPECT_EQ(videoRestart, position.ms());
        const auto fragmentSha = [&](int type, size_t index) {
            return device->read([&] {
                const auto& starts = device->fragmentStarts[type];
                const size_t end = index + 1 < starts.size() ? starts[index + 1] : device->bytes[type].size();
                return test::sha256Hex(device->bytes[type].substr(starts[index], end - starts[index]));
            });
        };
        EXPECT_EQ(video.shaAt(videoRestart), fragmentSha(1, videoFrom));
        EXPECT_EQ(audio.shaAt(audioRestart), fragmentSha(0, audioFrom));
    };

    // Paused at 20 s: 10 s is inside the range.
    uint64_t now = pauseAt(20000);
    auto first = range();
    checkRange(now, first);
    EXPECT_LE(first.first, 10000u);
    size_t videoFrom = fedCount(1), audioFrom = fedCount(0);
    const size_t requestsBeforeFirstSkip = mediaRequests().size();
    ASSERT_TRUE(player->skip(ScaledTime(10000, 1)).ok());
    EXPECT_EQ(PLAYER_PAUSED, player->getState());
    checkRestart(10000, videoFrom, audioFrom);
    ASSERT_TRUE(player->unpause().ok());

    // Paused at 30 s: 10 s has aged out, and so has everything before the
    // range's start; the end itself is a valid target, past it is not.
    now = pauseAt(30000);
    const auto second = range();
    checkRange(now, second);
    ASSERT_GT(second.first, 10000u);
    ASSERT_LT(second.first, second.second);
    for (uint64_t refused : {uint64_t(10000), second.first - 1, second.second + 1}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(ZVErr_NotAllowed, player->skip(ScaledTime(refused, 1)).code());
        EXPECT_EQ(second, range());
    }
    videoFrom = fedCount(1);
    audioFrom = fedCount(0);
    const size_t requestsBeforeSecondSkip = mediaRequests().size();
    ASSERT_TRUE(player->skip(ScaledTime(second.first, 1)).ok());
    checkRestart(second.first, videoFrom, audioFrom);
    ASSERT_TRUE(player->unpause().ok());

    // On to the end, from what the sink held.
    ASSERT_TRUE(waitFor([&] { return events->ends.load() == 1; })) << positionMs();
    const auto tail = fedSince(1, videoFrom);
    std::vector<uint32_t> expectedTail;
    for (uint64_t s : video.startMs)
        if (s >= tail.front()) expectedTail.push_back(uint32_t(s));
    EXPECT_EQ(expectedTail, tail);
    EXPECT_TRUE(events->errorList().empty()) << events->errorList().front();
    // The replays came from the sink: after each jump, nginx was asked
    // only for bytes it had not served yet.
    expectOnlyNewBytes(requestsBeforeFirstSkip);
    expectOnlyNewBytes(requestsBeforeSecondSkip);
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
