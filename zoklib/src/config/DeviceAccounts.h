#ifndef QUORVEX_CONFIG_DEVICEACCOUNTS_H
#define QUORVEX_CONFIG_DEVICEACCOUNTS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Mutex.h"
#include "Noncopyable.h"
#include "StoreOwner.h"
#include "ZVErr.h"

namespace quorvex {
namespace config {

// One device account: its key (the secure-store context of its entries)
// and when it was last selected.
class AccountDetails {
public:
    AccountDetails(const std::string& accountKey, uint64_t accessTime)
        : key(accountKey), lastAccessTime(accessTime) {}

    const std::string key;
    // Wall-clock milliseconds of the last selection; 0 when never selected.
    // Shared records are read while a selection writes it.
    std::atomic<uint64_t> lastAccessTime;
};

// The service accounts one TV holds, persisted under the global secure-store
// key "DevAccts" as the number of the last account made, then "|" key "|"
// lastAccessTime for each account in key order ("7|3|0|8|1700000000000").
// New accounts get the decimal keys "1", "2", ... from that number, so keys
// are never reused while it survives; keys added from outside follow the
// stores' account-key rule (letters, digits, "_", "-"; never "s" or "0").
// The current account is the system data object's; selecting one resets
// the crypto factory's transient keys and the manifest cache.
//
// Any thread may call. The "DeviceAccounts" mutex guards the list and the
// counter and is held while the list is written, so that the device never
// gets an older list after a newer one.
class DeviceAccounts : private base::Noncopyable {
public:
    // The persisted list, as read: the counter and the (key, time) pairs.
    struct List {
        uint32_t nextAccountNumber = 0;
        std::vector<std::pair<std::string, uint64_t>> accounts;
    };

    // Loads the list; the owner's system data must exist.
    explicit DeviceAccounts(StoreOwner& owner);

    // Reads "DevAccts" (inside the caller's transaction, its view): an empty
    // text empties the list; otherwise the accounts it names are put into
    // the list (others already there stay).
    void load();
    // A new account with the next free number: ZVErr_OK with its key;
    // ZVErr_DeviceAccount_TooManyAccounts when the list is full;
    // ZVErr_NoMemory (logged) when the secure store lacks the space of one
    // more account.
    ZVErr createAccount(std::string& key);
    // ZVErr_BadParameter for a key in the list, ZVErr_DeviceAccount_InvalidKey
    // for one that breaks the account-key rule; otherwise as createAccount,
    // whose limit and space check every new account passes.
    ZVErr addAccount(const std::string& key);
    // Makes the account current, in one secure-store write;
    // ZVErr_DeviceAccount_InvalidKey for a key not in the list.
    ZVErr selectAccount(const std::string& key);
    void unselectAccount();
    // Removes the account and every secure-store entry of it;
    // ZVErr_DeviceAccount_InvalidKey for a key not in the list.
    ZVErr removeAccount(const std::string& key);
    // ZVErr_DeviceAccount_NoCurrentKey while none is selected.
    ZVErr getCurrentAccount(std::string& key);
    bool hasAccount(const std::string& key);
    // In key order; the records are shared.
    std::vector<std::shared_ptr<AccountDetails>> getAccounts();
    // The first account in key order with a client ticket (and, unless
    // ignoreExpiration, one that has not expired); empty when none.
    std::string findValidAccount(bool ignoreExpiration);
    // Tells the device system whether any account holds a ticket.
    void updateRegistered();

    // The persisted text's reader and writer. The reader takes the first
    // token as the counter (0 when it is not a 32-bit decimal number) and
    // then complete (key, time) pairs, skipping keys that break the
    // account-key rule and a last key without its time.
    static List parseList(const std::string& text);
    static std::string formatList(const List& list);

private:
    // ZVErr_OK when the list and the secure store take one more account,
    // else createAccount's errors; the mutex must be held.
    ZVErr checkRoom(SecureStore& store);
    // Puts a new key into the list and writes it; the mutex must be held.
    void insert(const std::string& key);
    // Writes the list; the mutex must be held.
    void save();

    StoreOwner& m_owner;
    base::Mutex m_mutex{MutexRank_DeviceAccounts, "DeviceAccounts"};
    std::map<std::string, std::shared_ptr<AccountDetails>> m_accounts;
    uint32_t m_nextAccountNumber = 0;
};

}  // namespace config
}  // namespace quorvex

#endif
