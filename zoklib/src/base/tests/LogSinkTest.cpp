#include "LogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FunctionThread.h"
#include "LogRecorder.h"
#include "Semaphore.h"

namespace quorvex {
namespace base {
namespace {

// Remembers the texts it receives with the receiving thread, and lets a
// test wait for a number of them; an optional hook runs on each record
// before it is counted.
class WaitableSink : public LogSink {
public:
    std::function<void(const Log::Message&)> hook;

    void receive(const Log::Message& message) override {
        if (hook) hook(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(message.text);
        m_threads.push_back(pthread_self());
        m_threadNames.push_back(Thread::CurrentThreadName());
        m_changed.notify_all();
    }
    void waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_texts.size() >= count; });
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    std::vector<pthread_t> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    std::vector<std::string> threadNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadNames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    std::vector<pthread_t> m_threads;
    std::vector<std::string> m_threadNames;
};

// Registers sinks for a test and removes them, and stops the sender and
// puts its level back, after it.
class LogSinkTest : public testing::Test {
protected:
    ~LogSinkTest() override {
        for (const auto& entry : m_added) Log::removeSink(entry);
        for (const auto& entry : m_added) Log::removeSink(entry);
        Log::stopMessageSender();
        Log::setMessageSenderLevel(Log::Info);
    }
    std::shared_ptr<WaitableSink> add(bool queued) {
        auto sink = std::make_shared<WaitableSink>();
        Log::addSink(sink, queued);
        m_added.push_back(sink);
        return sink;
    }

    std::vector<std::shared_ptr<LogSink>> m_added;
};

TEST_F(LogSinkTest, WithoutSenderQueuedSinksGetEveryRecordOnTheLoggingThread) {
    auto queued = add(true);
    auto direct = add(false);
    Log::trace(TRACE_LOG, "t");
    Log::console(TRACE_LOG, "c");
    EXPECT_EQ((std::vector<std::string>{"t", "c"}), queued->texts());
    EXPECT_EQ((std::vector<std::string>{"t", "c"}), direct->texts());
    for (pthread_t thread : queued->threads()) EXPECT_TRUE(pthread_equal(pthread_self(), thread));
}

TEST_F(LogSinkTest, WarningsNoSinkWouldHearWhileHeldReachTheSinksOfTheRelease) {
    Log::holdEarlyRecords();
    Log::info(TRACE_LOG, "not kept");
    Log::error(TRACE_LOG, "early error");
    Log::warn(TRACE_LOG, "early warning");
    auto file = add(true);
    Log::error(TRACE_LOG, "later");
    auto console = add(false);
    Log::releaseEarlyRecords();
    Log::error(TRACE_LOG, "last");
    EXPECT_EQ((std::vector<std::string>{"later", "early error", "early warning", "last"}), file->texts());
    EXPECT_EQ((std::vector<std::string>{"early error", "early warning", "last"}), console->texts());
    // Released once: a second release has nothing, and with a sink in place
    // a hold keeps nothing.
    Log::releaseEarlyRecords();
    Log::holdEarlyRecords();
    Log::error(TRACE_LOG, "direct");
    Log::releaseEarlyRecords();
    EXPECT_EQ((std::vector<std::string>{"early error", "early warning", "last", "direct"}), console->texts());
}

TEST_F(LogSinkTest, HeldRecordsAreBoundedAndTheRestCounted) {
    Log::holdEarlyRecords();
    for (int i = 0; i < 40; ++i) Log::error(TRACE_LOG, "record %d", i);
    auto sink = add(false);
    Log::releaseEarlyRecords();
    const std::vector<std::string> texts = sink->texts();
    ASSERT_EQ(33u, texts.size());
    EXPECT_EQ("record 0", texts.front());
    EXPECT_EQ("record 31", texts[31]);
    EXPECT_EQ("8 more records from before the log was set up were dropped", texts.back());
}

TEST_F(LogSinkTest, SenderFiltersByLevelAndDeliversInOrderOnItsThread) {
    auto queued = add(true);
    auto direct = add(false);
    Log::setMessageSenderLevel(Log::Warn);  // before the start: kept for the sender
    Log::startMessageSender();
    Log::trace(TRACE_LOG, "trace");
    Log::debug(TRACE_LOG, "debug");
    Log::info(TRACE_LOG, "info");
    Log::Message typed(TRACE_LOG, Log::Trace, "ev");
    typed.text = "typed trace";
    typed.send();
    Log::warn(TRACE_LOG, "warn");
    queued->waitFor(2);
    EXPECT_EQ((std::vector<std::string>{"typed trace", "warn"}), queued->texts());
    for (const std::string& name : queued->threadNames()) EXPECT_EQ("MESSAGE_SENDER", name);
    // Direct sinks see everything at once, on the logging thread.
    EXPECT_EQ(5u, direct->texts().size());
    for (pthread_t thread : direct->threads()) EXPECT_TRUE(pthread_equal(pthread_self(), thread));

    Log::setMessageSenderLevel(Log::Error);
    Log::warn(TRACE_LOG, "dropped");
    Log::setMessageSenderLevel(Log::Trace);
    Log::trace(TRACE_LOG, "trace passes");
    queued->waitFor(3);
    EXPECT_EQ("trace passes", queued->texts().back());

    // A new sender keeps the level that was set.
    Log::stopMessageSender();
    Log::startMessageSender();
    Log::trace(TRACE_LOG, "still trace");
    queued->waitFor(4);
    EXPECT_EQ("still trace", queued->texts().back());
    EXPECT_EQ("MESSAGE_SENDER", queued->threadNames().back());
}

// Holds the sender in its first delivery until released, so that a test
// can fill the queue behind it.
struct Gate {
    Semaphore entered{0};
    Semaphore release{0};
    std::atomic<bool> closed{true};

