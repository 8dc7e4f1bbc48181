// trelk-harness: the multi-device core as the runtime runs it (the facade
// Trelk, its network manager over the Linux device system, the UPnP root
// device and control point), for the end-to-end tests. Not shipped.
//
//   trelk-harness --data DIR
//
// Run it inside the network namespace it is to use (ip netns exec, which
// also remounts /sys for it): the device system lists that namespace's
// interfaces and its monitor follows their links, addresses and routes. DIR
// is the device system's folder; its "commands.json" answers
// "getFriendlyName", the name the TV is shown under.
//
// Standard output carries JSON lines: first {"ready": true}, then one answer
// per command, {"ok": bool, "code": N, "name": "TrelkError_..."} (plus the
// command's own members), and one line per listener event whenever it comes,
// {"done": <event type>, ...}:
//   statechanged {state, ssid}, advertisingstatechanged {state},
//   discoverystatechanged {state}, interfacechanged {prevInterface,
//   newInterface, connected}, devicefound {location, serviceType, USN,
//   friendlyName, responseHeaders: [[name, value], ...], activated, paired},
//   devicebyebye {serviceType, USN}, error {error, name}, UpnpInitComplete,
//   UpnpDeinitComplete, httpresponse, incomingmessage, WebSocketMessage,
//   DialDeviceInfoResponse, WebSocketConnect, WebSocketDisconnect,
//   WebSocketSent (their arguments by name).
// The network manager starts after the ready line, so the first interface
// report is an event like any later one. The log goes to standard error.
//
// Commands, one JSON object per line on standard input ({"cmd": ...}):
//   init {serviceType, uuid}   trelkInit on the address the network manager
//                              reported (none yet: the core starts once one
//                              is), named by the device system; answers
//                              "host" and "friendlyName" too
//   deinit                     TrelkDeinit
//   reveal | hide              RevealTargetPresence | HideTargetPresence
//   advertise | stopAdvertising
//   search {serviceType, patterns: [..], mx, copies}
//                              SearchForTrelkDevices
//   stopSearch                 StopTrelkDiscovery
//   state                      answers state, advertising, discovery,
//                              interface and address
//   quit                       answers, then ends (so does end of input)
// Lines longer than 64 KiB or not JSON objects are answered {"ok": false}.
#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "JsonLineInput.h"
#include "JsonLineOutput.h"
#include "JsonLines.h"
#include "LinuxSystem.h"
#include "Log.h"
#include "LogSink.h"
#include "Trelk.h"
#include "TrelkError.h"
#include "TrelkNetworkManager.h"

