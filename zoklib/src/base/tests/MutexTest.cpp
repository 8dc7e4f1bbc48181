#include "Mutex.h"
#include "MutexRank.h"

#include <gtest/gtest.h>

#include "FunctionThread.h"
#include "Semaphore.h"

namespace quorvex {
namespace base {
namespace {

struct RankRow {
    int rank;
    int order;
};

// Every rank with its order number, as the lock hierarchy defines them.
const RankRow kRanks[] = {
    {-1, -1},  {0, 0},    {1, 4},    {2, -1},   {3, 8},    {4, 26},   {5, 0},    {6, 21},   {7, 0},
    {8, 20},   {9, 23},   {10, 22},  {11, 25},  {12, 22},  {13, 0},   {14, 7},   {15, 16},  {16, 7},
    {17, 1},   {18, -1},  {19, 8},   {20, -1},  {21, 0},   {22, 18},  {23, 5},   {24, 15},  {25, 4},
    {26, 5},   {27, 5},   {28, 6},   {29, 7},   {30, 5},   {31, 4},   {32, 4},   {33, 4},   {34, 5},
    {35, 5},   {36, 6},   {37, 19},  {38, 1},   {39, 4},   {40, 0},   {41, 4},   {42, 7},   {43, 5},
    {44, 9},   {45, 12},  {46, 7},   {47, 4},   {48, 6},   {49, 6},   {50, 6},   {51, 5},   {52, 4},
    {53, 11},  {54, 4},   {55, 7},   {56, 6},   {57, 1},   {58, 9},   {59, 4},   {60, 9},   {61, 0},
    {62, 8},   {63, 10},  {64, 6},   {65, 5},   {66, 13},  {67, 1},   {68, 0},   {69, 10},  {70, 9},
    {71, 4},   {72, -1},  {73, 0},   {74, 7},   {75, 8},   {76, 8},   {77, 7},   {78, 8},   {79, 8},
    {80, -1},  {81, -1},  {82, 6},   {83, 0},   {84, 2},   {85, 4},   {86, 9},   {87, 0},   {88, 10},
    {89, 4},   {90, 11},  {91, 28},  {92, 27},  {93, 0},   {94, 4},   {95, 27},  {96, 12},  {97, 13},
    {98, 14},  {99, 7},   {100, 24}, {101, 0},  {102, 12}, {103, 11}, {104, 7},  {105, 10}, {106, 12},
    {107, 0},  {108, 8},  {109, 8},  {110, 29}, {111, 30}, {112, 31}, {113, 0},  {114, 3},  {115, 4},
    {116, 0},  {117, -1}, {118, 6},  {119, 0},  {120, 4},  {121, 5},  {122, 4},  {126, 11}, {127, 6},
    {128, 7},  {129, 6},  {130, 9},  {131, 10}, {132, 12}, {133, 0},  {134, 13}, {135, 8},  {136, 11},
    {137, 12}, {138, 0},  {139, 11}, {140, 17}, {141, 14}, {142, 0},  {143, -1}, {144, 0},  {145, 9},
    {146, 10}, {147, 4},  {148, 6},  {149, 7},  {150, 4},  {151, 4},  {152, 0},  {153, 17}, {154, 4},
    {155, 0},  {156, 0},  {157, 11}, {158, 5},  {159, 11}, {160, 5},  {161, 4},  {162, 6},  {163, 0},
    {164, 5},  {165, 0},  {166, 4},  {167, 5},  {168, 0},  {169, 7},  {170, 7},  {171, 9},  {172, 0},
    {173, 0},
};

TEST(MutexRankTest, EveryRankHasItsOrderNumber) {
    EXPECT_EQ(172u, sizeof(kRanks) / sizeof(kRanks[0]));
    for (const RankRow& row : kRanks)
        EXPECT_EQ(row.order, mutexRankOrder(static_cast<MutexRank>(row.rank))) << "rank " << row.rank;
}

TEST(MutexRankTest, ValuesOutsideTheTableHaveOrderZero) {
    for (int value : {-2, 123, 124, 125, 174, 1000})
        EXPECT_EQ(0, mutexRankOrder(static_cast<MutexRank>(value))) << value;
}

TEST(MutexRankTest, NamedRanksOfTheFoundationLibrary) {
    struct Named {
        MutexRank rank;
        int value;
        int order;
    };
    const Named named[] = {
        {MutexRank_Unranked, -1, -1},
        {MutexRank_Default, 0, 0},
        {MutexRank_Semaphore, 155, 0},
        {MutexRank_ReadWriteLock, 152, 0},
        {MutexRank_ThreadPool, 164, 5},
        {MutexRank_StateStartMutex, 165, 0},
        {MutexRank_ThreadState, 166, 4},
        {MutexRank_ThreadConfig, 167, 5},
        {MutexRank_Time, 168, 0},
        {MutexRank_TraceAreaListeners, 169, 7},
        {MutexRank_PlaybackDeviceEventMutex, 147, 4},
        {MutexRank_MediaControl, 91, 28},
        {MutexRank_Unused112, 112, 31},
    };
    for (const Named& row : named) {
        EXPECT_EQ(row.value, static_cast<int>(row.rank));
        EXPECT_EQ(row.order, mutexRankOrder(row.rank)) << row.value;
    }
}

TEST(MutexRankTest, MaxPlusOne) {
    EXPECT_EQ(19, maxPlusOne(3, 5, 5, 18));
    EXPECT_EQ(8, maxPlusOne(1, 7));
    EXPECT_EQ(0, maxPlusOne(2, -1, -5));
    EXPECT_EQ(6, maxPlusOne(4, 5, -3, 0, 2));
    EXPECT_EQ(0, maxPlusOne(0));
}

TEST(MutexTest, KeepsRankOrderAndName) {
    Mutex ranked(MutexRank_ThreadConfig, "ThreadConfig");
    EXPECT_EQ(5, ranked.order());
    EXPECT_STREQ("ThreadConfig", ranked.name());
    Mutex unranked("Plain");
    EXPECT_EQ(0, unranked.order());
}

TEST(MutexTest, IsRecursive) {
    Mutex mutex(MutexRank_Time, "Time");
    EXPECT_TRUE(mutex.lock().ok());
    EXPECT_TRUE(mutex.lock().ok());
    EXPECT_TRUE(mutex.tryLock().ok());
    EXPECT_TRUE(mutex.unlock().ok());
    EXPECT_TRUE(mutex.unlock().ok());
    EXPECT_TRUE(mutex.unlock().ok());
}

// The owner holds the mutex twice; the test thread is told each step.
struct HeldTwice {
    Mutex mutex{MutexRank_Time, "Time"};
    Semaphore held{0};
    Semaphore release{0};
    FunctionThread owner{[this] {
        mutex.lock();
        mutex.lock();
        held.post();
        release.wait();
        mutex.unlock();
        held.post();
        release.wait();
        mutex.unlock();
        held.post();
    }};
};

TEST(MutexTest, OtherThreadsAreHeldOffUntilTheLastUnlock) {
    HeldTwice h;
    h.owner.Start();
    h.held.wait();
    EXPECT_EQ(ZVErr_NotAllowed, h.mutex.tryLock().code());
    h.release.post();
    h.held.wait();
    EXPECT_EQ(ZVErr_NotAllowed, h.mutex.tryLock().code());
    h.release.post();
    h.held.wait();
    EXPECT_TRUE(h.mutex.tryLock().ok());
    EXPECT_TRUE(h.mutex.unlock().ok());
}

// ThreadSanitizer reports the misuse itself, so this runs without it.
TEST(MutexTest, RefusesAnUnlockByAThreadThatDoesNotHoldIt) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer stops at the misuse this checks";
#endif
    HeldTwice h;
    h.owner.Start();
    h.held.wait();
    const ZVErr foreign = h.mutex.unlock();
    EXPECT_EQ(ZVErr_InvalidAccess, foreign.code());
    EXPECT_TRUE(foreign.stack().empty());
    h.release.post();
    h.held.wait();
    h.release.post();
    h.held.wait();
    EXPECT_EQ(ZVErr_InvalidAccess, h.mutex.unlock().code());
    EXPECT_TRUE(h.mutex.lock().ok());
    EXPECT_TRUE(h.mutex.unlock().ok());
    EXPECT_EQ(ZVErr_InvalidAccess, h.mutex.unlock().code());
}

TEST(MutexTest, ScopedMutexReleasedEarlyDoesNotReleaseAgain) {
    Mutex mutex(MutexRank_Time, "Time");
    Semaphore tried(0);
    ZVErr seen;
    FunctionThread other([&] {
        seen = mutex.tryLock();
        if (seen.ok()) mutex.unlock();
        tried.post();
    });
    mutex.lock();
    {
        ScopedMutex scoped(mutex);
        scoped.unlock();
        scoped.unlock();
    }
    // The outer hold survived the scope.
    other.Start();
    tried.wait();
    EXPECT_EQ(ZVErr_NotAllowed, seen.code());
    EXPECT_TRUE(mutex.unlock().ok());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
