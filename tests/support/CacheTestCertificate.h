#ifndef QUORVEX_TEST_CACHETESTCERTIFICATE_H
#define QUORVEX_TEST_CACHETESTCERTIFICATE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "CertCache.h"

namespace quorvex {
namespace test {

// A self-signed certificate for certificate-status cache entries, whose
// notAfter lies at the given epoch second (by default in 2049, so that an
// entry made from it outlives any clock a test sets; GeneralizedTime from
// 2050 on, as OpenSSL writes it).
class CacheTestCertificate {
public:
    explicit CacheTestCertificate(long serial, time_t notAfter = 2524608000) {
        static EVP_PKEY* key = EVP_EC_gen("P-256");
        m_cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(m_cert), serial);
        X509_NAME* name = X509_get_subject_name(m_cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("cache test"), -1, -1, 0);
        X509_set_issuer_name(m_cert, name);
        ASN1_TIME_set(X509_getm_notBefore(m_cert), 946684800);
        ASN1_TIME_set(X509_getm_notAfter(m_cert), notAfter);
        X509_set_pubkey(m_cert, key);
        X509_sign(m_cert, key, EVP_sha256());
    }
    ~CacheTestCertificate() { X509_free(m_cert); }
    CacheTestCertificate(const CacheTestCertificate&) = delete;
    CacheTestCertificate& operator=(const CacheTestCertificate&) = delete;
    X509* get() const { return m_cert; }
    CertEntry entry() const { return CertEntry(m_cert, X509_get0_notAfter(m_cert)); }
    std::string key() const { return CertInfo(m_cert).fingerprint(); }

private:
    X509* m_cert;
};

}  // namespace test
}  // namespace quorvex

#endif
