// A hub serving the bridge over local HTTP in a process of its own, for the
// tests of a process without a hub ("--keep-alive-ms N": its streams' keep-
// alive interval). Reads the shared secret as its first
// input line (never on its command line), prints the bridge port, then one
// line "log <area>|<level>|<tags JSON>|<text>" for every record its
// "zoka.log" writes. Commands: "location <text>" sends the "zoka.system"
// event "updatedLocation", "quit" the event "aboutToQuit"; end of input
// ends it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "Configuration.h"
#include "EventSourceEventConnection.h"
#include "FolderRemovedOnSignal.h"
#include "HTTPConfiguration.h"
#include "HTTPZEQ.h"
#include "IZokLib.h"
#include "Log.h"
#include "LogSink.h"
#include "LoopbackPort.h"
#include "Response.h"
#include "SystemBridge.h"
#include "TempDir.h"
#include "Time.h"
#include "ZokLibStandIn.h"

namespace {

using namespace quorvex;

// Records that came through "zoka.log": their type is the one it gives.
class PrintingSink : public base::LogSink {
public:
    void receive(const base::Log::Message& message) override {
        if (message.tags.find("forwarded") == message.tags.end()) return;
        base::Variant tags{base::Variant::StringMap()};
        for (const auto& tag : message.tags) tags[tag.first] = tag.second;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("log %s|%d|%s|%s\n", message.area ? message.area->name.c_str() : "", message.level,
                    tags.toString().c_str(), message.text.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--keep-alive-ms")
        application::http::EventSourceEventConnection::keepAliveIntervalMs = std::stoull(argv[2]);
    std::string secret;
    if (!std::getline(std::cin, secret)) return 2;
    test::TempDir data;
    const test::FolderRemovedOnSignal removed(data.path());
    base::Configuration::dataPath = data.path();
    base::Configuration::cachePath = data.path() + "/cache";
    base::Configuration::logFile.clear();
    base::Configuration::telnetDisabled = true;
    ZokConfiguration::traceAreas.clear();
    HTTPConfiguration::secret = secret;
    HTTPConfiguration::disabled = false;
    HTTPConfiguration::port = test::unusedLoopbackPort();
    test::ScopedZokLibFactory zokLibs(data.path());
    auto sink = std::make_shared<PrintingSink>();
    base::Log::addSink(sink, false);
    {
        application::http::HTTPZEQ hub;
        if (!hub.init()) return 3;
        hub.addObject("zoka", std::make_shared<application::SystemBridge>());
        hub.start();
        std::printf("%d\n", hub.port());
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
            const int64_t now = static_cast<int64_t>(base::Time::now().ms());
            if (line.compare(0, 9, "location ") == 0)
                hub.sendResponse(zeq::Response::event("zoka.system", "updatedLocation", line.substr(9), now));
            else if (line == "quit")
                hub.sendResponse(zeq::Response::event("", "aboutToQuit", base::Variant(), now));
            std::printf("ok\n");
            std::fflush(stdout);
        }
        hub.shutdown();
    }
    base::Log::removeSink(sink);
    return 0;
}
