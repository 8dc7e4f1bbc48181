// The revocation check end to end: TLS handshakes to the peer's servers with
// the check in the verify callback, the peer answering CRL downloads and
// OCSP requests (made by `openssl ocsp`) for a PKI made at start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

#include "AsyncHttpSocketClient.h"
#include "CertStatus.h"
#include "HttpLib.h"
#include "HttpStream2.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "RevocationPki.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "VirtualClock.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {
namespace {

class CertStatusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program clock follows the server time; here the system's.
        base::Time::setCurrentTime(base::Time(test::RevocationPki::systemMs()));
        s_pki = new RevocationPki();
        ASSERT_TRUE(s_pki->start());
        ASSERT_EQ("ok", s_pki->command("revoke revoked"));
        ASSERT_EQ("ok", s_pki->command("revoke crlrevoked"));
        ASSERT_EQ("ok", s_pki->command("revoke bothrevoked"));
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
        s_pki->command("crl normal");
        s_pki->command("ocsp normal");
        s_pki->command("reset 0");
        s_pki->command("pace 0");
        context.validCache = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
        context.errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
        context.reportEvents = 1;
        context.checkRevocation = 1;
        context.timeoutSeconds = 10;
    }
    bool handshake(const std::string& leaf, const std::string& anchors = "root.pem") {
        CertStatusContext fresh = context;  // a context serves one handshake
        const bool accepted = Handshake::run(s_pki->tlsPort(leaf), s_pki->read(anchors), &fresh);
        context.status = fresh.status;
        return accepted;
    }
    // The tags of the certificate-status records, one string per record.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        for (const base::Log::Message& record : recorder->records()) {
            if (record.type != "certstatusinfo" && record.type != "certstatuserror") continue;
            std::string line = record.type;
            for (const char* key : {"certsubjectname", "errreason", "cache", "nwerr"}) {
                const auto tag = record.tags.find(key);
                if (tag != record.tags.end()) line += std::string(" ") + key + "=" + tag->second;
            }
            lines.push_back(line);
        }
        return lines;
    }
    bool recorded(const std::string& part) const {
        for (const std::string& line : records())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::string fingerprint(const std::string& name) const {
        const std::string pem = s_pki->read(name);
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        const std::string key = CertInfo(cert).fingerprint();
        X509_free(cert);
        return key;
    }

    static RevocationPki* s_pki;
    CertStatusContext context;
    ScopedRecordingSink recorder;
};

RevocationPki* CertStatusTest::s_pki = nullptr;

TEST_F(CertStatusTest, GoodChainIsSavedAndTheNextHandshakeAsksNobody) {
    ASSERT_TRUE(handshake("good"));
    EXPECT_EQ(STATUS_NONE, context.status);
    EXPECT_TRUE(context.validCache->contains(fingerprint("good.pem")));
    EXPECT_TRUE(context.validCache->contains(fingerprint("inter.pem")));
    EXPECT_TRUE(recorded("CN=Leaf good cache=savedtovcc")) << ::testing::PrintToString(records());
    EXPECT_TRUE(recorded("CN=Revocation Test Intermediate cache=savedtovcc"));

    const auto before = s_pki->counts();
    ASSERT_TRUE(handshake("good"));
    EXPECT_EQ(before, s_pki->counts());
}

struct Case {
    const char* name;
    const char* leaf;
    const char* crlMode;
    const char* ocspMode;
    bool accepted;
    int status;
    const char* record;  // a part of one certificate-status record
    bool leafInValidCache;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CertStatusCaseTest : public CertStatusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CertStatusCaseTest, Handshake) {
    const Case& c = GetParam();
    s_pki->command(std::string("crl ") + c.crlMode);
    s_pki->command(std::string("ocsp ") + c.ocspMode);
    EXPECT_EQ(c.accepted, handshake(c.leaf));
    EXPECT_EQ(c.status, context.status);
    EXPECT_TRUE(recorded(c.record)) << c.record << " not in " << ::testing::PrintToString(records());
    EXPECT_EQ(c.leafInValidCache, context.validCache->contains(fingerprint(std::string(c.leaf) + ".pem")));
}

