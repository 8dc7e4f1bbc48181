#include "McMediaBufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BufferManagerNative.h"

namespace quorvex {
namespace mediacontrol {
namespace {

constexpr uint32_t kUnit = McMediaBufferPool::UNIT_SIZE;

std::shared_ptr<device::BufferManagerNative> manager(uint32_t audioUnits, uint32_t videoUnits) {
    return std::make_shared<device::BufferManagerNative>(audioUnits * kUnit, videoUnits * kUnit);
}

// A buffer manager that cannot get its memory: the real one only fails
// when the system has none to give.
class RefusingManager : public device::IBufferManager {
public:
    ZVErr open(uint32_t) override {
        ++opens;
        return ZVErr(ZVErr_Bad);
    }
    void close() override {}
    uint32_t setUnitSize(uint32_t, uint32_t) override { return 0; }
    uint32_t getUsableSize(uint32_t) override { return 0; }
    uint32_t getFreeSpace(uint32_t) override { return 0; }
    ZVErr allocate(uint32_t, uint32_t, Block&) override { return ZVErr(ZVErr_Bad); }
    ZVErr release(const Block&) override { return ZVErr(); }
    ZVErr freeBlock(Block&) override { return ZVErr(); }
    int opens = 0;
};

std::shared_ptr<ase::AseBuffer> allocate(McMediaBufferPool& pool, int32_t mediaType, int32_t tag = 0) {
    std::shared_ptr<ase::AseBuffer> block;
    EXPECT_EQ(0, pool.allocateBuffer(mediaType, tag, block));
    return block;
}

TEST(McMediaBufferPoolTest, OpenResults) {
    McMediaBufferPool none(nullptr);
    EXPECT_EQ(-1, none.open(kUnit));
    EXPECT_EQ(0u, none.getBlockSize());

    auto refusing = std::make_shared<RefusingManager>();
    McMediaBufferPool refused(refusing);
    EXPECT_EQ(-2, refused.open(kUnit));
    EXPECT_EQ(0u, refused.getBlockSize());

    auto real = manager(8, 8);
    McMediaBufferPool pool(real);
    EXPECT_EQ(0, pool.close());  // closed: nothing happens
    ASSERT_EQ(0, pool.open(kUnit));
    EXPECT_EQ(kUnit, pool.getBlockSize());
    const auto block = allocate(pool, 1);
    // A second open leaves the manager and its rings as they were.
    EXPECT_EQ(-5, pool.open(kUnit));
    EXPECT_EQ(6u, pool.getFreeBlockCount(1));
    EXPECT_EQ(0, pool.close());
    EXPECT_EQ(0u, pool.getBlockSize());
    EXPECT_EQ(0u, pool.getFreeBlockCount(1));
    std::shared_ptr<ase::AseBuffer> none2;
    EXPECT_EQ(-1, pool.allocateBuffer(1, 0, none2));
}

TEST(McMediaBufferPoolTest, CapacitiesAndRegions) {
    auto real =
        std::make_shared<device::BufferManagerNative>(device::BufferManagerNative::DEFAULT_AUDIO_POOL_SIZE,
                                                      device::BufferManagerNative::DEFAULT_VIDEO_POOL_SIZE);
    McMediaBufferPool pool(real);
    ASSERT_EQ(0, pool.open(kUnit));
    EXPECT_EQ(8192u, pool.getBlockCount());
    // One byte of a ring is never handed out.
    EXPECT_EQ(8191u, pool.getFreeBlockCount(1));
    EXPECT_EQ(0x2000000u, pool.getPoolBytes(1));
    EXPECT_EQ(0x233000u, pool.getPoolBytes(0));
    EXPECT_EQ(0u, pool.getPoolBytes(2));
    EXPECT_EQ(0u, pool.getPoolBytes(-1));
    const uint32_t audioFree = pool.getFreeBlockCount(0);

    // Any type but video takes audio memory.
    const auto text = allocate(pool, 2, 77);
    ASSERT_TRUE(text);
    EXPECT_EQ(0u, static_cast<McMediaBuffer&>(*text).region());
    EXPECT_EQ(audioFree - 1, pool.getFreeBlockCount(0));
    EXPECT_EQ(audioFree - 1, pool.getFreeBlockCount(2));
    EXPECT_EQ(8191u, pool.getFreeBlockCount(1));

    const auto first = allocate(pool, 1, 5);
    const auto second = allocate(pool, 1, 6);
    EXPECT_EQ(1u, static_cast<McMediaBuffer&>(*first).region());
    for (const auto& block : {first, second}) {
        EXPECT_EQ(kUnit, block->capacity);
        EXPECT_EQ(kUnit, block->size);
        EXPECT_EQ(0u, block->start);
        EXPECT_EQ(0u, block->end);
        EXPECT_FALSE(block->marker());
    }
    EXPECT_EQ(first->attributes[0] + 1, second->attributes[0]);  // allocation sequence
    EXPECT_EQ(5u, first->attributes[1]);
    EXPECT_EQ(6u, second->attributes[1]);
    EXPECT_EQ(first->data + kUnit, second->data);
}

TEST(McMediaBufferPoolTest, AFullRingAnswersMinusTwoAndLeavesTheBlockAlone) {
    McMediaBufferPool pool(manager(4, 4));
    ASSERT_EQ(0, pool.open(kUnit));
    std::vector<std::shared_ptr<ase::AseBuffer>> held;
    for (int i = 0; i < 3; ++i) held.push_back(allocate(pool, 1));
    std::shared_ptr<ase::AseBuffer> kept = held.front();
    ase::AseBuffer* const before = kept.get();
    EXPECT_EQ(-2, pool.allocateBuffer(1, 0, kept));
    EXPECT_EQ(before, kept.get());
    kept.reset();
    EXPECT_EQ(0u, pool.getFreeBlockCount(1));
}

// Memory comes back strictly in allocation order: a held block keeps every
// younger one reserved even after they were freed.
TEST(McMediaBufferPoolTest, FreesOutOfOrderReturnNothingUntilTheOldestGoes) {
    McMediaBufferPool pool(manager(8, 8));
    ASSERT_EQ(0, pool.open(kUnit));
    std::vector<std::shared_ptr<ase::AseBuffer>> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(allocate(pool, 1));
    EXPECT_EQ(3u, pool.getFreeBlockCount(1));
    for (int i = 3; i >= 1; --i) {
        blocks[size_t(i)].reset();
        EXPECT_EQ(3u, pool.getFreeBlockCount(1)) << i;
    }
    blocks[0].reset();
    EXPECT_EQ(7u, pool.getFreeBlockCount(1));
}

TEST(McMediaBufferPoolTest, ADetachedBlockNeverReturnsItsMemory) {
    McMediaBufferPool pool(manager(8, 8));
    ASSERT_EQ(0, pool.open(kUnit));
    auto detached = allocate(pool, 0);
    auto younger = allocate(pool, 0);
    detached->detach();
    detached.reset();
    younger.reset();
    EXPECT_EQ(5u, pool.getFreeBlockCount(0));
}

// Blocks may outlive close: their memory stays valid until the last one is
// gone, and their frees change nothing in a later session's rings.
TEST(McMediaBufferPoolTest, RegionsLiveToTheLastBlockAndALateFreeIsANoOp) {
    auto real = manager(8, 8);
    auto pool = std::make_unique<McMediaBufferPool>(real);
    ASSERT_EQ(0, pool->open(kUnit));
    auto a = allocate(*pool, 1);
    auto b = allocate(*pool, 1);
    pool.reset();  // closes
    EXPECT_EQ(8 * kUnit, real->getUsableSize(1));
    std::memset(a->data, 0x5a, a->capacity);  // still the manager's memory

    // The next session's pool over the same manager.
    McMediaBufferPool next(real);
    ASSERT_EQ(0, next.open(kUnit));
    auto c = allocate(next, 1);
    EXPECT_EQ(6u, next.getFreeBlockCount(1));
    a.reset();
    b.reset();
    EXPECT_EQ(6u, next.getFreeBlockCount(1));
    c.reset();
    EXPECT_EQ(7u, next.getFreeBlockCount(1));

    // Closed with a block alive: released when that block goes.
    auto d = allocate(next, 1);
    next.close();
    EXPECT_EQ(8 * kUnit, real->getUsableSize(1));
    d.reset();
    EXPECT_EQ(0u, real->getUsableSize(1));
}

// The engine's download thread allocates while the pumping thread, the
// sink and the device's threads drop blocks in any order.
TEST(McMediaBufferPoolTest, BlocksFreedOutOfOrderOnOtherThreadsAllComeBack) {
    auto real = manager(16, 16);
    McMediaBufferPool pool(real);
    ASSERT_EQ(0, pool.open(kUnit));
    const uint32_t emptyVideo = pool.getFreeBlockCount(1), emptyAudio = pool.getFreeBlockCount(0);
    constexpr int kConsumers = 3;
    constexpr int kBlocks = 6000;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<ase::AseBuffer>> queues[kConsumers];
    bool done = false;

    std::vector<std::thread> consumers;
    for (int index = 0; index < kConsumers; ++index) {
        consumers.emplace_back([&, index] {
            std::mt19937 random(uint32_t(index) + 1);
            std::vector<std::shared_ptr<ase::AseBuffer>> held;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // Nothing new for a while: the producer may be waiting
                    // for a block held here.
                    if (!changed.wait_for(lock, std::chrono::milliseconds(2),
                                          [&] { return done || !queues[index].empty(); })) {
                        lock.unlock();
                        std::shuffle(held.begin(), held.end(), random);
                        held.clear();
                        continue;
                    }
                    if (queues[index].empty() && done) break;
                    held.push_back(std::move(queues[index].front()));
                    queues[index].pop_front();
                }
                // Drop a few in a shuffled order.
                if (held.size() >= 3 || random() % 2) {
                    std::shuffle(held.begin(), held.end(), random);
                    held.pop_back();
                }
            }
            held.clear();
        });
    }
    int allocated = 0;
    std::mt19937 random(99);
    while (allocated < kBlocks) {
        std::shared_ptr<ase::AseBuffer> block;
        const int32_t result = pool.allocateBuffer(int32_t(random() % 2), allocated, block);
        if (result == -2) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(0, result);
        std::memset(block->data, allocated & 0xff, block->capacity);
        std::lock_guard<std::mutex> lock(mutex);
        queues[random() % kConsumers].push_back(std::move(block));
        changed.notify_all();
        ++allocated;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    for (std::thread& consumer : consumers) consumer.join();
    EXPECT_EQ(emptyVideo, pool.getFreeBlockCount(1));
    EXPECT_EQ(emptyAudio, pool.getFreeBlockCount(0));
    pool.close();
    EXPECT_EQ(0u, real->getUsableSize(1));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
