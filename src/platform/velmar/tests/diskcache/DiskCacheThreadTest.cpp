// The disk thread and its queues: refusal rules at their boundaries, the
// write budgets, the read protocol, the catalog timer, the stray-file sweep,
// and readers and writers on other threads at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DiskCacheTestSupport.h"
#include "LogRecorder.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::DataBuffer;

std::atomic<uint64_t> g_clock{0};
uint64_t virtualClock() {
    return g_clock.load();
}

class DiskCacheThreadTest : public DiskCacheFixture {};

TEST_F(DiskCacheThreadTest, ReadsAreRefusedAtAThousandQueued) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "k", "http://h/k", "body");
    std::vector<std::shared_ptr<RecordingRequest>> requests;
    {
        // The thread cannot take reads while the cache mutex is held here.
        base::ScopedMutex lock(DiskCache::mutex());
        for (int i = 0; i < 1000; ++i) {
            requests.push_back(std::make_shared<RecordingRequest>("k", DiskCache::AnyData));
            ASSERT_TRUE(cache->read(requests.back())) << i;
        }
        quorvex::test::ScopedRecordingSink log;
        auto refused = std::make_shared<RecordingRequest>("k", DiskCache::AnyData, "http://h/refused");
        EXPECT_FALSE(cache->read(refused));
        EXPECT_EQ(
            log->texts(TRACE_VELMAR_DISK_CACHE),
            std::vector<std::string>{"Disk cache backed up with reads (1000) writes (0/0/1048576). Refusing "
                                     "to even look for http://h/refused."});
        // A key that is not in the catalog is refused without queueing.
        EXPECT_FALSE(cache->read(std::make_shared<RecordingRequest>("absent", DiskCache::AnyData)));
        EXPECT_EQ(cache->thread()->readCount(), 1000u);
    }
    for (const auto& request : requests) {
        ASSERT_EQ(request->wait(0), DiskCache::Request::Served);
        EXPECT_EQ(request->finishes.load(), 1);
        EXPECT_EQ(request->response()->data.toString(), "body");
    }
}

TEST_F(DiskCacheThreadTest, ReadsAreRefusedWhenTheOldestWaitedOverTenSeconds) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "k", "http://h/k", "body");
    std::vector<std::shared_ptr<RecordingRequest>> accepted;
    {
        base::ScopedMutex lock(DiskCache::mutex());
        g_clock = 1000000;
        base::Time::setMonoSource(&virtualClock);
        accepted.push_back(std::make_shared<RecordingRequest>("k", DiskCache::AnyData, "http://h/first"));
        EXPECT_TRUE(cache->read(accepted.back()));
        g_clock += 10000;
        accepted.push_back(std::make_shared<RecordingRequest>("k", DiskCache::AnyData));
        EXPECT_TRUE(cache->read(accepted.back()));
        g_clock += 1;
        quorvex::test::ScopedRecordingSink log;
        EXPECT_FALSE(
            cache->read(std::make_shared<RecordingRequest>("k", DiskCache::AnyData, "http://h/late")));
        // A creation time in the future counts as no age.
        g_clock = 5;
        accepted.push_back(std::make_shared<RecordingRequest>("k", DiskCache::AnyData));
        EXPECT_TRUE(cache->read(accepted.back()));
        base::Time::setMonoSource(nullptr);
        EXPECT_EQ(
            log->texts(TRACE_VELMAR_DISK_CACHE),
            std::vector<std::string>{"First entry in the disk cache (http://h/first) is too old (10001 ms). "
                                     "Refusing to even look for http://h/late."});
    }
    for (const auto& request : accepted) EXPECT_EQ(request->wait(0), DiskCache::Request::Served);
}

