#include "X509Cert.h"

#include <openssl/pem.h>

#include <climits>

#include "Base64.h"
#include "OpenSSLFailure.h"
#include "PemPassphrase.h"

namespace quorvex {
namespace oxta {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr memoryBio() {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) ZV_OPENSSL_FATAL("BIO_new(BIO_s_mem())");
    return bio;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace

std::unique_ptr<X509Cert> X509Cert::loadFromPEMStr(const std::string& text) {
    if (text.size() > INT_MAX) return loadFromPEMBIO(nullptr);
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) ZV_OPENSSL_FATAL("BIO_new_mem_buf()");
    std::unique_ptr<X509Cert> cert = loadFromPEMBIO(bio);
    BIO_free(bio);
    return cert;
}

std::unique_ptr<X509Cert> X509Cert::loadFromPEMFile(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        ZV_OPENSSL_ERROR("BIO_new_file()");
        return nullptr;
    }
    std::unique_ptr<X509Cert> cert = loadFromPEMBIO(bio);
    BIO_free(bio);
    return cert;
}

std::unique_ptr<X509Cert> X509Cert::loadFromPEMBIO(BIO* bio) {
    X509* x509 =
        bio != nullptr ? PEM_read_bio_X509(bio, nullptr, crypto::refusePassphrase, nullptr) : nullptr;
    if (x509 == nullptr) {
        ZV_OPENSSL_ERROR("PEM_read_bio_X509()");
        return nullptr;
    }
    return std::unique_ptr<X509Cert>(new X509Cert(x509));
}

std::unique_ptr<X509Cert> X509Cert::decode(const std::vector<unsigned char>& der) {
    const unsigned char* in = der.data();
    X509* x509 = der.size() <= LONG_MAX ? d2i_X509(nullptr, &in, static_cast<long>(der.size())) : nullptr;
    if (x509 == nullptr) {
        ZV_OPENSSL_ERROR("d2i_X509()");
        return nullptr;
    }
    return std::unique_ptr<X509Cert>(new X509Cert(x509));
}

std::unique_ptr<X509Cert> X509Cert::decodeBase64(const std::vector<unsigned char>& text) {
    return decode(base::Base64::decodeBytes(text));
}

std::vector<unsigned char> X509Cert::encode() const {
    const int expected = i2d_X509(x509_.get(), nullptr);
    if (expected < 0) ZV_OPENSSL_FATAL("i2d_X509()");
    std::vector<unsigned char> der(static_cast<size_t>(expected));
    unsigned char* out = der.data();
    const int actual = i2d_X509(x509_.get(), &out);
    if (actual != expected)
        ZV_OPENSSL_FATAL("mismatch of encode length returned by i2d_X509; expected: " +
                         std::to_string(expected) + ", actual: " + std::to_string(actual));
    return der;
}

std::vector<unsigned char> X509Cert::encodeBase64() const {
    return base::Base64::encodeBytes(encode());
}

std::unique_ptr<PubKey> X509Cert::getPubKey() const {
    // A key that does not parse (an algorithm OpenSSL does not know) comes
    // from the certificate, so it is reported and answered with none.
    const EVP_PKEY* pkey = X509_get0_pubkey(x509_.get());
    if (pkey == nullptr) {
        ZV_OPENSSL_ERROR("X509_get_pubkey(x509_)");
        return nullptr;
    }
    return PubKey::fromEVP(pkey);
}

std::vector<unsigned char> X509Cert::getCommonName() const {
    const X509_NAME* subject = X509_get_subject_name(x509_.get());
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        ZV_OPENSSL_ERROR("X509_NAME_get_index_by_NID(sn, NID_commonName, -1)");
        return {};
    }
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    if (entry == nullptr) ZV_OPENSSL_FATAL("X509_NAME_get_entry(sn, cn_idx)");
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (value == nullptr) ZV_OPENSSL_FATAL("X509_NAME_ENTRY_get_data(cn_entry)");
    BioPtr bio = memoryBio();
    if (ASN1_STRING_print_ex(bio.get(), value, ASN1_STRFLGS_RFC2253) < 1) return {};
    const std::string text = bioText(bio.get());
    if (text.empty()) ZV_OPENSSL_FATAL("BIO_get_mem_data(bio.get(), &data)");
    return {text.begin(), text.end()};
}

bool X509Cert::isTimeValid() const {
    const ASN1_TIME* notBefore = X509_get0_notBefore(x509_.get());
    if (notBefore == nullptr) ZV_OPENSSL_FATAL("X509_get_notBefore(x509_)");
    const ASN1_TIME* notAfter = X509_get0_notAfter(x509_.get());
    if (notAfter == nullptr) ZV_OPENSSL_FATAL("X509_get_notAfter(x509_)");
    // A time that does not parse comes from the certificate: reported, and
    // the certificate is not valid.
    const int start = X509_cmp_current_time(notBefore);
    if (start == 0) {
        ZV_OPENSSL_ERROR("X509_cmp_current_time(notBefore) for X509Cert:\n" + toString());
        return false;
    }
    if (start > 0) return false;
    const int end = X509_cmp_current_time(notAfter);
    if (end == 0) {
        ZV_OPENSSL_ERROR("X509_cmp_current_time(notAfter) for X509Cert:\n" + toString());
        return false;
    }
    return end > 0;
}

std::string X509Cert::toString() const {
    // Printing stops at fields that do not parse (a malformed time): that
    // comes from the certificate, so it is reported and the text so far
    // returned.
    BioPtr bio = memoryBio();
    if (X509_print_ex(bio.get(), x509_.get(), 0, 0) < 1) ZV_OPENSSL_ERROR("X509_print_ex()");
    return bioText(bio.get());
}

std::string X509Cert::print(const ASN1_TIME* time) {
    if (time == nullptr) return std::string();
    BioPtr bio = memoryBio();
    ASN1_TIME_print(bio.get(), time);
    return bioText(bio.get());
}

}  // namespace oxta
}  // namespace quorvex
