#include "DeviceAccounts.h"

#include <limits>

#include "ConfigText.h"
#include "Log.h"
#include "NumberText.h"
#include "ReadWriteLock.h"
#include "SecureStore.h"
#include "StringTokenizer.h"
#include "SystemData.h"
#include "Time.h"

namespace quorvex {
namespace config {

DeviceAccounts::DeviceAccounts(StoreOwner& owner) : m_owner(owner) {
    load();
}

DeviceAccounts::List DeviceAccounts::parseList(const std::string& text) {
    std::vector<std::string> tokens;
    base::StringTokenizer::tokenize(text, tokens, "|");
    List list;
    if (tokens.empty()) return list;
    const uint64_t next = parseUInt64(tokens[0]);
    list.nextAccountNumber = next <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(next) : 0;
    for (size_t i = 1; i + 1 < tokens.size(); i += 2)
        if (SecureStore::isValidAccountKey(tokens[i]))
            list.accounts.emplace_back(tokens[i], parseUInt64(tokens[i + 1]));
    return list;
}

std::string DeviceAccounts::formatList(const List& list) {
    std::string text = base::toString(list.nextAccountNumber);
    for (const auto& account : list.accounts)
        text += "|" + account.first + "|" + base::toString(account.second);
    return text;
}

void DeviceAccounts::load() {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    const std::string text = data ? data->getSecureStore()->getGlobal(GlobalKey_DevAccts) : std::string();
    const List list = parseList(text);
    base::ScopedMutex lock(m_mutex);
    if (text.find_first_not_of('|') == std::string::npos) {
        m_nextAccountNumber = 0;
        m_accounts.clear();
        return;
    }
    m_nextAccountNumber = list.nextAccountNumber;
    for (const auto& account : list.accounts)
        m_accounts[account.first] = std::make_shared<AccountDetails>(account.first, account.second);
}

void DeviceAccounts::save() {
    List list;
    list.nextAccountNumber = m_nextAccountNumber;
    for (const auto& account : m_accounts)
        list.accounts.emplace_back(account.first, account.second->lastAccessTime);
    if (const std::shared_ptr<SystemData> data = m_owner.getSystemData())
        data->getSecureStore()->setGlobal(GlobalKey_DevAccts, formatList(list));
}

ZVErr DeviceAccounts::checkRoom(SecureStore& store) {
    if (m_accounts.size() >= store.getMaxDeviceAccounts()) return ZVErr_DeviceAccount_TooManyAccounts;
    const uint32_t used = store.getUsedSize();
    const uint32_t space = store.getBudget(Budget_AccountSpace);
    if (used > space || space - used < store.getBudget(Budget_DeviceAccount)) {
        base::Log::error(
            TRACE_SECURE_STORE,
            "Unable to add new device account due to insufficient secure store space: used space %d",
            static_cast<int>(used));
        return ZVErr_NoMemory;
    }
    return ZVErr();
}

void DeviceAccounts::insert(const std::string& key) {
    m_accounts[key] = std::make_shared<AccountDetails>(key, 0);
    save();
}

ZVErr DeviceAccounts::createAccount(std::string& key) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    if (!data) return ZVErr_Uninitialized;
    base::ScopedMutex lock(m_mutex);
    const ZVErr room = checkRoom(*data->getSecureStore());
    if (!room.ok()) return room;
    do {
        // The counter never wraps: "0" is no account key.
        if (m_nextAccountNumber == std::numeric_limits<uint32_t>::max())
            return ZVErr_DeviceAccount_TooManyAccounts;
        key = base::toString(++m_nextAccountNumber);
    } while (m_accounts.count(key));
    insert(key);
    return ZVErr();
}

ZVErr DeviceAccounts::addAccount(const std::string& key) {
    if (!SecureStore::isValidAccountKey(key)) return ZVErr_DeviceAccount_InvalidKey;
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    if (!data) return ZVErr_Uninitialized;
    base::ScopedMutex lock(m_mutex);
    if (m_accounts.count(key)) return ZVErr_BadParameter;
    const ZVErr room = checkRoom(*data->getSecureStore());
    if (!room.ok()) return room;
    insert(key);
    return ZVErr();
}

ZVErr DeviceAccounts::selectAccount(const std::string& key) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    if (!data) return ZVErr_Uninitialized;
    SecureStore::Transaction transaction(data->getSecureStore());
    if (data->getCurrentDeviceAccount() == key) return ZVErr();
    {
        base::ScopedMutex lock(m_mutex);
        const auto found = m_accounts.find(key);
        if (found == m_accounts.end()) return ZVErr_DeviceAccount_InvalidKey;
        found->second->lastAccessTime = base::Time::now().ms();
    }
    data->setCurrentDeviceAccount(key);
    {
        base::ScopedReadWriteLock auth(data->getAuthLock(), base::ReadWriteLock::Write);
        if (const std::shared_ptr<crypto::ICryptoFactory> factory = m_owner.getCryptoFactory())
            factory->clearTransientKeys();
    }
    if (const std::shared_ptr<mediacontrol::IManifestCache> cache = m_owner.getManifestCache())
        cache->clear();
    // The list is written and the transaction ends under the mutex: a list
    // written meanwhile by another thread is never replaced by an older one.
    base::ScopedMutex lock(m_mutex);
    save();
    transaction.commit();
    return ZVErr();
}

void DeviceAccounts::unselectAccount() {
    if (const std::shared_ptr<SystemData> data = m_owner.getSystemData())
        data->setCurrentDeviceAccount(std::string());
    if (const std::shared_ptr<mediacontrol::IManifestCache> cache = m_owner.getManifestCache())
        cache->clear();
}

ZVErr DeviceAccounts::removeAccount(const std::string& key) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    if (!data) return ZVErr_Uninitialized;
    {
        base::ScopedMutex lock(m_mutex);
        if (!m_accounts.erase(key)) return ZVErr_DeviceAccount_InvalidKey;
        save();
    }
    if (data->getCurrentDeviceAccount() == key) unselectAccount();
    data->getSecureStore()->removeAccountEntries(key);
    updateRegistered();
    return ZVErr();
}

ZVErr DeviceAccounts::getCurrentAccount(std::string& key) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    const std::string current = data ? data->getCurrentDeviceAccount() : std::string();
    if (current.empty()) return ZVErr_DeviceAccount_NoCurrentKey;
    key = current;
    return ZVErr();
}

bool DeviceAccounts::hasAccount(const std::string& key) {
    base::ScopedMutex lock(m_mutex);
    return m_accounts.count(key) != 0;
}

std::vector<std::shared_ptr<AccountDetails>> DeviceAccounts::getAccounts() {
    base::ScopedMutex lock(m_mutex);
    std::vector<std::shared_ptr<AccountDetails>> accounts;
    accounts.reserve(m_accounts.size());
    for (const auto& account : m_accounts) accounts.push_back(account.second);
    return accounts;
}

std::string DeviceAccounts::findValidAccount(bool ignoreExpiration) {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    if (!data) return std::string();
    base::ScopedMutex lock(m_mutex);
    for (const auto& account : m_accounts) {
        if (!data->hasCTicket(account.first)) continue;
        if (ignoreExpiration || data->getCTicketExpiration(account.first) > SystemData::currentTime())
            return account.first;
    }
    return std::string();
}

void DeviceAccounts::updateRegistered() {
    base::ScopedMutex lock(m_mutex);
    const bool registered = !findValidAccount(true).empty();
    if (const std::shared_ptr<device::ISystem> system = m_owner.getSystem())
        system->setRegistered(registered);
}

}  // namespace config
}  // namespace quorvex
