#include "SecureStore.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>
#include <set>

#include "Base64.h"
#include "ConfigText.h"
#include "Digester.h"
#include "Log.h"
#include "NumberText.h"
#include "SystemData.h"
#include "ThreadLocalObject.h"
#include "ZVError.h"

namespace quorvex {
namespace config {

// The pending transaction of one thread, registered as its thread-local
// object "SecureStoreLocal". Only its thread touches it.
class SecureStoreLocal : public base::ThreadLocalObject {
public:
    explicit SecureStoreLocal(std::shared_ptr<SecureStore> store) : store(std::move(store)) {}

    // Whether the transaction hides the committed value of a key.
    bool hides(const std::string& key) const {
        if (cleared || removed.count(key)) return true;
        for (const std::string& prefix : removedPrefixes)
            if (key.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }

    std::shared_ptr<SecureStore> store;
    int depth = 1;
    bool cleared = false;
    SecureStore::Map pending;
    std::set<std::string> removed;
    // Contexts ("<context>/") removed whole.
    std::set<std::string> removedPrefixes;
};

namespace {

const char kLocalName[] = "SecureStoreLocal";
const char kChecksumKey[] = "CHECKSUM";
const char kWriteCountKey[] = "wc";
const char kVersionKey[] = "ver";
const char kGlobalContext[] = "s";
const char kUnselectedContext[] = "0";

std::string mapKey(const std::string& context, const std::string& name) {
    return (context.empty() ? std::string(kUnselectedContext) : context) + "/" + name;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void erasePrefix(SecureStore::Map& map, const std::string& prefix, bool* erased = nullptr) {
    for (auto it = map.lower_bound(prefix); it != map.end() && startsWith(it->first, prefix);) {
        it = map.erase(it);
        if (erased) *erased = true;
    }
}

}  // namespace

SecureStore::SecureStore(StoreOwner& owner) : m_owner(owner) {
    load();
}

SecureStore::~SecureStore() = default;

SecureStoreLocal* SecureStore::local() const {
    auto* open = static_cast<SecureStoreLocal*>(base::ThreadLocalObject::get(kLocalName));
    return open && open->store.get() == this ? open : nullptr;
}

bool SecureStore::isValidAccountKey(const std::string& key) {
    if (key.empty() || key == kGlobalContext || key == kUnselectedContext) return false;
    for (const char c : key) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_' && c != '-') return false;
    }
    return true;
}

bool SecureStore::accountContext(const std::string& account, std::string& context) {
    context = account.empty() ? kUnselectedContext : account;
    return account.empty() || isValidAccountKey(account);
}

std::string SecureStore::currentAccount() {
    const std::shared_ptr<SystemData> data = m_owner.getSystemData();
    return data ? data->getCurrentDeviceAccount() : std::string();
}

// Load, once, from the constructor.
void SecureStore::load() {
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    base::ScopedMutex lock(m_mutex);
    if (system) m_map = system->loadEncrypted();

    auto stored = m_map.find(kChecksumKey);
    if (stored == m_map.end()) {
        m_map.clear();
    } else {
        // Every stored map is checked: no checksum text is taken on trust.
        const std::string expected = stored->second;
        m_map.erase(stored);
        if (expected != checksum(m_map)) {
            base::Log::error(TRACE_SECURE_STORE, "Invalid checksum, clearing secure store");
            m_map.clear();
        }
    }
    m_writeCount = static_cast<uint32_t>(parseUInt64(m_map[kWriteCountKey]));

    // A start that finds the marker of the last start followed an unorderly end.
    if (m_map.count(mapKey(kGlobalContext, secureStoreKeyName(GlobalKey_BootZokStarted)))) {
        std::string& crashes = m_map[mapKey(kGlobalContext, secureStoreKeyName(GlobalKey_BootCrashCount))];
        crashes = base::toString(parseUInt64(crashes) + 1);
    }
    // What was read stays even when the device refuses this save: the
    // device still holds it, and the count is owed to it.
    m_dirty = !save(m_map).ok();
}

std::string SecureStore::checksum(const Map& map) {
    crypto::Digester md5(std::make_shared<crypto::DigestAlgo>("md5", NID_md5, EVP_md5()));
    md5.init();
    for (const auto& entry : map) {
        if (entry.first == kChecksumKey) continue;
        md5.update(entry.first);
        md5.update(entry.second);
    }
    const std::vector<unsigned char> digest = md5.final();
    return base::Base64::encode(std::string(digest.begin(), digest.end()));
}

namespace {

// A failure as the log names it: the system's reason, when it gave one,
// before the codes.
std::string faultText(const ZVErr& result) {
    const auto system = std::dynamic_pointer_cast<SysError>(result.find(ZVErr_SysError));
    if (!system) return result.toString();
    return std::string(std::strerror(static_cast<int>(system->errorNumber()))) + " " + result.toString();
}

}  // namespace

ZVErr SecureStore::save(Map next) {
    next[kWriteCountKey] = base::toString(m_writeCount + 1);
    next[kVersionKey] = "1";

    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    if (!system) {
        // Without a device the map lives in memory only.
        ++m_writeCount;
        m_map.swap(next);
        m_dirty = true;
        return ZVErr_Uninitialized;
    }
    next[kChecksumKey] = checksum(next);
    const ZVErr result = system->storeEncrypted(next);
    next.erase(kChecksumKey);
    if (!result.ok() && storesAsItWas(*system)) {
        // The device takes the map without the change: the change is what
        // it cannot hold (a value too big for it). It fails alone, the
        // writes after it go on, and nothing reads back that a restart
        // would not.
        base::Log::error(TRACE_SECURE_STORE, "ERROR - could not write secure store - %s; the change is refused",
                         faultText(result).c_str());
        return result;
    }
    // Otherwise the device takes nothing (its folder full, its key
    // refused), which must not cost the boot its credentials: the map takes
    // the change, and the next save that succeeds writes it.
    m_map.swap(next);
    if (!result.ok()) {
        // Said once per fault, not once per write.
        if (m_failedWrites++ == 0 || result.code() != m_failure.code())
            base::Log::error(TRACE_SECURE_STORE,
                             "ERROR - could not write secure store - %s; the changes are kept in memory "
                             "until a write succeeds",
                             faultText(result).c_str());
        m_failure = result;
        m_dirty = true;
        return result;
    }
    if (m_failedWrites != 0)
        base::Log::warn(TRACE_SECURE_STORE, "secure store written again after %u failed writes", m_failedWrites);
    m_failedWrites = 0;
    m_failure = ZVErr();
    ++m_writeCount;
    m_dirty = false;
    return result;
}

bool SecureStore::storesAsItWas(device::ISystem& system) {
    Map current = m_map;
    current[kChecksumKey] = checksum(current);
    if (!system.storeEncrypted(current).ok()) return false;
    if (m_failedWrites != 0)
        base::Log::warn(TRACE_SECURE_STORE, "secure store written again after %u failed writes", m_failedWrites);
    m_failedWrites = 0;
    m_failure = ZVErr();
    m_dirty = false;
    return true;
}

ZVErr SecureStore::retry() {
    return m_dirty ? save(m_map) : ZVErr();
}

ZVErr SecureStore::flush() {
    base::ScopedMutex lock(m_mutex);
    const ZVErr result = retry();
    if (const std::shared_ptr<device::ISystem> system = m_owner.getSystem()) system->flush();
    return result;
}

uint32_t SecureStore::getWriteCount() {
    base::ScopedMutex lock(m_mutex);
    return m_writeCount;
}

uint32_t SecureStore::getUsedSize() {
    const std::string storageName = secureStoreKeyName(GlobalKey_Storage);
    uint32_t used = static_cast<uint32_t>(storageName.size() + getGlobal(GlobalKey_Storage).size());
    base::ScopedMutex lock(m_mutex);
    for (const auto& entry : m_map)
        if (entry.first.empty() || entry.first[0] != 's')
            used += static_cast<uint32_t>(entry.first.size() + entry.second.size());
    return used;
}

uint32_t SecureStore::getBudget(unsigned category) {
    switch (category) {
        case Budget_CertStatusVcc:
        case Budget_CertStatusCec:
            return 8192;
        case Budget_DeviceAccount:
            return 12288;
        default:
            break;
    }
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    if (!system) return 0;
    switch (category) {
        case Budget_Capacity:
            return static_cast<uint32_t>(system->getSecureStoreCapacity());
        case Budget_AppTrustStore:
            return system->getCapability().trustStoreBudgetsEnabled() ? 32768 : 0;
        case Budget_UiCertStatusVcc:
        case Budget_UiCertStatusCec:
            return system->getCapability().trustStoreBudgetsEnabled() ? 8192 : 0;
        case Budget_AccountSpace: {
            // Signed, so that a capacity below the reserve leaves no space
            // instead of wrapping to an unlimited one. Above 2^30 the
            // shifted capacity keeps only its low 25 bits.
            const int64_t capacity = static_cast<uint32_t>(system->getSecureStoreCapacity());
            const int64_t space = capacity - 65536 - ((capacity >> 5) & 0x1FFFFFF);
            return space > 0 ? static_cast<uint32_t>(space) : 0;
        }
        default:
            return 0;
    }
}

uint32_t SecureStore::getAccountSpace() {
    return getBudget(Budget_AccountSpace);
}

uint32_t SecureStore::getMaxDeviceAccounts() {
    return getAccountSpace() / getBudget(Budget_DeviceAccount);
}

std::string SecureStore::get(const std::string& context, const std::string& name) {
    const std::string key = mapKey(context, name);
    if (SecureStoreLocal* open = local()) {
        auto pending = open->pending.find(key);
        if (pending != open->pending.end()) return pending->second;
        if (open->hides(key)) return std::string();
    }
    base::ScopedMutex lock(m_mutex);
    auto it = m_map.find(key);
    return it == m_map.end() ? std::string() : it->second;
}

bool SecureStore::contains(const std::string& context, const std::string& name) {
    const std::string key = mapKey(context, name);
    if (SecureStoreLocal* open = local()) {
        if (open->pending.count(key)) return true;
        if (open->hides(key)) return false;
    }
    base::ScopedMutex lock(m_mutex);
    return m_map.count(key) != 0;
}

ZVErr SecureStore::set(const std::string& context, const std::string& name, const std::string& value) {
    const std::string key = mapKey(context, name);
    if (SecureStoreLocal* open = local()) {
        open->pending[key] = value;
        open->removed.erase(key);
        return ZVErr();
    }
    base::ScopedMutex lock(m_mutex);
    auto it = m_map.find(key);
    if (it != m_map.end() && it->second == value) return retry();
    Map next = m_map;
    next[key] = value;
    return save(std::move(next));
}

ZVErr SecureStore::remove(const std::string& context, const std::string& name) {
    const std::string key = mapKey(context, name);
    if (SecureStoreLocal* open = local()) {
        open->pending.erase(key);
        open->removed.insert(key);
        return ZVErr();
    }
    base::ScopedMutex lock(m_mutex);
    if (!m_map.count(key)) return retry();
    Map next = m_map;
    next.erase(key);
    return save(std::move(next));
}

ZVErr SecureStore::removeAccountEntries(const std::string& context) {
    std::string accountContextName;
    if (context != kUnselectedContext && !accountContext(context, accountContextName))
        return ZVErr_DeviceAccount_InvalidKey;
    const std::string prefix = mapKey(context, std::string());
    if (SecureStoreLocal* open = local()) {
        // Recorded, so that the commit removes the committed entries too.
        erasePrefix(open->pending, prefix);
        open->removedPrefixes.insert(prefix);
        return ZVErr();
    }
    base::ScopedMutex lock(m_mutex);
    Map next = m_map;
    bool erased = false;
    erasePrefix(next, prefix, &erased);
    return erased ? save(std::move(next)) : retry();
}

ZVErr SecureStore::clear() {
    if (SecureStoreLocal* open = local()) {
        open->cleared = true;
        open->pending.clear();
        open->removed.clear();
        open->removedPrefixes.clear();
        return ZVErr();
    }
    base::ScopedMutex lock(m_mutex);
    return save(Map());
}

std::string SecureStore::getGlobal(unsigned index) {
    return get(kGlobalContext, secureStoreKeyName(index));
}

bool SecureStore::containsGlobal(unsigned index) {
    return contains(kGlobalContext, secureStoreKeyName(index));
}

ZVErr SecureStore::setGlobal(unsigned index, const std::string& value) {
    return set(kGlobalContext, secureStoreKeyName(index), value);
}

ZVErr SecureStore::setGlobalText(unsigned index, const char* value) {
    return setGlobal(index, value ? value : "");
}

ZVErr SecureStore::removeGlobal(unsigned index) {
    return remove(kGlobalContext, secureStoreKeyName(index));
}

std::string SecureStore::getGlobalIn(const std::string& context, unsigned index) {
    return get(context, secureStoreKeyName(index));
}

ZVErr SecureStore::setGlobalIn(const std::string& context, unsigned index, const std::string& value) {
    return set(context, secureStoreKeyName(index), value);
}

std::string SecureStore::getForAccount(const std::string& account, unsigned index) {
    std::string context;
    return accountContext(account, context) ? get(context, secureStoreAccountKeyName(index)) : std::string();
}

ZVErr SecureStore::setForAccount(const std::string& account, unsigned index, const std::string& value) {
    std::string context;
    if (!accountContext(account, context)) return ZVErr_DeviceAccount_InvalidKey;
    return set(context, secureStoreAccountKeyName(index), value);
}

ZVErr SecureStore::removeForAccount(const std::string& account, unsigned index) {
    std::string context;
    if (!accountContext(account, context)) return ZVErr_DeviceAccount_InvalidKey;
    return remove(context, secureStoreAccountKeyName(index));
}

std::string SecureStore::getForCurrentAccount(unsigned index) {
    return getForAccount(currentAccount(), index);
}

bool SecureStore::containsForCurrentAccount(unsigned index) {
    std::string context;
    return accountContext(currentAccount(), context) && contains(context, secureStoreAccountKeyName(index));
}

ZVErr SecureStore::setForCurrentAccount(unsigned index, const std::string& value) {
    return setForAccount(currentAccount(), index, value);
}

ZVErr SecureStore::setForCurrentAccountText(unsigned index, const char* value) {
    return setForCurrentAccount(index, value ? value : "");
}

ZVErr SecureStore::removeForCurrentAccount(unsigned index) {
    return removeForAccount(currentAccount(), index);
}

void SecureStore::beginTransaction() {
    if (SecureStoreLocal* open = local()) {
        ++open->depth;
        return;
    }
    base::ThreadLocalObject::set(kLocalName, new SecureStoreLocal(shared_from_this()));
}

ZVErr SecureStore::commitTransaction() {
    SecureStoreLocal* open = local();
    if (!open) return ZVErr_InvalidStateTransition;
    if (--open->depth > 0) return ZVErr();

    // Keeps this store alive until the end, whatever dropping the thread's
    // transaction releases.
    const std::shared_ptr<SecureStore> self = open->store;
    ZVErr result;
    {
        base::ScopedMutex lock(m_mutex);
        // Applied to the map as it stands now, so that a clearing
        // transaction clears what others committed before this commit and
        // nothing they commit after it. A failed write drops it whole.
        Map next;
        if (!open->cleared) {
            next = m_map;
            for (const std::string& prefix : open->removedPrefixes) erasePrefix(next, prefix);
            for (const std::string& key : open->removed) next.erase(key);
        }
        for (const auto& entry : open->pending) next[entry.first] = entry.second;
        result = save(std::move(next));
    }
    base::ThreadLocalObject::set(kLocalName, nullptr);
    return result;
}

SecureStore::Transaction::Transaction(const std::shared_ptr<SecureStore>& store) : m_store(store) {
    m_store->beginTransaction();
}

SecureStore::Transaction::~Transaction() {
    commit();
}

ZVErr SecureStore::Transaction::commit() {
    if (!m_open) return ZVErr();
    m_open = false;
    return m_store->commitTransaction();
}

}  // namespace config
}  // namespace quorvex
