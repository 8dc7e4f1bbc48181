#ifndef QUORVEX_BENCH_RAWENVELOPE_H
#define QUORVEX_BENCH_RAWENVELOPE_H

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

// What the message-security context does to a request, in raw OpenSSL calls
// for the benchmarks that compare with it: the version-2 payload envelope
// (version byte, fresh IV from RAND_bytes, AES-128-CBC with PKCS#7 and the
// aligned-PER length of the body, for bodies below 16 KiB), its Base64
// (EVP_EncodeBlock), and the Base64 of an HMAC-SHA256. The OpenSSL contexts
// are made once.
class RawEnvelope {
public:
    RawEnvelope(const std::vector<unsigned char>& key, const std::vector<unsigned char>& hmacKey)
        : m_key(key) {
        m_cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        m_cipherContext = EVP_CIPHER_CTX_new();
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        m_macContext = EVP_MAC_CTX_new(m_mac);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_end()};
        EVP_MAC_init(m_macContext, hmacKey.data(), hmacKey.size(), params);
    }
    ~RawEnvelope() {
        EVP_MAC_CTX_free(m_macContext);
        EVP_MAC_free(m_mac);
        EVP_CIPHER_CTX_free(m_cipherContext);
        EVP_CIPHER_free(m_cipher);
    }
    RawEnvelope(const RawEnvelope&) = delete;
    RawEnvelope& operator=(const RawEnvelope&) = delete;

    static std::string base64(const unsigned char* data, size_t length) {
        std::string text(4 * ((length + 2) / 3) + 1, '\0');
        text.resize(static_cast<size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data, static_cast<int>(length))));
        return text;
    }

    // The Base64 text of the payload's envelope.
    std::string sealBase64(const unsigned char* payload, size_t length) {
        const size_t body = (length / 16 + 1) * 16;
        std::vector<unsigned char> envelope(2 + 16 + 2 + body);
        unsigned char* at = envelope.data();
        *at++ = 0x02;
        *at++ = 0x10;
        RAND_bytes(at, 16);
        const unsigned char* iv = at;
        at += 16;
        if (body < 128) {
            *at++ = static_cast<unsigned char>(body);
        } else {
            *at++ = static_cast<unsigned char>(0x80 | (body >> 8));
            *at++ = static_cast<unsigned char>(body & 0xff);
        }
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(m_cipherContext, m_cipher, nullptr, m_key.data(), iv);
        EVP_EncryptUpdate(m_cipherContext, at, &n, payload, static_cast<int>(length));
        EVP_EncryptFinal_ex(m_cipherContext, at + n, &tail);
        return base64(envelope.data(), static_cast<size_t>(at - envelope.data()) + n + tail);
    }

    // The Base64 text of the HMAC of the text.
    std::string macBase64(const std::string& text) {
        unsigned char digest[32];
        size_t digestLength = 0;
        EVP_MAC_init(m_macContext, nullptr, 0, nullptr);
        EVP_MAC_update(m_macContext, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MAC_final(m_macContext, digest, &digestLength, sizeof digest);
        return base64(digest, digestLength);
    }

private:
    const std::vector<unsigned char> m_key;
    EVP_CIPHER* m_cipher;
    EVP_CIPHER_CTX* m_cipherContext;
    EVP_MAC* m_mac;
    EVP_MAC_CTX* m_macContext;
};

#endif
