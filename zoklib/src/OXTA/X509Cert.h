#ifndef QUORVEX_OXTA_X509CERT_H
#define QUORVEX_OXTA_X509CERT_H

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "PubKey.h"

namespace quorvex {
namespace oxta {

// One X.509 certificate. Input that does not parse writes the OpenSSL
// failure report and gives none; the process goes on. Copies share the
// certificate, which never changes after loading.
class X509Cert {
public:
    // Only the first certificate of the text is read.
    static std::unique_ptr<X509Cert> loadFromPEMStr(const std::string& text);
    static std::unique_ptr<X509Cert> loadFromPEMFile(const std::string& path);
    static std::unique_ptr<X509Cert> loadFromPEMBIO(BIO* bio);
    static std::unique_ptr<X509Cert> decode(const std::vector<unsigned char>& der);
    // Base64 text of DER, as bytes.
    static std::unique_ptr<X509Cert> decodeBase64(const std::vector<unsigned char>& text);

    std::vector<unsigned char> encode() const;        // DER
    std::vector<unsigned char> encodeBase64() const;  // Base64 of DER
    // None for a key type other than RSA or a key that does not parse.
    std::unique_ptr<PubKey> getPubKey() const;
    // The subject's first common name, RFC 2253-escaped UTF-8; empty (with a
    // report) when the subject has none.
    std::vector<unsigned char> getCommonName() const;
    // Now lies within the validity period.
    bool isTimeValid() const;
    std::string toString() const;
    // OpenSSL's text of a time, such as "Jan  1 00:00:00 2030 GMT"; empty
    // for none.
    static std::string print(const ASN1_TIME* time);

private:
    explicit X509Cert(X509* x509) : x509_(x509, X509_free) {}

    std::shared_ptr<X509> x509_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
