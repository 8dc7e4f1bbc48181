#include "AudioBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CurlTestPeers.h"
#include "IAudioMixer.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using device::IAudioMixer;
using test::HubFixture;
using test::map;

// A mixer that plays nothing: a play lasts until the test ends it or it is
// stopped, and each started play's end is reported exactly once, on the
// mixer's own thread. Every call is logged.
class FakeAudioMixer : public IAudioMixer {
public:
    FakeAudioMixer() : m_thread([this] { run(); }) {}
    ~FakeAudioMixer() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // Ends the play of the URL in progress as if it had run out.
    void finish(const std::string& url) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto play = m_plays.begin(); play != m_plays.end(); ++play)
            if (play->second.url == url) {
                endLocked(play);
                return;
            }
    }
    // While held, ends are kept back instead of being reported.
    void holdEnds(bool hold) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = hold;
        }
        m_changed.notify_all();
    }
    // Waits until every reported end has been delivered.
    void drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return (m_ends.empty() || m_hold) && !m_busy; });
    }

    std::vector<int32_t> codecs{WAV, AAC};
    bool refuseLoads = false;
    bool refusePlays = false;

    std::vector<int32_t> getSupportedCodecs() override { return codecs; }
    ZVErr load(const std::string& url, const std::vector<uint8_t>& bytes, uint32_t* handle,
               uint64_t* size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("load " + url + " " + std::to_string(bytes.size()));
        if (refuseLoads) return ZVErr_Bad;
        *handle = ++m_lastHandle;
        *size = bytes.size();
        return ZVErr_OK;
    }
    void unload(uint32_t handle, const std::string& url) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("unload " + std::to_string(handle) + " " + url);
    }
    ZVErr play(uint32_t handle, double volume, const std::weak_ptr<AudioListener>& listener,
               const std::string& url, uint32_t* playId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("play " + std::to_string(handle) + " " +
                          std::to_string(static_cast<int>(volume * 10)));
        if (refusePlays) return ZVErr_Bad;
        *playId = ++m_lastPlay;
        m_plays[*playId] = Play{url, listener};
        return ZVErr_OK;
    }
    ZVErr stop(uint32_t handle, const std::string&, uint32_t playId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("stop " + std::to_string(handle) + " " + std::to_string(playId));
        const auto play = m_plays.find(playId);
        if (play == m_plays.end()) return ZVErr_Bad;
        endLocked(play);
        return ZVErr_OK;
    }

private:
    struct Play {
        std::string url;
        std::weak_ptr<AudioListener> listener;
    };

    void endLocked(std::map<uint32_t, Play>::iterator play) {
        m_ends.push_back(play->second);
        m_plays.erase(play);
        m_changed.notify_all();
    }
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopping || (!m_ends.empty() && !m_hold); });
            if (m_stopping) return;
            const Play end = m_ends.front();
            m_ends.pop_front();
            m_busy = true;
            lock.unlock();
            if (const std::shared_ptr<AudioListener> listener = end.listener.lock())
                listener->playbackComplete(end.url);
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::map<uint32_t, Play> m_plays;
    std::deque<Play> m_ends;
    uint32_t m_lastHandle = 0;
    uint32_t m_lastPlay = 0;
    bool m_busy = false;
    bool m_hold = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// The hub's "audio" object over the fake mixer, clips from the scripted HTTP
