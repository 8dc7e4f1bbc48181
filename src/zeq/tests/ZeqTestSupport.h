#ifndef QUORVEX_ZEQ_TESTS_ZEQTESTSUPPORT_H
#define QUORVEX_ZEQ_TESTS_ZEQTESTSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Configuration.h"
#include "EventConnection.h"
#include "IZokLib.h"
#include "LogRecorder.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "ZEQ.h"
#include "ZokLibStandIn.h"
#include "ZokaBridge.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
namespace test {

using quorvex::test::loggedDuring;
using quorvex::test::ScopedRecordingSink;
using quorvex::test::waitForQueuedDelivery;

// A request or data map from its members.
inline base::Variant map(std::initializer_list<std::pair<const std::string, base::Variant>> members) {
    return base::Variant(base::Variant::StringMap(members));
}

// "<type> <object> <name> <data JSON>" of a response, for comparisons.
inline std::string describeResponse(const Response& response) {
    return std::string(messageTypeName(response.type)) + " " + response.object + " " + response.name + " " +
           response.data.toString();
}

// A connection that keeps what it writes; from a chosen write on, writes
// fail.
class RecordingConnection : public EventConnection {
public:
    explicit RecordingConnection(const std::string& name, const std::set<std::string>& include = {},
                                 const std::set<std::string>& exclude = {})
        : EventConnection(name) {
        m_include = include;
        m_exclude = exclude;
    }

    std::vector<Response> written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (const Response& response : written()) lines.push_back(describeResponse(response));
        return lines;
    }
    size_t writeCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written.size();
    }
    // Writes number n (from 0) and later fail.
    void failFrom(size_t n) { m_failFrom = n; }
    int finishCount() const { return m_finished; }
    // Runs on the writing thread before each write is recorded.
    void onWrite(std::function<void(const Response&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Blocks until at least n responses were written; fails the test when
    // they did not come within the hang bound.
    void waitForWrites(size_t n) {
        if (!waitForWrites(n, std::chrono::milliseconds(quorvex::test::kHangMs)))
            ADD_FAILURE() << "waited for " << n << " writes, " << writeCount() << " came";
    }
    // The same, false when they did not come within the time.
    bool waitForWrites(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_written.size() >= n; });
    }
    // The first response written (from number from on) that matches,
    // waiting up to the time-out; an Invalid response when none came.
    Response waitFor(const std::function<bool(const Response&)>& match,
                     int timeoutMs = quorvex::test::kHangMs, size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Response found;
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (size_t i = from; i < m_written.size(); ++i)
                if (match(m_written[i])) {
                    const Response& response = m_written[i];
                    found = response;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Before the connection is added to the hub.
    void trust() { setTrusted(true); }

protected:
    bool write(const Response& response) override {
        std::function<void(const Response&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_hook;
        }
        if (hook) hook(response);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_attempts++ >= m_failFrom) return false;
        m_written.push_back(response);
        m_changed.notify_all();
        return true;
    }
    void finish() override { ++m_finished; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Response> m_written;
    std::function<void(const Response&)> m_hook;
    size_t m_attempts = 0;
    std::atomic<size_t> m_failFrom{static_cast<size_t>(-1)};
    std::atomic<int> m_finished{0};
};

// A script object with a bit of everything: three properties (two
// settable), methods with and without arguments, one of them named like a
// built-in method, and getters that can be made to fail.
class Widget : public ZvObject {
public:
    enum Property { Colour = 0, Size = 1, Title = 2 };
    enum Method { Describe = 0, Echo = 1, Fail = 2, Pair = 3 };

    explicit Widget(const std::string& name) : ZvObject(name, propertyTable, methodTable()) {}

    static const PropertyInfo propertyTable[];
    static const MethodInfo* methodTable();

    bool invoke(int method, const Request& request) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(method);
        }
        switch (method) {
            case Describe:
                return true;
            case Echo: {
                const base::Variant& value = request.request["value"];
                if (value.isNull()) {
                    missingArgumentAt(Echo, "value");
                    return false;
                }
                sendEvent("echoed", value, 42);
                return true;
            }
            case Fail:
                return false;
            case Pair: {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lastRequest = request.request;
                return true;
            }
            default:
                return ZvObject::invoke(method, request);
        }
    }
    bool getProperty(int property, base::Variant* value) override {
        if (failingGetters) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        switch (property) {
            case Colour:
                *value = m_colour;
                return true;
            case Size:
                *value = m_size;
                return true;
            case Title:
                *value = "Widget " + name();
                return true;
            default:
                return false;
        }
    }
    bool setProperty(int property, const base::Variant& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (property == Colour && value.type() == base::Variant::Type::String) {
            m_colour = value.string();
            return true;
        }
        if (property == Size && value.type() == base::Variant::Type::Integer) {
            m_size = static_cast<int>(value.integer());
            return true;
        }
        return false;
    }

    std::vector<int> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    base::Variant lastRequest() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastRequest;
    }

    std::atomic<bool> failingGetters{false};

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_calls;
    base::Variant m_lastRequest;
    std::string m_colour = "red";
    int m_size = 3;
};

