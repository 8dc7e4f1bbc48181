#ifndef QUORVEX_CONFIG_SYSTEMDATACREDENTIALS_H
#define QUORVEX_CONFIG_SYSTEMDATACREDENTIALS_H

#include "ICredentialStore.h"
#include "StoreOwner.h"

namespace quorvex {
namespace config {

// The crypto factory's window on the stored credentials, over the system
// data of the owner in force at each call (none while the core library has
// none: everything reads empty and writes fail with ZVErr_Uninitialized).
// Entries are per account: a context that breaks the account-key rule reads
// as empty and is refused for writing.
class SystemDataCredentials : public oxta::ICredentialStore {
public:
    explicit SystemDataCredentials(StoreOwner& owner) : m_owner(owner) {}

    std::vector<unsigned char> cTicket(const std::string& account) override;
    std::pair<std::string, std::string> quorvexId() override;
    std::shared_ptr<device::NPTicket> npTicket() override;
    std::string secureStoreGetIn(const std::string& context, const std::string& name) override;
    ZVErr secureStoreSetIn(const std::string& context, const std::string& name,
                           const std::string& value) override;
    void secureStoreBeginTransaction() override;
    ZVErr secureStoreCommit() override;

private:
    StoreOwner& m_owner;
};

}  // namespace config
}  // namespace quorvex

#endif
