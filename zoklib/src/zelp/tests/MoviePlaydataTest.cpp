// The "P2" text of play records: the exact text, round trips of awkward
// values, and what the reader makes of foreign, truncated and hostile text.
#include "MoviePlaydata.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {
namespace {

std::string text(const MoviePlaydata& record) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    record.serializeRecord(out);
    return out.str();
}

MoviePlaydata sample() {
    MoviePlaydata r;
    r.accountKey = "3";
    r.reservedBytes1 = {'L', 0, 0xFF};
    r.isPreview = true;
    r.movieId = 70143;
    r.sessionStart = 1700000000;
    r.trackId = 12;
    r.xid = 18446744073709551615u;
    r.playTimeMs = 61500;
    r.firstPtsMs = 0;
    r.firstPtsTime = 1700000001;
    r.lastPtsMs = MoviePlaydata::kNoPosition;
    r.sessionEnd = 1700000070;
    r.downloadables = {{1, "v id|with bars", 61500}, {0, "", 499}, {2, "t t", 0}};
    return r;
}

void expectEqual(const MoviePlaydata& a, const MoviePlaydata& b) {
    EXPECT_EQ(text(a), text(b));
    EXPECT_EQ(a.accountKey, b.accountKey);
    EXPECT_EQ(a.reservedBytes1, b.reservedBytes1);
    EXPECT_EQ(a.reservedBytes2, b.reservedBytes2);
    EXPECT_EQ(a.reservedInt, b.reservedInt);
    EXPECT_EQ(a.lastPtsMs, b.lastPtsMs);
    EXPECT_EQ(a.xid, b.xid);
    ASSERT_EQ(a.downloadables.size(), b.downloadables.size());
    for (size_t i = 0; i < a.downloadables.size(); ++i) {
        EXPECT_EQ(a.downloadables[i].downloadableId, b.downloadables[i].downloadableId);
        EXPECT_EQ(a.downloadables[i].playTimeMs, b.downloadables[i].playTimeMs);
        EXPECT_EQ(a.downloadables[i].streamType, b.downloadables[i].streamType);
    }
}

TEST(MoviePlaydataTest, TextIsTheStoredFormatByteForByte) {
    EXPECT_EQ(text(sample()),
              "P2| 3| TAD/| | 1| 0| 70143|1700000000|12|18446744073709551615|61500|0|1700000001|4294967295|"
              "1700000070|-1|3|diBpZHx3aXRoIGJhcnM=| 61500|1|| 499|0|dCB0| 0|2|");
}

TEST(MoviePlaydataTest, RecordsRoundTripOneAfterAnother) {
    MoviePlaydata second;
    second.accountKey = "12";
    second.movieId = 5;
    second.reservedBytes2 = {1, 2, 3, 4};
    second.lastPtsMs = 1499;
    std::istringstream in(text(sample()) + text(second));
    in.imbue(std::locale::classic());
    MoviePlaydata a, b;
    a.parseRecord(in);
    b.parseRecord(in);
    ASSERT_TRUE(in);
    expectEqual(sample(), a);
    expectEqual(second, b);
    MoviePlaydata none;
    none.parseRecord(in);
    EXPECT_FALSE(in);
}

// How the reader walks through stored text that is not a clean queue.
TEST(MoviePlaydataTest, ReadingTable) {
    const std::string good = text(sample());
    struct Case {
        const char* what;
        std::string text;
        int records;         // records read with the stream still good
        int mismatchErrors;  // "version mismatch" errors logged
    };
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"foreign words skipped one by one, then a record", "P3| 1| xy| " + good, 4, 3},
        {"truncated after the numbers", good + good.substr(0, 80), 1, 0},
        {"truncated inside an entry", good.substr(0, good.size() - 3), 0, 0},
        {"a letter where a number goes", "P2| 1| | | 0| 0| x|", 0, 0},
        {"a huge entry count ends with the text", "P2| 1| | | 0| 0| 1|2|3|4|5|6|7|8|9|-1|4294967295|", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedRecordingSink log;
        std::istringstream in(c.text);
        in.imbue(std::locale::classic());
        int records = 0;
        for (;;) {
            MoviePlaydata r;
            r.parseRecord(in);
            if (!in) break;
            ++records;
        }
        // Each foreign word parses as a "record" that keeps movie id 0.
        EXPECT_EQ(c.records, records);
        int mismatches = 0;
        for (const std::string& line : log->texts(TRACE_PLAYDATA))
            mismatches += line.find("Stored playdata version mismatch") != std::string::npos;
        EXPECT_EQ(c.mismatchErrors, mismatches);
    }
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
