#include "McMediaSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BufferManagerNative.h"
#include "LogRecorder.h"
#include "MapConfig.h"
#include "McMediaBufferPool.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using ase::TimeValue;

using ase::MapConfig;

// Manifest `index`: track 0 audio (96, 64 kbit/s), track 1 video (235, 560,
// 1750 kbit/s), track 2 timed text.
std::shared_ptr<ase::Manifest> manifest(int32_t index = 0) {
    auto result = std::make_shared<ase::Manifest>();
    result->manifestIndex = index;
    const std::pair<int32_t, std::vector<int32_t>> tracks[] = {
        {ase::ManifestTrack::AUDIO, {96, 64}},
        {ase::ManifestTrack::VIDEO, {235, 560, 1750}},
        {ase::ManifestTrack::TIMED_TEXT, {1}},
    };
    for (const auto& spec : tracks) {
        auto track = std::make_shared<ase::ManifestTrack>(result);
        track->type = spec.first;
        for (int32_t bitrate : spec.second) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->nominalBitrate = bitrate;
            track->streams.push_back(stream);
        }
        result->tracks.push_back(track);
    }
    return result;
}

std::shared_ptr<ase::AseBuffer> block(uint32_t size, uint32_t tag = 0) {
    std::shared_ptr<ase::AseBuffer> buffer;
    EXPECT_EQ(0, ase::HeapBuffer::create(size, buffer));
    buffer->attributes[1] = tag;
    return buffer;
}

// "m.t.s" into its three numbers.
void parseKey(const std::string& key, int32_t& m, int32_t& t, int32_t& s) {
    char dot;
    std::istringstream in(key);
    in >> m >> dot >> t >> dot >> s;
}

// Runs one step of a delivery script on the sink and answers what it gave:
//   "H m.t.s text"    header            -> ""
//   "B m.t.s ms [F]"  block (F: starts a fragment) -> ""
//   "E m.t"           end of track      -> ""
//   "F type"          flush             -> ""
//   "M index"         add manifest      -> ""
//   "C"               clear             -> ""
//   "T type"          takeNextBlock     -> "OK m.t.s ms", "EOS m.t.s", "PENDING", "OK unchanged"
//   "S"               takeStreamHeader  -> "type m.t.s text" or "none"
std::string run(McMediaSink& sink, const std::string& step) {
    std::istringstream in(step);
    std::string op, key;
    in >> op;
    int32_t m = 0, t = 0, s = 0;
    if (op == "H") {
        std::string text;
        in >> key >> text;
        parseKey(key, m, t, s);
        sink.deliverStreamHeader(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), m, t,
                                 s);
    } else if (op == "B") {
        uint64_t ms = 0;
        std::string flag;
        in >> key >> ms >> flag;
        parseKey(key, m, t, s);
        sink.deliverMediaBlock(block(1000), m, t, s, flag == "F", TimeValue(ms, 1000));
    } else if (op == "E") {
        in >> key;
        key += ".0";
        parseKey(key, m, t, s);
        sink.endOfTrack(m, t);
    } else if (op == "F") {
        in >> t;
        sink.flush(t);
    } else if (op == "M") {
        in >> m;
        EXPECT_TRUE(sink.addManifest(manifest(m)).ok());
    } else if (op == "C") {
        sink.clear();
    } else if (op == "T") {
        in >> t;
        MediaEntity entity;
        entity.mStreamIndex = 999;
        const ZVErr result = sink.takeNextBlock(t, entity);
        if (result.code() == ZVErr_Pending) return "PENDING";
        if (result.code() == ZVErr_EndOfStream) return "EOS " + entity.streamKey();
        if (!result.ok()) return "ERROR " + result.toString();
        if (entity.mStreamIndex == 999) return "OK unchanged";
        if (entity.mData && !entity.mData->marker()) return "OK but not marked in use";
        return "OK " + entity.streamKey() + " " + std::to_string(entity.mPtsInMS);
    } else if (op == "S") {
        int32_t type = -1;
        uint32_t um = 0, ut = 0, us = 0;
        const auto header = sink.takeStreamHeader(type, um, ut, us);
        if (!header) return "none";
        return std::to_string(type) + " " + std::to_string(um) + "." + std::to_string(ut) + "." +
               std::to_string(us) + " " + std::string(header->begin(), header->end());
    }
    return "";
}

