#include "SystemDataCredentials.h"

#include "SecureStore.h"
#include "SystemData.h"

namespace quorvex {
namespace config {

namespace {

std::shared_ptr<SecureStore> secureStore(StoreOwner& owner) {
    const std::shared_ptr<SystemData> data = owner.getSystemData();
    return data ? data->getSecureStore() : nullptr;
}

}  // namespace

std::vector<unsigned char> SystemDataCredentials::cTicket(const std::string& account) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    return data ? data->getCTicket(account) : std::vector<unsigned char>();
}

std::pair<std::string, std::string> SystemDataCredentials::quorvexId() {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    return data ? data->getQuorvexId() : std::pair<std::string, std::string>();
}

std::shared_ptr<device::NPTicket> SystemDataCredentials::npTicket() {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    return data ? data->getNPTicket() : nullptr;
}

std::string SystemDataCredentials::secureStoreGetIn(const std::string& context, const std::string& name) {
    const std::shared_ptr<SecureStore> store = secureStore(m_owner);
    if (!store || !SecureStore::isValidAccountKey(context)) return std::string();
    return store->get(context, name);
}

ZVErr SystemDataCredentials::secureStoreSetIn(const std::string& context, const std::string& name,
                                              const std::string& value) {
    const std::shared_ptr<SecureStore> store = secureStore(m_owner);
    if (!store) return ZVErr_Uninitialized;
    if (!SecureStore::isValidAccountKey(context)) return ZVErr_DeviceAccount_InvalidKey;
    return value.empty() ? store->remove(context, name) : store->set(context, name, value);
}

void SystemDataCredentials::secureStoreBeginTransaction() {
    if (const std::shared_ptr<SecureStore> store = secureStore(m_owner)) store->beginTransaction();
}

ZVErr SystemDataCredentials::secureStoreCommit() {
    const std::shared_ptr<SecureStore> store = secureStore(m_owner);
    return store ? store->commitTransaction() : ZVErr(ZVErr_Uninitialized);
}

}  // namespace config
}  // namespace quorvex
