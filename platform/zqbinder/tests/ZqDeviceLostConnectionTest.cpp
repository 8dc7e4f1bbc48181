// The device layer when the broker ends one thread's connection: a thread
// of the process's pool is out of the pool until it enters again (no
// connection opens behind its back, where no call would ever reach it),
// and what it freed in the exchanges that failed is told when it leaves;
// any other thread just opens a fresh connection with its next request.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

class ZqDeviceLostConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ASSERT_TRUE(broker.start());
    }
    Broker broker;
};

// More failure returns than a thread may leave unread, in one write that
// reads nothing: the broker answers it, then ends the thread's connection.
void LeaveTooManyUnread(Thread& thread) {
    for (int i = 0; i < 1025; ++i) thread.Transaction(CMD_TRANSACTION, 0x7ffffff0, 1, 0, Int(0));
    std::vector<Returned> none;
    ASSERT_EQ(0, thread.Talk(&none, 0)) << std::strerror(errno);
}

// The exchange's result and errno.
std::pair<int, int> Exchange(Thread& thread, size_t readSize = 256) {
    std::vector<Returned> got;
    const int result = thread.Talk(&got, readSize);
    return {result, result == 0 ? 0 : errno};
}

// A pool thread whose connection the broker ends: no connection opens in
// its place, where it would wait for work that never comes.
void EndInThePool(Thread& pool) {
    pool.Command(CMD_ENTER_THREAD);
    ASSERT_NO_FATAL_FAILURE(LeaveTooManyUnread(pool));
    const std::pair<int, int> ended(-1, ECONNRESET);
    EXPECT_EQ(ended, Exchange(pool));
    EXPECT_EQ(ended, Exchange(pool));
}

// Runs body on a thread of its own: a thread of the broker's of its own,
// since the device layer keeps one connection a thread.
template <typename Body>
void OnItsOwnThread(Body body) {
    std::thread(body).join();
}

TEST_F(ZqDeviceLostConnection, APoolThreadStaysOutOfThePoolUntilItEntersAgainOrLeaves) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("lost.pool", 7));
    const uint32_t handle = clientMain.GetService("lost.pool");
    ASSERT_NE(0u, handle);
    // Leaving takes a connection of its own for that alone.
    OnItsOwnThread([&] {
        Thread leaving(server);
        ASSERT_NO_FATAL_FAILURE(EndInThePool(leaving));
        leaving.Command(CMD_EXIT_THREAD);
        EXPECT_EQ(std::make_pair(0, 0), Exchange(leaving, 0));
    });
    // Entering again opens one, and calls reach the thread there.
    std::promise<void> entered;
    std::thread pool([&] {
        Thread entering(server);
        ASSERT_NO_FATAL_FAILURE(EndInThePool(entering));
        entering.Command(CMD_ENTER_THREAD);
        EXPECT_EQ(std::make_pair(0, 0), Exchange(entering, 0));
        entered.set_value();
        const std::vector<Returned> work = entering.Until(RET_TRANSACTION);
        ASSERT_FALSE(work.empty());
        EXPECT_EQ(3u, work.back().record.code);
    });
    entered.get_future().wait();
    clientMain.Transaction(CMD_TRANSACTION, handle, 3, ZQBINDER_FLAG_ONE_WAY, Int(3));
    EXPECT_FALSE(clientMain.Until(RET_TRANSACTION_COMPLETE).empty());
    pool.join();

    // A thread outside the pool learns of the end once and goes on.
    ASSERT_NO_FATAL_FAILURE(LeaveTooManyUnread(clientMain));
    EXPECT_EQ(std::make_pair(-1, ECONNRESET), Exchange(clientMain));
    EXPECT_EQ(handle, clientMain.GetService("lost.pool"));

    // With the broker gone, every thread's connection is refused.
    EXPECT_EQ(0, broker.peer().finish(20000));
    EXPECT_EQ(std::make_pair(-1, ECONNREFUSED), Exchange(clientMain));
}

// A thread frees a delivered buffer of most of its process's receive area
// in a write the broker never gets (a descriptor in it is not open): the
// broker learns of the free with the next exchange of any thread of the
// process, and the next call of that size finds room.
TEST_F(ZqDeviceLostConnection, WhatAFailedExchangeFreedIsToldWithTheNext) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("lost.area", 8));
    const uint32_t handle = clientMain.GetService("lost.area");
    ASSERT_NE(0u, handle);
    const std::string block(600 * 1024, 'a');  // two do not fit the area
    auto send = [&] {
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, block);
        std::vector<Returned> got;
        return clientMain.Talk(&got) == 0 && !got.empty() ? got[0].word : 0u;
    };
    ASSERT_EQ(RET_TRANSACTION_COMPLETE, send());
    OnItsOwnThread([&] {
        Thread pool(server);
        pool.Command(CMD_ENTER_THREAD);
        ASSERT_FALSE(pool.Until(RET_TRANSACTION).empty());
        // The buffer's free goes with this write, which fails whole.
        pool.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Object(kFd, 1 << 20), {0});
        EXPECT_EQ(std::make_pair(-1, EBADF), Exchange(pool, 0));
    });
    EXPECT_EQ(RET_FAILED_REPLY_NO_MEM, send());
    std::vector<Returned> none;
    ASSERT_EQ(0, serverMain.Talk(&none, 0));
    EXPECT_EQ(RET_TRANSACTION_COMPLETE, send());
}

}  // namespace
