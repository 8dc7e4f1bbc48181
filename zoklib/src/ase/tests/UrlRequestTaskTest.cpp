#include "UrlRequestTask.h"

#include <gtest/gtest.h>

#include "PoolMediaRequest.h"

namespace quorvex {
namespace ase {
namespace {

typedef std::vector<std::pair<ByteRange, int64_t>> NodeList;

NodeList nodesOf(const UrlRequestTask& task) {
    NodeList list;
    for (const auto& node : task.nodes()) list.emplace_back(node.range, node.progress);
    return list;
}

std::shared_ptr<UrlRequestTask> makeTask(ByteRange range, uint32_t blockSize = 4096) {
    auto request = std::make_shared<PoolMediaRequest>(range, blockSize);
    return std::make_shared<UrlRequestTask>(0, std::make_shared<MediaRequestTask>(1, request));
}

// Stores count bytes of an in-flight range, as a connection would.
void receive(UrlRequestTask& task, const ByteRange& range, uint32_t count) {
    while (count > 0) {
        uint8_t* position = nullptr;
        uint32_t length = 0, index = 0;
        ASSERT_EQ(task.getBuffer(range, position, length, index), 0);
        uint32_t n = std::min(length, count);
        ASSERT_EQ(task.addReceived(range, n, index), 0);
        count -= n;
    }
}

TEST(UrlRequestTaskTest, CommitSplitsAndCounts) {
    auto task = makeTask({1000, 1099});
    EXPECT_EQ(nodesOf(*task), (NodeList{{{1000, 1099}, -1}}));
    EXPECT_EQ(task->totalBytes(), 100);
    ByteRange out;
    ASSERT_EQ(task->nextRange(100, out), 0);
    EXPECT_EQ(out, (ByteRange{1000, 1099}));
    ASSERT_EQ(task->nextRange(99, out), 0);
    EXPECT_EQ(out, (ByteRange{1000, 1098}));
    EXPECT_EQ(nodesOf(*task).size(), 1u);  // nextRange changes nothing
    ASSERT_EQ(task->commitRange(40, out), 0);
    EXPECT_EQ(out, (ByteRange{1000, 1039}));
    EXPECT_EQ(nodesOf(*task), (NodeList{{{1000, 1039}, 0}, {{1040, 1099}, -1}}));
    EXPECT_EQ(task->unrequestedBytes(), 60);
    ASSERT_EQ(task->commitRange(0xFFFFFFFF, out), 0);
    EXPECT_EQ(out, (ByteRange{1040, 1099}));
    EXPECT_TRUE(task->allRequested());
    EXPECT_EQ(task->commitRange(10, out), -3);
    EXPECT_EQ(task->nextRange(10, out), -3);
}

TEST(UrlRequestTaskTest, OpenNodesAreNeverSplit) {
    auto task = makeTask({500, -1});
    EXPECT_EQ(task->totalBytes(), -1);
    ByteRange out;
    ASSERT_EQ(task->commitRange(10, out), 0);
    EXPECT_EQ(out, (ByteRange{500, -1}));
    EXPECT_EQ(task->unrequestedBytes(), 0);
    ASSERT_EQ(task->returnRange(out), 0);
    EXPECT_EQ(task->unrequestedBytes(), -1);
}

TEST(UrlRequestTaskTest, ReturnKeepsTheReceivedPrefixAndJoinsNeighbours) {
    auto task = makeTask({0, 199});
    ByteRange first, second;
    ASSERT_EQ(task->commitRange(50, first), 0);
    ASSERT_EQ(task->commitRange(50, second), 0);
    receive(*task, second, 30);
    ASSERT_EQ(task->returnRange(second), 0);
    // 30 bytes stay delivered; the rest of the node waits again and joins
    // the waiting node after it.
    EXPECT_EQ(nodesOf(*task), (NodeList{{{0, 49}, 0}, {{80, 199}, -1}}));
    EXPECT_EQ(task->unrequestedBytes(), 120);
    // Nothing received: joins the waiting node after it as well.
    ASSERT_EQ(task->returnRange(first), 0);
    EXPECT_EQ(nodesOf(*task), (NodeList{{{0, 49}, -1}, {{80, 199}, -1}}));
    EXPECT_EQ(task->returnRange(ByteRange{0, 10}), -3);
}

TEST(UrlRequestTaskTest, ReturnJoinsTheWaitingNodeBefore) {
    auto task = makeTask({0, 99});
    ByteRange a, b;
    ASSERT_EQ(task->commitRange(50, a), 0);
    ASSERT_EQ(task->commitRange(50, b), 0);
    ASSERT_EQ(task->returnRange(a), 0);
    ASSERT_EQ(task->returnRange(b), 0);
    EXPECT_EQ(nodesOf(*task), (NodeList{{{0, 99}, -1}}));
    EXPECT_EQ(task->unrequestedBytes(), 100);
}

TEST(UrlRequestTaskTest, ACompletedNodeIsGone) {
    auto task = makeTask({0, 8191});
    ByteRange out;
    ASSERT_EQ(task->commitRange(5000, out), 0);
    receive(*task, out, 5000);
    uint8_t* position = nullptr;
    uint32_t length = 0, index = 0;
    EXPECT_EQ(task->getBuffer(out, position, length, index), -4);
    EXPECT_EQ(task->addReceived(out, 1, 0), -4);
    EXPECT_FALSE(task->isComplete());
    ASSERT_EQ(task->commitRange(5000, out), 0);
    receive(*task, out, 3192);
    EXPECT_TRUE(task->isComplete());
    EXPECT_TRUE(task->nodes().empty());
}

TEST(UrlRequestTaskTest, WaitingRangesTakeNoBytes) {
    auto task = makeTask({0, 99});
    uint8_t* position = nullptr;
    uint32_t length = 0, index = 0;
    EXPECT_EQ(task->getBuffer(ByteRange{0, 99}, position, length, index), -4);
    EXPECT_EQ(task->addReceived(ByteRange{0, 99}, 5, 0), -4);
    EXPECT_EQ(task->receivedBytes(), 0);
}

TEST(UrlRequestTaskTest, RewindTrimsAndJoins) {
    auto task = makeTask({0, 199});
    ByteRange a, b, c;
    ASSERT_EQ(task->commitRange(50, a), 0);
    ASSERT_EQ(task->commitRange(50, b), 0);
    ASSERT_EQ(task->commitRange(50, c), 0);
    receive(*task, a, 10);
    task->rewind();
    // [0,49] loses its received prefix; the rest joins into one node.
    EXPECT_EQ(nodesOf(*task), (NodeList{{{10, 199}, -1}}));
    EXPECT_EQ(task->totalBytes(), 190);
    EXPECT_EQ(task->unrequestedBytes(), 190);
    EXPECT_EQ(task->receivedBytes(), 0);
}

TEST(UrlRequestTaskTest, RewindNeverJoinsATrimmedNodeToTheOneBefore) {
    auto task = makeTask({0, 199});
    ByteRange a, b;
    ASSERT_EQ(task->commitRange(50, a), 0);
    ASSERT_EQ(task->commitRange(50, b), 0);
    receive(*task, b, 20);
    task->rewind();
    EXPECT_EQ(nodesOf(*task), (NodeList{{{0, 49}, -1}, {{70, 199}, -1}}));
    EXPECT_EQ(task->totalBytes(), 180);
}

TEST(UrlRequestTaskTest, PrependKeepsOrderAndCounts) {
    auto task = makeTask({100, 199});
    task->prependRanges({{0, 9}, {10, 19}});
    EXPECT_EQ(task->copyRanges(), (std::vector<ByteRange>{{0, 9}, {10, 19}, {100, 199}}));
    EXPECT_EQ(task->totalBytes(), 120);
    EXPECT_EQ(task->unrequestedBytes(), 120);
}

TEST(UrlRequestTaskTest, CurrentUrlNeedsAValidIndex) {
    auto task = makeTask({0, 9});
    EXPECT_EQ(task->currentUrl(), nullptr);
    auto url = std::make_shared<ManifestUrl>();
    task->setUrls({url});
    task->setCurrentUrlIndex(0);
    EXPECT_EQ(task->currentUrl(), url);
    task->setCurrentUrlIndex(1);
    EXPECT_EQ(task->currentUrl(), nullptr);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
