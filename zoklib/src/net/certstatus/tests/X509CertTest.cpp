// Text forms of certificate fields and the PEM list reader.
#include "X509Cert.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "VirtualClock.h"
#include "X509Vector.h"

namespace quorvex {
namespace test {
namespace {

X509* makeCert(const std::vector<uint8_t>& serial, const std::vector<std::string>& commonNames,
               time_t notAfter = 1900000000) {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    BIGNUM* value = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(value, number);
    X509_set_serialNumber(cert, number);
    ASN1_INTEGER_free(number);
    BN_free(value);
    X509_NAME* name = X509_get_subject_name(cert);
    for (const std::string& cn : commonNames)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Org"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    ASN1_TIME_set(X509_getm_notBefore(cert), 946684800);
    ASN1_TIME_set(X509_getm_notAfter(cert), notAfter);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

TEST(X509CertTest, TextForms) {
    struct Serial {
        std::vector<uint8_t> bytes;
        const char* text;
    } const serials[] = {{{0x00, 0xAB, 0xCD}, "ABCD"}, {{0x0A, 0xBC}, "0ABC"}, {{0x00}, "0"}};
    for (const Serial& serial : serials) {
        X509* cert = makeCert(serial.bytes, {"first", "second"});
        const X509Cert handle(cert);
        EXPECT_EQ(serial.text, handle.serialText());
        EXPECT_EQ("first", handle.commonName());
        EXPECT_EQ("/CN=first/CN=second/O=Org", handle.subjectText());
        EXPECT_EQ("Mar 17 17:46:40 2030 GMT", handle.notAfterText());
        X509_free(cert);
    }
    X509* nameless = makeCert({1}, {});
    EXPECT_EQ("", X509Cert(nameless).commonName());
    X509_free(nameless);

    const X509Cert empty;
    EXPECT_EQ("", empty.serialText());
    EXPECT_EQ("", empty.subjectText());
    EXPECT_EQ("", empty.notAfterText());
    EXPECT_FALSE(empty.verifiesCrl(nullptr));
    EXPECT_TRUE(empty.toCertEntry().isEmpty());
}

// Certificates valid beyond 2049 print their own date (GeneralizedTime).
TEST(X509CertTest, LateExpiryPrintsItsOwnDate) {
    VirtualClock clock;
    X509* late = makeCert({1}, {"late"}, 2556144000);
    EXPECT_EQ("Jan  1 00:00:00 2051 GMT", X509Cert(late).notAfterText());
    X509_free(late);
    std::string text;
    certTimeText(nullptr, text);
    EXPECT_EQ("260531235959Z", text);  // one second before the clock's now
}

TEST(X509CertTest, FieldSets) {
    CertStatusFields fields;
    addRevocationPoints(fields, {"a", "b"}, CRL_POINTS);
    addRevocationPoints(fields, {"c"}, CRL_POINTS);
    addRevocationPoints(fields, {}, OCSP_POINTS);
    addRevocationPoints(fields, {"x"}, 2);
    EXPECT_EQ((CertStatusFields{{"crlpoint", "a b "}, {"ocsppoint", ""}}), fields);

    EXPECT_EQ((CertStatusFields{{"nwerr", "untrustedcert"}}), untrustedChainFields(nullptr));
    X509* cert = makeCert({5}, {"responder"});
    const CertStatusFields responder = responderFields(CertStatusFields(), X509Cert(cert));
    EXPECT_EQ("", responder.at("commonname"));
    EXPECT_EQ("05", responder.at("certsernum"));
    EXPECT_EQ("/CN=responder/O=Org", responder.at("certissuername"));
    X509_free(cert);
}

TEST(X509VectorTest, ReadsUpToTheFirstDamagedBlock) {
    X509* a = makeCert({1}, {"a"});
    X509* b = makeCert({2}, {"b"});
    X509* c = makeCert({3}, {"c"});
    const std::string three = pemOf(a) + pemOf(b) + pemOf(c);
    std::vector<X509*> list = loadX509VectorFromPem(three.data(), three.size());
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("b", X509Cert(list[1]).commonName());
    freeX509Vector(list);
    EXPECT_TRUE(list.empty());

    std::string damaged = pemOf(a) + pemOf(b) + pemOf(c);
    damaged[pemOf(a).size() + 40] = '!';
    list = loadX509VectorFromPem(damaged.data(), damaged.size());
    EXPECT_EQ(1u, list.size());
    freeX509Vector(list);
    EXPECT_TRUE(loadX509VectorFromPem(base::DataBuffer()).empty());
    X509_free(a);
    X509_free(b);
    X509_free(c);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
