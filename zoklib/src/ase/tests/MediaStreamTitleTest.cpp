// A track over real titles served by nginx: the stream reads its header and
// index through its media file, cuts fragments from the index, and the sink
// gets the header once and then every fragment's bytes once, in order, each
// equal to the file's slice from one movie fragment to the next, however the
// blocks come back. Also the throughput probe's abandonment on a real title
// and switches to a stream that reads its index only once it is chosen.
#include <gtest/gtest.h>

#include <algorithm>

#include "CurlFetch.h"
#include "MapConfig.h"
#include "MediaTitles.h"
#include "MediaTrack.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "TitleSlices.h"
#include "TrackNeighbours.h"

using namespace quorvex::ase;
using namespace quorvex::test;

namespace {

class TrackOverTitles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(mediaTitles().empty());
        std::vector<std::string> args = {"--size", "0"};
        for (const char* title : {"vendor_v0", "vendor_v1", "dash_v1", "vendor_audio"}) {
            args.push_back("--serve");
            args.push_back(titlePath(title));
        }
        s_nginx = new PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_log = s_nginx->readValue("log");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
    }

    // A manifest track of one stream per title, at the given bitrates (150
    // kbit/s by default).
    static std::shared_ptr<ManifestTrack> manifestTrackOf(const std::vector<std::string>& titles,
                                                          const std::string& mime, int32_t type,
                                                          const std::vector<int32_t>& bitrates) {
        auto manifest = std::make_shared<Manifest>();
        auto manifestTrack = std::make_shared<ManifestTrack>(manifest);
        manifestTrack->type = type;
        for (size_t i = 0; i < titles.size(); ++i) {
            auto stream = std::make_shared<ManifestStream>(manifestTrack);
            stream->mimeType.parse(mime);
            stream->nominalBitrate = i < bitrates.size() ? bitrates[i] : 150;
            stream->streamKey = titles[i];
            auto url = std::make_shared<ManifestUrl>();
            url->url = quorvex::net::AseUrl("http://127.0.0.1:" + std::to_string(s_nginx->port()) + "/" +
                                            titles[i] + ".mp4");
            stream->urls.push_back(url);
            manifestTrack->streams.push_back(stream);
        }
        return manifestTrack;
    }
    // A track of one stream per title.
    void open(const std::vector<std::string>& titles, const std::string& mime, int32_t type,
              const std::vector<int32_t>& bitrates = {}) {
        ASSERT_EQ(0, MediaTrack::create(presentation, manifestTrackOf(titles, mime, type, bitrates), sink, 0,
                                        type, pool, nullptr, selector, config, track));
        const auto bytes = readTitle(titles.at(0));
        file.assign(bytes.begin(), bytes.end());
    }
    void open(const std::string& title, const std::string& mime, int32_t type) {
        open(std::vector<std::string>{title}, mime, type);
    }

    // Fetches the request's range from nginx and hands the blocks back last
    // block first.
    void serve(IMediaRequest& request) {
        const ByteRange range = request.getByteRange();
        const std::string body = fetch(request.getUrls().at(0)->url.str(), range.first, range.last);
        ASSERT_EQ(uint64_t(range.last - range.first + 1), body.size());
        const uint32_t size = request.getBufferSize();
        const uint32_t blocks = uint32_t((body.size() + size - 1) / size);
        for (uint32_t i = blocks; i-- > 0;) {
            std::shared_ptr<AseBuffer> block;
            ASSERT_EQ(0, request.allocateBuffer(block));
            const size_t length = std::min<size_t>(size, body.size() - size_t(i) * size);
            std::copy_n(body.data() + size_t(i) * size, length, block->data);
            block->end = uint32_t(length);
            request.provideBuffer(block, i);
        }
    }

    // Header and index in, as the presentation's preparation would do it.
    void prepare() {
        uint32_t firstMs = 0;
        for (int i = 0; i < 10 && !track->headerReady(firstMs); ++i) {
            std::shared_ptr<IMediaRequest> request;
            ASSERT_EQ(0, track->requestNextFragment(0, 0, 0, 0, 0, 0, ~0u, request));
            ASSERT_TRUE(request);
            serve(*request);
        }
        ASSERT_TRUE(track->headerReady(firstMs));
        EXPECT_GT(firstMs, 900u);
        track->seek(TimeValue::ZERO);
    }

    static PeerProcess* s_nginx;
    static std::string s_log;

    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<BlockRecordingSink> sink = std::make_shared<BlockRecordingSink>();
    std::shared_ptr<HeapBlockPool> pool = std::make_shared<HeapBlockPool>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
    std::shared_ptr<TestLocationSelector> selector = std::make_shared<TestLocationSelector>();
    std::shared_ptr<MediaTrack> track;
    std::string file;
};