    void install(WaitableSink& sink) {
        sink.hook = [this](const Log::Message& message) {
            if (message.text == "gate" && closed.exchange(false)) {
                entered.post();
                release.wait();
            }
        };
    }
};

TEST_F(LogSinkTest, FullQueueDropsTheOldestLowLevelRecordFirst) {
    auto queued = add(true);
    Gate gate;
    gate.install(*queued);
    Log::startMessageSender();
    Log::setMessageSenderLevel(Log::Trace);
    Log::warn(TRACE_LOG, "gate");
    gate.entered.wait();

    // 10,001 queued records; only the third is below info.
    for (int i = 0; i < 10001; ++i) {
        if (i == 2)
            Log::debug(TRACE_LOG, "low %d", i);
        else
            Log::warn(TRACE_LOG, "w%d", i);
    }
    Log::warn(TRACE_LOG, "one more");
    gate.release.post();
    queued->waitFor(1 + 10001);
    std::vector<std::string> texts = queued->texts();
    ASSERT_EQ(10002u, texts.size());
    EXPECT_EQ("w0", texts[1]);
    EXPECT_EQ("w1", texts[2]);
    EXPECT_EQ("w3", texts[3]);
    EXPECT_EQ("one more", texts.back());

    // Without low records the oldest goes.
    gate.closed = true;
    Log::warn(TRACE_LOG, "gate");
    gate.entered.wait();
    for (int i = 0; i < 10001; ++i) Log::error(TRACE_LOG, "e%d", i);
    Log::error(TRACE_LOG, "newest");
    gate.release.post();
    queued->waitFor(10002 + 1 + 10001);
    texts = queued->texts();
    EXPECT_EQ("gate", texts[10002]);
    EXPECT_EQ("e1", texts[10003]);
    EXPECT_EQ("newest", texts.back());
}

TEST_F(LogSinkTest, RegistrationIsPerSet) {
    auto sink = std::make_shared<WaitableSink>();
    Log::addSink(sink, false);
    Log::addSink(sink, false);
    Log::warn(TRACE_LOG, "once");
    EXPECT_EQ(1u, sink->texts().size());

    Log::addSink(sink, true);
    Log::warn(TRACE_LOG, "twice");
    EXPECT_EQ(3u, sink->texts().size());
    // The first removal takes the queued entry.
    Log::removeSink(sink);
    Log::startMessageSender();
    Log::warn(TRACE_LOG, "direct only");
    EXPECT_EQ(4u, sink->texts().size());
    Log::stopMessageSender();
    Log::removeSink(sink);
    Log::removeSink(sink);
    Log::warn(TRACE_LOG, "nowhere");
    EXPECT_EQ(4u, sink->texts().size());
}

// Counts the control blocks it frees: a sink's block goes only when the
// registry has dropped its weak entry as well.
std::atomic<int> freedBlocks{0};
template <typename T>
struct TrackingAllocator {
    typedef T value_type;
    TrackingAllocator() = default;
    template <typename U>
    TrackingAllocator(const TrackingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        ++freedBlocks;
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const TrackingAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const TrackingAllocator<U>&) const {
        return false;
    }
};

TEST_F(LogSinkTest, SinksDestroyedWithoutRemovalAreSkippedAndForgotten) {
    auto survivor = add(false);
    for (bool queued : {false, true}) {
        freedBlocks = 0;
        auto gone = std::allocate_shared<WaitableSink>(TrackingAllocator<WaitableSink>());
        Log::addSink(gone, queued);
        gone.reset();
        EXPECT_EQ(0, freedBlocks) << "the registry still holds the entry";
        Log::warn(TRACE_LOG, "after");
        EXPECT_EQ(1, freedBlocks) << "the walk removed the expired entry";
    }
    EXPECT_EQ(2u, survivor->texts().size());
}

TEST_F(LogSinkTest, AfterAStopEverySinkStillGetsEveryRecord) {
    auto queuedA = add(true);
    auto queuedB = add(true);
    auto directA = add(false);
    auto directB = add(false);
    Log::startMessageSender();
    Log::stopMessageSender();
    Log::trace(TRACE_LOG, "after stop");
    for (const auto& sink : {queuedA, queuedB, directA, directB})
        EXPECT_EQ(std::vector<std::string>{"after stop"}, sink->texts());
    for (pthread_t thread : queuedB->threads()) EXPECT_TRUE(pthread_equal(pthread_self(), thread));
}

TEST_F(LogSinkTest, StopDeliversWhatIsStillQueued) {
    auto queued = add(true);
    auto probe = add(true);
    Gate gate;
    gate.install(*queued);
    Log::startMessageSender();
    Log::warn(TRACE_LOG, "gate");
    gate.entered.wait();
    Log::warn(TRACE_LOG, "queued 1");
    Log::warn(TRACE_LOG, "queued 2");

    FunctionThread stopper([] { Log::stopMessageSender(); });
    stopper.Start();
    // Once the stop has begun, records reach the queued sinks on the
    // logging thread: log until the probe sees one arrive that way.
    for (;;) {
        Log::warn(TRACE_LOG, "probe");
        const std::vector<pthread_t> threads = probe->threads();
        if (!threads.empty() && pthread_equal(threads.back(), pthread_self())) break;
    }
    gate.release.post();
    stopper.Wait(Time(0));
    // The records queued before the stop came through the sender, in order;
    // so did the probes logged before the stop began, and every record
    // reached the sink once.
    std::vector<std::string> fromSender;
    const std::vector<std::string> texts = queued->texts();
    const std::vector<std::string> names = queued->threadNames();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (names[i] == "MESSAGE_SENDER" && texts[i] != "probe") fromSender.push_back(texts[i]);
    }
    EXPECT_EQ((std::vector<std::string>{"gate", "queued 1", "queued 2"}), fromSender);
    EXPECT_EQ(probe->texts().size(), texts.size());
}

// Every record reaches every sink exactly once, however starts and stops
// fall: queued records are delivered at the stop, and records the stopping
// sender no longer takes go to the queued sinks on the logging thread.
TEST_F(LogSinkTest, NoRecordIsLostAroundStops) {
    auto directA = add(false);
    auto directB = add(false);
    auto queued = add(true);
    const int threads = 4;
    const int perThread = 2000;
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<FunctionThread>> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back(new FunctionThread([&, t] {
            for (int i = 0; i < perThread; ++i) Log::warn(TRACE_LOG, "%d:%d", t, i);
            ++finished;
        }));
    }
    for (auto& writer : writers) writer->Start();
    int cycles = 0;
    while (finished < threads) {
        Log::startMessageSender();
        Log::stopMessageSender();
        ++cycles;
    }
    for (auto& writer : writers) writer->Wait(Time(0));
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(static_cast<size_t>(threads * perThread), directA->texts().size());
    EXPECT_EQ(static_cast<size_t>(threads * perThread), directB->texts().size());
    EXPECT_EQ(static_cast<size_t>(threads * perThread), queued->texts().size());
}

