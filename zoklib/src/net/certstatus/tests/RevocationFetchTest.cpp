// Downloads of revocation data against the revocation peer's HTTP server:
// redirects, refusals, size and time limits, the stop switch.
#include "RevocationFetch.h"

#include <gtest/gtest.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "AsyncHttpSocketClient.h"
#include "NetNamespace.h"
#include "RevocationPki.h"

namespace quorvex {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

class RevocationFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new RevocationPki();
        ASSERT_TRUE(s_pki->start());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki);
        // As whoever starts the fetchers does: the stack's client for them.
        net::AsyncHttpSocketClient::install();
        certStatusStart();
    }
    static RevocationPki* s_pki;
};

RevocationPki* RevocationFetchTest::s_pki = nullptr;

TEST_F(RevocationFetchTest, GetFollowsAFewAbsoluteHttpRedirects) {
    const std::string crl = s_pki->read("root.crl");
    struct Case {
        std::string url;
        bool ok;
    } const cases[] = {
        {s_pki->url("/root.crl"), true},
        {s_pki->url("/redirect/5/root.crl"), true},
        {s_pki->url("/redirect/6/root.crl"), false},
        {s_pki->url("/loop"), false},
        {s_pki->url("/relative"), false},
        {s_pki->url("/https"), false},
        {s_pki->url("/missing.crl"), false},
        {"https://127.0.0.1:" + std::to_string(s_pki->httpPort()) + "/root.crl", false},
        {"ftp://127.0.0.1:" + std::to_string(s_pki->httpPort()) + "/root.crl", false},
        {"127.0.0.1/root.crl", false},
        {"", false},
        {"http://127.0.0.1:1/root.crl", false},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(c.ok, getCrlOverHttp(c.url, body, 10).ok()) << c.url;
        if (c.ok) {
            EXPECT_EQ(crl, body) << c.url;
        }
    }
    std::string page;
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/missing.crl"), page, 10).ok());
    EXPECT_EQ("no such list", page);
}

TEST_F(RevocationFetchTest, RefusedSchemesNeverConnect) {
    const auto before = s_pki->counts();
    std::string body;
    EXPECT_FALSE(
        getCrlOverHttp("https://127.0.0.1:" + std::to_string(s_pki->httpPort()) + "/root.crl", body, 10)
            .ok());
    EXPECT_EQ(before, s_pki->counts());
}