struct Step {
    std::string action;
    std::string expected;
};

TEST(McMediaSinkTest, DeliveryScripts) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"an empty queue, a flush",
         {{"T 1", "PENDING"},
          {"B 0.1.2 0 F", ""},
          {"T 1", "OK 0.1.2 0"},
          {"T 1", "PENDING"},
          {"B 0.1.2 2000 F", ""},
          {"F 1", ""},
          {"T 1", "PENDING"},
          {"B 0.1.2 4000 F", ""},
          {"T 1", "OK 0.1.2 4000"}}},
        {"a new stream waits for its header; an old one does not",
         {{"H 0.1.2 h2", ""},
          {"S", "1 0.1.2 h2"},
          {"B 0.1.2 0 F", ""},
          {"B 0.1.1 2000 F", ""},
          {"H 0.1.1 h1", ""},
          {"T 1", "OK 0.1.2 0"},
          {"T 1", "PENDING"},
          {"S", "1 0.1.1 h1"},
          {"T 1", "OK 0.1.1 2000"},
          {"B 0.1.2 4000 F", ""},
          {"T 1", "OK 0.1.2 4000"}}},
        {"headers: video first, each in text order of the key",
         {{"H 0.0.1 a1", ""},
          {"H 0.1.2 v2", ""},
          {"H 0.1.10 v10", ""},
          {"H 0.0.0 a0", ""},
          {"S", "1 0.1.10 v10"},
          {"S", "1 0.1.2 v2"},
          {"S", "0 0.0.0 a0"},
          {"S", "0 0.0.1 a1"},
          {"S", "none"}}},
        {"a second header of a key replaces the first",
         {{"H 0.1.2 first", ""}, {"H 0.1.2 second", ""}, {"S", "1 0.1.2 second"}, {"S", "none"}}},
        {"end of track on an empty queue, and after blocks",
         {{"E 0.1", ""},
          {"T 1", "EOS 0.1.0"},
          {"T 1", "PENDING"},
          {"B 0.0.1 0 F", ""},
          {"E 0.0", ""},
          {"T 0", "OK 0.0.1 0"},
          {"T 0", "EOS 0.0.1"},
          {"T 0", "PENDING"}}},
        {"other media types",
         {{"T 2", "OK unchanged"},
          {"T -1", "OK unchanged"},
          {"B 0.2.0 0 F", ""},
          {"H 0.2.0 text", ""},
          {"E 0.2", ""},
          {"S", "none"},
          {"T 0", "PENDING"},
          {"T 1", "PENDING"}}},
        {"unknown manifests and tracks are dropped until registered",
         {{"B 3.1.0 0 F", ""},
          {"H 3.1.0 h", ""},
          {"E 3.1", ""},
          {"B 0.7.0 0 F", ""},
          {"B 0.-1.0 0 F", ""},
          {"T 1", "PENDING"},
          {"S", "none"},
          {"M 3", ""},
          {"H 3.1.0 h", ""},
          {"B 3.1.0 0 F", ""},
          {"T 1", "PENDING"},
          {"S", "1 3.1.0 h"},
          {"T 1", "OK 3.1.0 0"}}},
        {"clear keeps the headers",
         {{"B 0.1.2 0 F", ""}, {"H 0.1.1 h", ""}, {"C", ""}, {"T 1", "PENDING"}, {"S", "1 0.1.1 h"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i].expected, run(sink, c.steps[i].action)) << i << ": " << c.steps[i].action;
    }
}

