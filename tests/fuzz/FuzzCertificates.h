#ifndef QUORVEX_FUZZ_FUZZCERTIFICATES_H
#define QUORVEX_FUZZ_FUZZCERTIFICATES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

// A CA and a leaf it issued, made once in memory for the revocation fuzzers.
struct FuzzCertificates {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = make(1, "fuzz ca", nullptr);
    X509* leaf = make(2, "fuzz leaf", ca);

    X509* make(long serial, const char* name, X509* issuer) {
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert));
        ASN1_TIME_set(X509_getm_notBefore(cert), 946684800);
        ASN1_TIME_set(X509_getm_notAfter(cert), 2500000000);
        X509_set_pubkey(cert, key);
        X509_sign(cert, key, EVP_sha256());
        return cert;
    }
    static FuzzCertificates& get() {
        static FuzzCertificates certificates;
        return certificates;
    }
};

#endif