// A thread listing logs under each thread's configuration lock, and a
// sender start takes that lock: the two must not wait on each other.
TEST_F(LogSinkTest, SenderStartsWhileThreadsAreListed) {
    std::atomic<bool> done{false};
    std::atomic<int> listings{0};
    FunctionThread lister([&] {
        while (!done) {
            ThreadConfig::dumpThreads(true, false);
            ++listings;
        }
    });
    lister.Start();
    for (int i = 0; i < 50; ++i) {
        Log::startMessageSender();
        // A listing while the sender runs, so its records take the sender's lock.
        for (const int seen = listings; listings < seen + 2;) std::this_thread::yield();
        Log::stopMessageSender();
    }
    done = true;
    lister.Wait(Time(0));
}

TEST_F(LogSinkTest, SinksMayLogAndRegisterFromReceive) {
    auto inner = std::make_shared<WaitableSink>();
    auto outer = add(false);
    std::atomic<bool> once{true};
    outer->hook = [&](const Log::Message& message) {
        if (message.area != &TRACE_LOG || !once.exchange(false)) return;
        Log::addSink(inner, false);
        Log::warn(TRACE_TRACE, "from inside");
    };
    Log::warn(TRACE_LOG, "outside");
    Log::removeSink(inner);
    EXPECT_EQ((std::vector<std::string>{"from inside", "outside"}), outer->texts());
    EXPECT_EQ(std::vector<std::string>{"from inside"}, inner->texts());
}