TEST(McMediaSinkTest, EntriesOfUnknownManifestsOrTracksAreDroppedWithAWarning) {
    test::ScopedRecordingSink recorder;
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    run(sink, "B 5.1.0 0 F");
    run(sink, "H 0.9.0 h");
    run(sink, "E 5.0");
    test::waitForQueuedDelivery();
    const std::vector<std::string> texts = recorder->texts(TRACE_MEDIACONTROL);
    const std::vector<std::string> expected = {
        "McMediaSink: block of unknown manifest 5 dropped",
        "McMediaSink: header of unknown track 9 of manifest 0 dropped",
        "McMediaSink: end of track of unknown manifest 5 dropped",
    };
    EXPECT_EQ(expected, texts);
    uint32_t track = 0, stream = 0;
    std::shared_ptr<std::vector<uint8_t>> header;
    EXPECT_FALSE(sink.getFirstStreamHeader(0, track, stream, header));
}

// The pumping thread waits on the listener: it hears each block, header
// and track end that was queued, and nothing that was dropped.
TEST(McMediaSinkTest, TheArrivalListenerHearsWhatWasQueuedOnly) {
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    int arrivals = 0;
    sink.setArrivalListener([&] { ++arrivals; });
    run(sink, "H 0.1.0 h");
    run(sink, "B 0.1.0 0 F");
    run(sink, "E 0.1");
    EXPECT_EQ(3, arrivals);
    test::ScopedRecordingSink recorder;
    run(sink, "B 5.1.0 0 F");
    run(sink, "H 0.9.0 h");
    run(sink, "E 5.0");
    EXPECT_EQ(3, arrivals);
}

TEST(McMediaSinkTest, TheFirstHeaderOfAManifestStays) {
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    sink.addManifest(manifest(1));
    run(sink, "H 0.2.0 text");
    run(sink, "H 0.1.2 video");
    run(sink, "H 1.1.1 other");
    run(sink, "S");
    uint32_t track = 9, stream = 9;
    std::shared_ptr<std::vector<uint8_t>> header;
    ASSERT_TRUE(sink.getFirstStreamHeader(0, track, stream, header));
    EXPECT_EQ(2u, track);
    EXPECT_EQ(0u, stream);
    EXPECT_EQ("text", std::string(header->begin(), header->end()));
    ASSERT_TRUE(sink.getFirstStreamHeader(1, track, stream, header));
    EXPECT_EQ("other", std::string(header->begin(), header->end()));
    EXPECT_FALSE(sink.getFirstStreamHeader(2, track, stream, header));
}

// A long session switches streams many times; the sink keeps one taken
// header per stream, not every header it ever gave out.
TEST(McMediaSinkTest, OneDeliveredHeaderPerKey) {
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    for (int i = 0; i < 50; ++i) {
        run(sink, "H 0.1." + std::to_string(i % 3) + " h");
        EXPECT_EQ("1 0.1." + std::to_string(i % 3) + " h", run(sink, "S"));
    }
    run(sink, "H 0.0.0 a");
    run(sink, "S");
    EXPECT_EQ(4u, sink.deliveredHeaderCount());
}

TEST(McMediaSinkTest, DroppingEntriesGivesTheirMemoryBackToThePool) {
    auto manager = std::make_shared<device::BufferManagerNative>(8 * 4096, 8 * 4096);
    McMediaBufferPool pool(manager);
    ASSERT_EQ(0, pool.open(McMediaBufferPool::UNIT_SIZE));
    {
        McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
        for (int i = 0; i < 3; ++i) {
            std::shared_ptr<ase::AseBuffer> buffer;
            ASSERT_EQ(0, pool.allocateBuffer(1, 0, buffer));
            sink.deliverMediaBlock(buffer, 0, 1, 0, true, TimeValue(uint64_t(i) * 2000, 1000));
        }
        EXPECT_EQ(4u, pool.getFreeBlockCount(1));
        sink.flush(1);
        EXPECT_EQ(7u, pool.getFreeBlockCount(1));
        std::shared_ptr<ase::AseBuffer> buffer;
        ASSERT_EQ(0, pool.allocateBuffer(1, 0, buffer));
        sink.deliverMediaBlock(buffer, 0, 1, 0, true, TimeValue(0, 1000));
        buffer.reset();
        EXPECT_EQ(6u, pool.getFreeBlockCount(1));
    }
    EXPECT_EQ(7u, pool.getFreeBlockCount(1));
}