namespace {

using jsonlines::emit;
using quorvex::base::Variant;
using quorvex::trelk::HeaderPairs;
using quorvex::trelk::ITrelk;

const size_t kMaxLine = 64 * 1024;

Json::Value event(const char* type) {
    Json::Value line;
    line["done"] = type;
    return line;
}

// Variants as JSON, for the maps the transport's events carry.
Json::Value toJson(const Variant& value) {
    return quorvex::test::parseJsonLine(value.toString());
}

// Every listener callback as one line.
class EventPrinter : public ITrelk::Listener {
public:
    void stateChanged(int32_t state, const std::string& ssid) override {
        Json::Value line = event("statechanged");
        line["state"] = state;
        line["ssid"] = ssid;
        emit(line);
    }
    void advertisingStateChanged(int32_t state) override {
        Json::Value line = event("advertisingstatechanged");
        line["state"] = state;
        emit(line);
    }
    void discoveryStateChanged(int32_t state) override {
        Json::Value line = event("discoverystatechanged");
        line["state"] = state;
        emit(line);
    }
    void deviceFound(const std::string& location, const std::string& serviceType, const std::string& usn,
                     const std::string& friendlyName, const HeaderPairs& headers, bool activated,
                     bool paired) override {
        Json::Value line = event("devicefound");
        line["location"] = location;
        line["serviceType"] = serviceType;
        line["USN"] = usn;
        line["friendlyName"] = friendlyName;
        line["responseHeaders"] = Json::arrayValue;
        for (const auto& header : headers) {
            Json::Value pair(Json::arrayValue);
            pair.append(header.first);
            pair.append(header.second);
            line["responseHeaders"].append(pair);
        }
        line["activated"] = activated;
        line["paired"] = paired;
        emit(line);
    }
    void deviceByeBye(const std::string& serviceType, const std::string& usn) override {
        Json::Value line = event("devicebyebye");
        line["serviceType"] = serviceType;
        line["USN"] = usn;
        emit(line);
    }
    void httpResponse(const std::string& url, int32_t method, int64_t xid, int32_t code,
                      const std::string& headers, const std::string& body) override {
        Json::Value line = event("httpresponse");
        line["url"] = url;
        line["method"] = method;
        line["xid"] = static_cast<Json::Int64>(xid);
        line["code"] = code;
        line["headers"] = headers;
        line["body"] = body;
        emit(line);
    }
    void incomingMessage(const std::string& url, const Variant& headers, const std::string& body) override {
        Json::Value line = event("incomingmessage");
        line["url"] = url;
        line["headers"] = toJson(headers);
        line["body"] = body;
        emit(line);
    }
    void webSocketMessage(const Variant& headers, const std::string& body) override {
        Json::Value line = event("WebSocketMessage");
        line["headers"] = toJson(headers);
        line["body"] = body;
        emit(line);
    }
    void interfaceChanged(const std::string& previous, const std::string& current, bool connected) override {
        Json::Value line = event("interfacechanged");
        line["prevInterface"] = previous;
        line["newInterface"] = current;
        line["connected"] = connected;
        emit(line);
    }
    void error(int32_t code) override {
        Json::Value line = event("error");
        line["error"] = code;
        line["name"] = quorvex::trelk::trelkErrorName(code);
        emit(line);
    }
    void upnpInitComplete() override { emit(event("UpnpInitComplete")); }
    void upnpDeinitComplete() override { emit(event("UpnpDeinitComplete")); }
    void dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                const std::string& serviceType, const Variant& responseHeaders,
                                const Variant& desc) override {
        Json::Value line = event("DialDeviceInfoResponse");
        line["url"] = url;
        line["USN"] = usn;
        line["serviceType"] = serviceType;
        line["responseHeaders"] = toJson(responseHeaders);
        line["desc"] = toJson(desc);
        emit(line);
    }
    void webSocketConnect(const std::string& host) override {
        Json::Value line = event("WebSocketConnect");
        line["host"] = host;
        emit(line);
    }
    void webSocketDisconnect(const std::string& host) override {
        Json::Value line = event("WebSocketDisconnect");
        line["host"] = host;
        emit(line);
    }
    void webSocketSent(const std::string& host, int64_t xid) override {
        Json::Value line = event("WebSocketSent");
        line["host"] = host;
        line["xid"] = static_cast<Json::Int64>(xid);
        emit(line);
    }
};

