#include "HttpTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvex {
namespace net {
namespace test {

namespace {
const MicroTime kLimit(20 * 1000 * 1000);
}

void RecordingDnsListener::lookupSucceeded(int reserved, const DnsManager::Config& config,
                                           const MicroTime& duration, const std::vector<std::string>& names,
                                           const std::vector<std::pair<std::string, int>>& addresses) {
    std::string call = "succeeded" + std::string(reserved != 0 ? " reserved!" : "");
    for (const std::string& name : names) call += " " + name;
    call += " =";
    for (const auto& address : addresses) call += " " + address.first + "/" + std::to_string(address.second);
    calls.push_back(call);
    durations.push_back(duration);
    configs.push_back(config);
}

void RecordingDnsListener::lookupFailed(int reserved, const DnsManager::Config& config,
                                        const MicroTime& duration, const DnsManager::Host& host, int status) {
    calls.push_back("failed" + std::string(reserved != 0 ? " reserved!" : "") + " " + host.name + " " +
                    std::to_string(host.family) + " " + std::to_string(status));
    durations.push_back(duration);
    configs.push_back(config);
}

ClientHarness::ClientHarness(IDnsTraceListener* dnsListener) {
    AsyncHttpSocketClient::create(client, &settings, nullptr, dnsListener, nullptr);
    client->init();
}

ClientHarness::~ClientHarness() {
    client->deinit();
}

bool ClientHarness::waitFor(const std::shared_ptr<IAsyncHttpConnection>& connection, const MicroTime& limit) {
    const MicroTime end = MicroTime::now() + limit;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    while (MicroTime::now() < end) {
        const int woken = client->wait(ready, end - MicroTime::now());
        if (woken & IAsyncHttpClient::WAKE) client->consumeWake();
        for (const auto& c : ready) {
            if (c == connection) return true;
        }
    }
    return false;
}

std::shared_ptr<IAsyncHttpConnection> ClientHarness::connect(const std::string& host, uint16_t port) {
    std::shared_ptr<IAsyncHttpConnection> connection;
    client->openConnection(host, port, 0, &listener, connection);
    while (connection && connection->getState() < CONNECTION_IDLE && waitFor(connection, kLimit)) {
        connection->takeEvent();
    }
    return connection;
}

Fetched ClientHarness::finish(const std::shared_ptr<IAsyncHttpConnection>& connection,
                              const std::shared_ptr<IAsyncHttpRequest>& request, uint32_t readSize) {
    Fetched fetched;
    fetched.request = request;
    std::vector<uint8_t> buffer(readSize);
    for (;;) {
        const int state = connection->getState();
        if (state == CONNECTION_FAILED || state == CONNECTION_CLOSED) {
            // What was received before the end may still complete the body.
            if (request->getState() < 6) {
                fetched.result = connection->getErrorCode();
                return fetched;
            }
        }
        if (request->getState() >= 6) {
            std::shared_ptr<IAsyncHttpRequest> taken = connection->takeResponse();
            if (taken && taken != request) {
                fetched.result = -1000;  // an earlier response was left unread
                return fetched;
            }
            uint32_t length = readSize;
            const int result = request->readResponseBody(buffer.data(), length);
            fetched.body.append(reinterpret_cast<char*>(buffer.data()), length);
            if (result != 0) {
                // A read after the connection ended reports the reading
                // socket's error; the connection keeps the cause.
                const int now = connection->getState();
                fetched.result = result < 0 && (now == CONNECTION_FAILED || now == CONNECTION_CLOSED)
                                     ? connection->getErrorCode()
                                     : result;
                connection->takeEvent();
                return fetched;
            }
            if (length > 0) continue;
            if (state == CONNECTION_FAILED || state == CONNECTION_CLOSED) {
                fetched.result = connection->getErrorCode();
                return fetched;
            }
        }
        connection->takeEvent();
        if (!waitFor(connection, kLimit)) {
            fetched.result = -2000;  // nothing happened within the limit
            return fetched;
        }
    }
}

Fetched ClientHarness::fetch(const std::shared_ptr<IAsyncHttpConnection>& connection, const std::string& url,
                             int method, const HttpHeaderMap& headers, const MicroTime& timeout) {
    std::shared_ptr<IAsyncHttpRequest> request;
    const int sent =
        connection->sendRequest(method, 1, AseUrl(url), headers, nullptr, 0, timeout, nullptr, request);
    if (sent != 0) {
        Fetched failed;
        failed.result = sent;
        return failed;
    }
    return finish(connection, request);
}

int boundLoopbackSocket(bool listening, uint16_t& port, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (fd < 0 || inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || (listening && listen(fd, 16) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

DescriptorsAbove::DescriptorsAbove(int lowest) {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit raised = m_saved;
    if (raised.rlim_cur < rlim_t(lowest) + 64) raised.rlim_cur = rlim_t(lowest) + 64;
    if (raised.rlim_cur > raised.rlim_max || setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        m_held.push_back(fd);
        if (fd >= lowest) break;
    }
    m_ok = true;
}

DescriptorsAbove::~DescriptorsAbove() {
    for (int fd : m_held) close(fd);
    setrlimit(RLIMIT_NOFILE, &m_saved);
}

std::string pattern(size_t size, size_t start) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((start + i) % 251);
    return text;
}

}  // namespace test
}  // namespace net
}  // namespace quorvex