// Queues of one-block fragments at the given times (ms), all handed out.
struct Fragments {
    std::vector<uint64_t> audio;
    std::vector<uint64_t> video;
    bool audioEnds = false;
    bool videoEnds = false;
};

void fill(McMediaSink& sink, const Fragments& fragments, uint32_t blockSize = 1000) {
    for (uint64_t ms : fragments.audio)
        sink.deliverMediaBlock(block(blockSize), 0, 0, 0, true, TimeValue(ms, 1000));
    for (uint64_t ms : fragments.video)
        sink.deliverMediaBlock(block(blockSize), 0, 1, 1, true, TimeValue(ms, 1000));
    if (fragments.audioEnds) sink.endOfTrack(0, 0);
    if (fragments.videoEnds) sink.endOfTrack(0, 1);
}

// Everything queued is handed out and the device is done with it.
void takeAll(McMediaSink& sink) {
    for (int32_t type : {0, 1}) {
        MediaEntity entity;
        for (;;) {
            const ZVErr result = sink.takeNextBlock(type, entity);
            if (result.code() == ZVErr_Pending) break;
            if (entity.mData) __atomic_store_n(&entity.mData->marker(), false, __ATOMIC_RELEASE);
        }
    }
}

TEST(McMediaSinkTest, SkipBackRangesAndRestartPoints) {
    const std::vector<uint64_t> five = {0, 2000, 4000, 6000, 8000};
    struct Case {
        const char* name;
        Fragments fragments;
        const char* minPrebufSize;
        uint64_t start, end;
        uint64_t target;
        bool allowed;
        int32_t audioIndex, videoIndex;
        uint64_t position;
    };
    const std::vector<Case> cases = {
        {"five fragments", {five, five}, "", 0, 3996, 3000, true, 2, 2, 4000},
        {"the end itself", {five, five}, "", 0, 3996, 3996, true, 2, 2, 4000},
        {"the start itself", {five, five}, "", 0, 3996, 0, true, 0, 0, 0},
        {"past the end", {five, five}, "", 0, 3996, 3997, false, 0, 0, 0},
        {"less than minPrebufSize buffered", {{0, 2000}, {0, 2000}}, "", 0, 0, 0, false, 0, 0, 0},
        {"end-of-track markers are not the last time",
         {five, five, true, true},
         "",
         0,
         3996,
         3000,
         true,
         2,
         2,
         4000},
        {"the last entry is never a restart point",
         {{0, 2000, 4000}, {0, 2000, 4000}},
         "0",
         0,
         4000,
         4000,
         true,
         1,
         1,
         2000},
        {"the later first fragment starts the range",
         {five, {2000, 4000, 6000, 8000}},
         "",
         2000,
         3996,
         1000,
         false,
         0,
         0,
         0},
        {"video restarts where audio does",
         {five, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}},
         "",
         0,
         3996,
         3000,
         true,
         2,
         4,
         4000},
        {"a configured minPrebufSize", {five, five}, "6000", 0, 2000, 2000, true, 1, 1, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McMediaSink sink(manifest(),
                         std::make_shared<MapConfig>(std::map<std::string, std::string>{
                             {"minPrebufSize", c.minPrebufSize}, {"enableVideoSkipBack", "true"}}),
                         false);
        fill(sink, c.fragments);
        takeAll(sink);
        uint32_t m, s, start;
        int32_t bitrate;
        sink.updateAudioPosition(8500, m, s, start);
        sink.updateVideoPosition(8500, m, s, start, bitrate);
        const McMediaSink::QueueState audioBefore = sink.queueState(0), videoBefore = sink.queueState(1);

        TimeValue rangeStart = TimeValue::ZERO, rangeEnd = TimeValue::ZERO;
        sink.getSkipBackRange(rangeStart, rangeEnd);
        EXPECT_EQ(c.start, rangeStart.ms());
        EXPECT_EQ(c.end, rangeEnd.ms());

        const ZVErr result = sink.skipBack(TimeValue(c.target, 1000));
        double rate = 0;
        TimeValue position = TimeValue::ZERO;
        sink.getPlaybackPosition(rate, position);
        EXPECT_EQ(1.0, rate);
        const McMediaSink::QueueState audio = sink.queueState(0), video = sink.queueState(1);
        if (!c.allowed) {
            EXPECT_EQ(ZVErr_NotAllowed, result.code());
            EXPECT_EQ(8500u, position.ms());
            EXPECT_EQ(audioBefore.readIndex, audio.readIndex);
            EXPECT_EQ(videoBefore.presentedIndex, video.presentedIndex);
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.toString();
        EXPECT_EQ(c.audioIndex, audio.presentedIndex);
        EXPECT_EQ(c.audioIndex, audio.readIndex);
        EXPECT_EQ(uint32_t(c.audioIndex) * 1000, audio.trailingBytes);
        EXPECT_EQ(c.videoIndex, video.presentedIndex);
        EXPECT_EQ(c.videoIndex, video.readIndex);
        EXPECT_EQ(c.position, position.ms());
        EXPECT_EQ("", audio.currentKey);
        EXPECT_EQ("", video.currentKey);
        // Handing out starts again at the restart point.
        MediaEntity entity;
        ASSERT_TRUE(sink.takeNextBlock(1, entity).ok());
        EXPECT_EQ(c.position, entity.mPtsInMS);
    }
}

// Skips in a row of a title paused at 1.5 s, over the cadence the test
// titles have (AAC fragments of 47 frames, about 1002.7 ms; video 1 s), with
// everything up to 9 s already handed to the device. Audio restarts at its
// first fragment at or after the target and video at its first fragment at
// or after that, so a skip to 1.7 s refeeds video from 3.0 s (the 2.0 s one
// starts before audio's 2005 ms). The range keeps minPrebufSize clear of
// the last block, and without skip back every skip drops what lies in front
// of its restart point, so the range shrinks until it is empty.
TEST(McMediaSinkTest, SkipsInARowRestartWhereTheRulesSay) {
    const Fragments title = {{0, 1003, 2005, 3008, 4011, 5013, 6016, 7019, 8021, 9024},
                             {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}};
    struct Skip {
        uint64_t target;
        bool allowed;
        uint64_t firstAudio, firstVideo;  // handed out first after the skip
        uint64_t start, end;              // the range afterwards
    };
    struct Case {
        const char* name;
        const char* skipBack;
        uint64_t start, end;  // the range at 1.5 s
        std::vector<Skip> skips;
    };
    const std::vector<Case> cases = {
        {"trailing buffer kept",
         "true",
         0,
         4996,
         {{1700, true, 2005, 3000, 0, 4996},
          {500, true, 1003, 2000, 0, 4996},
          {0, true, 0, 0, 0, 4996},
          {4996, true, 5013, 6000, 0, 4996},
          {4997, false, 0, 0, 0, 4996}}},
        {"trailing buffer dropped",
         "false",
         1003,
         4996,
         {{500, false, 0, 0, 1003, 4996},
          {1700, true, 2005, 3000, 3000, 4996},
          {2500, false, 0, 0, 3000, 4996},
          {4000, true, 4011, 5000, 5000, 5000},
          {5000, false, 0, 0, 5000, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McMediaSink sink(manifest(),
                         std::make_shared<MapConfig>(
                             std::map<std::string, std::string>{{"enableVideoSkipBack", c.skipBack}}),
                         false);
        fill(sink, title);
        takeAll(sink);
        uint32_t m, s, start;
        int32_t bitrate;
        sink.updateAudioPosition(1500, m, s, start);
        sink.updateVideoPosition(1500, m, s, start, bitrate);
        const auto range = [&sink]() {
            TimeValue from = TimeValue::ZERO, to = TimeValue::ZERO;
            sink.getSkipBackRange(from, to);
            return std::make_pair(from.ms(), to.ms());
        };
        EXPECT_EQ(std::make_pair(c.start, c.end), range());
        for (const Skip& skip : c.skips) {
            SCOPED_TRACE("skip to " + std::to_string(skip.target));
            const ZVErr result = sink.skipBack(TimeValue(skip.target, 1000));
            if (skip.allowed) {
                ASSERT_TRUE(result.ok()) << result.toString();
                MediaEntity audio, video;
                ASSERT_TRUE(sink.takeNextBlock(0, audio).ok());
                ASSERT_TRUE(sink.takeNextBlock(1, video).ok());
                EXPECT_EQ(skip.firstAudio, audio.mPtsInMS);
                EXPECT_EQ(skip.firstVideo, video.mPtsInMS);
                double rate = 0;
                TimeValue position = TimeValue::ZERO;
                sink.getPlaybackPosition(rate, position);
                EXPECT_EQ(skip.firstVideo, position.ms());
                // The pumping thread refeeds the rest and the device lets go.
                for (MediaEntity* entity : {&audio, &video})
                    __atomic_store_n(&entity->mData->marker(), false, __ATOMIC_RELEASE);
                takeAll(sink);
            } else {
                EXPECT_EQ(ZVErr_NotAllowed, result.code());
            }
            EXPECT_EQ(std::make_pair(skip.start, skip.end), range());
        }
    }
}

// The presented index settles on the fragment being played; the trailing
// buffer in front of it is bounded by age and size.
TEST(McMediaSinkTest, TrimmingTheTrailingBuffer) {
    constexpr uint32_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::map<std::string, std::string> config;
        bool is3D;
        uint32_t videoBlock;
        uint32_t fragments;  // every 1000 ms, both queues
        uint32_t ptsMs;
        uint64_t videoFront, audioFront;  // ms of the first entries left
        uint32_t videoTrailing;
    };
    const std::vector<Case> cases = {
        {"skip-back off: played fragments go", {}, false, 1000, 10, 5500, 5000, 5000, 0},
        {"9 MiB trimmed to 8", {{"enableVideoSkipBack", "true"}}, false, MiB, 11, 9500, 1000, 0, 8 * MiB},
        {"stereoscopic sessions keep 12 MiB",
         {{"enableVideoSkipBack", "true"}},
         true,
         MiB,
         11,
         9500,
         0,
         0,
         9 * MiB},
        {"configured video size",
         {{"enableVideoSkipBack", "1"}, {"maxVideoTrailingBufferSize", "3145728"}},
         false,
         MiB,
         11,
         9500,
         6000,
         0,
         3 * MiB},
        {"age limit 15 s", {{"enableVideoSkipBack", "true"}}, false, 1000, 30, 20500, 6000, 6000, 14000},
        {"configured age",
         {{"enableVideoSkipBack", "true"}, {"maxTrailingBufferLen", "3000"}},
         false,
         1000,
         11,
         9500,
         7000,
         7000,
         2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McMediaSink sink(manifest(), std::make_shared<MapConfig>(c.config), c.is3D);
        for (uint32_t i = 0; i < c.fragments; ++i) {
            sink.deliverMediaBlock(block(100), 0, 0, 0, true, TimeValue(i * 1000, 1000));
            sink.deliverMediaBlock(block(c.videoBlock), 0, 1, 2, true, TimeValue(i * 1000, 1000));
        }
        takeAll(sink);
        uint32_t m = 9, s = 9, start = 9;
        int32_t bitrate = 0;
        sink.updateAudioPosition(c.ptsMs, m, s, start);
        EXPECT_EQ(0u, m);
        EXPECT_EQ(0u, s);
        EXPECT_EQ(c.ptsMs / 1000 * 1000, start);
        sink.updateVideoPosition(c.ptsMs, m, s, start, bitrate);
        EXPECT_EQ(2u, s);
        EXPECT_EQ(c.ptsMs / 1000 * 1000, start);
        EXPECT_EQ(1750, bitrate);

        const McMediaSink::QueueState video = sink.queueState(1), audio = sink.queueState(0);
        EXPECT_EQ(c.videoTrailing, video.trailingBytes);
        EXPECT_EQ(c.fragments - c.videoFront / 1000, video.length);
        EXPECT_EQ(c.fragments - c.audioFront / 1000, audio.length);
        // The fragment being presented is never dropped.
        EXPECT_EQ(int32_t(c.ptsMs / 1000 - c.videoFront / 1000), video.presentedIndex);
    }
}

TEST(McMediaSinkTest, ABlockStillInUseHoldsTrimmingBack) {
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    fill(sink, {{0, 2000, 4000, 6000}, {0, 2000, 4000, 6000}});
    MediaEntity first;
    ASSERT_TRUE(sink.takeNextBlock(1, first).ok());
    takeAll(sink);
    __atomic_store_n(&first.mData->marker(), true, __ATOMIC_RELEASE);  // the device still has it
    uint32_t m, s, start;
    int32_t bitrate;
    sink.updateAudioPosition(4500, m, s, start);
    sink.updateVideoPosition(4500, m, s, start, bitrate);
    EXPECT_EQ(4u, sink.queueState(1).length);
    EXPECT_EQ(2u, sink.queueState(0).length);
    __atomic_store_n(&first.mData->marker(), false, __ATOMIC_RELEASE);
    // Trimming waits until both media types are past a fragment again.
    sink.updateVideoPosition(4600, m, s, start, bitrate);
    EXPECT_EQ(4u, sink.queueState(1).length);
    sink.updateAudioPosition(6500, m, s, start);
    sink.updateVideoPosition(4700, m, s, start, bitrate);
    EXPECT_EQ(2u, sink.queueState(1).length);
}

TEST(McMediaSinkTest, PresentingReports) {
    McMediaSink sink(manifest(), std::make_shared<MapConfig>(), false);
    uint32_t m = 9, s = 9, start = 9, videoTag = 9, audioTag = 9;
    int32_t bitrate = 9;
    // Nothing queued and nothing handed out yet.
    sink.updateVideoPosition(0, m, s, start, bitrate);
    EXPECT_EQ(0u, m + s + start);
    EXPECT_EQ(0, bitrate);
    sink.presentingTags(videoTag, audioTag);
    EXPECT_EQ(0u, videoTag + audioTag);

    sink.addManifest(manifest(1));
    sink.deliverMediaBlock(block(100, 11), 1, 1, 1, true, TimeValue(2000, 1000));
    sink.deliverMediaBlock(block(100, 12), 1, 1, 1, false, TimeValue(2500, 1000));
    sink.deliverMediaBlock(block(100, 13), 1, 1, 1, true, TimeValue(3000, 1000));
    sink.deliverMediaBlock(block(100, 14), 1, 1, 1, false, TimeValue(3500, 1000));
    sink.endOfTrack(1, 0);
    takeAll(sink);
    // Presenting the fragment of 2000 ms (its second block) with the next
    // one handed out already.
    sink.updateVideoPosition(2600, m, s, start, bitrate);
    EXPECT_EQ(1u, m);
    EXPECT_EQ(1u, s);
    EXPECT_EQ(2000u, start);
    EXPECT_EQ(560, bitrate);
    EXPECT_EQ(0, sink.queueState(1).presentedIndex);
    sink.updateAudioPosition(2600, m, s, start);
    sink.presentingTags(videoTag, audioTag);
    EXPECT_EQ(11u, videoTag);
    // Audio holds only its end-of-track marker.
    EXPECT_EQ(0u, audioTag);
    sink.updateVideoPosition(3100, m, s, start, bitrate);
    sink.presentingTags(videoTag, audioTag);
    EXPECT_EQ(13u, videoTag);
    EXPECT_EQ(3000u, start);

    // Everything handed out has been played: the stream is reported from
    // the key of the last block handed out and the latest fragment's start.
    sink.updateVideoPosition(3600, m, s, start, bitrate);
    EXPECT_EQ(1u, m);
    EXPECT_EQ(1u, s);
    EXPECT_EQ(3000u, start);
    EXPECT_EQ(0, bitrate);
    sink.presentingTags(videoTag, audioTag);
    EXPECT_EQ(0u, videoTag);

    // A flush forgets the stream.
    sink.flush(1);
    sink.updateVideoPosition(3700, m, s, start, bitrate);
    EXPECT_EQ(0u, m + s + start);
}

// The engine's download thread, the pumping thread, the event thread and
// the device's thread all meet here.
TEST(McMediaSinkTest, ThreadsMeetingInTheSink) {
    McMediaSink sink(manifest(),
                     std::make_shared<MapConfig>(std::map<std::string, std::string>{
                         {"enableVideoSkipBack", "true"}, {"maxTrailingBufferLen", "4000"}}),
                     false);
    constexpr int kFragments = 400;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> played{0};
    std::thread engine([&] {
        sink.deliverStreamHeader(reinterpret_cast<const uint8_t*>("v"), 1, 0, 1, 0);
        sink.deliverStreamHeader(reinterpret_cast<const uint8_t*>("a"), 1, 0, 0, 0);
        for (int i = 0; i < kFragments; ++i) {
            for (int b = 0; b < 3; ++b) {
                sink.deliverMediaBlock(block(500), 0, 1, 0, b == 0,
                                       TimeValue(uint64_t(i) * 100 + b * 30, 1000));
                sink.deliverMediaBlock(block(100), 0, 0, 0, b == 0,
                                       TimeValue(uint64_t(i) * 100 + b * 30, 1000));
            }
            double rate;
            TimeValue position = TimeValue::ZERO;
            sink.getPlaybackPosition(rate, position);
        }
        sink.endOfTrack(0, 0);
        sink.endOfTrack(0, 1);
    });
    std::vector<std::shared_ptr<ase::AseBuffer>> fed;
    std::mutex fedMutex;
    std::thread device([&] {
        while (!done) {
            std::vector<std::shared_ptr<ase::AseBuffer>> batch;
            {
                std::lock_guard<std::mutex> lock(fedMutex);
                batch.swap(fed);
            }
            for (const auto& buffer : batch) __atomic_store_n(&buffer->marker(), false, __ATOMIC_RELEASE);
            std::this_thread::yield();
        }
    });
    std::thread events([&] {
        while (!done) {
            uint32_t m, s, start, videoTag, audioTag;
            int32_t bitrate;
            const uint32_t pts = played;
            sink.updateAudioPosition(pts, m, s, start);
            sink.updateVideoPosition(pts, m, s, start, bitrate);
            sink.presentingTags(videoTag, audioTag);
            TimeValue a = TimeValue::ZERO, b = TimeValue::ZERO;
            sink.getSkipBackRange(a, b);
            std::this_thread::yield();
        }
    });
    int ended = 0;
    int taken = 0;
    while (ended < 2) {
        int32_t type;
        uint32_t m, t, s;
        while (sink.takeStreamHeader(type, m, t, s)) {
        }
        for (int32_t mediaType : {0, 1}) {
            MediaEntity entity;
            const ZVErr result = sink.takeNextBlock(mediaType, entity);
            if (result.code() == ZVErr_EndOfStream) ++ended;
            if (!result.ok()) continue;
            ++taken;
            std::lock_guard<std::mutex> lock(fedMutex);
            fed.push_back(entity.mData);
            played = static_cast<uint32_t>(entity.mPtsInMS);
        }
    }
    done = true;
    engine.join();
    device.join();
    events.join();
    EXPECT_EQ(kFragments * 6, taken);
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
