// The media-file reader against nginx: a test-side libcurl loop carries each
// request as an HTTP range request, and nginx's log shows which ranges were
// asked for: the first 4096 bytes, for a version 1 header then exactly the
// index, never a media data box.
#include <gtest/gtest.h>

#include <sstream>

#include "CurlFetch.h"
#include "MediaFileDriver.h"
#include "MediaTitles.h"
#include "PeerProcess.h"
#include "TestPaths.h"

using namespace quorvex::ase;
using namespace quorvex::test;

namespace {

struct Served {
    const char* title;
    const char* mime;
    bool indexAtEnd;
};

class MediaFileNginxTest : public ::testing::TestWithParam<Served> {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(mediaTitles().empty());
        std::vector<std::string> args = {"--size", "0"};
        for (const char* title : {"vendor_v0", "vendor_v1", "dash_v0", "dash_v1", "piff", "vendor_audio"}) {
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

    static PeerProcess* s_nginx;
    static std::string s_log;
};

PeerProcess* MediaFileNginxTest::s_nginx = nullptr;
std::string MediaFileNginxTest::s_log;

TEST_P(MediaFileNginxTest, FragmentListEqualsTheWalkersFromTheFewestRanges) {
    const Served& c = GetParam();
    const std::string path = std::string("/") + c.title + ".mp4";
    const std::string url = "http://127.0.0.1:" + std::to_string(s_nginx->port()) + path;
    auto file = makeMediaFile(c.mime);
    MediaFileFeeder driver;
    driver.fetch = [&url](int64_t first, int64_t last) { return fetch(url, first, last); };
    ASSERT_EQ(0, driver.run(*file));

    // The list the walker says to publish.
    std::vector<std::string> expected, actual;
    for (const std::string& line : walkTitle(c.title, true))
        if (line.rfind("entry ", 0) == 0) expected.push_back(line.substr(6));
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    ASSERT_TRUE(file->getIndex(list, start, end, first));
    uint64_t bytes = first;
    for (const auto& fragment : *list) {
        std::istringstream walker(expected.at(actual.size()));
        uint64_t ticks = 0, scale = 0;
        char slash;
        uint32_t size = 0;
        walker >> ticks >> slash >> scale >> size;
        EXPECT_EQ(TimeValue(ticks, scale), fragment.duration);
        actual.push_back(std::to_string(ticks) + "/" + std::to_string(scale) + " " +
                         std::to_string(fragment.size));
        bytes += fragment.size;
    }
    EXPECT_EQ(expected, actual);
    EXPECT_EQ(readTitle(c.title).size(), bytes);
    EXPECT_TRUE(file->isIndexComplete());

    // nginx served 0-4095 first, then (header version 1) exactly the index.
    const std::vector<std::string> ranges = loggedRanges(s_log, path);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ("bytes=0-4095", ranges[0]);
    std::vector<std::string> requested;
    for (const ByteRange& range : driver.ranges) requested.push_back(makeRangeHeader(range).second);
    EXPECT_EQ(requested, ranges);
    if (c.indexAtEnd) {
        ASSERT_EQ(2u, ranges.size());
        const uint64_t size = readTitle(c.title).size();
        EXPECT_EQ(int64_t(size) - 1, driver.ranges[1].last);
        EXPECT_GT(driver.ranges[1].first, int64_t(size) - 1000);
    } else {
        EXPECT_EQ(1u, ranges.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Titles, MediaFileNginxTest,
                         ::testing::Values(Served{"vendor_v0", "video/x-qvrx-mp4", false},
                                           Served{"vendor_v1", "video/x-qvrx-mp4", true},
                                           Served{"dash_v0", "video/x-qvrx-mp4", false},
                                           Served{"dash_v1", "video/x-qvrx-mp4", false},
                                           Served{"piff", "video/x-qvrx-mp4", true},
                                           Served{"vendor_audio", "audio/mp4", true}),
                         [](const ::testing::TestParamInfo<Served>& info) {
                             return std::string(info.param.title);
                         });

}  // namespace
