#include "X509Vector.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

std::vector<X509*> loadX509VectorFromPem(const void* bytes, size_t length) {
    std::vector<X509*> certificates;
    if (!bytes || length == 0 || length > INT_MAX) return certificates;
    BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
    if (!bio) return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        certificates.push_back(certificate);
    BIO_free(bio);
    // The read that ended the list leaves its error behind; a later TLS
    // call on this thread must not find it.
    ERR_clear_error();
    return certificates;
}

std::vector<X509*> loadX509VectorFromPem(const quorvex::base::DataBuffer& buffer) {
    return loadX509VectorFromPem(buffer.data(), buffer.size());
}

void freeX509Vector(std::vector<X509*>& certificates) {
    for (X509* certificate : certificates) X509_free(certificate);
    certificates.clear();
    certificates.shrink_to_fit();
}
