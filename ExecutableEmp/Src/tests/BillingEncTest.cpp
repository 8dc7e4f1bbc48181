#include "BillingEnc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "BillingTestWorld.h"
#include "CQoxPluginWrapper.h"
#include "QoxLink.h"
#include "QoxSimulator.h"
#include "TempDir.h"

namespace {

using namespace billingtest;

struct ArrayFree {
    void operator()(char* text) const { delete[] text; }
};
typedef std::unique_ptr<char, ArrayFree> Text;

// Works on the byte helpers alone: no files, no network.
TEST(BillingEncBytesTest, Base64AesAndUnitsHaveTheirSizes) {
    qox::BillingEnc enc;
    unsigned short length = 0;
    Text three(enc.EncodeBase64(&length, reinterpret_cast<const unsigned char*>("abc"), 3));
    ASSERT_TRUE(three);
    EXPECT_STREQ("YWJj", three.get());
    EXPECT_EQ(4, length);
    EXPECT_EQ(nullptr, enc.EncodeBase64(&length, reinterpret_cast<const unsigned char*>("abc"), 0));
    EXPECT_EQ(nullptr, enc.EncodeBase64(&length, nullptr, 3));

    const unsigned char key[32] = {1};
    unsigned char message[16] = {};
    unsigned char out[64];
    EXPECT_EQ(32, enc.EncryptMessage(key, message, 16, out));
    EXPECT_EQ(16, enc.EncryptMessage(key, message, 15, out));
    EXPECT_EQ(0, enc.EncryptMessage(nullptr, message, 15, out));
    EXPECT_EQ(0, enc.EncryptMessage(key, message, 0, out));
    EXPECT_EQ(0, enc.EncryptMessage(key, message, 15, nullptr));

    unsigned short units[3] = {};
    qox::BillingEnc::CharToWchar(units, "a\xE9\x7F");
    EXPECT_EQ(0x0061, units[0]);
    EXPECT_EQ(0xFFE9, units[1]);
    EXPECT_EQ(0x007F, units[2]);
    unsigned char bytes[] = {1, 2, 3, 4, 5};
    qox::BillingEnc::ReverseEndian(bytes, 5);
    EXPECT_EQ(0, std::memcmp(bytes, "\5\4\3\2\1", 5));
}

class BillingEncTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ca = new quorvex::test::TestCa();
        provider = new quorvex::test::TestCertificate(providerCertificate(*ca));
    }
    static void TearDownTestSuite() {
        delete provider;
        delete ca;
    }
    void SetUp() override {
        BILLING_REQUIRE_NAMESPACES();
        // No time source answers: the stamps are the device clock's.
        addTimeHosts();
        writeSettings({{"sandboxTokenKey", kAppKey}, {"sandboxTokenSecret", kSecret}});
        ASSERT_TRUE(provider->valid());
        writeFile(qox::BillingEnc::CERT, provider->certificatePem);
    }
    Json::Value open(const char* text) { return openWithGateway("--open-envelope", provider->keyPath, text); }

    static quorvex::test::TestCa* ca;
    static quorvex::test::TestCertificate* provider;
};

quorvex::test::TestCa* BillingEncTest::ca = nullptr;
quorvex::test::TestCertificate* BillingEncTest::provider = nullptr;

TEST_F(BillingEncTest, TheEnvelopeOpensToTheDeviceIdTimeAndSignExtendedPassword) {
    qox::BillingEnc enc;
    const long before = std::time(nullptr);
    // 12-byte device id, 8-byte password with the byte 0xE9.
    Text text(enc.DoEncryptPwd("pass\xE9wrd", "DUID12345678", nullptr));
    ASSERT_TRUE(text);
    EXPECT_EQ(424u, std::strlen(text.get()));
    const Json::Value opened = open(text.get());
    ASSERT_TRUE(opened.isObject()) << text.get();
    EXPECT_EQ(316, opened["length"].asInt());
    EXPECT_EQ(256, opened["key_bytes"].asInt());
    EXPECT_EQ(32, opened["session_key_bytes"].asInt());
    EXPECT_EQ(kProviderSerial, opened["serial"].asString());
    EXPECT_EQ("DUID12345678", opened["duid"].asString());
    EXPECT_EQ("70617373e9777264", opened["password_hex"].asString());
    EXPECT_NEAR(double(before), opened["time"].asDouble(), 2);
}

TEST_F(BillingEncTest, EachEnvelopeHasItsOwnSessionKey) {
    qox::BillingEnc enc;
    Text first(enc.DoEncryptPwd("secret", "DUID", qox::BillingEnc::CERT));
    Text second(enc.DoEncryptPwd("secret", "DUID", qox::BillingEnc::CERT));
    ASSERT_TRUE(first && second);
    EXPECT_STRNE(first.get(), second.get());
}

