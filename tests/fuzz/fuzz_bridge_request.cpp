// Requests to the bridge as the proxy hands them over, signed or not: the
// route matching, the "/ipc" body in its form and JSON forms and in the
// signed GET's "data", and the file routes over a resources folder beside
// a file that must never be served. The first byte chooses the method, the
// body's type and whether the request is signed; the rest is the target,
// a line end, then the body. Every request gets one whole reply, and an
// unsigned one (its client is not loopback) only the refusal. The hub logs
// a line for each unknown object: run with -close_fd_mask=3.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "FuzzScratchFolder.h"
#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "HTTPZEQ.h"
#include "LoopbackPort.h"
#include "PercentEncoding.h"
#include "ProxyConnection.h"
#include "RequestHead.h"
#include "ZokLibStandIn.h"

using namespace quorvex;
using application::http::HTTPZEQ;

namespace {

const char* const kSecret = "never-served-41c9";
const char* const kBridgeSecret = "0123456789abcdefghijklmnopqrstuv";

// A client that sent nothing more and takes every reply byte.
class ReplyCollector : public net::ProxyConnection {
public:
    long read(char*, size_t, uint64_t) override { return 0; }
    bool write(const char* data, size_t length) override {
        if (m_reply.size() + length > (64u << 20)) return false;
        m_reply.append(data, length);
        return true;
    }
    long writeSome(const char* data, size_t length, short&) override {
        return write(data, length) ? static_cast<long>(length) : -1;
    }
    int descriptor() const override { return -1; }
    const std::string& reply() const { return m_reply; }

private:
    std::string m_reply;
};

// The hub and what it runs on, live for the whole run as the hub's process
// holds them: never destroyed (the hub's threads serve until the process
// has gone), and reachable through the one pointer the target reads, so
// that the leak check at the end sees them held.
struct Bridge {
    explicit Bridge(const std::string& root) : zokLibs(root) {}
    test::ScopedZokLibFactory zokLibs;
    application::http::HTTPApplication app;
    HTTPZEQ hub;
};

HTTPZEQ* bridge() {
    static Bridge* running = [] {
        const std::string root = fuzz::scratchFolder();
        for (const char* dir : {"/resources/html", "/resources/js", "/resources/http", "/var", "/cache"})
            std::filesystem::create_directories(root + dir);
        std::ofstream(root + "/resources/html/page.html") << "<p>%x%</p>";
        std::ofstream(root + "/resources/js/a.js") << "var x = '%x%';";
        std::ofstream(root + "/resources/http/reply.txt") << "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
        std::ofstream(root + "/var/secret") << kSecret;
        base::Configuration::dataPath = root;
        base::Configuration::cachePath = root + "/cache";
        base::Configuration::logFile.clear();
        base::Configuration::telnetDisabled = true;
        ZokConfiguration::traceAreas.clear();
        AppConfiguration::resourcesPath = "resources/";
        HTTPConfiguration::secret = kBridgeSecret;
        HTTPConfiguration::disabled = true;
        HTTPConfiguration::proxyPort = 0;
        HTTPConfiguration::port = test::unusedLoopbackPort();
        auto* bridge = new Bridge(root);
        HTTPZEQ& server = bridge->hub;
        if (!server.init()) abort();
        server.start();
        server.startTelnetServer("127.0.0.1");
        if (!server.isRunning()) abort();
        return bridge;
    }();
    return &running->hub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    HTTPZEQ* hub = bridge();
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t lineEnd = text.find('\n');
    std::string target = text.substr(0, lineEnd);
    const std::string body = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    // A stream holds its worker until the client goes: not one request.
    if (target.compare(0, 12, "/eventsource") == 0) return 0;
    const bool signedRequest = mode & 1;
    if (signedRequest) target = HTTPZEQ::signUrl(target, kBridgeSecret);

    static const char* const methods[] = {"GET", "POST", "HEAD", "PUT"};
    net::RequestHead head;
    head.method = methods[(mode >> 1) & 3];
    head.uri = target;
    head.version = "1.1";
    head.headers = {{"Host", "127.0.0.1:" + std::to_string(hub->port())},
                    {"Content-Length", std::to_string(body.size())}};
    if (mode & 8) head.headers.emplace_back("Content-type", "text/plain");

    ReplyCollector client;
    const bool served = hub->serveProxied(client, head, body);
    const std::string& reply = client.reply();
    if (served && reply.compare(0, 9, "HTTP/1.1 ") != 0) abort();
    if (!served && !reply.empty()) abort();
    // A script's variable may carry the marker back from the query itself.
    const bool asked =
        text.find(kSecret) != std::string::npos ||
        application::http::urlDecode(text.data(), static_cast<int>(text.size())).find(kSecret) !=
            std::string::npos;
    if (!asked && reply.find(kSecret) != std::string::npos) abort();
    if (!signedRequest && served && reply.compare(0, 12, "HTTP/1.1 404") != 0) abort();
    return 0;
}