const Case CASES[] = {
    {"OcspRevoked", "revoked", "normal", "normal", false, 2,
     "CN=Leaf revoked errreason=ocsprevoked cache=none nwerr=revokedcert", false},
    {"CrlRevoked", "crlrevoked", "normal", "normal", false, 2,
     "CN=Leaf crlrevoked errreason=crlrevoked cache=none nwerr=revokedcert", false},
    {"CrlAsDer", "crlrevoked", "der", "normal", false, 2, "errreason=crlrevoked", false},
    {"UnknownIsTolerated", "unknown", "normal", "normal", true, 0,
     "CN=Leaf unknown errreason=ocspresponsefail cache=savedtocec", false},
    {"StaleAnswerIsNeverGood", "other", "normal", "stale", true, 0,
     "CN=Leaf other errreason=ocspresponsefail cache=savedtocec", false},
    {"FutureThisUpdate", "other", "normal", "future", true, 0, "errreason=ocspresponsefail", false},
    {"OldAnswerWithoutNextUpdate", "other", "normal", "old", true, 0, "errreason=ocspresponsefail", false},
    {"TryLater", "other", "normal", "trylater", true, 0, "errreason=ocspdownload cache=savedtocec", false},
    {"Garbage", "other", "normal", "garbage", true, 0, "errreason=ocspdownload", false},
    {"NoCertificates", "other", "normal", "nocerts", true, 0, "errreason=ocspdownload", false},
    {"ResponderByKeyHash", "other", "normal", "keyid", true, 0, "CN=Leaf other cache=savedtovcc", true},
    {"ForeignNonce", "other", "normal", "nonce", true, 0, "errreason=ocspvalidate", false},
    {"SignerWithoutOcspSigning", "other", "normal", "noeku", true, 0, "errreason=ocspvalidate", false},
    // The issuing CA answers for its own certificates without the usage.
    {"IssuerSigns", "other", "normal", "issuer", true, 0, "CN=Leaf other cache=savedtovcc", true},
    {"IssuerSignsWithoutCertificates", "other", "normal", "issuernocerts", true, 0,
     "CN=Leaf other cache=savedtovcc", true},
    {"IssuerSignsRevoked", "revoked", "normal", "issuer", false, 2,
     "CN=Leaf revoked errreason=ocsprevoked cache=none nwerr=revokedcert", false},
    {"ResponderCheckedByCrl", "other", "normal", "checked", true, 0,
     "CN=Checked OCSP Signer cache=savedtovcc", true},
    {"ResponderNamingAResponder", "other", "normal", "recursive", true, 0,
     "CN=Leaf other errreason=ocspresponderrecursivecheck cache=savedtocec", false},
    {"ResponderUnreachable", "other", "normal", "down", true, 0, "errreason=ocspdownload cache=savedtocec",
     false},
    // A CRL that cannot decide leaves the answer to OCSP.
    {"CrlServerUnreachable", "other", "down", "normal", true, 0, "errreason=crldownload cache=savedtocec",
     true},
    {"CrlUnreachableOcspRevoked", "bothrevoked", "down", "normal", false, 2,
     "CN=Leaf bothrevoked errreason=ocsprevoked cache=none nwerr=revokedcert", false},
    {"CrlStaleOcspRevoked", "bothrevoked", "stale", "normal", false, 2, "errreason=ocsprevoked", false},
    {"CrlStaleOcspGood", "other", "stale", "normal", true, 0, "CN=Leaf other errreason=crlvalidation", true},
    {"CrlAndOcspUndecided", "other", "down", "down", true, 0, "errreason=ocspdownload cache=savedtocec",
     false},
    {"IssuerWithoutCrlSign", "underns", "normal", "normal", true, 0,
     "CN=Leaf underns errreason=crlissuernosign cache=savedtocec", false},
};

