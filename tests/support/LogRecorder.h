#ifndef QUORVEX_TEST_LOGRECORDER_H
#define QUORVEX_TEST_LOGRECORDER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConditionVariableAny.h"
#include "Log.h"
#include "LogSink.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

// Keeps a copy of every record it receives, from any thread.
class RecordingSink : public base::LogSink {
public:
    void receive(const base::Log::Message& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(message);
        m_arrived.notify_all();
    }
    // Waits until count records with exactly this text have arrived; false
    // when the time ran out first.
    bool waitForText(const std::string& text, size_t count = 1, int timeoutMs = kHangMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t seen = 0;
            for (const base::Log::Message& record : m_records) seen += record.text == text ? 1 : 0;
            return seen >= count;
        });
    }
    std::vector<base::Log::Message> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The texts of the records of one area, in arrival order.
    std::vector<std::string> texts(const base::TraceArea& area) const {
        std::vector<std::string> texts;
        for (const base::Log::Message& record : records())
            if (record.area == &area) texts.push_back(record.text);
        return texts;
    }
    // Every text of the area joined with newlines.
    std::string joined(const base::TraceArea& area) const {
        std::string all;
        for (const std::string& text : texts(area)) all += text + "\n";
        return all;
    }
    // Every record as one line: "<level> [<AREA>] <text>".
    std::string lines() const {
        std::string all;
        for (const base::Log::Message& record : records())
            all += std::string(base::Log::logLevelName(record.level)) + " [" +
                   (record.area ? record.area->name : "") + "] " + record.text + "\n";
        return all;
    }

private:
    mutable std::mutex m_mutex;
    base::ConditionVariableAny m_arrived;
    std::vector<base::Log::Message> m_records;
};

// A recording sink registered as a direct sink for the extent of a scope.
class ScopedRecordingSink {
public:
    ScopedRecordingSink() : m_sink(std::make_shared<RecordingSink>()) { base::Log::addSink(m_sink, false); }
    ~ScopedRecordingSink() { base::Log::removeSink(m_sink); }
    ScopedRecordingSink(const ScopedRecordingSink&) = delete;
    ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;

    RecordingSink* operator->() const { return m_sink.get(); }
    RecordingSink& operator*() const { return *m_sink; }

private:
    std::shared_ptr<RecordingSink> m_sink;
};

// Holds the thread that logs the first record whose text begins with a
// prefix, inside the logging call, until released (at most 30 s): a way to
// keep a server's loop busy for as long as a test needs, on the loop's own
// path (a slow log write). Registered as a direct sink for its scope; let go
// when the scope ends.
class ScopedHoldingSink {
public:
    explicit ScopedHoldingSink(std::string prefix) : m_sink(std::make_shared<Sink>(std::move(prefix))) {
        base::Log::addSink(m_sink, false);
    }
    ~ScopedHoldingSink() {
        release();
        base::Log::removeSink(m_sink);
    }
    ScopedHoldingSink(const ScopedHoldingSink&) = delete;
    ScopedHoldingSink& operator=(const ScopedHoldingSink&) = delete;

    // Until a thread is held; false when none was within the time.
    bool waitHeld(int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lock(m_sink->mutex);
        return m_sink->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return m_sink->state != Sink::Waiting; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_sink->mutex);
            m_sink->state = Sink::Released;
        }
        m_sink->changed.notify_all();
    }

private:
    struct Sink : base::LogSink {
        explicit Sink(std::string prefix) : prefix(std::move(prefix)) {}
        void receive(const base::Log::Message& message) override {
            std::unique_lock<std::mutex> lock(mutex);
            if (state != Waiting || message.text.compare(0, prefix.size(), prefix) != 0) return;
            state = Holding;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return state == Released; });
            state = Released;
        }
        enum State { Waiting, Holding, Released };
        const std::string prefix;
        std::mutex mutex;
        std::condition_variable changed;
        State state = Waiting;
    };
    std::shared_ptr<Sink> m_sink;
};

// Returns once every record logged before the call has reached the queued
// sinks: the message sender hands each record to every sink before the
// next, so a record of its own marks the point. The record (a warning in the
// area LOG) reaches every sink.
inline void waitForQueuedDelivery() {
    class Fence : public base::LogSink {
    public:
        explicit Fence(const std::string& text) : text(text) {}
        void receive(const base::Log::Message& message) override {
            if (message.text != text) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen = true;
            m_changed.notify_all();
        }
        void wait() {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_seen; });
        }
        const std::string text;

    private:
        std::mutex m_mutex;
        base::ConditionVariableAny m_changed;
        bool m_seen = false;
    };
    static std::atomic<int> fences{0};
    auto fence = std::make_shared<Fence>("delivery fence " + std::to_string(++fences));
    base::Log::addSink(fence, true);
    base::Log::warn(TRACE_LOG, "%s", fence->text.c_str());
    fence->wait();
    base::Log::removeSink(fence);
}

// The records written while the call runs, as RecordingSink::lines gives them.
template <typename F>
std::string loggedDuring(F&& call) {
    ScopedRecordingSink recorder;
    call();
    return recorder->lines();
}

}  // namespace test
}  // namespace quorvex

#endif