TEST_F(DiskCacheThreadTest, PendingBytesDropTheOldestWritesButKeepTheNewest) {
    const std::shared_ptr<DiskCache> cache = open(1 << 20, 100);
    base::ScopedMutex lock(DiskCache::mutex());
    const int64_t one = DiskCache::PendingWrite::estimate("http://h/0", {}, DataBuffer(std::string(50, 'b')));
    ASSERT_GT(one, 100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(cache->write(
            200, response(std::to_string(i), "http://h/" + std::to_string(i), std::string(50, 'b'))));
        EXPECT_EQ(cache->thread()->writeQueueCount(), 1u);
        EXPECT_EQ(cache->pendingBytes(), one);
        // Each dropped write gives its share of the budget back.
        EXPECT_EQ(cache->writeCount(), 1);
    }
    lock.unlock();
    drain(cache);
    EXPECT_EQ(keys(cache), std::vector<std::string>{"2"});
}

TEST_F(DiskCacheThreadTest, WriteBudgetLeavesOneWriteForTheCatalog) {
    const std::shared_ptr<DiskCache> cache = open(1 << 20, 1 << 20, 3);
    EXPECT_TRUE(store(cache, "a", "http://h/a", "a"));
    EXPECT_TRUE(store(cache, "b", "http://h/b", "b"));
    EXPECT_FALSE(store(cache, "c", "http://h/c", "c"));
    // Only what the disk cache may store is queued.
    DiskCache::WriteData notForDisk = response("d", "http://h/d", "d");
    notForDisk.cacheFlags = 4;
    EXPECT_FALSE(cache->write(200, notForDisk));
    EXPECT_EQ(cache->writeCount(), 2);
    cache->shutdown();
    EXPECT_EQ(cache->writeCount(), 3);
    restartStore();
    EXPECT_EQ(keys(open()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DiskCacheThreadTest, CancelledReadEndsNotServedWithoutFinish) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "k", "http://h/k", "body");
    auto cancelled = std::make_shared<RecordingRequest>("k", DiskCache::AnyData);
    auto served = std::make_shared<RecordingRequest>("k", DiskCache::AnyData);
    {
        base::ScopedMutex lock(DiskCache::mutex());
        ASSERT_TRUE(cache->read(cancelled));
        ASSERT_TRUE(cache->read(served));
        cancelled->cancel();
        // Nothing has been served yet: a deadline in the past comes back waiting.
        EXPECT_EQ(served->wait(base::Time::mono().ms()), DiskCache::Request::Waiting);
    }
    EXPECT_EQ(cancelled->wait(0), DiskCache::Request::NotServed);
    EXPECT_EQ(served->wait(0), DiskCache::Request::Served);
    EXPECT_EQ(cancelled->finishes.load(), 0);
    EXPECT_EQ(served->finishes.load(), 1);
}

TEST_F(DiskCacheThreadTest, UnreadableEntryFinishesEmptyAndLeavesTheCatalog) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "k", "https://h/k", "body");
    const std::string path = cache->fileName(1);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, 50), 1);
    byte ^= 4;
    ASSERT_EQ(pwrite(fd, &byte, 1, 50), 1);
    close(fd);
    auto request = std::make_shared<RecordingRequest>("k", DiskCache::AnyData);
    ASSERT_TRUE(cache->read(request));
    EXPECT_EQ(request->wait(0), DiskCache::Request::Served);
    EXPECT_EQ(request->finishes.load(), 1);
    EXPECT_FALSE(request->response());
    EXPECT_EQ(cache->entryCount(), 0);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
    // The same through the caller's own thread.
    store(cache, "k2", "http://h/k2", "body");
    int32_t number = 0;
    {
        base::ScopedMutex lock(DiskCache::mutex());
        number = cache->peek(DataBuffer(std::string("k2")))->fileNumber;
    }
    ASSERT_EQ(truncate(cache->fileName(number).c_str(), 20), 0);
    EXPECT_FALSE(cache->readNow(std::make_shared<RecordingRequest>("k2", DiskCache::AnyData)));
    EXPECT_EQ(cache->entryCount(), 0);
}