INSTANTIATE_TEST_SUITE_P(Revocation, CertStatusCaseTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Checks that keep failing softly are tolerated only for the error cache's
// lifetime; then the certificate counts as revoked.
TEST_F(CertStatusTest, PermissiveWindowCloses) {
    VirtualClock clock(VirtualClock::START_MONO_MS, test::RevocationPki::systemMs());
    context.errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
    context.errorCache->setMaxAge(604800);
    s_pki->command("crl down");
    s_pki->command("ocsp down");
    ASSERT_TRUE(handshake("other"));
    EXPECT_TRUE(recorded("errreason=crldownload cache=savedtocec"));

    // Within 300 s of the last failure the error cache answers alone.
    const auto before = s_pki->counts();
    clock.setWall(clock.wallMs() + 200 * 1000);
    ASSERT_TRUE(handshake("other"));
    EXPECT_EQ(before, s_pki->counts());
    EXPECT_TRUE(recorded("cache=foundincec"));

    clock.setWall(clock.wallMs() + 8 * 86400 * 1000ull);
    EXPECT_FALSE(handshake("other"));
    EXPECT_EQ(STATUS_PERSISTENT_FAILURE, context.status);
    EXPECT_TRUE(recorded("errreason=certpewrevoked cache=none nwerr=revokedcert"));
}

// A soft failure before the program clock has a server time (while it
// reads its earliest date, or runs on from it as the application sets it at
// start) is dated as the checks date everything then, by the system clock:
// once the server time is set, it still lies within its window instead of
// counting as failing for years.
TEST_F(CertStatusTest, FailuresBeforeTheServerTimeKeepTheirWindow) {
    for (const bool runsOn : {false, true}) {
        SCOPED_TRACE(runsOn ? "runs on from its earliest date" : "reads its earliest date");
        base::Time::resetServerTimeOffset();
        if (runsOn) base::Time::setCurrentTime(base::Time::EARLIEST);
        SetUp();
        s_pki->command("crl down");
        s_pki->command("ocsp down");
        ASSERT_TRUE(handshake("other"));
        EXPECT_TRUE(recorded("errreason=crldownload cache=savedtocec"));
        base::Time::setCurrentTime(base::Time(test::RevocationPki::systemMs()));
        EXPECT_TRUE(handshake("other"));
        EXPECT_NE(STATUS_PERSISTENT_FAILURE, context.status);
    }
}

// While the program clock has no server time it reads its earliest date:
// dates are judged by the system clock then. A server time behind the lists'
// own dates cannot judge them, and nothing is taken as good on it.
TEST_F(CertStatusTest, DatesBeforeAndAfterTheClockIsSet) {
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "server time set" : "no server time");
        if (set)
            base::Time::setCurrentTime(base::Time(test::RevocationPki::systemMs()));
        else
            base::Time::resetServerTimeOffset();
        SetUp();
        EXPECT_FALSE(handshake("crlrevoked"));
        EXPECT_EQ(STATUS_CHECK_FAILED, context.status);
        EXPECT_FALSE(context.validCache->contains(fingerprint("crlrevoked.pem")));
        EXPECT_FALSE(handshake("revoked"));
        EXPECT_EQ(STATUS_CHECK_FAILED, context.status);
        EXPECT_TRUE(handshake("good"));
        EXPECT_TRUE(context.validCache->contains(fingerprint("good.pem")));
    }
    VirtualClock behind(VirtualClock::START_MONO_MS, test::RevocationPki::systemMs() - 10 * 86400 * 1000ull);
    SetUp();
    EXPECT_TRUE(handshake("good"));
    EXPECT_TRUE(recorded("CN=Leaf good errreason=crlvalidation cache=savedtocec"))
        << ::testing::PrintToString(records());
    EXPECT_FALSE(context.validCache->contains(fingerprint("good.pem")));
    handshake("crlrevoked");
    EXPECT_FALSE(context.validCache->contains(fingerprint("crlrevoked.pem")));
}

// A refused chain is rescued only by a separate verification against the
// trust store plus the extra CAs; the shared store never grows.
std::string g_extra;
std::string extraCas(X509_STORE_CTX*, CertStatusContext*) {
    return g_extra;
}

TEST_F(CertStatusTest, RetryRescuesOnlyChainsTheExtraCasAnchor) {
    struct Retry {
        const char* leaf;
        const char* extra;
        bool accepted;
    } const retries[] = {
        {"selfsigned", "root.pem", false},      {"foreign", "root.pem", false},
        {"foreign", "good.pem", false},         {"foreign", "foreignca.pem", true},
        {"selfsigned", "selfsigned.pem", true},
    };
    context.checkRevocation = 0;
    context.extraCaProvider = &extraCas;
    for (const Retry& retry : retries) {
        g_extra = s_pki->read(retry.extra);
        EXPECT_EQ(retry.accepted, handshake(retry.leaf)) << retry.leaf << " with " << retry.extra;
        EXPECT_EQ(retry.accepted ? STATUS_NONE : STATUS_UNTRUSTED_CHAIN, context.status);
    }
    g_extra.clear();
    EXPECT_FALSE(handshake("foreign"));
    EXPECT_TRUE(recorded("certstatuserror certsubjectname=/CN=Foreign Leaf errreason=20"))
        << ::testing::PrintToString(records());
}

