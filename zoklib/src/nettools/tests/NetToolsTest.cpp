// The network tools' DNS check against dnsmasq on port 53 of a network
// namespace of the test's own, and the fetch against local servers.
#include "NetTools.h"

#include <ares.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "DnsmasqPeer.h"

namespace quorvex {
namespace nettools {
namespace {

using Clock = std::chrono::steady_clock;

class NetToolsDnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(
            dns.start("10.0.0.1 multi.test\n10.0.0.2 multi.test\n10.0.0.3 multi.test\n"
                      "10.9.9.9 single.test\n",
                      &why))
            << why;
    }
    // A check made from inside the namespace.
    DnsResult check(const std::string& server, const std::string& host) {
        test::NetNamespace::Enter inside(dns.ns());
        EXPECT_TRUE(inside.ok());
        return NetTools().checkDns(server, host);
    }

    test::DnsmasqPeer dns;
};

TEST_F(NetToolsDnsTest, AnswersNamesAndFailures) {
    const DnsResult multi = check("127.0.0.1", "multi.test");
    EXPECT_EQ(ARES_SUCCESS, multi.status);
    // In the answer's order, which dnsmasq varies.
    std::vector<std::string> sorted = multi.addresses;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}), sorted);

    const DnsResult missing = check("127.0.0.1", "missing.test");
    EXPECT_EQ(ARES_ENOTFOUND, missing.status);
    EXPECT_TRUE(missing.addresses.empty());

    // A full URL is a name like any other, and does not exist.
    EXPECT_EQ(ARES_ENOTFOUND, check("127.0.0.1", "http://multi.test/").status);
    EXPECT_EQ(ARES_EBADFAMILY, check("not an address", "multi.test").status);
}

TEST_F(NetToolsDnsTest, SilentServerTimesOutAfterOneTry) {
    test::NetNamespace::Enter inside(dns.ns());
    ASSERT_TRUE(inside.ok());
    // Bound but never read: the query goes unanswered.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const auto start = Clock::now();
    const DnsResult result = NetTools().checkDns("127.0.0.2", "multi.test");
    const auto took = Clock::now() - start;
    close(silent);
    EXPECT_EQ(ARES_ETIMEOUT, result.status);
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(8000));
}

TEST_F(NetToolsDnsTest, ConcurrentChecksKeepTheirOwnResults) {
    auto many = [this](const std::string& host) {
        std::vector<DnsResult> results;
        for (int i = 0; i < 20; ++i) results.push_back(check("127.0.0.1", host));
        return results;
    };
    auto multi = std::async(std::launch::async, many, "multi.test");
    auto single = std::async(std::launch::async, many, "single.test");
    for (const DnsResult& result : multi.get()) EXPECT_EQ(3u, result.addresses.size());
    for (const DnsResult& result : single.get())
        EXPECT_EQ(std::vector<std::string>{"10.9.9.9"}, result.addresses);
}

}  // namespace
}  // namespace nettools
}  // namespace quorvex
