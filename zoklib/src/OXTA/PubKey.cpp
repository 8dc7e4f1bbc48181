#include "PubKey.h"

#include <openssl/pem.h>

#include "PemPassphrase.h"

namespace quorvex {
namespace oxta {

EVP_PKEY* PubKey::readPEM(BIO* bio) {
    return PEM_read_bio_PUBKEY(bio, nullptr, crypto::refusePassphrase, nullptr);
}

}  // namespace oxta
}  // namespace quorvex