TEST_F(CertStatusTest, RescuedChainIsWalkedOnTheRetryChain) {
    context.extraCaProvider = &extraCas;
    g_extra = s_pki->read("root.pem");
    ASSERT_TRUE(Handshake::run(s_pki->tlsPort("good"), std::string(), &context));
    EXPECT_TRUE(context.validCache->contains(fingerprint("good.pem")));
    EXPECT_TRUE(context.validCache->contains(fingerprint("inter.pem")));
    g_extra.clear();
}

// Handshakes on several threads share one pair of caches while another
// thread stops and restarts the fetchers.
TEST_F(CertStatusTest, ParallelHandshakesShareTheCaches) {
    const uint16_t good = s_pki->tlsPort("good");
    const uint16_t other = s_pki->tlsPort("other");
    const std::string anchors = s_pki->read("root.pem");
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                CertStatusContext mine = context;
                if (Handshake::run(t % 2 ? good : other, anchors, &mine)) ++accepted;
            }
        });
    std::thread switcher([] {
        for (int i = 0; i < 20; ++i) {
            certStatusStop();
            certStatusStart();
        }
    });
    for (std::thread& thread : threads) thread.join();
    switcher.join();
    EXPECT_EQ(24, accepted.load());
    EXPECT_TRUE(context.validCache->contains(fingerprint("good.pem")));
}

TEST_F(CertStatusTest, StoppedFetchersFailSoftly) {
    certStatusStop();
    ASSERT_TRUE(handshake("other"));
    EXPECT_TRUE(recorded("errreason=crldownload cache=savedtocec"));
    certStatusStart();
}

// Many handshakes at once (a device starting its connections together) ask
// one responder together: each is checked, however long the responder's
// queue of connections and its answers take then (its listener's short
// queue drops SYNs, and it makes each answer with a command of its own), so
// that no revoked certificate passes; and a responder that takes them all
// and never answers still costs each only a bounded, soft failure.
TEST_F(CertStatusTest, ManyHandshakesAtOnceAreEachChecked) {
    constexpr int kHandshakes = 24;
    const std::string anchors = s_pki->read("root.pem");
    const uint16_t ports[2] = {s_pki->tlsPort("good"), s_pki->tlsPort("revoked")};
    for (const char* responder : {"normal", "stall"}) {
        SCOPED_TRACE(responder);
        certStatusStart();
        ASSERT_EQ("ok", s_pki->command(std::string("crl ") + responder));
        ASSERT_EQ("ok", s_pki->command(std::string("ocsp ") + responder));
        // The caches one stack shares among its connections, empty.
        CertStatusContext shared = context;
        shared.validCache = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
        shared.errorCache = CertCache::createShortLived(nullptr, nullptr, 8192, nullptr);
        std::atomic<int> acceptedGood{0}, acceptedRevoked{0};
        std::atomic<int64_t> slowest{0};
        std::vector<std::thread> handshakes;
        for (int i = 0; i < kHandshakes; ++i) {
            handshakes.emplace_back([&, i] {
                CertStatusContext own = shared;
                const auto begun = std::chrono::steady_clock::now();
                const bool accepted = Handshake::run(ports[i % 2], anchors, &own);
                const int64_t took = msSince(begun);
                for (int64_t seen = slowest; took > seen && !slowest.compare_exchange_weak(seen, took);) {
                }
                if (accepted) ++(i % 2 ? acceptedRevoked : acceptedGood);
            });
        }
        for (std::thread& handshake : handshakes) handshake.join();
        std::printf("responder %s: %d of %d good and %d of %d revoked accepted, the slowest in %lld ms\n",
                    responder, acceptedGood.load(), kHandshakes / 2, acceptedRevoked.load(), kHandshakes / 2,
                    static_cast<long long>(slowest.load()));
        EXPECT_EQ(kHandshakes / 2, acceptedGood.load());
        if (std::string(responder) == "normal") {
            EXPECT_EQ(0, acceptedRevoked.load()) << "revoked certificates passed";
        } else {
            EXPECT_EQ(kHandshakes / 2, acceptedRevoked.load()) << "a silent responder fails softly";
        }
        // A hang only: the check's own patience decides.
        EXPECT_LT(slowest.load(), 20000);
    }
}

