#ifndef QUORVEX_CRYPTO_OPENSSLLIB_H
#define QUORVEX_CRYPTO_OPENSSLLIB_H

#include <atomic>
#include <string>
#include <vector>

#include "ZVErr.h"

namespace quorvex {
namespace crypto {

// Prepares the OpenSSL library for the whole runtime and takes it down:
// crypto part (error texts, algorithms, the seeded random generator), then
// the TLS part. Each step checks the order and refuses the wrong one with
// its own code and a warning. The set-up and take-down run on the start
// thread, never while other threads use OpenSSL; in between OpenSSL locks
// its own shared state. Take-down only resets this state, so the library
// can be set up again.
class OpenSSLLib {
public:
    enum PemType { Certificates = 0, PrivateKeys = 1 };

    // Set once the generator has been seeded with at least 64 bytes; the
    // random source refuses to produce bytes before.
    static std::atomic<bool> randomInitialized;

    static ZVErr init(const std::vector<unsigned char>& seed);
    static ZVErr init(const unsigned char* seed, size_t size);
    // A null seed skips the seeding.
    static ZVErr init_crypto(const unsigned char* seed, size_t size);
    static ZVErr init_crypto(const std::vector<unsigned char>& seed);
    static ZVErr init_ssl();
    // Takes everything down in any state; never fails.
    static void cleanup();
    static ZVErr cleanup_ssl();
    static ZVErr cleanup_crypto();
    static ZVErr thread_init();
    static void thread_cleanup();

    static ZVErr seed_random(const unsigned char* seed, size_t size);
    static void add_entropy(const unsigned char* bytes, size_t length, double entropy);
    static void add_entropy(const std::vector<unsigned char>& bytes, double entropy);
    static ZVErr set_random_seeded(bool seeded);

    // Appends every object of the type in the PEM text to the list, in the
    // order of the text (X509* for certificates, EVP_PKEY* for private
    // keys); the caller frees each with freePemObject. Finding none is no
    // failure. An encrypted key is never prompted for: it ends the list.
    static ZVErr readPemObjects(const char* text, long length, std::vector<void*>* list, int type);
    static void freePemObject(void* object, int type);

private:
    static bool threadsReady_;
    static bool cryptoReady_;
    static bool sslReady_;
};

// HMAC-SHA1 of the data under the key into out (room for at least 20
// bytes); returns the number of bytes written, 0 on a failure.
unsigned hmacSha1(const std::string& key, const std::string& data, unsigned char* out);

}  // namespace crypto
}  // namespace quorvex

#endif