PeerProcess* TrackOverTitles::s_nginx = nullptr;
std::string TrackOverTitles::s_log;

TEST_F(TrackOverTitles, HeaderOnceThenEveryFragmentInOrder) {
    struct Case {
        const char* title;
        const char* mime;
        int32_t type;
        int32_t entriesPerRequest;
    };
    // The vendor titles' index counts the bytes before the first movie
    // fragment (file type, movie box, the vendor boxes) as its first entry.
    const Case cases[] = {
        {"vendor_v0", "video/x-qvrx-mp4", 1, 1}, {"vendor_v1", "video/x-qvrx-mp4", 1, 1},
        {"dash_v1", "video/x-qvrx-mp4", 1, 1},   {"vendor_audio", "audio/mp4", 0, 1},
        {"vendor_v1", "video/x-qvrx-mp4", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " x" + std::to_string(c.entriesPerRequest));
        sink = std::make_shared<BlockRecordingSink>();
        presentation = std::make_shared<RecordingPresentation>();
        open(c.title, c.mime, c.type);
        prepare();
        int result = 0;
        for (int i = 0; i < 100; ++i) {
            std::shared_ptr<IMediaRequest> request;
            result = track->requestNextFragment(0, c.entriesPerRequest, 0, 0, 0, 0, ~0u, request);
            if (result) break;
            EXPECT_EQ(uint32_t(c.type), request->getTrackId());
            EXPECT_EQ(c.type == 0 ? 1 : 0, request->getFlag());
            serve(*request);
        }
        EXPECT_EQ(-206, result);
        ASSERT_EQ(1u, sink->headers.size());
        EXPECT_EQ(topBox(file, "moov"), sink->headers[0].bytes);
        const std::vector<std::string> expected = fragmentSlices(file, size_t(c.entriesPerRequest));
        ASSERT_GT(expected.size(), 1u);
        const std::vector<std::string> delivered = sink->fragments();
        ASSERT_EQ(expected.size(), delivered.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(expected[i] == delivered[i]) << "fragment " << i;
        EXPECT_EQ(1u, sink->ends.size());
        EXPECT_TRUE(track->isEndOfTrack());
        // Every fragment went to the sink; playback past the end lets them all go.
        track->setPlaybackPosition(TimeValue(1000, 1));
        EXPECT_EQ(0u, track->getQueuedFragmentCount());
        EXPECT_EQ(0u, track->getQueuedBytes());
        EXPECT_EQ(presentation->durations.empty() ? 0u : presentation->durations.back(),
                  track->getDuration());
    }
}

TEST_F(TrackOverTitles, ProbeThatCannotFinishInTimeIsAbandoned) {
    struct Case {
        const char* name;
        // The probe's remaining time at the location's throughput, as a
        // share of the 2 s the track holds.
        double shareOfBuffer;
        bool abandoned;
    };
    // Remaining bytes x 8 / kbit/s is milliseconds; bytes / kbit/s would make
    // a probe look eight times faster than it is.
    for (const Case& c :
         {Case{"needs twice the buffer", 2.0, true}, Case{"needs half the buffer", 0.5, false}}) {
        SCOPED_TRACE(c.name);
        sink = std::make_shared<BlockRecordingSink>();
        open("vendor_v1", "video/x-qvrx-mp4", 1);
        prepare();
        for (int i = 0; i < 2; ++i) {
            std::shared_ptr<IMediaRequest> request;
            ASSERT_EQ(0, track->requestNextFragment(0, 1, 0, 0, 0, 0, ~0u, request));
            serve(*request);
        }
        std::shared_ptr<IMediaRequest> probe;
        ASSERT_EQ(0, track->requestNextFragment(0, 1, 0, 0, 0, 2, ~0u, probe));
        ASSERT_TRUE(track->isProbing());
        uint32_t buffered = 0, pending = 0;
        track->getBufferLevel(buffered, pending);
        ASSERT_EQ(2000u, buffered);
        const auto fragment = track->getTrackBufferInfo()->fragmentAt({track->getTrackBufferInfo(), 2});
        const double kbps = fragment.size * 8.0 / (buffered * c.shareOfBuffer);
        ASSERT_GE(kbps, 1.0);
        selector->set->stub->setThroughput(uint32_t(kbps));
        track->isSelectedStreamPending();
        EXPECT_EQ(!c.abandoned, track->getStream(0)->isProbing());
        EXPECT_EQ(c.abandoned ? 2u : 3u, track->getQueuedFragmentCount());
        EXPECT_EQ(c.abandoned ? TimeValue(2, 1) : TimeValue(3, 1), track->getStreamingPosition());
        // An abandoned probe starts over from its fragment as a plain request.
        if (c.abandoned) {
            std::shared_ptr<IMediaRequest> request;
            ASSERT_EQ(0, track->requestNextFragment(0, 1, 0, 0, 0, 0, ~0u, request));
            EXPECT_EQ(probe->getByteRange(), request->getByteRange());
            serve(*request);
            EXPECT_EQ(3u, sink->fragments().size());
        }
    }
}

TEST_F(TrackOverTitles, SeeksLandOnTheEntryThatHoldsTheTime) {
    open("vendor_v1", "video/x-qvrx-mp4", 1);
    prepare();
    struct Step {
        uint32_t targetMs;
        uint32_t landsMs;
    };
    // Four entries of one second. The first forward seek stops two entries
    // before the end at the latest; later seeks reach the entry itself.
    const Step steps[] = {{3500, 2000}, {3500, 3000}, {100000, 3000}, {2000, 2000},
                          {1999, 1000}, {0, 0},       {2500, 2000}};
    for (const Step& s : steps) {
        EXPECT_EQ(TimeValue(s.landsMs, 1000), track->seek(TimeValue(s.targetMs, 1000))) << s.targetMs;
        EXPECT_EQ(TimeValue(s.landsMs, 1000), track->getStreamingPosition()) << s.targetMs;
    }
    // The next request starts at the entry the last seek found.
    std::shared_ptr<IMediaRequest> request;
    ASSERT_EQ(0, track->requestNextFragment(0, 1, 0, 0, 0, 0, ~0u, request));
    serve(*request);
    ASSERT_EQ(1u, sink->fragments().size());
    EXPECT_TRUE(fragmentSlices(file, 1).at(2) == sink->fragments()[0]);
}

// A switch to a stream whose header and index come only once it is chosen,
// another stream of the track or the stream of the next manifest: the track
// goes on at its streaming position with the new stream, so each fragment
// time reaches the sink once, however far the old stream got. The start's
// limit (two entries before the end) is no reason to go back.
TEST_F(TrackOverTitles, SwitchToAnUnpreparedStreamGoesOnWhereTheTrackStopped) {
    struct Case {
        const char* name;
        bool nextManifest;
        size_t fedBefore;
    };
    // Four entries of one second each; the old stream fed fedBefore of them.
    const Case cases[] = {{"stream", false, 1},
                          {"stream", false, 2},
                          {"stream", false, 3},
                          {"manifest", true, 2},
                          {"manifest", true, 3}};
    const auto other = readTitle("vendor_v0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.fedBefore));
        sink = std::make_shared<BlockRecordingSink>();
        if (c.nextManifest)
            open({"vendor_v1"}, "video/x-qvrx-mp4", 1, {600});
        else
            open({"vendor_v1", "vendor_v0"}, "video/x-qvrx-mp4", 1, {600, 150});
        prepare();
        for (size_t i = 0; i < c.fedBefore; ++i) {
            std::shared_ptr<IMediaRequest> request;
            ASSERT_EQ(0, track->requestNextFragment(0, 1, 0, 0, 0, 0, ~0u, request));
            serve(*request);
        }
        int32_t next = 1;
        if (c.nextManifest) {
            ASSERT_EQ(
                0, track->switchManifest(manifestTrackOf({"vendor_v0"}, "video/x-qvrx-mp4", 1, {600}), 1, 1));
            next = 0;
        }
        ASSERT_FALSE(track->getStream(size_t(next))->isIndexReady());
        int result = 0;
        for (int i = 0; i < 20 && result == 0; ++i) {
            std::shared_ptr<IMediaRequest> request;
            result = track->requestNextFragment(next, 1, 0, 0, 0, 0, ~0u, request);
            if (result == 0) serve(*request);
        }
        EXPECT_EQ(-206, result);
        // Per fragment fed, its start and whether it came from the new stream.
        std::vector<std::pair<uint64_t, bool>> fed;
        for (const auto& block : sink->blocks)
            if (block.first) fed.emplace_back(block.time.ms(), block.stream == 1 || block.manifest == 1);
        std::vector<std::pair<uint64_t, bool>> expected;
        for (uint64_t t = 0; t < 4; ++t) expected.emplace_back(t * 1000, t >= c.fedBefore);
        EXPECT_EQ(expected, fed);
        // Whole fragments, each of the file of the stream it came from.
        const std::vector<std::string> slices[] = {
            fragmentSlices(file, 1), fragmentSlices(std::string(other.begin(), other.end()), 1)};
        const std::vector<std::string> delivered = sink->fragments();
        ASSERT_EQ(fed.size(), delivered.size());
        for (size_t i = 0; i < fed.size(); ++i)
            EXPECT_TRUE(slices[fed[i].second].at(fed[i].first / 1000) == delivered[i]) << "fragment " << i;
        EXPECT_TRUE(track->isEndOfTrack());
    }
}

TEST_F(TrackOverTitles, PreparesAffordableStreamsFirst) {
    struct Case {
        std::vector<int32_t> bitrates;
        uint32_t throughput;
        bool found;
        int32_t index;
    };
    // Stream 0 has its header and index; the others do not. A stream is
    // worth preparing below the throughput, or at 499 kbit/s or less anyway.
    const Case cases[] = {
        {{235, 375, 560}, 300, true, 1},
        {{235, 375, 560}, 600, true, 1},
        {{235, 560}, 300, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.throughput);
        std::vector<std::string> titles = {"vendor_v0", "vendor_v1", "dash_v1"};
        titles.resize(c.bitrates.size());
        open(titles, "video/x-qvrx-mp4", 1, c.bitrates);
        for (int i = 0; i < 10 && !track->getStream(0)->isIndexReady(); ++i) {
            std::shared_ptr<IMediaRequest> request;
            ASSERT_EQ(0, track->requestNextFragment(0, 0, 0, 0, 0, 0, ~0u, request));
            serve(*request);
        }
        int32_t index = -1;
        EXPECT_EQ(c.found, track->selectStreamToPrepare(c.throughput, index));
        EXPECT_EQ(c.index, index);
    }
    // Once every stream is ready the scans stop.
    open(std::vector<std::string>{"vendor_v1"}, "video/x-qvrx-mp4", 1);
    prepare();
    int32_t index = -1;
    EXPECT_FALSE(track->selectStreamToPrepare(100000, index));
    index = 42;
    EXPECT_FALSE(track->selectStreamToPrepare(100000, index));
    EXPECT_EQ(42, index);
}

}  // namespace