// A live responder's kernel may reset a connection it took, with the
// request read and nothing answered (its queue of connections overflowed
// while it answered others: seen with many handshakes at once on loaded
// cores). The fetch asks again, a few times, so that a revoked certificate
// is still found revoked; each reset costs one request more.
TEST_F(CertStatusTest, ALiveRespondersResetConnectionsAreAskedAgain) {
    // A good chain first: the responder has just answered, and the
    // intermediate is in the valid cache, so the leaf's own check is the
    // one reset.
    ASSERT_TRUE(handshake("good"));
    struct Reset {
        const char* leaf;  // revoked: OCSP only; crlrevoked: CRL only
        int resets;
    } const resets[] = {{"revoked", 1}, {"revoked", 3}, {"crlrevoked", 1}, {"crlrevoked", 3}};
    for (const Reset& reset : resets) {
        SCOPED_TRACE(std::string(reset.leaf) + ", " + std::to_string(reset.resets) + " reset");
        ASSERT_EQ("ok", s_pki->command("reset " + std::to_string(reset.resets)));
        const auto before = s_pki->counts();
        EXPECT_FALSE(handshake(reset.leaf));
        EXPECT_EQ(STATUS_CHECK_FAILED, context.status);
        const auto after = s_pki->counts();
        EXPECT_EQ(reset.resets + 1, after.first - before.first + after.second - before.second);
    }
}

// A responder that answers one request at a time, each a second after the
// one before (longer than a step's own patience, well within the
// handshakes' time): handshakes at once wait on it while it answers the
// others, and each revoked certificate is found revoked.
TEST_F(CertStatusTest, HandshakesWaitOnAResponderThatAnswersOneAtATime) {
    // The intermediate is in the shared valid cache: each handshake asks
    // only about its leaf.
    ASSERT_TRUE(handshake("good"));
    ASSERT_EQ("ok", s_pki->command("pace 1000"));
    constexpr int kHandshakes = 4;
    const uint16_t port = s_pki->tlsPort("revoked");
    const std::string anchors = s_pki->read("root.pem");
    const auto before = s_pki->counts();
    std::atomic<int> accepted{0};
    std::vector<std::thread> handshakes;
    for (int i = 0; i < kHandshakes; ++i)
        handshakes.emplace_back([&] {
            CertStatusContext own = context;
            if (Handshake::run(port, anchors, &own)) ++accepted;
        });
    for (std::thread& handshake : handshakes) handshake.join();
    EXPECT_EQ(0, accepted.load()) << "revoked certificates passed";
    EXPECT_EQ(before.second + kHandshakes, s_pki->counts().second) << "each leaf asked once";
}

