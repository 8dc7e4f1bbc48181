// Switches in the middle of a playback, asked through media control's
// facade, on the real playback road (the streaming player, the device
// library's playback device into the simulated TV, titles made by ffmpeg and
// served by nginx at a limited rate so that the downloads last into the
// playback): a change of the video bitrate range and a change of the audio
// language. Per medium the device must get the new stream's
// header before any of its blocks, and the blocks of each stream whole, as
// the files hold them, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BitrateRange.h"
#include "CQoxPluginWrapper.h"
#include "DeviceLibNative.h"
#include "Manifest.h"
#include "MediaControl.h"
#include "PeerProcess.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "ProcessRunner.h"
#include "PublishedSlices.h"
#include "QoxSimulator.h"
#include "RecordingMediaListener.h"
#include "RecordingPlaybackDevice.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleManifest.h"
#include "WaitFor.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using test::waitFor;

const int kSeconds = 10;
const int32_t kVideoProfile = 3;
const int32_t kAudioProfile = 0x6002;
const uint32_t kLadder[] = {150, 300, 600};

// A tap that also keeps, per medium, what the device accepted in the order
// it came: each header, each fragment (from one fragment-start block to the
// next) with the stream it was fed for, and each flush.
class SequenceTap : public test::RecordingPlaybackDevice {
public:
    using RecordingPlaybackDevice::RecordingPlaybackDevice;

    struct Item {
        bool header;
        uint32_t stream;
        std::string bytes;
        bool flush = false;
    };

    ZVErr feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex, int32_t manifestIndex,
                           int32_t mediaType) override {
        const ZVErr fed =
            RecordingPlaybackDevice::feedStreamHeader(header, streamIndex, manifestIndex, mediaType);
        if (fed.ok() && (mediaType == 0 || mediaType == 1)) {
            std::lock_guard<std::mutex> guard(m_items);
            items[mediaType].push_back(Item{true, streamIndex, std::string(header.begin(), header.end())});
        }
        return fed;
    }
    ZVErr feedDataBlock(const device::Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex,
                        int32_t manifestIndex, int32_t mediaType) override {
        const ZVErr fed =
            RecordingPlaybackDevice::feedDataBlock(block, streamIndex, manifestIndex, mediaType);
        if (fed.ok() && (mediaType == 0 || mediaType == 1)) {
            std::lock_guard<std::mutex> guard(m_items);
            std::vector<Item>& list = items[mediaType];
            if (list.empty() || list.back().header || list.back().flush ||
                (block.flags & device::Mp4Demultiplexer::DataBlock::FRAGMENT_START))
                list.push_back(Item{false, streamIndex, std::string()});
            list.back().bytes.append(reinterpret_cast<const char*>(block.data), block.size);
        }
        return fed;
    }
    ZVErr flush() override {
        markFlush(0);
        markFlush(1);
        return RecordingPlaybackDevice::flush();
    }
    ZVErr flushAudio() override {
        markFlush(0);
        return RecordingPlaybackDevice::flushAudio();
    }
    std::vector<Item> sequence(int32_t mediaType) {
        std::lock_guard<std::mutex> guard(m_items);
        return items[mediaType];
    }
    size_t fragmentsOf(int32_t mediaType) {
        std::lock_guard<std::mutex> guard(m_items);
        size_t n = 0;
        for (const Item& item : items[mediaType]) n += item.header ? 0 : 1;
        return n;
    }

private:
    void markFlush(int32_t mediaType) {
        std::lock_guard<std::mutex> guard(m_items);
        items[mediaType].push_back(Item{false, 0, std::string(), true});
    }

    std::mutex m_items;
    std::vector<Item> items[2];
};

class MidPlaySwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_titles = new test::TempDir();
        const test::CommandResult made =
            test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/mktitle.py"),
                              s_titles->path(), "--catalogue", "--seconds", std::to_string(kSeconds)});
        ASSERT_EQ(0, made.exitCode) << made.output;
        // 100 KiB/s: the top stream (600 kbit/s) downloads a little faster
        // than it plays, so a switch after the start lands mid-download.
        // A fragment fits the socket's buffers, which nginx fills before
        // its rate applies: the relay's round trip of 60 ms paces the
        // requests as a network would.
        std::vector<std::string> args = {"--size", "0", "--limit-rate", "100k"};
        for (const std::string& name : {std::string("audio_en"), std::string("audio_fr")}) {
            args.push_back("--serve");
            args.push_back(s_titles->path() + "/" + name + ".mp4");
        }
        for (uint32_t kbit : kLadder) {
            args.push_back("--serve");
            args.push_back(s_titles->path() + "/ladder_" + std::to_string(kbit) + ".mp4");
        }
        s_nginx = new test::PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_relay = new test::PeerProcess();
        ASSERT_TRUE(
            s_relay->startPython(quorvex::test::sourcePath("tests/peers/delay_relay.py"),
                                 {"--target-port", std::to_string(s_nginx->port()), "--delay-ms", "30"}));
    }
    static void TearDownTestSuite() {
        delete s_relay;
        s_relay = nullptr;
        delete s_nginx;
        delete s_titles;
        s_nginx = nullptr;
        s_titles = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
        tap = std::make_shared<SequenceTap>(
            std::make_shared<device::PlaybackDevice>(lib.deviceLib->getESManager()));
        environment.device = tap;
        environment.bufferManager = lib.deviceLib->getBufferManager();
        environment.system = lib.getSystem();
        environment.sdkVersion = "4.0.64-release";
        player = std::make_shared<AdaptiveStreamingPlayer>(lib, environment);
        place = std::make_shared<ASPlayer>(player);
        core.lib = &lib;
        core.player = &place;
        control = std::make_unique<MediaControl>(core, lib.cache);
        control->addListener(events);
    }
    void TearDown() override {
        if (control) control->close();
        control.reset();
        place.reset();
        player.reset();
        tap.reset();
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
        simulator.stop();
    }

    static std::string url(const std::string& title) {
        return "http://127.0.0.1:" + std::to_string(s_relay->port()) + "/" + title + ".mp4";
    }
    // One video track of the ladder's streams (ascending), the English and
    // the French audio track.
    static std::shared_ptr<ase::Manifest> makeManifest() {
        auto manifest =
            test::makeTitleManifest(kSeconds,
                                    {{1, "ladder_150", kVideoProfile, "V", ""},
                                     {0, "audio_en", kAudioProfile, "A-en", "en| en| eng| English|"},
                                     {0, "audio_fr", kAudioProfile, "A-fr", "fr| fr| fra| French|"}},
                                    url, 480, 270);
        const auto& video = manifest->tracks.at(0);
        const auto first = video->streams.at(0);
        first->nominalBitrate = kLadder[0];
        for (size_t i = 1; i < sizeof kLadder / sizeof kLadder[0]; ++i) {
            auto stream = std::make_shared<ase::ManifestStream>(*first);
            const std::string title = "ladder_" + std::to_string(kLadder[i]);
            stream->nominalBitrate = kLadder[i];
            stream->streamKey = std::to_string(kVideoProfile) + " " + title;
            auto u = std::make_shared<ase::ManifestUrl>(*first->urls.at(0));
            u->stream = stream;
            u->url = net::AseUrl(url(title));
            stream->urls = {u};
            video->streams.push_back(stream);
        }
        return manifest;
    }
    bool heard(const std::string& prefix) {
        for (const std::string& e : events->events())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    static std::vector<std::shared_ptr<ase::BitrateRange>> only(uint32_t kbit) {
        return {std::make_shared<ase::BitrateRange>(kbit, kbit, kVideoProfile)};
    }

    // Which of the files each header of the sequence is the movie box of, in
    // order; every fragment must be the next one of the file whose header
    // came last, or (after a flush or a switch) a later one, but the one a
    // flush cuts short (a switch may come mid-download, while the device has
    // taken the first blocks of a fragment). Returns the files' names in
    // header order and, per header, the first fragment index fed after it.
    struct Walk {
        std::vector<std::string> files;
        std::vector<size_t> firstFragment;
        std::vector<size_t> fragmentsFed;
        bool reachedEnd = false;
    };
    Walk walk(const std::vector<SequenceTap::Item>& items,
              const std::map<std::string, test::PublishedSlices>& files) {
        Walk result;
        const test::PublishedSlices* current = nullptr;
        size_t next = 0;
        uint32_t headerStream = 0;
        bool flushed = false;
        for (size_t at = 0; at < items.size(); ++at) {
            const SequenceTap::Item& item = items[at];
            if (item.flush) {
                flushed = true;
                continue;
            }
            if (item.header) {
                headerStream = item.stream;
                current = nullptr;
                const std::string sha = test::sha256Hex(item.bytes);
                for (const auto& file : files)
                    if (file.second.moov == sha) {
                        current = &file.second;
                        result.files.push_back(file.first);
                    }
                EXPECT_NE(nullptr, current) << "a header of no file";
                if (!current) return result;
                result.firstFragment.push_back(SIZE_MAX);
                result.fragmentsFed.push_back(0);
                continue;
            }
            if (!current) {
                ADD_FAILURE() << "a fragment before any header";
                return result;
            }
            const auto found =
                std::find(current->fragments.begin(), current->fragments.end(), test::sha256Hex(item.bytes));
            if (found == current->fragments.end()) {
                // The device drops what a flush cut short.
                if (at + 1 < items.size() && items[at + 1].flush) continue;
                ADD_FAILURE() << "a fragment not of " << result.files.back() << ": item " << at << " of "
                              << items.size() << ", " << item.bytes.size() << " bytes fed for stream "
                              << item.stream << " (the header's " << headerStream << "), after "
                              << result.fragmentsFed.back() << " of the file's";
                return result;
            }
            const size_t index = size_t(found - current->fragments.begin());
            if (result.firstFragment.back() == SIZE_MAX) {
                result.firstFragment.back() = index;
            } else if (flushed) {
                EXPECT_LE(next, index) << "fragments of " << result.files.back() << " again after a flush";
            } else {
                EXPECT_EQ(next, index) << "fragments of " << result.files.back() << " out of order";
            }
            flushed = false;
            next = index + 1;
            ++result.fragmentsFed.back();
            result.reachedEnd = next == current->fragments.size();
        }
        return result;
    }

    static test::TempDir* s_titles;
    static test::PeerProcess* s_nginx;
    static test::PeerProcess* s_relay;

    test::TempDir folder;
    qox::QoxSimulator simulator;
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, "esn=ESN-ASP-0003\nauthenticationType=0\n"};
    std::shared_ptr<SequenceTap> tap;
    AdaptiveStreamingPlayer::Environment environment;
    std::shared_ptr<test::RecordingMediaListener> events = std::make_shared<test::RecordingMediaListener>();
    std::shared_ptr<test::RecordingZelpHandler> handler = std::make_shared<test::RecordingZelpHandler>(&lib);
    std::shared_ptr<AdaptiveStreamingPlayer> player;
    std::shared_ptr<IAdaptiveStreamingPlayer> place;
    MediaControlCore core;
    std::unique_ptr<MediaControl> control;
};

