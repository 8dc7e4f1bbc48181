#ifndef QUORVEX_OXTA_PUBKEY_H
#define QUORVEX_OXTA_PUBKEY_H

#include "PKeyHandle.h"

namespace quorvex {
namespace oxta {

// The public half of a key pair. Copies share the key material.
class PubKey : public PKeyHandle<PubKey> {
public:
    using PKeyHandle::PKeyHandle;

    static EVP_PKEY* readPEM(BIO* bio);
    static const char* readCall() { return "PEM_read_bio_PUBKEY() in PubKey::loadFromPEMBIO()"; }
    static const char* title() { return "Public-Key"; }
};

}  // namespace oxta
}  // namespace quorvex

#endif