// peer and nginx.
class AudioBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        object = std::dynamic_pointer_cast<AudioBridge>(fixture.hub->findObject("zoka.audio"));
        ASSERT_NE(nullptr, object);
        object->setMixer(mixer);
        connection = fixture.connect("ui", {"zoka.audio"});
        settle();
    }
    void TearDown() override {
        object->setMixer(nullptr);
        object.reset();
    }

    void call(const std::string& method, Variant arguments = Variant(Variant::StringMap())) {
        arguments["object"] = "zoka.audio";
        arguments["method"] = method;
        EXPECT_EQ(Variant(true), object->handleRequest(Request(arguments, 1))) << method;
    }
    // What the object sent since the last call: the "Audio" events as
    // "<id> <URL> <success> <size>" (URL "-" when absent) and "urls" updates
    // as "urls <list>".
    std::vector<std::string> settle() {
        mixer->drain();
        const std::string fence = "fence" + std::to_string(++m_fences);
        object->sendEvent(fence, Variant(), 0);
        connection->waitFor([&](const Response& r) { return r.name == fence; }, quorvex::test::kHangMs,
                            m_seen);
        std::vector<std::string> lines;
        const std::vector<Response> written = connection->written();
        for (size_t i = m_seen; i < written.size(); ++i) {
            const Response& r = written[i];
            if (r.name == fence) {
                m_seen = i + 1;
                break;
            }
            if (r.name == "Audio") {
                const Variant& d = r.data;
                lines.push_back(std::to_string(d["id"].integer()) + " " +
                                (d["URL"].isNull() ? "-" : shortUrl(d["URL"].string())) + " " +
                                (d["success"].boolean() ? "true" : "false") + " " +
                                std::to_string(d["size"].integer()));
            } else if (r.type == MessageType::PropertiesUpdate) {
                std::string urls;
                for (const Variant& url : r.data["urls"].array()) urls += shortUrl(url.string()) + ",";
                lines.push_back("urls " + urls);
            }
        }
        return lines;
    }
    // Waits until the download of every queued load has ended.
    std::vector<std::string> settleDownloads(size_t answers) {
        std::vector<std::string> lines;
        quorvex::test::waitFor([&] {
            for (const std::string& line : settle()) lines.push_back(line);
            return lines.size() >= answers;
        });
        return lines;
    }
    // The path of a peer URL, so that expectations need no ports.
    std::string shortUrl(const std::string& url) {
        const size_t slash = url.find('/', url.find("//") + 2);
        return slash == std::string::npos ? url : url.substr(slash);
    }
    std::vector<std::string> mixerCalls() {
        std::vector<std::string> calls;
        for (std::string call : mixer->calls()) {
            const size_t scheme = call.find("http");
            if (scheme != std::string::npos) {
                const size_t end = call.find(' ', scheme);
                call.replace(scheme, end - scheme, shortUrl(call.substr(scheme, end - scheme)));
            }
            calls.push_back(call);
        }
        mixer->clearCalls();
        return calls;
    }
    // Loads the clip and waits for the answer.
    void loadClip(const std::string& url, int id) {
        call("load", map({{"URL", url}, {"id", id}}));
        ASSERT_EQ(2u, settleDownloads(2).size());
        mixer->clearCalls();
    }

    net::test::CurlTestPeers peers;
    HubFixture fixture;
    std::shared_ptr<FakeAudioMixer> mixer = std::make_shared<FakeAudioMixer>();
    std::shared_ptr<AudioBridge> object;
    std::shared_ptr<test::RecordingConnection> connection;

private:
    size_t m_seen = 0;
    int m_fences = 0;
};

TEST_F(AudioBridgeTest, WithoutAMixerLoadsFailAndPropertiesAreNull) {
    object->setMixer(nullptr);
    const std::string url = peers.scriptedUrl("/pattern?size=100");
    call("load", map({{"URL", url}, {"id", 7}}));
    call("load", map({{"URL", url}}));
    call("play", map({{"URL", url}, {"id", 8}, {"volume", 1.0}}));
    call("stop", map({{"URL", url}, {"id", 9}}));
    call("unload", map({{"URL", url}, {"id", "10"}}));
    call("unloadAll", map({{"id", 11}}));
    EXPECT_EQ((std::vector<std::string>{"7 /pattern?size=100 false 0", "8 /pattern?size=100 false 0",
                                        "9 /pattern?size=100 false 0", "10 /pattern?size=100 true 0",
                                        "11 - true 0"}),
              settle());
    EXPECT_TRUE(object->propertyMap(false)["codecs"].isNull());
    EXPECT_TRUE(object->propertyMap(false)["urls"].isNull());
    EXPECT_EQ(0, peers.scriptedNumber("count"));
}

TEST_F(AudioBridgeTest, LoadsWaitingForOneDownloadGetOneSuccessAndTheClipIsDownloadedOnce) {
    const std::string url = peers.scriptedUrl("/slow?ms=300");
    call("load", map({{"URL", url}, {"id", 1}}));
    call("load", map({{"URL", url}, {"id", 2}}));
    EXPECT_EQ(
        (std::vector<std::string>{"urls /slow?ms=300,", "1 /slow?ms=300 true 4", "2 /slow?ms=300 false 0"}),
        settleDownloads(3));
    call("load", map({{"URL", url}, {"id", 3}}));
    EXPECT_EQ(std::vector<std::string>{"3 /slow?ms=300 true 0"}, settle());
    EXPECT_EQ(std::vector<std::string>{"load /slow?ms=300 4"}, mixerCalls());
    EXPECT_EQ(1u, peers.scriptedLog().size());

    // A clip from nginx as well; "urls" lists the loaded clips in URL order.
    const std::string small = peers.nginxPlainUrl("/small.bin");
    call("load", map({{"URL", small}, {"id", 4}}));
    EXPECT_EQ((std::vector<std::string>{"urls /small.bin,/slow?ms=300,", "4 /small.bin true 1024"}),
              settleDownloads(2));
    Variant::Array urls;
    for (const std::string& u : {url, small}) urls.emplace_back(u);
    std::sort(urls.begin(), urls.end(),
              [](const Variant& a, const Variant& b) { return a.string() < b.string(); });
    EXPECT_EQ(Variant(urls), object->propertyMap(false)["urls"]);
}

