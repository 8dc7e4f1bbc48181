// zeq-harness: the bridge hub with a small tree of test objects, for the
// end-to-end checks (zeq_harness_check.py). Not shipped.
//
//   zeq-harness --requests-fd N [--trelk] [runtime options]
//
// Requests arrive as JSON lines on file descriptor N (a member "via" names
// the connection that asks); console lines on standard input. Standard output carries one JSON line per
// event:
//   {"c": <connection>, "m": <message map>}   a connection's write
//   {"console": <line>, "handled": b, "reply": <text>}
//   {"connected": <name>}, {"finished": <name>}, {"gate": "waiting"}
//   {"stopped": true}                        the hub stopped; the program ends
// The console sink writes to standard error. The data folder comes from
// ZV_DATA_DIR; the core library is the real one, built, started and shut
// down by the hub's root, over the Linux device system in that folder.
//
// Tree: zoka.harness (properties counter, gate, label; methods arm, connect
// (name, include, exclude, trusted), disconnect, echo, emit, quit, release) with children child1 (child leaf)
// and quiet (no properties), and zoka.second; with --trelk also the
// multi-device object zoka.trelk over the real multi-device core.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AnswerOutput.h"
#include "Configuration.h"
#include "EventConnection.h"
#include "IZokApplication.h"
#include "IZokLib.h"
#include "JSONFormatter.h"
#include "LinuxDeviceLib.h"
#include "LogRecorder.h"
#include "OpenSSLLib.h"
#include "TrelkBridge.h"
#include "ZEQ.h"
#include "ZokLib.h"
#include "ZvObject.h"

namespace {

using quorvex::base::Log;
using quorvex::base::Variant;
using quorvex::zeq::EventConnection;
using quorvex::zeq::Request;
using quorvex::zeq::Response;
using quorvex::zeq::ZEQ;
using quorvex::zeq::ZvObject;

std::mutex outputMutex;
FILE* answers = stdout;

void emitLine(const Variant& line) {
    const std::string text = quorvex::base::JSONFormatter().format(line) + "\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), answers);
    std::fflush(answers);
}

Variant record(const char* key, const Variant& value) {
    Variant line;
    line[key] = value;
    return line;
}

// Writes each message map as one JSON line, tagged with its name.
class JsonLinesConnection : public EventConnection {
public:
    JsonLinesConnection(const std::string& name, const Variant& include, const Variant& exclude)
        : EventConnection(name), m_name(name) {
        for (const Variant& path : include.array()) m_include.insert(path.stringValue());
        for (const Variant& path : exclude.array()) m_exclude.insert(path.stringValue());
    }
    void finish() override { emitLine(record("finished", m_name)); }
    void trust() { setTrusted(true); }

protected:
    bool write(const Response& response) override {
        Variant line;
        line["c"] = m_name;
        line["m"] = response.toVariant();
        emitLine(line);
        return true;
    }

private:
    const std::string m_name;
};

// A console sink on standard error, so that standard output stays JSON.
class ErrorConsole : public Log::ConsoleSink {
public:
    void write(int, const std::string& text) override {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
};

class HarnessApplication : public quorvex::IZokApplication {
public:
    HarnessApplication() { publish(); }
    std::shared_ptr<Log::ConsoleSink> createConsoleSink() override {
        return std::make_shared<ErrorConsole>();
    }
    quorvex::base::Time startTime() const override { return m_started; }

private:
    const quorvex::base::Time m_started = quorvex::base::Time::mono();
};

// An object with one read-only property "value".
class Leaf : public ZvObject {
public:
    explicit Leaf(const std::string& name) : ZvObject(name, properties, nullptr) {}
    bool getProperty(int, Variant* value) override {
        *value = "value of " + name();
        return true;
    }
    static const PropertyInfo properties[];
};
const ZvObject::PropertyInfo Leaf::properties[] = {{"value", ReadOnly}, {nullptr, 0}};

class Quiet : public ZvObject {
public:
    Quiet() : ZvObject("quiet", nullptr, nullptr) {}
};

class HarnessObject : public ZvObject {
public:
    enum Method { Arm, Connect, Disconnect, Echo, Emit, Quit, Release };
    enum Property { Counter, Gate, Label };

    HarnessObject() : ZvObject("harness", properties, methodTable()) {}

    static const PropertyInfo properties[];
    static const MethodInfo* methodTable() {
        static const MethodInfo table[] = {
            {"arm", {}},
            {"connect", argumentNames("name", "include", "exclude")},
            {"disconnect", argumentNames("name")},
            {"echo", argumentNames("value")},
            {"emit", argumentNames("count")},
            {"quit", {}},
            {"release", {}},
            {nullptr, {}},
        };
        return table;
    }

    bool invoke(int method, const Request& request) override {
        ZEQ* zeq = hub();
        switch (method) {
            case Arm: {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_armed = true;
                m_released = false;
                return true;
            }
            case Connect: {
                const std::string name = request.memberText("name");
                auto connection = std::make_shared<JsonLinesConnection>(name, request.request["include"],
                                                                        request.request["exclude"]);
                if (request.request["trusted"].boolValue()) connection->trust();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_connections[name] = connection;
                }
                zeq->addEventConnection(connection);
                emitLine(record("connected", name));
                return true;
            }
            case Disconnect: {
                std::shared_ptr<EventConnection> connection;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    connection = m_connections[request.memberText("name")];
                }
                if (connection) zeq->removeEventConnection(connection);
                return true;
            }
            case Echo:
                if (request.request["value"].isNull()) {
                    missingArgumentAt(Echo, "value");
                    return false;
                }
                sendEvent("echoed", request.request["value"],
                          static_cast<int64_t>(quorvex::base::Time::monoMS()));
                return true;
            case Emit: {
                const int count = request.request["count"].integerValue();
                for (int i = 0; i < count; ++i) {
                    Variant data;
                    data["n"] = i;
                    sendEvent("tick", data, static_cast<int64_t>(quorvex::base::Time::monoMS()));
                }
                return true;
            }
            case Quit:
                zeq->quit();
                return true;
            case Release: {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_released = true;
                m_changed.notify_all();
                return true;
            }
        }
        return ZvObject::invoke(method, request);
    }