TEST_F(RevocationFetchTest, OversizedAndSlowBodiesEnd) {
    std::string body;
    auto start = Clock::now();
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/big"), body, 30).ok());
    EXPECT_LE(body.size(), MAX_CRL_BODY);
    start = Clock::now();
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/trickle"), body, 1).ok());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(2500));

    // The handshake's deadline ends a fetch before its own time-out.
    start = Clock::now();
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/trickle"), body, 30,
                                net::MicroTime::now() + net::MicroTime(int64_t(500000)))
                     .ok());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(RevocationFetchTest, StopEndsARunningFetchWithinAPoll) {
    auto fetch = std::async(std::launch::async, [] {
        std::string body;
        return getCrlOverHttp(s_pki->url("/trickle"), body, 30).ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped = Clock::now();
    certStatusStop();
    ASSERT_EQ(std::future_status::ready, fetch.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(fetch.get());
    // A poll is 100 ms; a stop seen only when the next byte comes would take
    // about 700 ms (one byte a second).
    EXPECT_LT(Clock::now() - stopped, std::chrono::milliseconds(500));

    const auto before = s_pki->counts();
    std::string body;
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/root.crl"), body, 10).ok());
    EXPECT_EQ(before, s_pki->counts());
    certStatusStart();
    EXPECT_TRUE(getCrlOverHttp(s_pki->url("/root.crl"), body, 10).ok());
}

// A responder that takes the request and never answers (its handler holds
// the connection; the whole process stopped) fails its fetch within about
// half a second, whatever the time-out, and is not asked again until the
// fetchers start afresh; one that answers is asked every time.
TEST_F(RevocationFetchTest, SilentRespondersFailFastAndAreNotAskedAgain) {
    const std::string url = s_pki->url("/root.crl");
    const std::string crl = s_pki->read("root.crl");
    for (const bool stopProcess : {false, true}) {
        SCOPED_TRACE(stopProcess ? "stopped (SIGSTOP)" : "stalled handler");
        certStatusStart();
        std::string body;
        ASSERT_TRUE(getCrlOverHttp(url, body, 30).ok());
        ASSERT_TRUE(getCrlOverHttp(url, body, 30).ok());
        if (!stopProcess) {
            ASSERT_EQ("ok", s_pki->command("crl stall"));
        }
        {
            std::unique_ptr<RevocationPki::Stopped> stopped;
            if (stopProcess) stopped = std::make_unique<RevocationPki::Stopped>(*s_pki);
            auto start = Clock::now();
            EXPECT_FALSE(getCrlOverHttp(url, body, 30).ok());
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
            start = Clock::now();
            EXPECT_FALSE(getCrlOverHttp(url, body, 30).ok());
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200)) << "asked again";
        }
        // It answers again, but is not asked within the minute.
        ASSERT_EQ("ok", s_pki->command("crl normal"));
        EXPECT_FALSE(getCrlOverHttp(url, body, 30).ok());
        certStatusStart();
        EXPECT_TRUE(getCrlOverHttp(url, body, 30).ok());
        EXPECT_EQ(crl, body);
    }
}

OCSP_REQUEST* requestFor(const std::string& certPem, const std::string& issuerPem);

// A responder whose host drops the connection's SYNs (gone, or filtered)
// costs a fetch about what one that refuses it does, on both roads: the
// connect has its 1.5 s of patience (a SYN that the kernel sends again at
// 1 s is still heard), and such a responder is then not asked again, until
// the fetchers start afresh. In a network
// namespace of the test's own, where nftables drops the SYNs to one port
// and nothing listens on another.
TEST_F(RevocationFetchTest, ARespondersDroppedConnectsCostAboutWhatARefusalDoes) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    NetNamespace network;
    ASSERT_TRUE(network.create());
    const uint16_t dropped = 8081, refused = 8082;
    ASSERT_TRUE(network.dropTcpTo(dropped));
    OCSP_REQUEST* request = requestFor(s_pki->read("good.pem"), s_pki->read("inter.pem"));
    NetNamespace::Enter inside(network);
    ASSERT_TRUE(inside.ok());
    // Each road's fetch from a responder's port: how long it took.
    const auto fetch = [request](bool ocsp, uint16_t port) {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(port) + (ocsp ? "/ocsp/inter" : "/root.crl");
        const auto begun = Clock::now();
        if (ocsp) {
            std::string asked = url;
            EXPECT_EQ(nullptr, postOcspRequest(asked, 30, request));
        } else {
            std::string body;
            EXPECT_FALSE(getCrlOverHttp(url, body, 30).ok());
        }
        return Clock::now() - begun;
    };
    for (const bool ocsp : {false, true}) {
        SCOPED_TRACE(ocsp ? "OCSP" : "CRL");
        certStatusStart();
        const auto refusal = fetch(ocsp, refused);
        const auto first = fetch(ocsp, dropped);
        const auto later = fetch(ocsp, dropped);
        std::printf(
            "%s: refused %lld ms, dropped %lld ms, then %lld ms\n", ocsp ? "OCSP" : "CRL",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(refusal).count()),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(later).count()));
        EXPECT_LE(first, refusal + std::chrono::seconds(2));
        EXPECT_LT(later, std::chrono::milliseconds(200)) << "asked again";
    }
    OCSP_REQUEST_free(request);
}

// The fetchers reach the network stack only through the client factory it
// installs: without one nothing is asked of anybody.
TEST_F(RevocationFetchTest, NothingIsFetchedBeforeTheStackInstalledItsClient) {
    net::IAsyncHttpClient::setFactory(net::IAsyncHttpClient::Factory());
    const auto before = s_pki->counts();
    std::string body;
    EXPECT_FALSE(getCrlOverHttp(s_pki->url("/root.crl"), body, 10).ok());
    EXPECT_EQ(before, s_pki->counts());
    net::AsyncHttpSocketClient::install();
    EXPECT_TRUE(getCrlOverHttp(s_pki->url("/root.crl"), body, 10).ok());
    EXPECT_EQ(s_pki->read("root.crl"), body);
}

OCSP_REQUEST* requestFor(const std::string& certPem, const std::string& issuerPem) {
    auto read = [](const std::string& pem) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return cert;
    };
    X509* cert = read(certPem);
    X509* issuer = read(issuerPem);
    OCSP_REQUEST* request = OCSP_REQUEST_new();
    OCSP_request_add0_id(request, OCSP_cert_to_id(nullptr, cert, issuer));
    X509_free(cert);
    X509_free(issuer);
    return request;
}

TEST_F(RevocationFetchTest, PostGivesTheParsedAnswer) {
    OCSP_REQUEST* request = requestFor(s_pki->read("good.pem"), s_pki->read("inter.pem"));
    std::string url = s_pki->url("/redirect/1/ocsp/inter");
    // A redirected POST arrives as a GET at the target: not an answer.
    EXPECT_EQ(nullptr, postOcspRequest(url, 10, request));

    url = s_pki->url("/ocsp/inter");
    OCSP_RESPONSE* response = postOcspRequest(url, 10, request);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(OCSP_RESPONSE_STATUS_SUCCESSFUL, OCSP_response_status(response));
    OCSP_RESPONSE_free(response);

    s_pki->command("ocsp garbage");
    EXPECT_EQ(nullptr, postOcspRequest(url, 10, request));
    s_pki->command("ocsp trylater");
    response = postOcspRequest(url, 10, request);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(OCSP_RESPONSE_STATUS_TRYLATER, OCSP_response_status(response));
    OCSP_RESPONSE_free(response);
    s_pki->command("ocsp normal");
    OCSP_REQUEST_free(request);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
