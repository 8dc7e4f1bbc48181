#ifndef QUORVEX_OXTA_PKEYHANDLE_H
#define QUORVEX_OXTA_PKEYHANDLE_H

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

#include "OpenSSLFailure.h"
#include "OpenSSLPKey.h"
#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

// What PrivKey and PubKey share: a handle on a shared OpenSSLPKey, loaded
// from PEM text, a PEM file or a BIO. Key is the handle class; it supplies
// readPEM (one key from a BIO, or null), readCall (the failing call's text
// for the report) and title (the default text's title word).
template <typename Key>
class PKeyHandle : public FormatPrintable {
public:
    explicit PKeyHandle(std::shared_ptr<const OpenSSLPKey> key) : opensslKey_(std::move(key)) {}

    std::shared_ptr<const PKAlgo> getAlgo() const { return opensslKey_->getAlgo(); }
    const std::shared_ptr<const OpenSSLPKey>& opensslKey() const { return opensslKey_; }

    bool operator==(const Key& other) const { return this == &other || *opensslKey_ == *other.opensslKey_; }
    bool operator!=(const Key& other) const { return !(*this == other); }

    // A new key over a copy of the borrowed one; none for a type other than RSA.
    static std::unique_ptr<Key> fromEVP(const EVP_PKEY* pkey) {
        std::shared_ptr<OpenSSLPKey> key = OpenSSLPKey::create(pkey);
        if (!key) return nullptr;
        return std::unique_ptr<Key>(new Key(std::move(key)));
    }

    // Unencrypted PEM only. Text without a key of this half writes the
    // OpenSSL failure report and gives none; the process goes on.
    static std::unique_ptr<Key> loadFromPEMBIO(BIO* bio) {
        EVP_PKEY* pkey = bio != nullptr ? Key::readPEM(bio) : nullptr;
        if (pkey == nullptr) {
            ZV_OPENSSL_ERROR(Key::readCall());
            return nullptr;
        }
        std::unique_ptr<Key> key = fromEVP(pkey);
        EVP_PKEY_free(pkey);
        return key;
    }

    static std::unique_ptr<Key> loadFromPEMFile(const std::string& path) {
        BIO* bio = BIO_new_file(path.c_str(), "r");
        std::unique_ptr<Key> key = loadFromPEMBIO(bio);
        BIO_free(bio);
        return key;
    }

    static std::unique_ptr<Key> loadFromPEMStr(const std::string& text) {
        // Text beyond OpenSSL's int lengths cannot be a key: read as none.
        BIO* bio = nullptr;
        if (text.size() <= INT_MAX) {
            bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
            if (bio == nullptr) ZV_OPENSSL_FATAL("BIO_new_mem_buf()");
        }
        std::unique_ptr<Key> key = loadFromPEMBIO(bio);
        BIO_free(bio);
        return key;
    }

    using FormatPrintable::toString;
    // The public components only, also for a private key.
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override {
        return opensslKey_->toString(name, lineWidth, indentLevel, separator, indentSize);
    }
    // Titled "Private-Key (RSA)" or "Public-Key (RSA)".
    std::string toString() const override {
        const PrintFormat& format = PrintFormat::defaults();
        const auto algo = getAlgo();
        return toString(std::string(Key::title()) + " (" + (algo ? algo->name() : std::string()) + ")",
                        format.lineWidth, format.indentLevel, format.separator, format.indentSize);
    }

private:
    std::shared_ptr<const OpenSSLPKey> opensslKey_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