TEST_F(AudioBridgeTest, FailedDownloadsAnswerOneLoadAndRetryForTheNext) {
    struct Case {
        const char* path;
    } cases[] = {{"/status/404"}, {"/cut?size=100"}};
    for (const Case& c : cases) {
        const std::string url = peers.scriptedUrl(c.path);
        peers.clearScripted();
        call("load", map({{"URL", url}, {"id", 1}}));
        call("load", map({{"URL", url}, {"id", 2}}));
        EXPECT_EQ((std::vector<std::string>{std::string("1 ") + c.path + " false 0",
                                            std::string("2 ") + c.path + " false 0"}),
                  settleDownloads(2))
            << c.path;
        EXPECT_EQ(2u, peers.scriptedLog().size()) << c.path;
        EXPECT_EQ(std::vector<std::string>{}, mixerCalls()) << c.path;
        // The clip was forgotten: a new load downloads again.
        call("load", map({{"URL", url}, {"id", 3}}));
        EXPECT_EQ(std::vector<std::string>{std::string("3 ") + c.path + " false 0"}, settleDownloads(1))
            << c.path;
    }
}

TEST_F(AudioBridgeTest, ARefusedClipAnswersEveryWaitingLoad) {
    mixer->refuseLoads = true;
    const std::string url = peers.scriptedUrl("/slow?ms=300");
    for (int id : {1, 2, 3}) call("load", map({{"URL", url}, {"id", id}}));
    EXPECT_EQ((std::vector<std::string>{"1 /slow?ms=300 false 0", "2 /slow?ms=300 false 0",
                                        "3 /slow?ms=300 false 0"}),
              settleDownloads(3));
    EXPECT_EQ(Variant(Variant::Array{}), object->propertyMap(false)["urls"]);
}

TEST_F(AudioBridgeTest, PlaysQueueBehindThePlayInProgressAndOnlyTheLastWaitingOneStarts) {
    const std::string url = peers.scriptedUrl("/pattern?size=500");
    loadClip(url, 1);
    call("play", map({{"URL", url}, {"id", 10}, {"volume", 0.5}}));
    EXPECT_EQ(std::vector<std::string>{}, settle());
    // A second play stops the first; its end starts the second.
    call("play", map({{"URL", url}, {"id", 11}, {"volume", 1}}));
    EXPECT_EQ(std::vector<std::string>{"10 /pattern?size=500 true 0"}, settle());
    EXPECT_EQ((std::vector<std::string>{"play 1 5", "stop 1 1", "play 1 10"}), mixerCalls());
    // Two more before that end: the first of them loses, the last starts.
    mixer->holdEnds(true);
    call("play", map({{"URL", url}, {"id", 12}, {"volume", 1}}));
    call("play", map({{"URL", url}, {"id", 13}, {"volume", 0.2}}));
    EXPECT_EQ(std::vector<std::string>{}, settle());
    mixer->holdEnds(false);
    EXPECT_EQ((std::vector<std::string>{"11 /pattern?size=500 true 0", "12 /pattern?size=500 false 0"}),
              settle());
    EXPECT_EQ((std::vector<std::string>{"stop 1 2", "stop 1 2", "play 1 2"}), mixerCalls());
    mixer->finish(url);
    EXPECT_EQ(std::vector<std::string>{"13 /pattern?size=500 true 0"}, settle());

    // A play the mixer refuses is answered at once.
    mixer->refusePlays = true;
    call("play", map({{"URL", url}, {"id", 14}}));
    EXPECT_EQ(std::vector<std::string>{"14 /pattern?size=500 false 0"}, settle());
    // Playing a clip that is not loaded fails.
    call("play", map({{"URL", peers.scriptedUrl("/other")}, {"id", 15}}));
    EXPECT_EQ(std::vector<std::string>{"15 /other false 0"}, settle());
}

