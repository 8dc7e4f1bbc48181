// Counters, the dump into the log and the filtered listing.
#include "Base64.h"
#include "DiskCacheTestSupport.h"
#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::DataBuffer;

class DiskCacheStatisticsTest : public DiskCacheFixture {
protected:
    // Five entries: two under "/a/", each 8-byte body.
    std::shared_ptr<DiskCache> fiveEntries(int32_t maxWrites = -1) {
        const std::shared_ptr<DiskCache> cache = open(10000, 5000, maxWrites);
        for (const char* name : {"a/one", "b/two", "a/three", "c/four", "d/five"})
            store(cache, name, std::string("http://h/") + name, "bodytext", 0, {{"H", name}});
        return cache;
    }
    static std::vector<std::string> dumped(const std::shared_ptr<DiskCache>& cache,
                                           const DiskCache::DumpOptions& options) {
        quorvex::test::ScopedRecordingSink log;
        cache->dump(options);
        return log->texts(TRACE_VELMAR_DISK_CACHE);
    }
};

TEST_F(DiskCacheStatisticsTest, CountersAndTheirReset) {
    const std::shared_ptr<DiskCache> cache = open();
    for (int32_t kind : {0, 0, 1, 2, 3, -1}) cache->recordAccess(kind);
    EXPECT_EQ(cache->hits(), 2);
    EXPECT_EQ(cache->misses(), 1);
    EXPECT_EQ(cache->expiredCount(), 1);
    cache->resetStatistics();
    EXPECT_EQ(cache->hits() + cache->misses() + cache->expiredCount(), 0);
    cache->recordAccess(0);
    cache->clear();
    EXPECT_EQ(cache->hits(), 0);
}

TEST_F(DiskCacheStatisticsTest, DumpOfAnEmptyCacheIsTheSummaryOnly) {
    const std::shared_ptr<DiskCache> cache = open(1000, 0);
    EXPECT_EQ(
        dumped(cache, DiskCache::DumpOptions()),
        std::vector<std::string>{"Disk Cache: All (0/1000 0.0%). Hits: 0 (0.0%) Misses: 0 (0.0%) Expired: 0 "
                                 "(0.0%). Pending: 0/0/0 (0.0%) Writes: 0 Timer: 1000"});
}

TEST_F(DiskCacheStatisticsTest, DumpFiltersByUrlAndSummarisesTheMatch) {
    const std::shared_ptr<DiskCache> cache = fiveEntries();
    const int32_t size = cache->peek(DataBuffer(std::string("a/one")))->fileSize;
    const int32_t other = cache->peek(DataBuffer(std::string("a/three")))->fileSize;
    const int64_t total = cache->totalSize();
    cache->recordAccess(0);
    cache->recordAccess(1);
    cache->recordAccess(1);
    cache->recordAccess(2);
    DiskCache::DumpOptions options;
    options.text = "/a/";
    const std::vector<std::string> lines = dumped(cache, options);
    ASSERT_EQ(lines.size(), 3u);
    const std::string file = DiskCache::fileNameIn(cacheDir(), 1);
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" expiration:")),
              " [0] url: http://h/a/one status: 200 size: " + std::to_string(size) +
                  " priority: 0(0) file: " + file);
    EXPECT_EQ(lines[0].substr(lines[0].find(" (0) id: ")), " (0) id: 0x1 *");
    EXPECT_EQ(lines[1].substr(0, 25), " [2] url: http://h/a/thre");
    EXPECT_EQ(
        lines[2], "Disk Cache: All (" + std::to_string(total) + "/10000 " +
                      [&] {
                          char percent[16];
                          std::snprintf(percent, sizeof percent, "%.1f",
                                        double(float(total) / 10000.0f * 100.0f));
                          return std::string(percent);
                      }() +
                      "%). Matched (2/5 40.0% => " + std::to_string(size + other) +
                      "). Hits: 1 (25.0%) Misses: 2 (50.0%) Expired: 1 (25.0%). Pending: 0/0/5000 (0.0%) "
                      "Writes: 5 Timer: 1000");
    // A filter that every entry matches gives the short summary.
    options.text = "http://h/";
    const std::vector<std::string> all = dumped(cache, options);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[5].find("Matched"), std::string::npos);
    // The written mark goes with resetStatistics.
    cache->resetStatistics();
    EXPECT_EQ(dumped(cache, options)[0].substr(dumped(cache, options)[0].find(" id: ")), " id: 0x1");
}

TEST_F(DiskCacheStatisticsTest, DumpInDetailShowsOneEntryWithHeadersAndBody) {
    const std::shared_ptr<DiskCache> cache = fiveEntries(100);
    struct Case {
        const char* name;
        int32_t index;
        int32_t number;
        int32_t flags;
        const char* url;
        bool text;
    };
    const Case cases[] = {
        {"first by position, as text", 0, 0, 1, "http://h/a/one", true},
        {"by file number, hex dump", -1, 4, 0, "http://h/c/four", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskCache::DumpOptions options;
        options.index = c.index;
        options.number = c.number;
        options.flags = c.flags;
        const std::vector<std::string> lines = dumped(cache, options);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NE(lines[0].find(std::string("url: ") + c.url + " "), std::string::npos);
        EXPECT_EQ(lines[1], std::string(" ResponseHeader(0): H: ") + (c.url + 9));
        std::string hex = base::Log::hexDump("bodytext", 8);
        if (!hex.empty() && hex.back() == '\n') hex.pop_back();
        EXPECT_EQ(lines[2], c.text ? " Data\nbodytext" : " Data\n" + hex);
        EXPECT_NE(lines[3].find("Writes: 5/100 Timer: 1000"), std::string::npos);
    }
}

TEST_F(DiskCacheStatisticsTest, ListSelectsByKeyUrlPositionOrItem) {
    const std::shared_ptr<DiskCache> cache = fiveEntries();
    const auto urls = [&](const DiskCache::ListFilter& filter) {
        std::vector<std::string> all;
        for (const auto& response : cache->list(filter)) all.push_back(response->url);
        return all;
    };
    DiskCache::ListFilter filter;
    EXPECT_EQ(urls(filter).size(), 5u);
    filter.text = base::Base64::encode("c/four");
    EXPECT_EQ(urls(filter), std::vector<std::string>{"http://h/c/four"});
    filter.text = "/a/";
    EXPECT_EQ(urls(filter), (std::vector<std::string>{"http://h/a/one", "http://h/a/three"}));
    filter.text = "nowhere";
    EXPECT_TRUE(urls(filter).empty());
    filter.index = 1;
    EXPECT_EQ(urls(filter), std::vector<std::string>{"http://h/b/two"});
    filter.index = -1;
    {
        base::ScopedMutex lock(DiskCache::mutex());
        filter.item = cache->peek(DataBuffer(std::string("d/five")));
    }
    EXPECT_EQ(urls(filter), std::vector<std::string>{"http://h/d/five"});
    // An unreadable entry is left out and keeps its position.
    ASSERT_EQ(truncate(DiskCache::fileNameIn(cacheDir(), 1).c_str(), 10), 0);
    filter.item = nullptr;
    filter.index = 1;
    EXPECT_EQ(urls(filter), std::vector<std::string>{"http://h/b/two"});
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
