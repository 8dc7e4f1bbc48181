#include "PrivKey.h"

#include <openssl/pem.h>

#include "PemPassphrase.h"

namespace quorvex {
namespace oxta {

EVP_PKEY* PrivKey::readPEM(BIO* bio) {
    return PEM_read_bio_PrivateKey(bio, nullptr, crypto::refusePassphrase, nullptr);
}

}  // namespace oxta
}  // namespace quorvex
