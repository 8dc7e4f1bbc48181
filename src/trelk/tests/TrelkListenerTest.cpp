// The listener list of the multi-device core and the delivery of its
// events: registration order, no duplicates, references passed through, the
// error event's log line once per listener, and changes of the list from
// inside a callback.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ListenerEvent.h"
#include "LogRecorder.h"
#include "QuietListener.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

class NamedListener : public QuietListener {
public:
    NamedListener(std::vector<std::string>& log, const std::string& name) : m_log(log), m_name(name) {}
    void stateChanged(int32_t state, const std::string& ssid) override {
        m_log.push_back(m_name + " state " + std::to_string(state));
        lastSsid = &ssid;
        if (onState) onState();
    }
    void deviceFound(const std::string& location, const std::string& serviceType, const std::string&,
                     const std::string&, const HeaderPairs&, bool, bool) override {
        m_log.push_back(m_name + " found " + location + " " + serviceType);
    }
    void error(int32_t code) override { m_log.push_back(m_name + " error " + std::to_string(code)); }

    const std::string* lastSsid = nullptr;
    std::function<void()> onState;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(TrelkListeners, EventsReachEachListenerOnceInOrder) {
    TrelkInternal core;
    std::vector<std::string> log;
    NamedListener a(log, "a"), b(log, "b"), c(log, "c");
    EXPECT_EQ(0, core.addListener(&a));
    EXPECT_EQ(0, core.addListener(&b));
    EXPECT_EQ(0, core.addListener(&a));
    EXPECT_EQ(0, core.removeListener(&c));
    const std::string ssid = "home";
    StateChangedEvent<ITrelk::Listener> state(1, ssid);
    core.notifyListeners(state);
    EXPECT_EQ((std::vector<std::string>{"a state 1", "b state 1"}), log);
    EXPECT_EQ(&ssid, a.lastSsid);
    // The first two fields of a found event swap places on the way.
    log.clear();
    const std::string type = "urn:x:service:s:1", location = "http://10.0.0.2/", usn = "uuid:p";
    const HeaderPairs none;
    DeviceFoundEvent<ITrelk::Listener> found(type, location, usn, "", none, false, false);
    core.notifyListeners(found);
    EXPECT_EQ((std::vector<std::string>{"a found http://10.0.0.2/ urn:x:service:s:1",
                                        "b found http://10.0.0.2/ urn:x:service:s:1"}),
              log);
}

TEST(TrelkListeners, ErrorsAreLoggedOncePerListener) {
    TrelkInternal core;
    std::vector<std::string> log;
    test::ScopedRecordingSink records;
    core.reportError(TrelkError_UpnpInitFailed);
    EXPECT_TRUE(records->records().empty());
    NamedListener a(log, "a"), b(log, "b");
    core.addListener(&a);
    core.addListener(&b);
    core.reportError(TrelkError_UpnpInitFailed);
    EXPECT_EQ((std::vector<std::string>{"a error 1", "b error 1"}), log);
    int lines = 0;
    for (const auto& record : records->records())
        lines += record.text == "error: Error = TrelkError_UpnpInitFailed" && record.type == "trelk";
    EXPECT_EQ(2, lines);
}

TEST(TrelkListeners, ACallbackMayChangeTheListOnItsThread) {
    TrelkInternal core;
    std::vector<std::string> log;
    NamedListener a(log, "a"), b(log, "b"), late(log, "late");
    a.onState = [&] {
        core.removeListener(&a);
        core.addListener(&late);
    };
    core.addListener(&a);
    core.addListener(&b);
    const std::string ssid;
    StateChangedEvent<ITrelk::Listener> state(0, ssid);
    core.notifyListeners(state);
    // Those registered when the event began and still registered: b is
    // not passed over; the one added meanwhile waits for the next event.
    EXPECT_EQ((std::vector<std::string>{"a state 0", "b state 0"}), log);
    log.clear();
    core.notifyListeners(state);
    EXPECT_EQ((std::vector<std::string>{"b state 0", "late state 0"}), log);
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
