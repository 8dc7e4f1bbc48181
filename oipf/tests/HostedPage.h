#ifndef OIPF_TESTS_HOSTEDPAGE_H
#define OIPF_TESTS_HOSTEDPAGE_H

#include <gtest/gtest.h>

#include <string>

#include "HostLog.h"
#include "NPHost.h"
#include "WaitFor.h"

namespace oipftest {

// A stand-in browser with one plug-in linked into the test, and the page it
// shows. Every page closes with no NPObject left and no browser function
// called off the plug-in thread.
class HostedPage {
public:
    explicit HostedPage(const npapihost::PluginEntries& entries) {
        npapihost::HostLog::instance().clear();
        m_host.attach(entries);
        EXPECT_EQ(m_host.initialize(), NPERR_NO_ERROR);
    }
    ~HostedPage() {
        if (m_open) close();
    }

    // A page at url that embeds one object "gw" of type.
    static npapihost::PageDescription page(const std::string& type, bool trusted,
                                           const std::string& url = "http://apps.example/tv/index.html") {
        npapihost::PageDescription description;
        description.url = url;
        description.trusted = trusted;
        npapihost::PageObject object;
        object.id = "gw";
        object.type = type;
        description.objects.push_back(object);
        return description;
    }

    void open(const npapihost::PageDescription& description) {
        std::string error;
        ASSERT_TRUE(m_host.openPage(description, error)) << error;
        m_open = true;
    }
    // The JSON text of the script's value, or "!" and what it threw.
    std::string eval(const std::string& script) { return m_host.evaluate(script); }
    // Runs script that ends in host.done(value): the JSON text of value.
    std::string runUntilDone(const std::string& script, int timeoutMs = quorvex::test::kHangMs) {
        const std::string started = eval(script);
        EXPECT_EQ(started.substr(0, 1) == "!" ? started : std::string(), "");
        EXPECT_TRUE(m_host.waitDone(timeoutMs)) << "the page did not finish";
        npapihost::PageResult result = close();
        EXPECT_EQ(result.error, "");
        return result.value;
    }
    npapihost::PageResult close() {
        m_open = false;
        npapihost::PageResult result = m_host.closePage();
        EXPECT_EQ(result.liveObjects, 0) << "NPObjects alive after the unload";
        EXPECT_EQ(result.offThreadCalls, 0) << "browser functions called off the plug-in thread";
        return result;
    }
    bool logged(const std::string& line) {
        for (const std::string& entry : npapihost::HostLog::instance().lines())
            if (entry.find(line) != std::string::npos) return true;
        return false;
    }
    npapihost::NPHost& host() { return m_host; }

private:
    npapihost::NPHost m_host;
    bool m_open = false;
};

}  // namespace oipftest

#endif
