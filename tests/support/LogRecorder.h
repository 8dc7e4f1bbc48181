#ifndef QUORVEX_TEST_LOGRECORDER_H
#define QUORVEX_TEST_LOGRECORDER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"
#include "LogSink.h"

namespace quorvex {
namespace test {

// Keeps a copy of every record it receives, from any thread.
class RecordingSink : public base::LogSink {
public:
    void receive(const base::Log::Message& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(message);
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
