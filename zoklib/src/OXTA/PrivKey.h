#ifndef QUORVEX_OXTA_PRIVKEY_H
#define QUORVEX_OXTA_PRIVKEY_H

#include "PKeyHandle.h"

namespace quorvex {
namespace oxta {

// The private half of a key pair. Copies share the key material.
class PrivKey : public PKeyHandle<PrivKey> {
public:
    using PKeyHandle::PKeyHandle;

    static EVP_PKEY* readPEM(BIO* bio);
    static const char* readCall() { return "PEM_read_bio_PrivateKey() in PrivKey::loadFromPEMBIO()"; }
    static const char* title() { return "Private-Key"; }
};

}  // namespace oxta
}  // namespace quorvex

#endif
