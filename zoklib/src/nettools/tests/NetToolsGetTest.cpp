// NetTools::get end to end under the application's certificate check: TLS
// servers, CRLs and OCSP answers of the revocation peer, one table of cases
// each also seen in the peer's request counts and in the status records.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>

#include "../../net/certstatus/tests/RevocationPki.h"
#include "AppCertStatus.h"
#include "AppConfiguration.h"
#include "Application.h"
#include "CertCache.h"
#include "Configuration.h"
#include "IZokApplication.h"
#include "LogRecorder.h"
#include "NetTools.h"
#include "PublishedApplication.h"
#include "VirtualClock.h"

namespace quorvex {
namespace nettools {
namespace {

class NetToolsGetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new test::RevocationPki();
        ASSERT_TRUE(s_pki->start());
        ASSERT_EQ("ok", s_pki->command("revoke revoked"));
        ASSERT_EQ("ok", s_pki->command("revoke crlrevoked"));
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_pki);
        // The application's trust anchor: its "ui-cert" file.
        base::Configuration::dataPath = s_pki->file("");
        AppConfiguration::uiCert = "file://" + s_pki->file("root.pem");
        s_pki->command("crl normal");
        s_pki->command("ocsp normal");
    }
    void TearDown() override { appCertStatusShutdown(); }

    int get(const std::string& leaf) {
        return NetTools().get("https://127.0.0.1:" + std::to_string(s_pki->tlsPort(leaf)) + "/", 8000, 10);
    }
    bool recorded(const std::string& subject, const std::string& reason, const std::string& cache) const {
        for (const base::Log::Message& record : recorder->records()) {
            if (record.type.rfind("certstatus", 0) != 0) continue;
            const auto field = [&record](const char* key) {
                const auto it = record.tags.find(key);
                return it == record.tags.end() ? std::string() : it->second;
            };
            if (field("certsubjectname") == subject && field("errreason") == reason &&
                field("cache") == cache)
                return true;
        }
        return false;
    }

    static test::RevocationPki* s_pki;
    test::VirtualClock clock{test::VirtualClock::START_MONO_MS, test::RevocationPki::systemMs()};
    test::PublishedApplication<application::Application> app;
    test::ScopedRecordingSink recorder;
};

test::RevocationPki* NetToolsGetTest::s_pki = nullptr;

TEST_F(NetToolsGetTest, RevocationTable) {
    const struct {
        const char* leaf;
        const char* crlMode;
        const char* ocspMode;
        int result;
        const char* subject;
        const char* reason;
        const char* cache;
    } cases[] = {
        {"good", "normal", "normal", 0, "/CN=Leaf good", "", "savedtovcc"},
        {"revoked", "normal", "normal", 11, "/CN=Leaf revoked", "ocsprevoked", "none"},
        {"crlrevoked", "normal", "normal", 11, "/CN=Leaf crlrevoked", "crlrevoked", "none"},
        {"unknown", "normal", "normal", 0, "/CN=Leaf unknown", "ocspresponsefail", "savedtocec"},
        {"other", "normal", "stale", 0, "/CN=Leaf other", "ocspresponsefail", "savedtocec"},
        {"spare", "down", "down", 0, "/CN=Leaf spare", "crldownload", "savedtocec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        s_pki->command(std::string("crl ") + c.crlMode);
        s_pki->command(std::string("ocsp ") + c.ocspMode);
        const auto before = s_pki->counts();
        EXPECT_EQ(c.result, get(c.leaf));
        EXPECT_NE(before, s_pki->counts());  // the servers were asked
        EXPECT_TRUE(recorded(c.subject, c.reason, c.cache));
    }
    EXPECT_TRUE(recorded("/CN=Revocation Test Intermediate", "", "savedtovcc"));

    // Good stays good without asking anybody; the stale one never became good.
    s_pki->command("crl normal");
    s_pki->command("ocsp normal");
    auto before = s_pki->counts();
    EXPECT_EQ(0, get("good"));
    EXPECT_EQ(before, s_pki->counts());

    // The unreachable servers stay unreachable past the permissive window
    // (the error cache's lifetime, 7 days): then the leaf counts as revoked.
    s_pki->command("crl down");
    s_pki->command("ocsp down");
    clock.setWall(clock.wallMs() + 8ull * 86400 * 1000);
    EXPECT_EQ(12, get("spare"));
    EXPECT_TRUE(recorded("/CN=Leaf spare", "certpewrevoked", "none"));
}

TEST_F(NetToolsGetTest, UntrustedServersAreRefusedEvenWithExtraCas) {
    for (const char* leaf : {"selfsigned", "foreign"}) {
        SCOPED_TRACE(leaf);
        const int result = get(leaf);
        EXPECT_NE(0, result);
        EXPECT_NE(11, result);
        EXPECT_NE(12, result);
    }
}

TEST_F(NetToolsGetTest, WithTheChecksOffOnlyTheChainCounts) {
    appCertStatusSetEnabled(false);
    const auto before = s_pki->counts();
    EXPECT_EQ(0, get("revoked"));
    EXPECT_EQ(before, s_pki->counts());
    appCertStatusSetEnabled(true);
}

// The tools know the application only through its narrow interface: the
// trust anchors and the chain check are whatever the process's application
// gives, and without one nothing is trusted.
class TrustingApplication : public IZokApplication {
public:
    TrustingApplication(std::string anchors, bool checks) : m_anchors(std::move(anchors)), m_checks(checks) {
        publish();
    }
    std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() override { return nullptr; }
    base::Time startTime() const override { return base::Time(); }
    std::string networkTrustAnchors() override { return m_anchors; }
    int verifyNetworkCertificate(int preverify, X509_STORE_CTX* store, int* status,
                                 const net::MicroTime& deadline) override {
        ++checked;
        return m_checks ? preverify
                        : IZokApplication::verifyNetworkCertificate(preverify, store, status, deadline);
    }
    std::atomic<int> checked{0};

private:
    std::string m_anchors;
    bool m_checks;
};

class NetToolsTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new test::RevocationPki();
        ASSERT_TRUE(s_pki->start());
    }
    static void TearDownTestSuite() {
        delete s_pki;
        s_pki = nullptr;
    }
    int get(const std::string& leaf) {
        return NetTools().get("https://127.0.0.1:" + std::to_string(s_pki->tlsPort(leaf)) + "/", 8000, 10);
    }

    static test::RevocationPki* s_pki;
    test::VirtualClock clock{test::VirtualClock::START_MONO_MS, test::RevocationPki::systemMs()};
};

test::RevocationPki* NetToolsTrustTest::s_pki = nullptr;

TEST_F(NetToolsTrustTest, AnchorsAndCheckAreTheApplications) {
    ASSERT_TRUE(s_pki);
    ASSERT_EQ(nullptr, IZokApplication::instance());
    EXPECT_NE(0, get("good"));
    const std::string root = s_pki->read("root.pem");
    {
        TrustingApplication application(root, true);
        EXPECT_EQ(0, get("good"));
        EXPECT_GT(application.checked.load(), 0);
    }
    {
        TrustingApplication application(root, false);  // the base check refuses
        EXPECT_NE(0, get("good"));
        EXPECT_GT(application.checked.load(), 0);
    }
    {
        TrustingApplication application(std::string(), true);  // nothing to anchor the chain
        EXPECT_NE(0, get("good"));
    }
}

}  // namespace
}  // namespace nettools
}  // namespace quorvex
