// Reading the revocation extensions of certificates made in memory, also
// malformed ones: doubled extensions, several names in one point, a name
// that is no URI, an empty location, an undecodable value.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "X509Crl.h"
#include "X509Ocsp.h"

namespace quorvex {
namespace test {
namespace {

// A certificate with the given extensions (NID and openssl's config text),
// each added as it stands, doubles included.
X509* withExtensions(const std::vector<std::pair<int, std::string>>& extensions) {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("extensions"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    ASN1_TIME_set(X509_getm_notBefore(cert), 946684800);
    ASN1_TIME_set(X509_getm_notAfter(cert), 1900000000);
    X509_set_pubkey(cert, key);
    for (const auto& extension : extensions) {
        X509_EXTENSION* made =
            X509V3_EXT_conf_nid(nullptr, nullptr, extension.first, extension.second.c_str());
        EXPECT_NE(nullptr, made) << extension.second;
        if (made) {
            X509_add_ext(cert, made, -1);
            X509_EXTENSION_free(made);
        }
    }
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

// A certificate whose extension of the NID holds the given DER bytes.
X509* withRawExtension(int nid, const std::string& der) {
    X509* cert = withExtensions({});
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_NID(nullptr, nid, 0, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    return cert;
}

TEST(X509ExtensionsTest, CrlDistributionPoints) {
    const std::string a = "URI:http://127.0.0.1/a.crl";
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> extensions;
        uint32_t code;
        std::vector<std::string> urls;
    } cases[] = {
        {"none", {}, ZVErr_OK, {}},
        {"one", {{NID_crl_distribution_points, a}}, ZVErr_OK, {"http://127.0.0.1/a.crl"}},
        {"two points",
         {{NID_crl_distribution_points, a + ",URI:http://127.0.0.1/b.crl"}},
         ZVErr_OK,
         {"http://127.0.0.1/a.crl", "http://127.0.0.1/b.crl"}},
        {"doubled",
         {{NID_crl_distribution_points, a}, {NID_crl_distribution_points, a}},
         ZVErr_SSLFailure,
         {}},
        {"not a URI", {{NID_crl_distribution_points, "DNS:crl.example"}}, ZVErr_SSLFailure, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509* cert = withExtensions(c.extensions);
        std::vector<std::string> urls;
        const ZVErr result = getCrlDistributionPoints(X509Cert(cert), urls);
        EXPECT_EQ(c.code, result.code());
        if (result.ok()) {
            EXPECT_EQ(c.urls, urls);
        }
        X509_free(cert);
    }
    // One point naming two places (an http and an ldap URI): a soft failure.
    // DER: SEQUENCE { DistributionPoint { [0] { [0] { URI, URI } } } }
    const std::string uriA =
        "\x86\x0b"
        "http://a/cr";
    const std::string uriB =
        "\x86\x0b"
        "ldap://b/cr";
    const std::string names = "\xa0" + std::string(1, char(uriA.size() + uriB.size())) + uriA + uriB;
    const std::string pointName = "\xa0" + std::string(1, char(names.size())) + names;
    const std::string point = "\x30" + std::string(1, char(pointName.size())) + pointName;
    const std::string points = "\x30" + std::string(1, char(point.size())) + point;
    X509* twoNames = withRawExtension(NID_crl_distribution_points, points);
    std::vector<std::string> urls;
    EXPECT_EQ(ZVErr_SSLCrlOcsp, getCrlDistributionPoints(X509Cert(twoNames), urls).code());
    X509_free(twoNames);
    X509* garbage = withRawExtension(NID_crl_distribution_points, "\x30\x05\x01");
    EXPECT_EQ(ZVErr_SSLFailure, getCrlDistributionPoints(X509Cert(garbage), urls).code());
    X509_free(garbage);
}

TEST(X509ExtensionsTest, OcspResponderAndSignerExtensions) {
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> extensions;
        uint32_t code;
        const char* url;
    } cases[] = {
        {"none", {}, ZVErr_OK, ""},
        {"issuers only", {{NID_info_access, "caIssuers;URI:http://127.0.0.1/ca.pem"}}, ZVErr_OK, ""},
        {"first OCSP wins",
         {{NID_info_access, "OCSP;URI:http://127.0.0.1/one,OCSP;URI:http://127.0.0.1/two"}},
         ZVErr_OK,
         "http://127.0.0.1/one"},
        {"doubled",
         {{NID_info_access, "OCSP;URI:http://127.0.0.1/one"},
          {NID_info_access, "OCSP;URI:http://127.0.0.1/one"}},
         ZVErr_SSLFailure,
         ""},
        {"location not a URI", {{NID_info_access, "OCSP;DNS:ocsp.example"}}, ZVErr_SSLFailure, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509* cert = withExtensions(c.extensions);
        std::string url = "stale";
        EXPECT_EQ(c.code, getOcspResponderUrl(X509Cert(cert), url).code());
        EXPECT_EQ(c.url, url);
        X509_free(cert);
    }

    X509* signer = withExtensions(
        {{NID_ext_key_usage, "serverAuth,OCSPSigning"}, {NID_id_pkix_OCSP_noCheck, "ignored"}});
    X509* plain = withExtensions({{NID_ext_key_usage, "serverAuth"}});
    X509* doubled = withExtensions({{NID_ext_key_usage, "OCSPSigning"}, {NID_ext_key_usage, "OCSPSigning"}});
    bool has = false;
    EXPECT_TRUE(hasOcspSigningUsage(X509Cert(signer), has).ok());
    EXPECT_TRUE(has);
    EXPECT_TRUE(hasOcspSigningUsage(X509Cert(plain), has).ok());
    EXPECT_FALSE(has);
    EXPECT_EQ(ZVErr_SSLFailure, hasOcspSigningUsage(X509Cert(doubled), has).code());
    bool present = false;
    EXPECT_TRUE(hasOcspNoCheck(X509Cert(signer), present).ok());
    EXPECT_TRUE(present);
    EXPECT_TRUE(hasOcspNoCheck(X509Cert(plain), present).ok());
    EXPECT_FALSE(present);
    X509_free(signer);
    X509_free(plain);
    X509_free(doubled);
}

TEST(X509ExtensionsTest, CrlSignUsage) {
    X509* signs = withExtensions({{NID_key_usage, "keyCertSign,cRLSign"}});
    X509* cannot = withExtensions({{NID_key_usage, "keyCertSign"}});
    X509* none = withExtensions({});
    X509* doubled = withExtensions({{NID_key_usage, "cRLSign"}, {NID_key_usage, "cRLSign"}});
    bool has = false;
    EXPECT_TRUE(hasCrlSignUsage(X509Cert(signs), has).ok());
    EXPECT_TRUE(has);
    EXPECT_TRUE(hasCrlSignUsage(X509Cert(cannot), has).ok());
    EXPECT_FALSE(has);
    has = true;
    EXPECT_TRUE(hasCrlSignUsage(X509Cert(none), has).ok());
    EXPECT_FALSE(has);
    EXPECT_EQ(ZVErr_SSLFailure, hasCrlSignUsage(X509Cert(doubled), has).code());
    EXPECT_EQ(ZVErr_SSLFailure, hasCrlSignUsage(X509Cert(), has).code());
    for (X509* cert : {signs, cannot, none, doubled}) X509_free(cert);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
