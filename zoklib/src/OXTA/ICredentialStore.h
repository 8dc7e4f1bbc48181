#ifndef QUORVEX_OXTA_ICREDENTIALSTORE_H
#define QUORVEX_OXTA_ICREDENTIALSTORE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ISystem.h"
#include "ZVErr.h"

namespace quorvex {
namespace oxta {

// What the crypto factory reads and writes of the stored credentials: the
// application's accessors over the system data and the secure store. The
// stores implement it; the factory holds it. Any thread may call.
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;

    // The client ticket of an account (the current one for the empty key);
    // empty when there is none.
    virtual std::vector<unsigned char> cTicket(const std::string& account) = 0;
    // The current device account's (account ID, secure account ID).
    virtual std::pair<std::string, std::string> quorvexId() = 0;
    // The device's NP ticket (identity type 4), or none.
    virtual std::shared_ptr<device::NPTicket> npTicket() = 0;

    // One per-account secure-store entry: the context is an account key.
    // Empty when absent, or when the key is not a valid account key.
    virtual std::string secureStoreGetIn(const std::string& context, const std::string& name) = 0;
    // Writes the entry, or removes it for an empty value, inside the calling
    // thread's transaction when one is open. ZVErr_OK once written (or
    // pending in the transaction); ZVErr_DeviceAccount_InvalidKey for a
    // context that is not an account key; the store's failure otherwise.
    virtual ZVErr secureStoreSetIn(const std::string& context, const std::string& name,
                                   const std::string& value) = 0;
    // Opens, or nests, the calling thread's transaction.
    virtual void secureStoreBeginTransaction() = 0;
    // Ends one level; at the outermost, the result of writing the device.
    virtual ZVErr secureStoreCommit() = 0;
};

}  // namespace oxta
}  // namespace quorvex

#endif