    // The gate holds a sync while it is armed, until "release".
    bool getProperty(int property, Variant* value) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        switch (property) {
            case Counter:
                *value = m_counter;
                return true;
            case Gate:
                if (m_armed) {
                    m_armed = false;
                    emitLine(record("gate", "waiting"));
                    m_changed.wait(lock, [this] { return m_released; });
                }
                *value = "open";
                return true;
            case Label:
                *value = "harness";
                return true;
        }
        return false;
    }
    bool setProperty(int property, const Variant& value) override {
        if (property != Counter || value.type() != Variant::Type::Integer) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counter = static_cast<int>(value.integer());
        return true;
    }

    // The connection every run starts with.
    void addMain() {
        auto connection = std::make_shared<JsonLinesConnection>("main", Variant(), Variant());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections["main"] = connection;
        }
        hub()->addEventConnection(connection);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_released = false;
    int m_counter = 0;
    std::map<std::string, std::shared_ptr<EventConnection>> m_connections;

public:
    // The connection of that name, or none.
    std::shared_ptr<EventConnection> connection(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_connections.find(name);
        return found == m_connections.end() ? nullptr : found->second;
    }
};
const ZvObject::PropertyInfo HarnessObject::properties[] = {
    {"counter", ReadWrite}, {"gate", ReadOnly}, {"label", ReadOnly}, {nullptr, 0}};

std::string readLine(int fd, std::string& pending, bool& open) {
    while (true) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            open = false;
            return std::string();
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// Reads lines from the descriptor until it closes, on a thread of its own
// that the program does not wait for.
template <typename Handler>
void readLines(int fd, Handler handler) {
    std::thread([fd, handler] {
        std::string pending;
        bool open = true;
        while (true) {
            const std::string line = readLine(fd, pending, open);
            if (!open) return;
            handler(line);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    answers = quorvex::test::takeStandardOutputForAnswers();
    if (!answers) return 1;
    int requestsFd = -1;
    bool trelk = false;
    std::vector<const char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests-fd") == 0 && i + 1 < argc)
            requestsFd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--trelk") == 0)
            trelk = true;
        else
            arguments.push_back(argv[i]);
    }
    if (!quorvex::ZokLib::checkConfiguration(static_cast<int>(arguments.size()), arguments.data(),
                                             quorvex::ZokLib::getOptions()))
        return 2;
    std::vector<unsigned char> seed(64);
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    const bool seeded = random && std::fread(seed.data(), 1, seed.size(), random) == seed.size();
    if (random) std::fclose(random);
    if (!seeded || !quorvex::crypto::OpenSSLLib::init(seed).ok()) return 2;

    HarnessApplication application;
    const auto linuxSystem =
        std::make_shared<quorvex::platform::LinuxSystem>(quorvex::base::Configuration::dataPath + "/system");
    quorvex::device::IDeviceLib::setInstance(quorvex::test::makeLinuxDeviceLib(*linuxSystem, linuxSystem));
    quorvex::IZokLib::setFactory(quorvex::ZokLib::factory());
    auto hub = std::make_unique<ZEQ>();
    if (!hub->init()) return 3;
    auto harness = std::make_shared<HarnessObject>();
    hub->addObject("zoka", harness);
    hub->addObject("zoka.harness", std::make_shared<Leaf>("child1"));
    hub->addObject("zoka.harness.child1", std::make_shared<Leaf>("leaf"));
    hub->addObject("zoka.harness", std::make_shared<Quiet>());
    hub->addObject("zoka", std::make_shared<Leaf>("second"));
    if (trelk) hub->addObject("zoka", std::make_shared<quorvex::zeq::TrelkBridge>());
    hub->start();
    harness->addMain();

    if (requestsFd >= 0) {
        // A request line's "via" names the connection that asks.
        readLines(requestsFd, [harness](const std::string& line) {
            std::istringstream json(line);
            const Variant request = Variant::fromJSON(json);
            const std::shared_ptr<EventConnection> via = harness->connection(request["via"].stringValue());
            if (ZEQ* zeq = ZEQ::instance())
                zeq->postRequest(via ? Request(request, 1, via) : Request(request, 1));
        });
    }
    readLines(STDIN_FILENO, [](const std::string& line) {
        std::string reply;
        const bool handled = Log::ConsoleSink::handleCommand(line, reply);
        Variant answer;
        answer["console"] = line;
        answer["handled"] = handled;
        answer["reply"] = reply;
        emitLine(answer);
    });

    hub->waitForStop();
    // What was logged before the stop reaches the log file and the console.
    quorvex::test::waitForQueuedDelivery();
    hub.reset();
    emitLine(record("stopped", true));
    // The reading threads may still wait for input.
    std::_Exit(0);
}
