#ifndef QUORVEX_NET_TESTS_HTTPTESTSUPPORT_H
#define QUORVEX_NET_TESTS_HTTPTESTSUPPORT_H

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "AsyncHttpSocketClient.h"
#include "IpConnectivityManager.h"

namespace quorvex {
namespace net {
namespace test {

// Records the calls of a connection's trace listener as text.
class RecordingConnectionListener : public IHttpConnectionTraceListener {
public:
    void connectionEstablished(int, int, const std::string&, uint16_t, const std::string&,
                               const std::string& remote, uint16_t, const MicroTime&,
                               const MicroTime&) override {
        calls.push_back("established " + remote);
    }
    void connectAttemptFailed(int, int, int errorCode, int, const std::string&, uint16_t, const std::string&,
                              const std::string& remote, uint16_t, const MicroTime&,
                              const MicroTime&) override {
        calls.push_back("attemptFailed " + std::to_string(errorCode) + " " + remote);
    }
    void connectionClosed(int, int, int errorCode, int, int phase, bool started) override {
        calls.push_back("closed " + std::to_string(errorCode) + " phase " + std::to_string(phase) +
                        (started ? " started" : ""));
    }
    void dataReceived(int, const MicroTime&, int networkBytes, int bytes, bool afterPause) override {
        receives.push_back({networkBytes, bytes, afterPause});
    }
    void connectionFailed(int code, const std::string&) override {
        calls.push_back("failed " + std::to_string(code));
    }
    void connectAttemptStarted(int, int, const std::string&, const std::string& remote, uint16_t,
                               int) override {
        calls.push_back("attemptStarted " + remote);
    }
    struct Receive {
        int networkBytes;
        int bytes;
        bool afterPause;
    };
    std::vector<std::string> calls;
    std::vector<Receive> receives;
};

// Records the lookups that a client reports, as text.
class RecordingDnsListener : public IDnsTraceListener {
public:
    void lookupSucceeded(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                         const std::vector<std::string>& names,
                         const std::vector<std::pair<std::string, int>>& addresses) override;
    void lookupFailed(int reserved, const DnsManager::Config& config, const MicroTime& duration,
                      const DnsManager::Host& host, int status) override;

    // "succeeded <names...> = <address>/<ttl>..." or "failed <host> <status>".
    std::vector<std::string> calls;
    std::vector<MicroTime> durations;
    std::vector<DnsManager::Config> configs;
};

// What a request came to.
struct Fetched {
    int result = 0;  // 1 complete, or the failure code
    std::shared_ptr<IAsyncHttpRequest> request;
    std::string body;
};

// One client on the test's thread, with its own settings, driven through
// its wait loop. Every wait is bounded by the client's own deadlines or by
// the limit given.
class ClientHarness {
public:
    explicit ClientHarness(IDnsTraceListener* dnsListener = nullptr);
    ~ClientHarness();

    IpConnectivityManager settings;
    std::shared_ptr<IAsyncHttpClient> client;
    RecordingConnectionListener listener;

    // Opens a connection and waits until it is connected or has failed.
    std::shared_ptr<IAsyncHttpConnection> connect(const std::string& host, uint16_t port);
    // Waits until the connection has an event; false when the limit passed.
    bool waitFor(const std::shared_ptr<IAsyncHttpConnection>& connection, const MicroTime& limit);
    // Reads the response of the request (sent on the connection) to its end
    // or failure, in reads of at most readSize bytes.
    Fetched finish(const std::shared_ptr<IAsyncHttpConnection>& connection,
                   const std::shared_ptr<IAsyncHttpRequest>& request, uint32_t readSize = 65536);
    // Sends a request and reads its response.
    Fetched fetch(const std::shared_ptr<IAsyncHttpConnection>& connection, const std::string& url,
                  int method = IAsyncHttpRequest::GET, const HttpHeaderMap& headers = {},
                  const MicroTime& timeout = MicroTime::INFINITE);
};

// A TCP socket bound to a loopback address and the port (0: a free one,
// which port then holds), listening when asked; -1 when it could not be
// made. The port stays ours on that address while the socket is open.
int boundLoopbackSocket(bool listening, uint16_t& port, const std::string& address = "127.0.0.1");

// Holds the process's lowest free descriptors until it goes, so that every
// descriptor opened meanwhile lies above the given number (the descriptor
// limit is raised for it as far as the hard limit allows).
class DescriptorsAbove {
public:
    explicit DescriptorsAbove(int lowest);
    ~DescriptorsAbove();
    DescriptorsAbove(const DescriptorsAbove&) = delete;
    DescriptorsAbove& operator=(const DescriptorsAbove&) = delete;
    // False when the limit could not be raised that far.
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    bool m_ok = false;
};

// The body pattern of the hostile peer: byte i is i % 251.
std::string pattern(size_t size, size_t start = 0);

}  // namespace test
}  // namespace net
}  // namespace quorvex

#endif
