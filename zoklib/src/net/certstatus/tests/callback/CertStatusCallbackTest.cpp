// The TLS verification of the curl streams hands every certificate of a
// server's chain to the certificate-status check. This binary puts a check
// of its own in place of the library's (the linker takes this definition),
// which records what it was given and can reject the leaf, to show that the
// callback is wired and what it passes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "../../../tests/CurlTestPeers.h"
#include "CertStatus.h"
#include "HttpStream2.h"

namespace {

struct Seen {
    int calls = 0;
    int leafCalls = 0;
    CertStatusContext params;
};

std::mutex g_mutex;
Seen g_seen;
std::atomic<bool> g_rejectLeaf{false};

Seen seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
}

}  // namespace

int verifyCertificateStatus(int preverify, X509_STORE_CTX* store, CertStatusContext* params) {
    const bool leaf = X509_STORE_CTX_get_error_depth(store) == 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_seen.calls;
        if (leaf) ++g_seen.leafCalls;
        g_seen.params = *params;
    }
    return leaf && g_rejectLeaf ? 0 : preverify;
}

namespace quorvex {
namespace net {
namespace {

class CertStatusCallbackTest : public ::testing::Test {
protected:
    // The check's record and its verdict are the process's: each test starts
    // from a check that has seen nothing and accepts.
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen = Seen();
        g_rejectLeaf = false;
    }

    ZVErr fetch() {
        auto stream = HttpStream2::create();
        IHttpStream::Request request;
        request.url = peers.scriptedTlsUrl("/status/200");
        stream->perform(request);
        return stream->getError();
    }

    test::CurlTestPeers peers;
};

TEST_F(CertStatusCallbackTest, TheCheckDecidesEveryHandshake) {
    const auto valid = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
    const auto errors = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
    peers.lib.setValidCertCache(valid);
    peers.lib.setErrorCertCache(errors);

    EXPECT_TRUE(fetch().ok());
    const Seen accepted = seen();
    EXPECT_EQ(1, accepted.leafCalls);
    EXPECT_GE(accepted.calls, 2);  // the CA, then the leaf
    EXPECT_EQ(valid, accepted.params.validCache);
    EXPECT_EQ(errors, accepted.params.errorCache);
    EXPECT_EQ(0, accepted.params.reportEvents);
    EXPECT_EQ(1, accepted.params.checkRevocation);
    EXPECT_EQ(nullptr, accepted.params.extraCaProvider);
    EXPECT_EQ(60, accepted.params.timeoutSeconds);

    g_rejectLeaf = true;
    const ZVErr refused = fetch();
    EXPECT_EQ(ZVErr_NetworkError, refused.code());
    EXPECT_TRUE(refused.contains(ZVErr_SSLUntrusted)) << refused.toString();
    EXPECT_EQ(2, seen().leafCalls);
}

// A stream keeps the caches it was built with.
TEST_F(CertStatusCallbackTest, CachesAreTakenWhenTheStreamIsBuilt) {
    const auto before = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
    peers.lib.setValidCertCache(before);
    auto early = HttpStream2::create();
    peers.lib.setValidCertCache(CertCache::createShortLived(nullptr, nullptr, 8192, nullptr));
    IHttpStream::Request request;
    request.url = peers.scriptedTlsUrl("/status/200");
    early->perform(request);
    EXPECT_TRUE(early->getError().ok());
    EXPECT_EQ(before, seen().params.validCache);
    EXPECT_FALSE(seen().params.errorCache);

    EXPECT_TRUE(fetch().ok());
    EXPECT_EQ(peers.lib.getValidCertCache(), seen().params.validCache);
}

TEST(CertStatusFetchersTest, StartAndStopSetTheStopFlags) {
    certStatusStop();
    EXPECT_TRUE(certStatusStopped());
    certStatusStart();
    EXPECT_FALSE(certStatusStopped());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