TEST_F(AudioBridgeTest, StopKeepsThePlayInProgressAndDropsTheWaitingOnes) {
    const std::string url = peers.scriptedUrl("/pattern?size=500");
    loadClip(url, 1);
    call("stop", map({{"URL", url}, {"id", 9}}));
    EXPECT_EQ(std::vector<std::string>{"9 /pattern?size=500 false 0"}, settle());
    call("play", map({{"URL", url}, {"id", 10}}));
    // The mixer is slow to report the end of the stopped play: two plays
    // queue behind it.
    mixer->holdEnds(true);
    call("play", map({{"URL", url}, {"id", 11}}));
    call("play", map({{"URL", url}, {"id", 12}}));
    call("stop", map({{"URL", url}, {"id", 14}}));
    // The play was already stopping, so the mixer refuses the stop.
    EXPECT_EQ(std::vector<std::string>{"14 /pattern?size=500 false 0"}, settle());
    mixer->holdEnds(false);
    EXPECT_EQ(std::vector<std::string>{"10 /pattern?size=500 true 0"}, settle());
    EXPECT_EQ((std::vector<std::string>{"play 1 0", "stop 1 1", "stop 1 1", "stop 1 1"}), mixerCalls());

    // A stop of the play in progress answers with the mixer's success.
    call("play", map({{"URL", url}, {"id", 15}}));
    mixer->holdEnds(true);
    call("stop", map({{"URL", url}, {"id", 16}}));
    EXPECT_EQ(std::vector<std::string>{"16 /pattern?size=500 true 0"}, settle());
    mixer->holdEnds(false);
    EXPECT_EQ(std::vector<std::string>{"15 /pattern?size=500 true 0"}, settle());
}

TEST_F(AudioBridgeTest, UnloadWaitsForThePlayOrTheDownloadToEnd) {
    const std::string url = peers.scriptedUrl("/pattern?size=500");
    call("unload", map({{"URL", url}, {"id", 1}}));
    EXPECT_EQ(std::vector<std::string>{"1 /pattern?size=500 true 0"}, settle());

    loadClip(url, 2);
    call("play", map({{"URL", url}, {"id", 3}}));
    mixer->holdEnds(true);
    call("unload", map({{"URL", url}, {"id", 4}}));
    EXPECT_EQ(std::vector<std::string>{"4 /pattern?size=500 true 0"}, settle());
    mixer->holdEnds(false);
    EXPECT_EQ((std::vector<std::string>{"3 /pattern?size=500 false 0", "urls "}), settle());
    EXPECT_EQ((std::vector<std::string>{"play 1 0", "stop 1 1", "unload 1 /pattern?size=500"}), mixerCalls());

    // Unloaded during its download: the waiting load fails when it ends.
    const std::string slow = peers.scriptedUrl("/slow?ms=300");
    call("load", map({{"URL", slow}, {"id", 5}}));
    call("unload", map({{"URL", slow}, {"id", 6}}));
    call("load", map({{"URL", slow}, {"id", 7}}));
    EXPECT_EQ((std::vector<std::string>{"6 /slow?ms=300 true 0", "7 /slow?ms=300 false 0",
                                        "5 /slow?ms=300 false 0"}),
              settleDownloads(3));
    EXPECT_EQ(std::vector<std::string>{}, mixerCalls());

    loadClip(url, 8);
    loadClip(peers.scriptedUrl("/pattern?size=9"), 9);
    call("unloadAll", map({{"id", 10}}));
    EXPECT_EQ((std::vector<std::string>{"urls ", "10 - true 0"}), settle());
    EXPECT_EQ(2u, mixerCalls().size());
}

TEST_F(AudioBridgeTest, CodecNamesFollowTheMixersNumbers) {
    mixer->codecs = {4, 9, 0, 6};
    EXPECT_EQ(Variant(Variant::Array{"DD", "", "WMA", "MP3"}), object->propertyMap(false)["codecs"]);
    EXPECT_EQ(Variant(Variant::Array{}), object->propertyMap(false)["urls"]);
}

TEST(AudioBridgeLifeTest, DestructionStopsAndUnloadsWithoutAnsweringWhileADownloadRuns) {
    net::test::CurlTestPeers peers;
    auto mixer = std::make_shared<FakeAudioMixer>();
    auto object = std::make_shared<AudioBridge>();
    object->setMixer(mixer);
    auto request = [&](const char* method, const std::string& url) {
        object->handleRequest(
            Request(map({{"object", "audio"}, {"method", method}, {"URL", url}, {"id", 1}}), 1));
    };
    const std::string clip = peers.scriptedUrl("/pattern?size=10");
    request("load", clip);
    quorvex::test::waitFor([&] { return !mixer->calls().empty(); });
    ASSERT_EQ(1u, mixer->calls().size());
    request("play", clip);
    // Downloading when the object goes: the completion finds nobody.
    request("load", peers.scriptedUrl("/slow?ms=500"));
    usleep(100000);
    object.reset();
    mixer->drain();
    const std::vector<std::string> calls = mixer->calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("play 1 0", calls[1]);
    // Map order: the pattern clip, then the one still downloading.
    EXPECT_EQ("stop 1 1", calls[2]);
    EXPECT_EQ("unload 1 " + clip, calls[3]);
    EXPECT_EQ(0u, calls[4].find("unload 0 http"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