test::TempDir* MidPlaySwitchTest::s_titles = nullptr;
test::PeerProcess* MidPlaySwitchTest::s_nginx = nullptr;
test::PeerProcess* MidPlaySwitchTest::s_relay = nullptr;

// The title starts on the top stream only and in English; once it plays,
// the range moves to the bottom stream and the audio to French. The video
// goes on at the next fragment of the bottom stream after its header; the
// audio is flushed and restarts in French after the French header. Both
// reach the title's end, and the TV reports no fault.
TEST_F(MidPlaySwitchTest, BitrateRangeAndAudioSwitchFeedNewHeadersBeforeTheirBlocks) {
    const std::string walker = quorvex::test::sourcePath("tests/media/mp4walk.py");
    std::map<std::string, test::PublishedSlices> video, audio;
    for (uint32_t kbit : kLadder) {
        const std::string name = "ladder_" + std::to_string(kbit);
        video[name] = test::publishedSlices(walker, s_titles->path() + "/" + name + ".mp4");
        ASSERT_EQ(size_t(kSeconds), video[name].fragments.size()) << name;
    }
    for (const char* name : {"audio_en", "audio_fr"}) {
        audio[name] = test::publishedSlices(walker, s_titles->path() + "/" + name + ".mp4");
        ASSERT_FALSE(audio[name].fragments.empty()) << name;
    }

    ASSERT_TRUE(control->setVideoBitrateRanges(only(600)).ok());
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(
        control->open(90021, 5, 1, reporter, handler, 21, 0, false, "A-en", "", makeManifest(), true).ok());
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    ASSERT_EQ("A-en", control->getAudioTrackList().at(size_t(control->getCurrentAudioTrack())).id);
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return heard("bufferingComplete"); }));
    ASSERT_EQ(PLAYER_PLAYING, control->getState());

    // Mid-play and mid-download: the video has not all been fed yet.
    const size_t videoBefore = tap->fragmentsOf(1);
    EXPECT_LT(videoBefore, size_t(kSeconds));
    ASSERT_TRUE(waitFor([&] { return control->setVideoBitrateRanges(only(150)).ok(); }));
    // The audio switch waits while the engine still switches the video.
    ASSERT_TRUE(waitFor([&] { return control->selectAudioTrack(1).ok(); }));

    ASSERT_TRUE(waitFor([&] { return heard("endOfStream") || heard("error"); }))
        << simulator.control({"state"});
    EXPECT_EQ("", simulator.control({"report"}));
    EXPECT_FALSE(heard("error")) << ::testing::PrintToString(events->events());
    EXPECT_FALSE(heard("restartPlayback")) << ::testing::PrintToString(events->events());
    EXPECT_TRUE(heard("audioTrackChanged 1 A-fr")) << ::testing::PrintToString(events->events());
    std::vector<int32_t> tracks;
    player->getCurrentTracks(tracks);
    EXPECT_EQ((std::vector<int32_t>{0, 1}), tracks);

    {
        SCOPED_TRACE("video");
        const Walk fed = walk(tap->sequence(1), video);
        ASSERT_EQ((std::vector<std::string>{"ladder_600", "ladder_150"}), fed.files);
        // The top stream from the start, the bottom one from where it
        // stopped: every fragment once.
        EXPECT_EQ(0u, fed.firstFragment[0]);
        EXPECT_GE(fed.fragmentsFed[0], 1u);
        EXPECT_EQ(fed.fragmentsFed[0], fed.firstFragment[1]);
        EXPECT_EQ(size_t(kSeconds), fed.fragmentsFed[0] + fed.fragmentsFed[1]);
        EXPECT_TRUE(fed.reachedEnd);
    }
    {
        SCOPED_TRACE("audio");
        const Walk fed = walk(tap->sequence(0), audio);
        ASSERT_EQ((std::vector<std::string>{"audio_en", "audio_fr"}), fed.files);
        EXPECT_EQ(0u, fed.firstFragment[0]);
        EXPECT_GE(fed.fragmentsFed[1], 1u);
        EXPECT_TRUE(fed.reachedEnd);
        EXPECT_EQ(1, tap->read([&] { return tap->audioFlushes; }));
    }
    control->close();
    EXPECT_EQ(PLAYER_CLOSED, control->getState());
    EXPECT_FALSE(player->hasPumpingThread());
}

