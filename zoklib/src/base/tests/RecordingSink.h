#ifndef QUORVEX_BASE_TESTS_RECORDINGSINK_H
#define QUORVEX_BASE_TESTS_RECORDINGSINK_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"
#include "LogSink.h"

namespace quorvex {
namespace base {

// Keeps a copy of every record it receives, from any thread.
class RecordingSink : public LogSink {
public:
    void receive(const Log::Message& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(message);
    }
    std::vector<Log::Message> records() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The texts of the records of one area, in arrival order.
    std::vector<std::string> texts(const TraceArea& area) const {
        std::vector<std::string> texts;
        for (const Log::Message& record : records())
            if (record.area == &area) texts.push_back(record.text);
        return texts;
    }
    // Every text of the area joined with newlines.
    std::string joined(const TraceArea& area) const {
        std::string all;
        for (const std::string& text : texts(area)) all += text + "\n";
        return all;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Log::Message> m_records;
};

// A recording sink registered as a direct sink for the extent of a scope.
class ScopedRecordingSink {
public:
    ScopedRecordingSink() : m_sink(std::make_shared<RecordingSink>()) { Log::addSink(m_sink, false); }
    ~ScopedRecordingSink() { Log::removeSink(m_sink); }
    ScopedRecordingSink(const ScopedRecordingSink&) = delete;
    ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;

    RecordingSink* operator->() const { return m_sink.get(); }

private:
    std::shared_ptr<RecordingSink> m_sink;
};

}  // namespace base
}  // namespace quorvex

#endif