TEST_F(DiskCacheThreadTest, ReadsQueuedAtShutdownEndNotServed) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "k", "http://h/k", "body");
    std::vector<std::shared_ptr<RecordingRequest>> requests;
    {
        base::ScopedMutex lock(DiskCache::mutex());
        for (int i = 0; i < 5; ++i) {
            requests.push_back(std::make_shared<RecordingRequest>("k", DiskCache::AnyData));
            ASSERT_TRUE(cache->read(requests.back()));
        }
        cache->thread()->stop();
    }
    // A waiter blocked without a deadline is released too.
    std::thread waiter([&] { EXPECT_EQ(requests[0]->wait(0), DiskCache::Request::NotServed); });
    cache->shutdown();
    waiter.join();
    for (const auto& request : requests) {
        EXPECT_EQ(request->state(), DiskCache::Request::NotServed);
        EXPECT_EQ(request->finishes.load(), 0);
    }
    // Without a thread reads and writes are refused.
    EXPECT_FALSE(cache->read(std::make_shared<RecordingRequest>("k", DiskCache::AnyData)));
    EXPECT_FALSE(cache->write(200, response("k", "http://h/k", "b")));
}

TEST_F(DiskCacheThreadTest, CatalogWaitLimit) {
    using T = DiskCacheThread;
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t timer;
        bool written;
        uint64_t now;
        int64_t limit;
    };
    const uint64_t start = 1000;
    const Case cases[] = {
        {"nothing changed", 0, 30, false, start, -1},
        {"changed, first write far off", T::CatalogDirty, 30, false, start, 30000},
        {"290 s after start", T::CatalogDirty, 30, false, start + 290000, 10000},
        {"at the 300 s mark", T::CatalogDirty, 30, false, start + 300000, 0},
        {"after the first write", T::CatalogDirty, 30, true, start + 290000, 30000},
        {"timer off", T::CatalogDirty, 0, false, start + 299000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T::waitLimit(c.flags, c.timer, c.written, c.now, start), c.limit) << c.name;
}

TEST_F(DiskCacheThreadTest, CatalogIsWrittenWhenTheTimerRunsOut) {
    const std::shared_ptr<DiskCache> cache = open(1 << 20, 1 << 20, -1, 1);
    store(cache, "k", "http://h/k", "body");
    EXPECT_TRUE(waitForCatalog());
}

TEST_F(DiskCacheThreadTest, FlushWritesAChangedCatalogOnly) {
    const std::shared_ptr<DiskCache> cache = open();
    cache->flush();
    EXPECT_EQ(cache->writeCount(), 0);
    store(cache, "k", "http://h/k", "body");
    cache->flush();
    // The count goes up as the write begins; the file appears once it ends.
    EXPECT_TRUE(waitForCatalog());
    EXPECT_EQ(cache->writeCount(), 2);
}

// An immediate catalog write goes before queued entry writes; the entries
// written after it must still reach the catalog, or the next start sweeps
// their files away.
TEST_F(DiskCacheThreadTest, EntriesWrittenAfterAnImmediateCatalogWriteAreKept) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "first", "http://h/first", "1");
    {
        base::ScopedMutex lock(DiskCache::mutex());
        ASSERT_TRUE(cache->write(200, response("second", "http://h/second", "2")));
        cache->flush();
    }
    drain(cache);
    cache->shutdown();
    restartStore();
    const std::shared_ptr<DiskCache> next = open();
    EXPECT_EQ(keys(next), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(readBack(next, "second"));
}

