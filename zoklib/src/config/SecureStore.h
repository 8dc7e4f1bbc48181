#ifndef QUORVEX_CONFIG_SECURESTORE_H
#define QUORVEX_CONFIG_SECURESTORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Mutex.h"
#include "Noncopyable.h"
#include "SecureStoreKeys.h"
#include "StoreOwner.h"
#include "ZVErr.h"

namespace quorvex {
namespace config {

class SecureStoreLocal;

// The small settings and credentials that survive a restart: one ordered
// map of texts, written whole to the device system's encrypted storage on
// every change and checked against an MD5 "CHECKSUM" entry when it is read
// back at construction.
//
// An entry is addressed by a context and a name; its map key is the context,
// "/" and the name. Context "s" holds device-global entries, an account key
// the entries of that device account, and "0" per-account entries written
// while no account is selected; every operation reads an empty context as
// "0". The map is ordered by byte comparison of the keys.
//
// A thread groups changes with beginTransaction / commitTransaction (or the
// Transaction guard): other threads see nothing of them until the outermost
// commit, which applies them all under the store mutex and writes the
// device once.
//
// Writes return ZVErr_OK once the device holds the new map. A write the
// device refuses still changes the map, so that the run goes on with what it
// was given (a full data folder or a refused key must not cost the boot its
// credentials): it returns the device's failure, logged once for the fault
// rather than once per write, and every later save, flush or unchanged write
// writes the whole map again. Without a device system the map lives in
// memory only and every write answers ZVErr_Uninitialized.
//
// Exactly one instance exists, owned by a shared pointer (transactions need
// one). Any thread may call.
class SecureStore : private base::Noncopyable, public std::enable_shared_from_this<SecureStore> {
public:
    typedef std::map<std::string, std::string> Map;

    // Loads the map from the device system (see load in the source).
    explicit SecureStore(StoreOwner& owner);
    virtual ~SecureStore();

    // Retries the save of the load when it failed, then makes the device's
    // copy permanent. The result of the retry; ZVErr_OK when nothing was
    // pending.
    ZVErr flush();
    // Bytes used by everything but the global entries, plus the name and the
    // value of the global "Storage": what device accounts are counted against.
    uint32_t getUsedSize();
    // How many times the map has been saved to the device.
    uint32_t getWriteCount();

    // Byte budget of a category (SecureStoreBudget), asking the device afresh
    // for those it decides, which are 0 without a device system; 0 for an
    // unknown category.
    uint32_t getBudget(unsigned category);
    // The budget of category 6: capacity - 65536 - capacity / 32, and 0 for
    // a capacity too small for that.
    uint32_t getAccountSpace();
    // How many device accounts fit the account space.
    uint32_t getMaxDeviceAccounts();

    // The one rule for account keys: letters, digits, "_" and "-", and
    // never "s" or "0", the contexts of the global and the unselected
    // entries. Keys with anything else (say "|" or "/") cannot corrupt the
    // persisted account list or reach another context.
    static bool isValidAccountKey(const std::string& key);

    // By context and name. Each pair is the same operation.
    std::string get(const std::string& context, const std::string& name);
    std::string getItem(const std::string& context, const std::string& name) { return get(context, name); }
    bool contains(const std::string& context, const std::string& name);
    bool containsItem(const std::string& context, const std::string& name) { return contains(context, name); }
    ZVErr set(const std::string& context, const std::string& name, const std::string& value);
    ZVErr setItem(const std::string& context, const std::string& name, const std::string& value) {
        return set(context, name, value);
    }
    ZVErr remove(const std::string& context, const std::string& name);
    ZVErr removeItem(const std::string& context, const std::string& name) { return remove(context, name); }
    // Every entry of one context: "0" (also for the empty text) or an account
    // key; ZVErr_DeviceAccount_InvalidKey for any other context.
    ZVErr removeAccountEntries(const std::string& context);
    // Every entry; "wc" and "ver" come back with the save.
    ZVErr clear();

    // By index into the global table (context "s", or the one given).
    std::string getGlobal(unsigned index);
    bool containsGlobal(unsigned index);
    ZVErr setGlobal(unsigned index, const std::string& value);
    ZVErr setGlobalText(unsigned index, const char* value);
    ZVErr removeGlobal(unsigned index);
    std::string getGlobalIn(const std::string& context, unsigned index);
    ZVErr setGlobalIn(const std::string& context, unsigned index, const std::string& value);

    // By index into the per-account table, for an account key (empty: the
    // unselected context "0"). An account key that breaks the rule reads as
    // empty and refuses writes with ZVErr_DeviceAccount_InvalidKey.
    std::string getForAccount(const std::string& account, unsigned index);
    ZVErr setForAccount(const std::string& account, unsigned index, const std::string& value);
    ZVErr removeForAccount(const std::string& account, unsigned index);
    // The same for the current device account of the owner's system data.
    std::string getForCurrentAccount(unsigned index);
    bool containsForCurrentAccount(unsigned index);
    ZVErr setForCurrentAccount(unsigned index, const std::string& value);
    ZVErr setForCurrentAccountText(unsigned index, const char* value);
    ZVErr removeForCurrentAccount(unsigned index);

    // Opens, or nests one level deeper, the calling thread's transaction.
    void beginTransaction();
    // Ends one level; the outermost end applies the transaction and writes
    // the device. ZVErr_InvalidStateTransition when the thread has none open.
    ZVErr commitTransaction();

    // Opens a transaction for the extent of a scope.
    class Transaction : private base::Noncopyable {
    public:
        explicit Transaction(const std::shared_ptr<SecureStore>& store);
        // Ends the transaction unless commit did.
        ~Transaction();
        // Ends it now, with commitTransaction's result.
        ZVErr commit();

    private:
        std::shared_ptr<SecureStore> m_store;
        bool m_open = true;
    };

private:
    // The calling thread's open transaction on this store, or null.
    SecureStoreLocal* local() const;
    // The context of per-account entries, or false for a key that breaks the rule.
    static bool accountContext(const std::string& account, std::string& context);
    std::string currentAccount();
    void load();
    // Under the mutex: stamps "wc" and "ver" into the map the store is to
    // hold next and writes it with its checksum to the device. When the
    // device refuses it but takes the store's map as it was, the change
    // alone is refused; when it takes nothing, the map takes the change
    // and the store is dirty (the next save or retry writes everything).
    // A fault is logged once.
    ZVErr save(Map next);
    // Under the mutex: writes the store's map as it is; true when the
    // device took it (the store is then clean).
    bool storesAsItWas(device::ISystem& system);
    // Under the mutex: a save when the store is dirty, else ZVErr_OK.
    ZVErr retry();
    static std::string checksum(const Map& map);

    StoreOwner& m_owner;
    base::Mutex m_mutex{MutexRank_SecureStore, "SecureStore"};
    Map m_map;
    uint32_t m_writeCount = 0;
    // The device lacks the latest map.
    bool m_dirty = false;
    // Writes failed in a row, and the last one's fault.
    uint32_t m_failedWrites = 0;
    ZVErr m_failure;
};

}  // namespace config
}  // namespace quorvex

#endif
