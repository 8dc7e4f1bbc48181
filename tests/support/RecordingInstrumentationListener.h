#ifndef QUORVEX_TEST_RECORDINGINSTRUMENTATIONLISTENER_H
#define QUORVEX_TEST_RECORDINGINSTRUMENTATIONLISTENER_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ConditionVariableAny.h"
#include "Instrumentation.h"
#include "Variant.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

// Keeps every record and switched-state change it is given.
class RecordingListener : public zoklog::Instrumentation::Listener {
public:
    void onEvent(const base::Variant& record) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(record);
        m_changed.notify_all();
    }
    void switchedChanged(bool on) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_switched.push_back(on);
        m_changed.notify_all();
    }
    // Waits until count records came; false when they did not within the
    // hang bound.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(quorvex::test::kHangMs),
                                  [&] { return m_records.size() >= count; });
    }
    std::vector<base::Variant> records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The records' JSON texts.
    std::vector<std::string> texts() {
        std::vector<std::string> all;
        for (const base::Variant& record : records()) all.push_back(record.toString());
        return all;
    }
    std::vector<bool> switched() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_switched;
    }

private:
    std::mutex m_mutex;
    base::ConditionVariableAny m_changed;
    std::vector<base::Variant> m_records;
    std::vector<bool> m_switched;
};

}  // namespace test
}  // namespace quorvex

#endif