// A responder that answers other requests at once while it holds ours (its
// OCSP service wedged, its CRLs served from the same host and port, asked
// by the other handshakes beside ours) is not working through a queue
// that ours stands in: ours fails softly in about the busy patience, as for
// one that answers nothing, rather than at the end of the walk's time.
TEST_F(CertStatusTest, AResponderThatAnswersOthersButHoldsOursCostsTheBusyPatience) {
    // The intermediate is in the shared valid cache: the handshake asks
    // only about its leaf, over OCSP.
    ASSERT_TRUE(handshake("good"));
    ASSERT_EQ("ok", s_pki->command("ocsp stall"));
    std::atomic<bool> done{false};
    std::thread others([&] {
        while (!done.load()) {
            std::string body;
            getCrlOverHttp(s_pki->url("/inter.crl"), body, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(handshake("revoked")) << "a held OCSP request fails softly";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    done.store(true);
    others.join();
    // Answers to requests sent up to the answer step's busy patience (2 s
    // and the connect's round trips) after ours still count, each for that
    // long: at most twice it, where the walk's own time here is 10 s.
    EXPECT_LT(took.count(), 6000) << "the handshake waited on a responder that skipped its request";
}

// A responder that takes connections and never answers: the revocation
// fetches of an exchange's handshake end within the exchange's own time and
// fail softly, as for a responder that is down, so the exchange completes;
// the error cache then spares the next handshake the responder.
TEST_F(CertStatusTest, StalledResponderLeavesTheExchangeItsTime) {
    ASSERT_EQ("ok", s_pki->command("crl stall"));
    ASSERT_EQ("ok", s_pki->command("ocsp stall"));
    net::HttpLib lib;
    const std::string root = s_pki->read("root.pem");
    ASSERT_TRUE(lib.init(root.data(), static_cast<int32_t>(root.size())).ok());
    lib.setValidCertCache(context.validCache);
    lib.setErrorCertCache(context.errorCache);
    net::IHttpStream::Request request;
    request.url = "https://127.0.0.1:" + std::to_string(s_pki->tlsPort("spare")) + "/";
    std::vector<std::pair<int, int>> counts = {s_pki->counts()};
    for (int exchange = 0; exchange < 2; ++exchange) {
        SCOPED_TRACE(exchange);
        net::HttpStream2 stream(&lib);
        stream.setTimeout(8000);
        stream.perform(request);
        ASSERT_TRUE(stream.getError().ok()) << stream.getError().toString();
        EXPECT_EQ(200, stream.getHttpStatus());
        const std::vector<uint8_t>& body = stream.getResponseBody();
        EXPECT_EQ("hello from spare", std::string(body.begin(), body.end()));
        counts.push_back(s_pki->counts());
    }
    EXPECT_GT(counts[1].first + counts[1].second, counts[0].first + counts[0].second) << "nobody was asked";
    EXPECT_EQ(counts[1], counts[2]);
    EXPECT_TRUE(context.errorCache->contains(fingerprint("spare.pem")));
    EXPECT_FALSE(context.validCache->contains(fingerprint("spare.pem")));
}

TEST_F(CertStatusTest, WithoutRevocationOnlyTheChainCounts) {
    context.checkRevocation = 0;
    const auto before = s_pki->counts();
    EXPECT_TRUE(handshake("revoked"));
    EXPECT_EQ(before, s_pki->counts());
    EXPECT_FALSE(handshake("foreign"));
    EXPECT_EQ(STATUS_UNTRUSTED_CHAIN, context.status);
}

TEST_F(CertStatusTest, WithoutCachesTheChecksStillRun) {
    context.validCache.reset();
    context.errorCache.reset();
    EXPECT_TRUE(handshake("good"));
    EXPECT_FALSE(handshake("revoked"));
    EXPECT_EQ(STATUS_CHECK_FAILED, context.status);
}

TEST_F(CertStatusTest, QuietContextLogsToSslAndSendsNoRecord) {
    context.reportEvents = 0;
    EXPECT_FALSE(handshake("revoked"));
    EXPECT_TRUE(records().empty());
    bool sslLine = false;
    for (const std::string& text : recorder->texts(TRACE_SSL))
        sslLine = sslLine || text.find("cert is considered revoked") != std::string::npos;
    EXPECT_TRUE(sslLine);
}

// The control protocol's road, an HTTPS exchange on the curl stream with
// the checks inside its handshake: a responder whose host drops the
// connection's SYNs (gone, or filtered) costs the exchange about what one
// that is down does. The peer runs in a network namespace of the test's
// own, where nftables drops the SYNs to its CRL and OCSP port and its TLS
// servers are reached as usual.
TEST(CertStatusRoadTest, ARespondersDroppedConnectsCostTheExchangeAboutWhatADownOneDoes) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    NetNamespace network;
    ASSERT_TRUE(network.create());
    // The peer is started from inside, and the exchanges run there.
    NetNamespace::Enter inside(network);
    ASSERT_TRUE(inside.ok());
    base::Time::setCurrentTime(base::Time(RevocationPki::systemMs()));
    RevocationPki pki;
    ASSERT_TRUE(pki.start());
    net::AsyncHttpSocketClient::install();
    net::HttpLib lib;
    const std::string root = pki.read("root.pem");
    ASSERT_TRUE(lib.init(root.data(), static_cast<int32_t>(root.size())).ok());
    net::IHttpStream::Request request;
    request.url = "https://127.0.0.1:" + std::to_string(pki.tlsPort("spare")) + "/";
    std::map<std::string, int64_t> took;
    for (const char* responder : {"down", "dropped"}) {
        SCOPED_TRACE(responder);
        if (std::string(responder) == "down") {
            ASSERT_EQ("ok", pki.command("crl down"));
            ASSERT_EQ("ok", pki.command("ocsp down"));
        } else {
            ASSERT_EQ("ok", pki.command("crl normal"));
            ASSERT_EQ("ok", pki.command("ocsp normal"));
            ASSERT_TRUE(network.dropTcpTo(pki.httpPort()));
        }
        // A fresh pair of caches and fetchers: nothing known of the chain.
        certStatusStart();
        lib.setValidCertCache(CertCache::createLongLived(nullptr, nullptr, 8192, nullptr));
        lib.setErrorCertCache(CertCache::createShortLived(nullptr, nullptr, 8192, nullptr));
        net::HttpStream2 stream(&lib);
        stream.setTimeout(30000);
        const auto begun = std::chrono::steady_clock::now();
        stream.perform(request);
        took[responder] = msSince(begun);
        ASSERT_TRUE(stream.getError().ok()) << stream.getError().toString();
        EXPECT_EQ(200, stream.getHttpStatus());
        std::printf("%s responder: the exchange took %lld ms\n", responder,
                    static_cast<long long>(took[responder]));
    }
    // The connect's 1.5 s of patience, and a little.
    EXPECT_LE(took["dropped"], took["down"] + 2000);
}

// The same road across a slow link (every packet waits, the connects'
// too: a round trip of 200 to 400 ms, as over a long or congested path)
// between the device and the service's servers and responder: the
// responder is slower than on loopback but it answers, and what it answers
// holds. A revoked server certificate ends the exchange at every round
// trip, and a good one passes. A responder that takes the request and never
// answers still costs the exchange about what one that is down does. The
// device and the peer are in network namespaces of the test's own, joined
// by the delay link.
TEST(CertStatusRoadTest, ALiveResponderIsHeardAcrossASlowLink) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    NetNamespace device, service;
    ASSERT_TRUE(device.create());
    ASSERT_TRUE(service.create());
    PeerProcess link;
    ASSERT_TRUE(link.launch({"/usr/bin/python3", sourcePath("tests/peers/delay_link.py"), device.name(),
                             "10.77.0.1/24", service.name(), "10.77.0.2/24", "--delay-ms", "0"}));
    ASSERT_EQ("ready", link.readLine(30000));
    base::Time::setCurrentTime(base::Time(RevocationPki::systemMs()));
    RevocationPki pki;
    {
        NetNamespace::Enter inside(service);
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(pki.start("10.77.0.2"));
    }
    ASSERT_EQ("ok", pki.command("revoke revoked"));
    NetNamespace::Enter inside(device);
    ASSERT_TRUE(inside.ok());
    net::AsyncHttpSocketClient::install();
    net::HttpLib lib;
    const std::string root = pki.read("root.pem");
    ASSERT_TRUE(lib.init(root.data(), static_cast<int32_t>(root.size())).ok());
    struct Case {
        int oneWayMs;
        const char* leaf;
        const char* responder;  // the peer's CRL and OCSP mode
        bool accepted;
    };
    const Case cases[] = {
        {100, "revoked", "normal", false}, {200, "revoked", "normal", false}, {200, "spare", "normal", true},
        {100, "spare", "down", true},      {100, "spare", "stall", true},
    };
    std::map<std::string, int64_t> took;
    for (const Case& test : cases) {
        const std::string what = std::to_string(2 * test.oneWayMs) + " ms round trip, " + test.leaf +
                                 ", responder " + test.responder;
        SCOPED_TRACE(what);
        ASSERT_EQ("ok", link.command("delay " + std::to_string(test.oneWayMs)));
        ASSERT_EQ("ok", pki.command(std::string("crl ") + test.responder));
        ASSERT_EQ("ok", pki.command(std::string("ocsp ") + test.responder));
        // Nothing known of the chain, nor of the responder.
        certStatusStart();
        lib.setValidCertCache(CertCache::createLongLived(nullptr, nullptr, 8192, nullptr));
        lib.setErrorCertCache(CertCache::createShortLived(nullptr, nullptr, 8192, nullptr));
        net::IHttpStream::Request request;
        request.url = "https://10.77.0.2:" + std::to_string(pki.tlsPort(test.leaf)) + "/";
        net::HttpStream2 stream(&lib);
        stream.setTimeout(60000);
        const auto begun = std::chrono::steady_clock::now();
        stream.perform(request);
        took[test.responder] = msSince(begun);
        std::printf("%s: %s after %lld ms\n", what.c_str(), stream.getError().ok() ? "accepted" : "refused",
                    static_cast<long long>(took[test.responder]));
        EXPECT_EQ(test.accepted, stream.getError().ok()) << stream.getError().toString();
        EXPECT_EQ(test.accepted, stream.getHttpStatus() == 200);
    }
    // One step's patience across this link, and its round trips, more.
    EXPECT_LE(took["stall"], took["down"] + 2500);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
