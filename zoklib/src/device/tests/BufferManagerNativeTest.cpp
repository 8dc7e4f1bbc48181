#include "BufferManagerNative.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>

namespace quorvex {
namespace device {
namespace {

typedef IBufferManager::Block Block;

class BufferManagerTest : public ::testing::Test {
protected:
    uint32_t offset(const Block& block) { return uint32_t(block.data - base); }
    void openWith(uint32_t videoSize, uint32_t unit = 0) {
        manager.reset(new BufferManagerNative(0, videoSize));
        ASSERT_TRUE(manager->open(0).ok());
        manager->setUnitSize(1, unit);
        Block probe;
        ASSERT_TRUE(manager->allocate(1, 0, probe).ok());
        base = probe.data;
        manager->release(probe);
    }
    std::unique_ptr<BufferManagerNative> manager;
    uint8_t* base = nullptr;
};

TEST_F(BufferManagerTest, OneByteAlwaysStaysFree) {
    openWith(100);
    EXPECT_EQ(99u, manager->getFreeSpace(1));
    manager->setUnitSize(1, 0);
    Block a, b;
    ASSERT_TRUE(manager->allocate(1, 99, a).ok());
    EXPECT_EQ(0u, manager->getFreeSpace(1));
    EXPECT_EQ(ZVErr_Pending, manager->allocate(1, 1, b).code());
}

TEST_F(BufferManagerTest, BlockEndingAtTheRingsEndWrapsOnlyWhenTheTailHasMoved) {
    openWith(100);
    manager->setUnitSize(1, 0);
    Block a, b, c;
    ASSERT_TRUE(manager->allocate(1, 60, a).ok());
    // Ends at 100 with the tail at 0: the head cannot wrap.
    EXPECT_EQ(ZVErr_Pending, manager->allocate(1, 40, b).code());
    ASSERT_TRUE(manager->allocate(1, 20, b).ok());
    manager->release(a);
    ASSERT_TRUE(manager->allocate(1, 20, c).ok());
    EXPECT_EQ(80u, offset(c));
    // The head is back at 0; 59 bytes before the tail at 60.
    EXPECT_EQ(59u, manager->getFreeSpace(1));
}

TEST_F(BufferManagerTest, BlocksComeBackInAllocationOrder) {
    openWith(100);
    manager->setUnitSize(1, 0);
    Block first, second, third;
    ASSERT_TRUE(manager->allocate(1, 30, first).ok());
    ASSERT_TRUE(manager->allocate(1, 30, second).ok());
    ASSERT_TRUE(manager->allocate(1, 30, third).ok());
    EXPECT_EQ(9u, manager->getFreeSpace(1));
    manager->release(second);
    EXPECT_EQ(9u, manager->getFreeSpace(1));
    manager->release(first);
    EXPECT_EQ(69u, manager->getFreeSpace(1));
    manager->release(third);
    EXPECT_EQ(99u, manager->getFreeSpace(1));
}

TEST_F(BufferManagerTest, UnitSizeCutsThePoolAndZeroSizedPoolsStayEmpty) {
    BufferManagerNative sized(0, 1000);
    ASSERT_TRUE(sized.open(0).ok());
    EXPECT_EQ(0u, sized.getUsableSize(0));
    EXPECT_EQ(999u, sized.setUnitSize(1, 333));
    EXPECT_EQ(1000u, sized.setUnitSize(1, 0));
    // Opening again gives the old memory back first.
    ASSERT_TRUE(sized.open(0).ok());
    EXPECT_EQ(1000u, sized.getUsableSize(1));
}

// Random sizes, releases in random order: no two blocks the manager holds
// out overlap, all lie inside the usable ring, and their bytes are writable.
TEST_F(BufferManagerTest, RandomTrafficAgainstAModel) {
    for (uint32_t unit : {0u, 64u}) {
        openWith(4096, unit);
        const uint32_t usable = manager->getUsableSize(1);
        std::mt19937 random(unit + 1);
        struct Live {
            Block block;
            bool released;
        };
        std::deque<Live> live;  // allocation order, until given back
        int allocated = 0, refused = 0;
        for (int step = 0; step < 20000; ++step) {
            if (random() % 2) {
                Block block;
                const uint32_t size = 1 + random() % 700;
                if (!manager->allocate(1, size, block).ok()) {
                    ++refused;
                    continue;
                }
                ++allocated;
                const uint32_t start = offset(block);
                ASSERT_LE(start + size, usable);
                for (const Live& other : live) {
                    const uint32_t otherStart = offset(other.block);
                    ASSERT_TRUE(start + size <= otherStart || otherStart + other.block.size <= start)
                        << "overlap at step " << step;
                }
                std::memset(block.data, 0xA5, size);
                live.push_back({block, false});
            } else if (!live.empty()) {
                const size_t pick = random() % live.size();
                if (live[pick].released) continue;
                live[pick].released = true;
                manager->release(live[pick].block);
                // Memory comes back in allocation order only.
                while (!live.empty() && live.front().released) live.pop_front();
            }
        }
        EXPECT_GT(allocated, 1000);
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
}  // namespace device
}  // namespace quorvex