TEST_F(DiskCacheThreadTest, StrayFilesAreSweptAtStart) {
    {
        const std::shared_ptr<DiskCache> cache = open();
        store(cache, "a", "http://h/a", "a");
        store(cache, "b", "http://h/b", "b");
        store(cache, "c", "http://h/c", "c");
        cache->remove(DataBuffer(std::string("a")));
        cache->remove(DataBuffer(std::string("b")));
        cache->shutdown();
    }
    // The catalog names only 3; 7 and a few foreign names are on disk.
    const std::shared_ptr<DiskCache> sign = signer();
    ASSERT_GT(sign->writeSignedFile(DataBuffer(std::string("x")), cacheDir() + "00_/07", "x"), 0);
    ASSERT_TRUE(DiskCache::makeDirectories(cacheDir() + "1a_"));
    ASSERT_GT(sign->writeSignedFile(DataBuffer(std::string("x")), cacheDir() + "1a_/01", "x"), 0);
    ASSERT_GT(sign->writeSignedFile(DataBuffer(std::string("x")), cacheDir() + "00x", "x"), 0);
    ASSERT_GT(sign->writeSignedFile(DataBuffer(std::string("x")), cacheDir() + "00_/1a", "x"), 0);
    restartStore();
    quorvex::test::ScopedRecordingSink log;
    const std::shared_ptr<DiskCache> cache = open();
    const std::string removed = "Removed file not in catalog 7 " + cacheDir() + "00_/07 0";
    ASSERT_TRUE(log->waitForText(removed, 1, 10000));
    struct stat st;
    EXPECT_NE(stat((cacheDir() + "00_/07").c_str(), &st), 0);
    EXPECT_EQ(stat((cacheDir() + "00_/03").c_str(), &st), 0);
    for (const char* kept : {"1a_/01", "00x", "00_/1a"})
        EXPECT_EQ(stat((cacheDir() + kept).c_str(), &st), 0) << kept;
    EXPECT_EQ(keys(cache), std::vector<std::string>{"c"});
    store(cache, "d", "http://h/d", "d");
    base::ScopedMutex lock(DiskCache::mutex());
    EXPECT_EQ(cache->peek(DataBuffer(std::string("d")))->fileNumber, 8);
}

// Readers and writers on other threads while the disk thread works; every
// accepted read ends exactly once, also those still queued at shutdown.
TEST_F(DiskCacheThreadTest, ReadersAndWritersOnOtherThreadsAtOnce) {
    const std::shared_ptr<DiskCache> cache = open(20000, 4000);
    std::atomic<bool> go{false};
    std::mutex acceptedMutex;
    std::vector<std::shared_ptr<RecordingRequest>> accepted;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                const std::string key = std::to_string((t * 7 + i) % 40);
                const std::string scheme = i % 2 ? "https" : "http";
                cache->write(200,
                             response(key, scheme + "://h/" + key, std::string(size_t(50 + i), 'b'), i % 3));
            }
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                auto request =
                    std::make_shared<RecordingRequest>(std::to_string((t + i) % 40), DiskCache::AnyData);
                if (!cache->read(request)) {
                    cache->recordAccess(DiskCache::Miss);
                    continue;
                }
                if (i % 5 == 0) request->cancel();
                if (i % 3 == 0) request->wait(0);
                std::lock_guard<std::mutex> lock(acceptedMutex);
                accepted.push_back(request);
            }
        });
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) {
            cache->list(DiskCache::ListFilter());
            cache->flush();
            cache->recordAccess(DiskCache::Hit);
            cache->remove(DataBuffer(std::to_string(i)));
            // A reset of the network state in the middle of it all.
            if (i == 10) cache->reinit();
        }
    });
    go = true;
    for (std::thread& thread : threads) thread.join();
    cache->shutdown();
    for (const auto& request : accepted) {
        const int32_t state = request->state();
        EXPECT_NE(state, DiskCache::Request::Waiting);
        EXPECT_EQ(request->finishes.load(), state == DiskCache::Request::Served ? 1 : 0);
        if (const auto response = request->response()) {
            EXPECT_EQ(response->status, 200);
        }
    }
    EXPECT_EQ(cache->pendingBytes(), 0);
    // What the run left behind loads again, within its capacity.
    restartStore();
    const std::shared_ptr<DiskCache> next = open(20000, 4000);
    EXPECT_LE(next->totalSize(), 20000);
    for (const std::string& key : keys(next)) EXPECT_TRUE(readBack(next, key)) << key;
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
