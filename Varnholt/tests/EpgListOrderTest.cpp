// Paging through a sorted programme list sorts it once for the table as it
// stands: each later page costs its own rows, whatever its start, and lists
// what the whole list sorted stably (rows of one title in the table's order)
// lists there; a rebuilt table is sorted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "EpgSQLPluginVarnholt.h"
#include "EpgTestHarness.h"
#include "WatchedStatements.h"

namespace {

using epgtest::Answer;
using epgtest::get;

const long long kOrderNow = 1780000000;
const int kChannels = 30;
const int kHours = 7 * 24;

// A week of hourly programmes on 30 channels; the titles repeat, so that
// many rows share a title. shift gives another guide of the same size.
std::string loadTitles(const quorvex::test::TempDir& folder, int shift) {
    static const char16_t* const kTitles[] = {u"News", u"Film", u"Quiz", u"Kids",  u"Drama", u"Sport",
                                              u"Late", u"Docs", u"Live", u"Music", u"World"};
    epgtest::Guide guide(kOrderNow);
    for (int c = 1; c <= kChannels; ++c) {
        Json::Value& channel = guide.channel(0, c, 0, u"Channel");
        for (int h = 0; h < kHours; ++h)
            epgtest::Guide::programme(channel, h + 1, kOrderNow + 3600LL * h, kOrderNow + 3600LL * (h + 1),
                                      kTitles[(c * 7 + h * 3 + shift) % 11]);
    }
    const std::string loaded = guide.load(folder);
    if (!loaded.empty()) return loaded;
    EpgSQLPluginVarnholt::Instance()->rebuildDB(true);
    EpgSQLPluginVarnholt::Instance()->checkDB_UpdateNeeded();
    return "";
}

struct Listed {
    std::string id;
    std::string name;
};

// The whole list in the table's order, sorted as the rule says: by name,
// rows of one name as the table holds them.
std::vector<Listed> sortedAsTheRuleSays(bool descending) {
    const Answer all = get("epg2/programs?items_max=100000&select=id|name");
    std::vector<Listed> rows;
    for (const Json::Value& item : all.json["items"])
        rows.push_back({item["id"].asString(), item["name"].asString()});
    std::stable_sort(rows.begin(), rows.end(), [descending](const Listed& a, const Listed& b) {
        return descending ? b.name < a.name : a.name < b.name;
    });
    return rows;
}

// Asks the page of one row at each start and checks it against the list
// sorted whole; every page after the first must sort nothing and take a
// few hundred steps of SQLite's programs at most, for a table of 5040 rows.
void checkPages(const std::string& order, const std::vector<Listed>& expected) {
    const std::string target = "epg2/programs?sort=program_name&sort_order=" + order + "&items_max=1";
    ASSERT_EQ(expected.size(), static_cast<size_t>(kChannels * kHours));
    get(target);  // the first page sorts the list
    for (const size_t start : {0, 1, 17, 1000, 2519, 2520, 4000, 5038, 5039}) {
        epgtest::WatchedStatements::instance().start();
        const Answer page = get(target + "&items_start_index=" + std::to_string(start));
        const std::vector<epgtest::RanStatement> ran = epgtest::WatchedStatements::instance().stop();
        ASSERT_EQ(page.status, 200) << start;
        EXPECT_EQ(page.json["items_total"].asUInt(), expected.size()) << start;
        ASSERT_EQ(page.json["items"].size(), 1u) << start;
        EXPECT_EQ(page.json["items"][0]["id"].asString(), expected[start].id) << order << " " << start;
        EXPECT_EQ(page.json["items"][0]["name"].asString(), expected[start].name) << order << " " << start;
        int steps = 0;
        for (const epgtest::RanStatement& statement : ran) {
            EXPECT_EQ(statement.sorts, 0) << order << " " << start << " sorted in " << statement.sql;
            steps += statement.steps;
        }
        EXPECT_LT(steps, 500) << order << " " << start;
    }
}

TEST(EpgListOrder, PagesOfASortedListAreThoseOfTheListSortedOnce) {
    ASSERT_TRUE(epgtest::WatchedStatements::installed());
    quorvex::test::TempDir folder;
    ASSERT_EQ(loadTitles(folder, 0), "");
    checkPages("ascend", sortedAsTheRuleSays(false));
    checkPages("descend", sortedAsTheRuleSays(true));
    // Other lists in between push kept orders out, and the first comes back.
    for (const char* name : {"news", "film", "quiz", "kids", "drama", "sport", "late", "docs", "live",
                             "music", "world", "news%20film", "film%20quiz", "quiz%20kids", "kids%20drama",
                             "drama%20sport", "sport%20late", "late%20docs"})
        ASSERT_EQ(get(std::string("epg2/programs?sort=start&name=") + name).status, 200) << name;
    checkPages("ascend", sortedAsTheRuleSays(false));
    // A rebuilt table, other titles in the same places: its own order.
    ASSERT_EQ(loadTitles(folder, 5), "");
    checkPages("ascend", sortedAsTheRuleSays(false));
}

}  // namespace
