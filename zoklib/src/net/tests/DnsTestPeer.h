#ifndef QUORVEX_NET_TESTS_DNSTESTPEER_H
#define QUORVEX_NET_TESTS_DNSTESTPEER_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DnsManager.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {

// The python DNS peer on a loopback port, told per name how to answer.
class DnsTestPeer {
public:
    DnsTestPeer() { m_process.startPython(quorvex::test::sourcePath("tests/peers/dns_peer.py")); }

    int port() const { return m_process.port(); }
    // The server string that points the DNS manager at this peer.
    std::string server() const { return "127.0.0.1:" + std::to_string(port()); }

    // behaviour: a JSON object as dns_peer.py describes it.
    void set(const std::string& name, const std::string& behaviour) {
        EXPECT_EQ(m_process.command(R"({"op":"set","name":")" + name + R"(","behaviour":)" + behaviour + "}"),
                  R"({"ok": true})");
    }
    void release(const std::string& name) { m_process.command(R"({"op":"release","name":")" + name + "\"}"); }
    // A queries received for the name so far.
    int count(const std::string& name) {
        return number(m_process.command(R"({"op":"count","name":")" + name + "\"}"));
    }
    // Waits until the peer has received n A queries for the name; returns
    // the count then, or after 10 s.
    int waitCount(const std::string& name, int n) {
        return number(m_process.command(
            R"({"op":"wait","name":")" + name + R"(","count":)" + std::to_string(n) + R"(,"timeout":10})",
            15000));
    }

private:
    static int number(const std::string& reply) {
        const std::string::size_type colon = reply.find(':');
        return colon == std::string::npos ? -1 : std::atoi(reply.c_str() + colon + 1);
    }

    quorvex::test::PeerProcess m_process;
};

typedef std::shared_ptr<const DnsManager::RequestResult> Result;

// Waits for a condition that follows the clock or another process, such as
// a result's expiry or a peer's counter; false after the time-out.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = quorvex::test::kHangMs) {
    const MicroTime end = MicroTime::now() + MicroTime(timeoutMs * 1000LL);
    while (!condition()) {
        if (MicroTime::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the client's wake-up pipe is readable and reads one byte.
inline bool waitForWakeUp(const std::shared_ptr<DnsManager::Client>& client,
                          int timeoutMs = quorvex::test::kHangMs) {
    pollfd p = {DnsManager::clientFd(client), POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    return DnsManager::drainClient(client) == 1;
}

// Bytes waiting in the client's wake-up pipe.
inline int pendingWakeUps(const std::shared_ptr<DnsManager::Client>& client) {
    int n = 0;
    ioctl(DnsManager::clientFd(client), FIONREAD, &n);
    return n;
}

// Resolves as the HTTP client does: request, wait for the pipe, read the
// result, cancel.
inline Result resolve(const std::shared_ptr<DnsManager::Client>& client, const std::string& name) {
    auto request = DnsManager::createRequest(client, DnsManager::Host(name, 1));
    if (DnsManager::clientHasRequests(client)) {
        EXPECT_TRUE(waitForWakeUp(client)) << name;
    }
    Result result = DnsManager::requestResult(request);
    DnsManager::cancelRequest(request);
    return result;
}

inline std::vector<std::string> addresses(const Result& result) {
    std::vector<std::string> texts;
    if (result) {
        for (const ZokIpAddr& a : result->addresses) texts.push_back(a.toString());
    }
    return texts;
}

// The manager pointed at one peer, with short time-outs so that dropped
// queries fail fast. Tests adjust `config` before start().
class DnsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(peer.port(), 0);
        config.servers = {peer.server()};
        config.lookupTimeout = MicroTime(150000);
        config.lookupRetries = 1;
    }
    void TearDown() override { DnsManager::shutdown(); }

    void start() {
        DnsManager::configure(config);
        DnsManager::init();
        client = DnsManager::createClient("test");
    }

    Result resolve(const std::string& name) { return net::resolve(client, name); }
    Result lookup(const std::string& name) { return DnsManager::lookup(DnsManager::Host(name, 1)); }
    static base::Variant stats() { return DnsManager::statistics()["stats"]; }
    static base::Variant channelStats(size_t index) { return stats()["chn"][index]; }

    DnsTestPeer peer;
    DnsManager::Config config;
    std::shared_ptr<DnsManager::Client> client;
};

}  // namespace net
}  // namespace quorvex

#endif
