#include "X509Cert.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Base64.h"
#include "TempDir.h"
#include "TestCredentials.h"

namespace quorvex {
namespace oxta {
namespace {

using testing::CertificateRequest;
using testing::makeCertificate;

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Runs the call with standard error captured; true when it wrote a report.
template <typename F>
bool reports(F&& call) {
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr().find("OpenSSL Error: ") != std::string::npos;
}

TEST(X509CertTest, LoadsFromPemDerBase64AndFile) {
    const auto made = makeCertificate(CertificateRequest{{"device-1"}});
    const auto fromPem = X509Cert::loadFromPEMStr(made.pem);
    ASSERT_TRUE(fromPem);
    EXPECT_EQ(made.der, fromPem->encode());

    const auto fromDer = X509Cert::decode(made.der);
    ASSERT_TRUE(fromDer);
    EXPECT_EQ(made.der, fromDer->encode());

    const auto base64 = fromPem->encodeBase64();
    EXPECT_EQ(base::Base64::encodeBytes(made.der), base64);
    const auto fromBase64 = X509Cert::decodeBase64(base64);
    ASSERT_TRUE(fromBase64);
    EXPECT_EQ(made.der, fromBase64->encode());

    test::TempDir dir;
    const auto fromFile = X509Cert::loadFromPEMFile(dir.write("cert.pem", made.pem));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(made.der, fromFile->encode());
}

TEST(X509CertTest, TwoCertificatesInTheTextLoadTheFirst) {
    const auto first = makeCertificate(CertificateRequest{{"first"}});
    const auto second = makeCertificate(CertificateRequest{{"second"}});
    const auto cert = X509Cert::loadFromPEMStr(first.pem + second.pem);
    ASSERT_TRUE(cert);
    EXPECT_EQ("first", text(cert->getCommonName()));
}

TEST(X509CertTest, BadInputReportsAndGivesNone) {
    const auto made = makeCertificate(CertificateRequest{{"x"}});
    std::string damagedPem = made.pem;
    damagedPem[40] = '*';
    const std::vector<unsigned char> truncatedDer(made.der.begin(), made.der.begin() + 100);
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::loadFromPEMStr("")); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::loadFromPEMStr(damagedPem)); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::loadFromPEMStr(testing::rsaKey(1024).publicPem)); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::loadFromPEMFile("/nonexistent/cert.pem")); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::decode(truncatedDer)); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::decode({})); }));
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(X509Cert::decodeBase64(testing::bytes("not base64 !!"))); }));
}

TEST(X509CertTest, CommonNameForms) {
    const struct {
        std::vector<std::string> names;
        std::string expected;
        bool reported;
    } cases[] = {
        {{"device-1"}, "device-1", false},
        {{"a,b"}, "a\\,b", false},
        {{"first", "second"}, "first", false},
        {{"caf\xc3\xa9"}, "caf\\C3\\A9", false},
        {{}, "", true},
    };
    for (const auto& c : cases) {
        CertificateRequest request;
        request.commonNames = c.names;
        const auto cert = X509Cert::loadFromPEMStr(makeCertificate(request).pem);
        ASSERT_TRUE(cert);
        std::vector<unsigned char> name;
        EXPECT_EQ(c.reported, reports([&] { name = cert->getCommonName(); })) << c.expected;
        EXPECT_EQ(c.expected, text(name));
    }
}

TEST(X509CertTest, ValidityPeriod) {
    const struct {
        long notBefore, notAfter;
        bool valid;
    } cases[] = {
        {-86400, 86400, true},
        {86400, 2 * 86400, false},    // not yet valid
        {-2 * 86400, -86400, false},  // expired
    };
    for (const auto& c : cases) {
        CertificateRequest request{{"t"}};
        request.notBeforeSeconds = c.notBefore;
        request.notAfterSeconds = c.notAfter;
        const auto cert = X509Cert::loadFromPEMStr(makeCertificate(request).pem);
        ASSERT_TRUE(cert);
        EXPECT_EQ(c.valid, cert->isTimeValid()) << c.notBefore;
    }
}

TEST(X509CertTest, MalformedTimeIsInvalidNotFatal) {
    auto der = makeCertificate(CertificateRequest{{"t"}}).der;
    // The first UTCTime (tag 0x17, 13 bytes) is notBefore: put a letter in it.
    const unsigned char utcTime[] = {0x17, 0x0d};
    const auto at = std::search(der.begin(), der.end(), std::begin(utcTime), std::end(utcTime));
    ASSERT_NE(der.end(), at);
    at[4] = 'x';
    const auto cert = X509Cert::decode(der);
    ASSERT_TRUE(cert);
    bool valid = true;
    EXPECT_TRUE(reports([&] { valid = cert->isTimeValid(); }));
    EXPECT_FALSE(valid);
}

TEST(X509CertTest, PublicKey) {
    const auto rsa = X509Cert::loadFromPEMStr(makeCertificate(CertificateRequest{{"r"}}).pem);
    const auto key = rsa->getPubKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(PKAlgo::rsa().get(), key->getAlgo().get());

    CertificateRequest ec{{"e"}};
    ec.ecKey = true;
    EXPECT_FALSE(X509Cert::loadFromPEMStr(makeCertificate(ec).pem)->getPubKey());

    // An algorithm OpenSSL does not know: rsaEncryption's last arc changed.
    auto der = makeCertificate(CertificateRequest{{"u"}}).der;
    const unsigned char rsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    const auto at = std::search(der.begin(), der.end(), std::begin(rsaEncryption), std::end(rsaEncryption));
    ASSERT_NE(der.end(), at);
    at[8] = 0x7f;
    const auto unknown = X509Cert::decode(der);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(reports([&] { EXPECT_FALSE(unknown->getPubKey()); }));
}

TEST(X509CertTest, TextForms) {
    const auto cert = X509Cert::loadFromPEMStr(makeCertificate(CertificateRequest{{"printed"}}).pem);
    const std::string printed = cert->toString();
    EXPECT_NE(std::string::npos, printed.find("Certificate:"));
    EXPECT_NE(std::string::npos, printed.find("CN=printed"));
    EXPECT_EQ("", X509Cert::print(nullptr));
    ASN1_TIME* time = ASN1_TIME_new();
    ASSERT_TRUE(ASN1_TIME_set_string(time, "20300101000000Z"));
    EXPECT_EQ("Jan  1 00:00:00 2030 GMT", X509Cert::print(time));
    ASN1_TIME_free(time);
}

}  // namespace
}  // namespace oxta
}  // namespace quorvex
