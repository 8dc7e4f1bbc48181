// List answers as they are sent: byte for byte what the whole document
// printed before lists were printed a page at a time, and in memory a small
// multiple of what they send, with the open lists of clients that are not
// paired bounded in bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "HeapUse.h"

#include "Container.h"
#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"

namespace {

const long long kHourlyNow = 1780000000;
const int64_t kListMiB = 1048576;

std::string hashText(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A guide of channels with programmes every hour for days; escaped: names
// and titles with characters that the formats escape, which leave every
// row to the server's printer.
std::string loadHourlyGuide(const quorvex::test::TempDir& folder, int channels, int days, bool escaped) {
    epgtest::Guide guide(kHourlyNow);
    for (int c = 1; c <= channels; ++c) {
        Json::Value& channel = guide.channel(0, c, 0, escaped ? u"Channel \u00e9 <&>" : u"Channel");
        for (int h = 0; h < 24 * days; ++h)
            epgtest::Guide::programme(channel, h + 1, kHourlyNow + 3600LL * h, kHourlyNow + 3600LL * (h + 1),
                                      !escaped ? u"News at one"
                                      : h % 5  ? u"News \"at\" one"
                                               : u"Film\u0001 \u2603");
    }
    const std::string loaded = guide.load(folder);
    if (!loaded.empty()) return loaded;
    EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
    EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    return "";
}

// The guide of a test suite, loaded once for its tests.
template <int Channels, int Days, bool Escaped>
class HourlyGuide : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new quorvex::test::TempDir;
        ASSERT_EQ(loadHourlyGuide(*folder, Channels, Days, Escaped), "");
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static quorvex::test::TempDir* folder;
};
template <int Channels, int Days, bool Escaped>
quorvex::test::TempDir* HourlyGuide<Channels, Days, Escaped>::folder = nullptr;

using EpgListAnswerBytes = HourlyGuide<3, 3, true>;
// A 200-channel guide over 7 days: 9 MB as one JSON list, twice the open
// lists' bound.
using EpgOpenLists = HourlyGuide<200, 7, false>;

// The length and hash of each answer as the whole document printed it,
// over several pages of rows and within one.
TEST_F(EpgListAnswerBytes, AreThoseOfTheWholeDocument) {
    struct Case {
        const char* target;
        const char* accept;
        uint64_t bytes;
        const char* hash;
    };
    const Case cases[] = {
        {"epg2/programs?items_max=1000", "", 67173, "b2896b2adc76cba0"},
        {"epg2/programs?items_max=1000", "application/xml", 121062, "37937d3a942627d6"},
        {"epg2/programs", "", 62200, "52649387cbc57806"},
        {"epg2/programs?items_max=70&items_start_index=60", "", 21815, "3b382794335656b4"},
        {"epg2/programs?items_max=5&name=News", "application/xml", 3040, "d5014aafe6c482ef"},
        {"epg2/channels", "", 734, "14ac0701a62eca5a"},
        {"epg2/channels?items_start_index=1", "application/xml", 1105, "6115dcab0c842a84"},
        {"epg2/channels/cid-000-2/programs?items_max=100", "", 22435, "7b9763272af2c2c4"},
        {"epg2?sql=SELECT%20*%20FROM%20myView", "", 72083, "764c9111d8ab0555"},
        {"epg2?sql=SELECT%20*%20FROM%20myView", "application/xml", 139061, "99d09aad417fef44"},
        {"epg2?sql=SELECT%20ProgramName%20FROM%20myView%20WHERE%200", "", 12, "c40d336857f1b39b"},
    };
    for (const Case& c : cases) {
        const epgtest::Sent sent = epgtest::send(c.target, c.accept);
        EXPECT_EQ(sent.bytes, c.bytes) << c.target << " " << c.accept;
        EXPECT_EQ(hashText(sent.hash), c.hash) << c.target << " " << c.accept;
    }
}

// Eight clients ask the whole list at once: the paired ones get all of it,
// the others a page of at most 4 MiB (and a row); the answers together keep
// the process's heap a small multiple of what they send.
TEST_F(EpgOpenLists, WholeListsAtOnceTakeASmallMultipleOfTheirBytes) {
    if (!quorvex::test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    const char* const clients[] = {"127.0.0.1", "192.0.2.1", "127.0.0.1", "192.0.2.2",
                                   "127.0.0.1", "192.0.2.3", "127.0.0.1", "192.0.2.4"};
    std::vector<epgtest::Sent> sent(8);
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < sent.size(); ++i)
            threads.emplace_back(
                [&, i] { sent[i] = epgtest::send("epg2/programs?items_max=1000000", "", clients[i]); });
        for (std::thread& thread : threads) thread.join();
    });
    uint64_t bytes = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].status, 200) << clients[i];
        if (i % 2 == 0) {
            EXPECT_GT(sent[i].bytes, 8000000u) << clients[i];
        } else {
            EXPECT_GT(sent[i].bytes, 4000000u) << clients[i];
            EXPECT_LT(sent[i].bytes, 4194304u + 4096) << clients[i];
        }
        bytes += sent[i].bytes;
    }
    EXPECT_LT(use.peak, 512 * kListMiB);
    EXPECT_LT(use.peak, static_cast<int64_t>(2 * bytes));
}

}  // namespace
