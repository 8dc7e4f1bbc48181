// Paging through a sorted programme list sorts it once for the table as it
// stands: each later page costs its own rows, whatever its start, and lists
// what the whole list sorted stably (rows of one title in the table's order)
// lists there; a rebuilt table is sorted again. Lists asked by strangers in
// between do not push out the order that the TV's own client or a paired
// phone pages through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Container.h"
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

// Who asks a list in the requests below.
struct Asker {
    const char* address;
    bool own;
};

const Asker kOwn{"127.0.0.1", true};
const Asker kPaired{"192.0.2.20", false};

Asker stranger(int n) {
    static const char* const kStrangers[] = {"192.0.2.30", "192.0.2.31", "192.0.2.32", "192.0.2.33",
                                             "192.0.2.34", "192.0.2.35", "192.0.2.36", "192.0.2.37"};
    return {kStrangers[n], false};
}

Answer askAs(const Asker& asker, const std::string& target) {
    return epgtest::request("GET", target, "", "", asker.address, {{"REMOTE_OWN", asker.own ? "1" : "0"}});
}

// Whether asker's next page of the list sorted by title sorts the list again.
bool nextPageSorts(const Asker& asker) {
    epgtest::WatchedStatements::instance().start();
    const Answer page = askAs(asker, "epg2/programs?sort=program_name&items_max=1&items_start_index=7");
    const std::vector<epgtest::RanStatement> ran = epgtest::WatchedStatements::instance().stop();
    EXPECT_EQ(page.status, 200);
    for (const epgtest::RanStatement& statement : ran)
        if (statement.sorts > 0) return true;
    return false;
}

TEST(EpgListOrder, StrangersListsDoNotPushOutTheOrdersOfTheTvOrOfAPairedPhone) {
    ASSERT_TRUE(epgtest::WatchedStatements::installed());
    Container::PairedClients::set({"127.0.0.1", "::1", kPaired.address});
    struct Case {
        const char* shape;
        Asker pager;
        // Each asks so many other lists (one channel's programmes each)
        // between two pages of the pager.
        std::vector<std::pair<Asker, int>> between;
        bool sortsAgain;
    };
    const Case cases[] = {
        {"one stranger, as many lists as are kept", kOwn, {{stranger(0), 16}}, false},
        {"eight strangers, two lists each",
         kOwn,
         {{stranger(0), 2},
          {stranger(1), 2},
          {stranger(2), 2},
          {stranger(3), 2},
          {stranger(4), 2},
          {stranger(5), 2},
          {stranger(6), 2},
          {stranger(7), 2}},
         false},
        {"a paired phone's list, one stranger", kPaired, {{stranger(0), 16}}, false},
        {"a stranger's list, three of another stranger's", stranger(0), {{stranger(1), 3}}, false},
        // What one client keeps is its own share: its fifth list pushes out
        // its first.
        {"a stranger's list, four more of its own", stranger(0), {{stranger(0), 4}}, true},
        {"the TV's list, four more of its own", kOwn, {{kOwn, 4}}, true},
    };
    quorvex::test::TempDir folder;
    int shift = 0;
    for (const Case& c : cases) {
        // A table of its own for each case: no order kept from another.
        ASSERT_EQ(loadTitles(folder, shift++), "") << c.shape;
        ASSERT_TRUE(nextPageSorts(c.pager)) << c.shape;
        ASSERT_FALSE(nextPageSorts(c.pager)) << c.shape;
        int channel = 1;
        for (const auto& asked : c.between)
            for (int i = 0; i < asked.second; ++i, ++channel)
                ASSERT_EQ(askAs(asked.first, "epg2/channels/cid-000-" + std::to_string(channel) +
                                                 "/programs?sort=start&items_max=1")
                              .status,
                          200)
                    << c.shape;
        EXPECT_EQ(nextPageSorts(c.pager), c.sortsAgain) << c.shape;
    }
    Container::PairedClients::set({"127.0.0.1", "::1"});
}

}  // namespace