class Owner {
public:
    void take(const Log::Message& message) { texts.push_back(message.text); }
    std::vector<std::string> texts;
};

TEST_F(LogSinkTest, ForwarderReachesItsOwnerWhileItLives) {
    auto owner = std::make_shared<Owner>();
    auto forwarder = std::make_shared<LogSinkForwarder<Owner>>(owner, &Owner::take);
    EXPECT_TRUE(forwarder->isForwarder());
    EXPECT_FALSE(LogSink().isForwarder());
    m_added.push_back(forwarder);
    Log::addSink(forwarder, false);
    Log::warn(TRACE_LOG, "one");
    const std::vector<std::string> seen = owner->texts;
    owner.reset();
    Log::warn(TRACE_LOG, "two");
    EXPECT_EQ(std::vector<std::string>{"one"}, seen);
}

TEST_F(LogSinkTest, DeliverReachesOneSetDirectly) {
    auto queued = add(true);
    auto direct = add(false);
    Log::startMessageSender();
    Log::Message message(TRACE_LOG, Log::Trace, "");
    message.text = "delivered";
    Log::deliver(message, true);
    EXPECT_EQ(std::vector<std::string>{"delivered"}, queued->texts());
    EXPECT_TRUE(direct->texts().empty());
    Log::deliver(message, false);
    EXPECT_EQ(std::vector<std::string>{"delivered"}, direct->texts());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