inline const ZvObject::PropertyInfo Widget::propertyTable[] = {
    {"colour", ReadWrite},
    {"size", ReadWrite},
    {"title", ReadOnly},
    {nullptr, 0},
};

inline const ZvObject::MethodInfo* Widget::methodTable() {
    static const MethodInfo table[] = {
        {"describe", {}}, {"echo", argumentNames("value")},
        {"fail", {}},     {"pair", argumentNames("first", "second")},
        {nullptr, {}},
    };
    return table;
}

// An object without properties or methods.
class Plain : public ZvObject {
public:
    explicit Plain(const std::string& name) : ZvObject(name, nullptr, nullptr) {}
};

// Points the process-wide settings at a temporary data folder with the
// hub's defaults (no log file, telnet off, five pool threads), and puts
// them back afterwards.
class HubSettings {
public:
    HubSettings()
        : m_dataPath(base::Configuration::dataPath),
          m_cachePath(base::Configuration::cachePath),
          m_logFile(base::Configuration::logFile),
          m_telnetDisabled(base::Configuration::telnetDisabled),
          m_telnetPort(base::Configuration::telnetPort),
          m_threads(ZokConfiguration::zeqThreadPoolThreadCount),
          m_traceAreas(ZokConfiguration::traceAreas) {
        base::Configuration::dataPath = data.path();
        base::Configuration::cachePath = data.path() + "/cache";
        base::Configuration::logFile.clear();
        base::Configuration::telnetDisabled = true;
        ZokConfiguration::zeqThreadPoolThreadCount = 5;
        ZokConfiguration::traceAreas.clear();
    }
    ~HubSettings() {
        base::Configuration::dataPath = m_dataPath;
        base::Configuration::cachePath = m_cachePath;
        base::Configuration::logFile = m_logFile;
        base::Configuration::telnetDisabled = m_telnetDisabled;
        base::Configuration::telnetPort = m_telnetPort;
        ZokConfiguration::zeqThreadPoolThreadCount = m_threads;
        ZokConfiguration::traceAreas = m_traceAreas;
    }
    HubSettings(const HubSettings&) = delete;
    HubSettings& operator=(const HubSettings&) = delete;

    quorvex::test::TempDir data;

private:
    std::string m_dataPath;
    std::string m_cachePath;
    std::string m_logFile;
    bool m_telnetDisabled;
    int32_t m_telnetPort;
    int32_t m_threads;
    std::string m_traceAreas;
};

// A hub whose root builds core-library stand-ins over the data folder; every
// test leaves it shut down and destroyed.
class HubFixture {
public:
    HubFixture() : zokLibs(settings.data.path()), hub(new ZEQ) {}
    ~HubFixture() {
        if (hub) hub->shutdown();
    }

    bool start() {
        if (!hub->init()) return false;
        hub->start();
        return true;
    }
    // Detaches the system objects, for tests of the hub's own tree work.
    void stripSystemObjects() {
        const std::shared_ptr<ZvObject> root = hub->root();
        while (root->childCount() > 0) root->child(0)->setParent(std::shared_ptr<ZvObject>());
    }
    std::shared_ptr<RecordingConnection> connect(const std::string& name,
                                                 const std::set<std::string>& include = {},
                                                 const std::set<std::string>& exclude = {}) {
        auto connection = std::make_shared<RecordingConnection>(name, include, exclude);
        hub->addEventConnection(connection);
        return connection;
    }

    HubSettings settings;
    quorvex::test::ScopedZokLibFactory zokLibs;
    std::unique_ptr<ZEQ> hub;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
