#include "HttpLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LogRecorder.h"
#include "TestCertificates.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {
namespace {

std::string subject(X509* certificate) {
    char name[128];
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    return name;
}

// Four CA certificates made by openssl, concatenated.
class HttpLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"one", "two", "three", "four"}) {
            cas.emplace_back(new quorvex::test::TestCa(name));
            ASSERT_TRUE(cas.back()->certificate().valid());
            pem += cas.back()->certificate().certificatePem;
        }
    }

    std::vector<std::unique_ptr<quorvex::test::TestCa>> cas;
    std::string pem;
};

TEST_F(HttpLibTest, NoTextGivesNoCertificates) {
    for (int32_t length : {0, -1, 10}) {
        HttpLib lib;
        EXPECT_EQ(ZVErr(ZVErr_OK), lib.init(length == 10 ? nullptr : pem.data(), length)) << length;
        ASSERT_TRUE(lib.getData());
        EXPECT_TRUE(lib.getData()->caCertificates.empty());
        EXPECT_NE(nullptr, lib.getData()->share);
    }
}

TEST_F(HttpLibTest, ReadsEveryCertificateInTextOrder) {
    HttpLib lib;
    EXPECT_TRUE(lib.init(pem.data(), static_cast<int32_t>(pem.size())).ok());
    const std::vector<X509*>& read = lib.getData()->caCertificates;
    ASSERT_EQ(4u, read.size());
    EXPECT_EQ("/CN=one", subject(read[0]));
    EXPECT_EQ("/CN=four", subject(read[3]));
    EXPECT_EQ(1, lib.getSslPeerVerification());
}

// The reader stops at a certificate block that does not parse; that is
// reported, and the certificates before it are kept.
TEST_F(HttpLibTest, ABlockThatDoesNotParseIsReported) {
    const std::string two = cas[0]->certificate().certificatePem + cas[1]->certificate().certificatePem;
    const std::string broken =
        two + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" +
        cas[2]->certificate().certificatePem;
    HttpLib lib;
    quorvex::test::ScopedRecordingSink log;
    EXPECT_EQ(ZVErr_SSLFailure, lib.init(broken.data(), static_cast<int32_t>(broken.size())).code());
    ASSERT_EQ(2u, lib.getData()->caCertificates.size());
    EXPECT_EQ("/CN=two", subject(lib.getData()->caCertificates[1]));
    EXPECT_NE(nullptr, lib.getData()->share);
    EXPECT_NE(std::string::npos, log->joined(TRACE_HTTP).find("CA certificate 3 of 4 does not parse"));

    // Text without certificates at all, or keys beside them, is no failure.
    HttpLib other;
    const std::string text = "just text\n" + cas[0]->certificate().keyPem + two;
    EXPECT_TRUE(other.init(text.data(), static_cast<int32_t>(text.size())).ok());
    EXPECT_EQ(2u, other.getData()->caCertificates.size());
}

// Each curl lock-data kind has a mutex of its own, made on first use; a
// lock of one kind holds back other threads of that kind only.
TEST_F(HttpLibTest, ShareLocksSerialiseEachKind) {
    HttpLib lib;
    ASSERT_TRUE(lib.init(nullptr, 0).ok());
    void* data = lib.getData().get();
    HttpLib::lockShareData(nullptr, CURL_LOCK_DATA_DNS, CURL_LOCK_ACCESS_SHARED, data);
    std::atomic<int> stage{0};
    std::thread other([&] {
        HttpLib::lockShareData(nullptr, CURL_LOCK_DATA_SHARE, CURL_LOCK_ACCESS_SINGLE, data);
        HttpLib::unlockShareData(nullptr, CURL_LOCK_DATA_SHARE, data);
        stage = 1;
        HttpLib::lockShareData(nullptr, CURL_LOCK_DATA_DNS, CURL_LOCK_ACCESS_SHARED, data);
        stage = 2;
        HttpLib::unlockShareData(nullptr, CURL_LOCK_DATA_DNS, data);
    });
    while (stage == 0) std::this_thread::yield();
    // The other thread now waits for the DNS kind.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, stage);
    HttpLib::unlockShareData(nullptr, CURL_LOCK_DATA_DNS, data);
    other.join();
    EXPECT_EQ(2, stage);
    EXPECT_EQ(2u, lib.getData()->shareMutexes.size());
}

TEST_F(HttpLibTest, UnlockOfAKindNeverLockedIsOnlyLogged) {
    HttpLib lib;
    ASSERT_TRUE(lib.init(nullptr, 0).ok());
    quorvex::test::ScopedRecordingSink log;
    HttpLib::unlockShareData(nullptr, CURL_LOCK_DATA_COOKIE, lib.getData().get());
    EXPECT_EQ("Attempt to release non-existent mutex for curl_lock_data 2\n", log->joined(TRACE_HTTP));
    EXPECT_TRUE(lib.getData()->shareMutexes.empty());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
