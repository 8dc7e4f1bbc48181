#ifndef QUORVEX_ZOKLOG_TESTS_INSTRUMENTATIONTESTSUPPORT_H
#define QUORVEX_ZOKLOG_TESTS_INSTRUMENTATIONTESTSUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IZokApplication.h"
#include "Instrumentation.h"
#include "LogRecorder.h"
#include "RecordingInstrumentationListener.h"
#include "Time.h"
#include "WaitFor.h"
#include "ZokLibStandIn.h"

namespace quorvex {
namespace zoklog {
namespace test {

using quorvex::test::RecordingListener;

// The application as the collector sees it: an ESN and, when given a
// folder, a core library with real system data in it.
class ApplicationStandIn : public IZokApplication {
public:
    explicit ApplicationStandIn(const std::string& esn, const std::string& folder = std::string())
        : m_esn(esn),
          m_library(folder.empty() ? nullptr : std::make_shared<quorvex::test::ZokLibStandIn>(folder)) {
        publish();
    }
    std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() override { return nullptr; }
    base::Time startTime() const override { return base::Time(); }
    std::shared_ptr<IZokLib> zokLib() override { return m_library; }
    base::Variant systemConfigList(int index) const override {
        return index == 0 ? base::Variant(m_esn) : base::Variant();
    }
    std::shared_ptr<config::SystemData> systemData() { return m_library->getSystemData(); }

private:
    const std::string m_esn;
    const std::shared_ptr<quorvex::test::ZokLibStandIn> m_library;
};

// Every test starts with the default settings, no instance and the
// unscaled clock, and ends with instrumentation shut down.
class InstrumentationFixture : public ::testing::Test {
protected:
    using Settings = Instrumentation::Settings;
    using Event = Instrumentation::Event;

    InstrumentationFixture() {
        Instrumentation::resetAfterShutdown();
        Settings::switchedInitiallyOn = true;
        Settings::switchedAlwaysOn = false;
        Settings::throttleMs = 1;
        Settings::throttleEvents = 100;
        Settings::maxBufferSize = 102400;
        Settings::maxBufferCount = 500;
        Settings::maxBufferTime = 60;
        Settings::log = true;
        Settings::postUrl.clear();
        Settings::ignoreConfig = false;
        Settings::print = false;
        Settings::vlqPost = false;
        Settings::stash = false;
        Settings::stashWindow = true;
    }
    ~InstrumentationFixture() override {
        Instrumentation::shutdown();
        base::Time::setMultiplier(1.0f);
    }

    // The monotonic time of a given offset from process start, as records
    // show it.
    static uint64_t at(uint64_t offset) { return base::Time::MONO_STARTED.ms() + offset; }

    static std::unique_ptr<Event> data(int32_t type, const std::string& name, int32_t interval, uint64_t time,
                                       const base::Variant& value = base::Variant(),
                                       const std::string& subName = std::string()) {
        auto event = std::make_unique<Event>(type, name, value, interval, time);
        event->subName = subName;
        return event;
    }

    // Returns once the collector has handled everything posted before and
    // has gone round its loop at least once more.
    static void settle() {
        Instrumentation::popStash();
        Instrumentation::popStash();
    }

    // The batches logged as "instrumentation" records.
    static std::vector<std::string> batches(const quorvex::test::RecordingSink& sink) {
        std::vector<std::string> all;
        for (const base::Log::Message& record : sink.records())
            if (record.type == "instrumentation") all.push_back(record.text);
        return all;
    }

    // Waits for a condition that must come to hold.
    static bool eventually(const std::function<bool()>& condition) {
        return quorvex::test::waitFor(condition);
    }
};

}  // namespace test
}  // namespace zoklog
}  // namespace quorvex

#endif
