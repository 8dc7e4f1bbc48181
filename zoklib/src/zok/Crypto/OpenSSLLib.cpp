#include "OpenSSLLib.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

#include "Log.h"
#include "PemPassphrase.h"

namespace quorvex {
namespace crypto {

namespace {

const size_t kMinimumSeed = 64;

ZVErr checkSeedSize(size_t size) {
    if (size >= kMinimumSeed) return ZVErr_OK;
    base::Log::warn(TRACE_CRYPTO, "random seed size (%d) < %zu", static_cast<int>(size), kMinimumSeed);
    return ZVErr_BadParameter;
}

void seedGenerator(const unsigned char* seed, size_t size) {
    // RAND_seed counts in int: a longer seed goes in several calls.
    for (size_t done = 0; done < size; done += INT_MAX)
        RAND_seed(seed + done, static_cast<int>(std::min<size_t>(INT_MAX, size - done)));
    OpenSSLLib::randomInitialized = true;
}

}  // namespace

std::atomic<bool> OpenSSLLib::randomInitialized{false};
bool OpenSSLLib::threadsReady_ = false;
bool OpenSSLLib::cryptoReady_ = false;
bool OpenSSLLib::sslReady_ = false;

ZVErr OpenSSLLib::init(const std::vector<unsigned char>& seed) {
    // An empty vector is a seed of size 0, not a missing one.
    static const unsigned char none = 0;
    return init(seed.empty() ? &none : seed.data(), seed.size());
}

ZVErr OpenSSLLib::init(const unsigned char* seed, size_t size) {
    const ZVErr crypto = init_crypto(seed, size);
    if (!crypto.ok()) return crypto;
    return init_ssl();
}

ZVErr OpenSSLLib::init_crypto(const std::vector<unsigned char>& seed) {
    static const unsigned char none = 0;
    return init_crypto(seed.empty() ? &none : seed.data(), seed.size());
}

ZVErr OpenSSLLib::init_crypto(const unsigned char* seed, size_t size) {
    if (cryptoReady_) {
        base::Log::warn(TRACE_CRYPTO, "OpenSSLLib::init_crypto() called more than once");
        return ZVErr_InvalidStateTransition_OpenSSLLib;
    }
    const ZVErr threads = thread_init();
    if (!threads.ok()) return threads;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (seed != nullptr) {
        const ZVErr sized = checkSeedSize(size);
        if (!sized.ok()) return sized;
        seedGenerator(seed, size);
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    cryptoReady_ = true;
    return ZVErr_OK;
}

ZVErr OpenSSLLib::init_ssl() {
    if (sslReady_) {
        base::Log::warn(TRACE_STARTUP, "OpenSSLLib::init_ssl() called more than once");
        return ZVErr_InvalidStateTransition_OpenSSLLib;
    }
    if (!cryptoReady_) {
        base::Log::warn(TRACE_STARTUP,
                        "OpenSSLLib::init_ssl() called without first calling OpenSSLLib::init_crypto()");
        return ZVErr_Uninitialized;
    }
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
        return ZVErr_SSLFailure;
    sslReady_ = true;
    return ZVErr_OK;
}

void OpenSSLLib::cleanup() {
    // OpenSSL 3 frees its tables itself at exit; tearing them down here
    // would make a later init impossible.
    sslReady_ = false;
    thread_cleanup();
    cryptoReady_ = false;
}

ZVErr OpenSSLLib::cleanup_ssl() {
    sslReady_ = false;
    return ZVErr_OK;
}

ZVErr OpenSSLLib::cleanup_crypto() {
    if (sslReady_) {
        base::Log::warn(
            TRACE_CRYPTO,
            "OpenSSLLib::cleanup_crypto() called without first calling OpenSSLLib::cleanup_ssl()");
        return ZVErr_InvalidStateTransition_OpenSSLLib;
    }
    thread_cleanup();
    cryptoReady_ = false;
    return ZVErr_OK;
}

ZVErr OpenSSLLib::thread_init() {
    // OpenSSL 3 locks its shared state itself and has no callbacks to
    // install; the step keeps its place in the order of set-up.
    if (threadsReady_) {
        base::Log::warn(TRACE_CRYPTO, "thread_init() called more than once");
        return ZVErr_InvalidStateTransition_OpenSSLLib;
    }
    threadsReady_ = true;
    return ZVErr_OK;
}

void OpenSSLLib::thread_cleanup() {
    threadsReady_ = false;
}

ZVErr OpenSSLLib::seed_random(const unsigned char* seed, size_t size) {
    const ZVErr sized = checkSeedSize(size);
    if (!sized.ok()) return sized;
    seedGenerator(seed, size);
    return ZVErr_OK;
}

void OpenSSLLib::add_entropy(const unsigned char* bytes, size_t length, double entropy) {
    if (length > INT_MAX) length = INT_MAX;
    RAND_add(bytes, static_cast<int>(length), entropy);
}

void OpenSSLLib::add_entropy(const std::vector<unsigned char>& bytes, double entropy) {
    add_entropy(bytes.data(), bytes.size(), entropy);
}

ZVErr OpenSSLLib::set_random_seeded(bool seeded) {
    randomInitialized = seeded;
    return ZVErr_OK;
}

ZVErr OpenSSLLib::readPemObjects(const char* text, long length, std::vector<void*>* list, int type) {
    if (text == nullptr || length <= 0 || list == nullptr) return ZVErr_OK;
    BIO* bio = BIO_new_mem_buf(text, static_cast<int>(std::min<long>(length, INT_MAX)));
    if (bio == nullptr) return ZVErr_SSLFailure;
    for (;;) {
        void* object = nullptr;
        if (type == Certificates)
            object = PEM_read_bio_X509(bio, nullptr, refusePassphrase, nullptr);
        else if (type == PrivateKeys)
            object = PEM_read_bio_PrivateKey(bio, nullptr, refusePassphrase, nullptr);
        if (object == nullptr) break;
        // Fills the certificate's cached extension values now, on this
        // thread: the handshakes that later share it on several threads
        // then only read them.
        if (type == Certificates) X509_check_purpose(static_cast<X509*>(object), -1, 0);
        list->push_back(object);
    }
    BIO_free(bio);
    // The read that ended the list leaves its error behind: the end of the
    // text, not a failure.
    ERR_clear_error();
    return ZVErr_OK;
}

void OpenSSLLib::freePemObject(void* object, int type) {
    if (type == Certificates)
        X509_free(static_cast<X509*>(object));
    else if (type == PrivateKeys)
        EVP_PKEY_free(static_cast<EVP_PKEY*>(object));
}

namespace {

// A thread's HMAC-SHA1 context, keyed with the key of its last digest. A
// signature check per request would otherwise fetch the algorithm and key a
// new context every time, which costs several times the hashing of a short
// text.
class KeyedHmac {
public:
    KeyedHmac() = default;
    KeyedHmac(const KeyedHmac&) = delete;
    KeyedHmac& operator=(const KeyedHmac&) = delete;
    ~KeyedHmac() { reset(); }

    // The context ready for a digest under the key; null on a failure.
    EVP_MAC_CTX* forKey(const std::string& key) {
        // A null key starts again under the one set before.
        if (m_context && m_key == key)
            return EVP_MAC_init(m_context, nullptr, 0, nullptr) ? m_context : nullptr;
        reset();
        static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac) return nullptr;
        m_context = EVP_MAC_CTX_new(mac);
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        // A key pointer even for the empty key: null would mean "keep".
        static const unsigned char none = 0;
        const unsigned char* bytes = key.empty() ? &none : reinterpret_cast<const unsigned char*>(key.data());
        if (!m_context || !EVP_MAC_init(m_context, bytes, key.size(), params)) {
            reset();
            return nullptr;
        }
        m_key = key;
        return m_context;
    }

private:
    void reset() {
        EVP_MAC_CTX_free(m_context);
        m_context = nullptr;
        if (!m_key.empty()) OPENSSL_cleanse(&m_key[0], m_key.size());
        m_key.clear();
    }

    EVP_MAC_CTX* m_context = nullptr;
    std::string m_key;
};

}  // namespace

unsigned hmacSha1(const std::string& key, const std::string& data, unsigned char* out) {
    thread_local KeyedHmac keyed;
    EVP_MAC_CTX* context = keyed.forKey(key);
    size_t length = 0;
    if (!context ||
        !EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(data.data()), data.size()) ||
        !EVP_MAC_final(context, out, &length, 20))
        return 0;
    return static_cast<unsigned>(length);
}

}  // namespace crypto
}  // namespace quorvex
