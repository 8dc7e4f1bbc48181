#ifndef QUORVEX_ZELP_CREDENTIALS_H
#define QUORVEX_ZELP_CREDENTIALS_H

#include <string>

namespace quorvex {

class IZelpLib;

namespace zelp {

// Deletes what a device account (the current one for the empty key) holds
// at the service, in one secure-store transaction: its client ticket and
// expiration, its identity, its keys at the crypto factory (and the
// factory's transient keys when asked), and for the current account the
// M-ticket, the stored stream download speed and the identity cookie pair;
// then has the manifest cache drop what it holds. The caller holds the
// system data's account lock for writing.
void clearCredentials(IZelpLib& lib, bool transientKeys, const std::string& account);

}  // namespace zelp
}  // namespace quorvex

#endif