TEST_F(BillingEncTest, InputsOfUpTo255BytesFitAndLongerOnesGiveNoEnvelope) {
    qox::BillingEnc enc;
    const std::string longest(255, '\xFF');
    const std::string longestId(255, 'd');
    Text fits(enc.DoEncryptPwd(longest.c_str(), longestId.c_str(), nullptr));
    ASSERT_TRUE(fits);
    const Json::Value opened = open(fits.get());
    ASSERT_TRUE(opened.isObject());
    EXPECT_EQ(std::string(510, 'f'), opened["password_hex"].asString());
    EXPECT_EQ(longestId, opened["duid"].asString());
    const std::string tooLong(256, 'p');
    EXPECT_EQ(nullptr, enc.DoEncryptPwd(tooLong.c_str(), "DUID", nullptr));
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", tooLong.c_str(), nullptr));
}

TEST_F(BillingEncTest, NoCertificateNoInputOrNoRsaKeyGivesNoEnvelope) {
    qox::BillingEnc enc;
    EXPECT_EQ(nullptr, enc.DoEncryptPwd(nullptr, "DUID", nullptr));
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", nullptr, nullptr));
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", "DUID", qox::BillingEnc::CERT2)) << "missing file";
    writeFile(qox::BillingEnc::CERT2, "not a certificate");
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", "DUID", qox::BillingEnc::CERT2));
    // A P-256 certificate has no key to encrypt to.
    writeFile(qox::BillingEnc::CERT2, ca->issueServer("ec.test").certificatePem);
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", "DUID", qox::BillingEnc::CERT2));
    ::unlink(qox::BillingEnc::CERT);
    EXPECT_EQ(nullptr, enc.DoEncryptPwd("pw", "DUID", nullptr)) << "no built-in certificate stands in";
}

TEST_F(BillingEncTest, AShortSerialKeepsItsValue) {
    quorvex::test::TestCa::Leaf leaf;
    leaf.commonName = "short serial";
    leaf.rsaBits = 2048;
    leaf.serialHex = "0A0B0C";
    leaf.extendedKeyUsage = "";
    const quorvex::test::TestCertificate shortSerial = ca->issue("short", leaf);
    ASSERT_TRUE(shortSerial.valid());
    writeFile(qox::BillingEnc::CERT2, shortSerial.certificatePem);
    qox::BillingEnc enc;
    unsigned char serial[8];
    EVP_PKEY* key = enc.ReadPublicKey(serial, qox::BillingEnc::CERT2);
    ASSERT_NE(nullptr, key);
    EVP_PKEY_free(key);
    EXPECT_EQ(0, std::memcmp(serial, "\0\0\0\0\0\x0A\x0B\x0C", 8));
}

TEST_F(BillingEncTest, SecDataOpensUnderTheSecretToTimeCountryAndDeviceId) {
    qox::BillingEnc enc;
    EXPECT_EQ(kSecret, enc.m_strAppSecret);
    const long before = std::time(nullptr);
    const std::string secData = enc.EncryptSecKey_Token("US", "DUID12345678");
    ASSERT_FALSE(secData.empty());
    const Json::Value opened = openWithGateway("--open-secdata", kSecret, secData);
    ASSERT_TRUE(opened.isObject());
    const std::string text = opened["text"].asString();
    const size_t amp = text.find('&');
    EXPECT_NEAR(double(before), std::atof(text.substr(0, amp).c_str()), 2);
    EXPECT_EQ("&US&DUID12345678", text.substr(amp));
    enc.m_strAppSecret = std::string(kSecret).substr(1);
    EXPECT_EQ("", enc.EncryptSecKey_Token("US", "DUID"));
}

// The device clock through the framework's "Time" plug-in in qoxsim.
class DeviceClockTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    }
    void TearDown() override { qox::CQoxPluginWrapper::setPluginSocket(std::string()); }
    quorvex::test::TempDir folder;
    qox::QoxSimulator simulator;
};

TEST_F(DeviceClockTest, OnlyAnIAndDigitsGiveTheDeviceTime) {
    const long now = std::time(nullptr);
    EXPECT_NEAR(double(now), double(qox::BillingEnc::GetTimeStampFromDevice()), 2);
    ASSERT_TRUE(simulator.set("time.skew", "-5000"));
    EXPECT_NEAR(double(now - 5000), double(qox::BillingEnc::GetTimeStampFromDevice()), 2);
    for (const char* fault : {"X123", "123", "Ifoo"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(simulator.set("time.fault", fault));
        EXPECT_EQ(0, qox::BillingEnc::GetTimeStampFromDevice());
    }
    // A plug-in that never answers costs one call time-out.
    qox::QoxLink::setCallTimeout(std::chrono::milliseconds(300));
    struct RestoreTimeout {
        ~RestoreTimeout() { qox::QoxLink::setCallTimeout(std::chrono::milliseconds(3000)); }
    } restore;
    ASSERT_TRUE(simulator.set("time.fault", "silence"));
    EXPECT_EQ(0, qox::BillingEnc::GetTimeStampFromDevice());
}

}  // namespace
