// The script watchdog's memory budget on a real engine group, with the
// process's own resident memory moved by the test.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>

#include "ScriptWatchdog.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Anonymous memory made resident by the kernel: no write of ours, so a
// sanitizer's shadow of it stays untouched and the figure moves by its size.
class ResidentBlock {
public:
    explicit ResidentBlock(size_t bytes) : m_bytes(bytes) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return;
        m_block = block;
        m_resident = madvise(block, bytes, MADV_POPULATE_WRITE) == 0;
    }
    ~ResidentBlock() {
        if (m_block) munmap(m_block, m_bytes);
    }
    ResidentBlock(const ResidentBlock&) = delete;
    ResidentBlock& operator=(const ResidentBlock&) = delete;
    bool resident() const { return m_resident; }

private:
    const size_t m_bytes;
    void* m_block = nullptr;
    bool m_resident = false;
};

// A page ended for a block past its budget still holds what it took until
// its memory is collected: the check between scripts finds the runtime past
// the budget then, the same excess, and ends nothing more (the error page
// shown in its place, with a second line saying why).
TEST(ScriptWatchdogTest, APageEndedForABlockIsNotEndedAgainForTheSameExcess) {
    ScriptWatchdog watchdog(64 * kMiB, 0);
    // Held until exit, as the runtime holds its group: the engine's
    // teardown of its VM is what the sanitizer builds report.
    static const JSContextGroupRef group = JSContextGroupCreate();
    ASSERT_TRUE(watchdog.install(group));
    EXPECT_FALSE(watchdog.allowsAllocation(1024 * kMiB));
    EXPECT_EQ(ScriptWatchdog::MemoryBudget, watchdog.takeEnded());
    {
        // Past the budget, below the ceiling at twice the budget.
        ResidentBlock held(96 * kMiB);
        ASSERT_TRUE(held.resident());
        watchdog.checkMemory();
        EXPECT_EQ(ScriptWatchdog::None, watchdog.takeEnded());
    }
    watchdog.uninstall();
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