// A loaded machine starves the TV's decoders now and then: the underflow
// puts the player back into buffering, and a viewer's audio key may come
// then. The choice is kept, not refused and lost: once buffering ends the
// audio switches, its event comes, and the French audio reaches the device.
TEST_F(MidPlaySwitchTest, AnAudioSwitchAskedWhileRebufferingIsMadeOnceBufferingEnds) {
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, 1);
    ASSERT_TRUE(
        control->open(90022, 5, 1, reporter, handler, 22, 0, false, "A-en", "", makeManifest(), true).ok());
    ASSERT_TRUE(waitFor([&] { return control->getState() == PLAYER_STOPPED; }));
    ASSERT_TRUE(control->play(ScaledTime(0, 1)).ok());
    ASSERT_TRUE(waitFor([&] { return heard("bufferingComplete"); }));
    ASSERT_FALSE(player->startupBuffering());

    // The decoders take nothing for a while, and say so.
    const auto starve = [&](bool starved) {
        tap->read([&] {
            tap->full[0] = tap->full[1] = starved;
            if (starved) tap->events.push_back({device::IPlaybackDevice::EVENT_UNDERFLOW, 0, 0, ""});
            return 0;
        });
    };
    starve(true);
    ASSERT_TRUE(waitFor([&] { return player->startupBuffering(); }));
    EXPECT_TRUE(control->selectAudioTrack(1).ok());
    ASSERT_TRUE(player->startupBuffering()) << "asked after the rebuffering";
    starve(false);

    ASSERT_TRUE(waitFor([&] { return heard("audioTrackChanged 1 A-fr"); }))
        << ::testing::PrintToString(events->events());
    std::vector<int32_t> tracks;
    player->getCurrentTracks(tracks);
    EXPECT_EQ((std::vector<int32_t>{0, 1}), tracks);
    ASSERT_TRUE(waitFor([&] { return heard("endOfStream") || heard("error"); }))
        << simulator.control({"state"});
    EXPECT_FALSE(heard("error")) << ::testing::PrintToString(events->events());
    const std::string walker = quorvex::test::sourcePath("tests/media/mp4walk.py");
    std::map<std::string, test::PublishedSlices> audio;
    for (const char* name : {"audio_en", "audio_fr"})
        audio[name] = test::publishedSlices(walker, s_titles->path() + "/" + name + ".mp4");
    const Walk fed = walk(tap->sequence(0), audio);
    ASSERT_EQ((std::vector<std::string>{"audio_en", "audio_fr"}), fed.files);
    EXPECT_TRUE(fed.reachedEnd);
    control->close();
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