// Log records on standard error, one line each, so that standard output
// stays JSON.
class ErrorSink : public quorvex::base::LogSink {
public:
    void receive(const quorvex::base::Log::Message& message) override {
        const std::string line = std::string(quorvex::base::Log::logLevelName(message.level)) + " [" +
                                 (message.area ? message.area->name : "") + "] " + message.text + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

Json::Value answer(int code) {
    Json::Value line;
    line["ok"] = code == quorvex::trelk::TrelkError_OK;
    line["code"] = code;
    line["name"] = quorvex::trelk::trelkErrorName(code);
    return line;
}

std::vector<std::string> strings(const Json::Value& list) {
    std::vector<std::string> out;
    if (list.isArray())
        for (const Json::Value& item : list)
            if (item.isString()) out.push_back(item.asString());
    return out;
}

class Harness {
public:
    explicit Harness(const std::string& dataDir)
        : m_system(std::make_shared<quorvex::platform::LinuxSystem>(dataDir)),
          m_manager(std::make_shared<quorvex::trelk::TrelkNetworkManager>()),
          m_trelk(std::make_shared<quorvex::trelk::Trelk>()) {
        m_trelk->addListener(&m_printer);
    }
    ~Harness() {
        // Notifications stop before the manager lets go of the core, and
        // the core's threads end before the listener goes.
        m_system->shutdown();
        m_manager->deinit();
        m_trelk->TrelkDeinit();
        m_trelk->removeListener(&m_printer);
        m_trelk.reset();
    }

    // Follows the device system's network from now on.
    int start() {
        quorvex::trelk::TrelkNetworkManager::CoreLibrary core;
        const std::shared_ptr<quorvex::platform::LinuxSystem> system = m_system;
        core.addSystemEventListener = [system](const std::weak_ptr<EventDispatcher>& observer) {
            if (const std::shared_ptr<EventDispatcher> dispatcher = observer.lock()) system->init(dispatcher);
        };
        core.system = [system] { return system; };
        return m_manager->init(core, m_trelk);
    }

    // False once the harness is to end.
    bool run(const Json::Value& command) {
        const std::string cmd = command["cmd"].asString();
        Json::Value line;
        if (cmd == "init") {
            const std::string host = m_manager->currentInterface().ipAddress;
            const std::string name = m_system->getFriendlyName();
            line = answer(m_trelk->trelkInit(host, command["serviceType"].asString(),
                                             command["uuid"].asString(), name, false));
            line["host"] = host;
            line["friendlyName"] = name;
        } else if (cmd == "deinit") {
            line = answer(m_trelk->TrelkDeinit());
        } else if (cmd == "reveal") {
            line = answer(m_trelk->RevealTargetPresence());
        } else if (cmd == "hide") {
            line = answer(m_trelk->HideTargetPresence());
        } else if (cmd == "advertise") {
            line = answer(m_trelk->StartTrelkAdvertising());
        } else if (cmd == "stopAdvertising") {
            line = answer(m_trelk->StopTrelkAdvertising());
        } else if (cmd == "search") {
            line = answer(m_trelk->SearchForTrelkDevices(
                command["serviceType"].asString(), strings(command["patterns"]), command.get("mx", 1).asInt(),
                command.get("copies", 1).asInt()));
        } else if (cmd == "stopSearch") {
            line = answer(m_trelk->StopTrelkDiscovery());
        } else if (cmd == "state") {
            line = answer(quorvex::trelk::TrelkError_OK);
            line["state"] = m_trelk->getState();
            line["advertising"] = m_trelk->getAdvertisingState();
            line["discovery"] = m_trelk->getDiscoveryState();
            line["interface"] = m_trelk->getInterfaceName();
            line["address"] = m_trelk->getLocalIPAddress();
        } else if (cmd == "quit") {
            emit(answer(quorvex::trelk::TrelkError_OK));
            return false;
        } else {
            line["ok"] = false;
            line["error"] = "unknown command";
        }
        emit(line);
        return true;
    }

private:
    typedef quorvex::device::ISystem::EventDispatcher EventDispatcher;

    EventPrinter m_printer;
    std::shared_ptr<quorvex::platform::LinuxSystem> m_system;
    std::shared_ptr<quorvex::trelk::TrelkNetworkManager> m_manager;
    std::shared_ptr<quorvex::trelk::Trelk> m_trelk;
};

}  // namespace

int main(int argc, char** argv) {
    std::string dataDir;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--data") == 0) dataDir = argv[i + 1];
    if (dataDir.empty()) {
        std::fprintf(stderr, "usage: trelk-harness --data DIR\n");
        return 2;
    }
    const std::shared_ptr<ErrorSink> sink = std::make_shared<ErrorSink>();
    quorvex::base::Log::addSink(sink, false);
    {
        Harness harness(dataDir);
        Json::Value ready;
        ready["ready"] = true;
        emit(ready);
        harness.start();
        Json::Value command;
        std::string problem;
        while (jsonlines::readCommand(std::cin, kMaxLine, command, problem)) {
            if (!problem.empty()) {
                Json::Value refused;
                refused["ok"] = false;
                refused["error"] = problem;
                emit(refused);
                continue;
            }
            if (!harness.run(command)) break;
        }
    }
    quorvex::base::Log::removeSink(sink);
    return 0;
}
