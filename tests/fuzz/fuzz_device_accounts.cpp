// Feeds arbitrary "DevAccts" texts to the device-account list reader: it
// keeps only keys that follow the account-key rule, never reads past the
// tokens, and what it read writes and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceAccounts.h"
#include "SecureStore.h"

using quorvex::config::DeviceAccounts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const DeviceAccounts::List list = DeviceAccounts::parseList(text);
    if (list.accounts.size() > size / 4 + 1) __builtin_trap();
    for (const auto& account : list.accounts)
        if (!quorvex::config::SecureStore::isValidAccountKey(account.first)) __builtin_trap();
    const DeviceAccounts::List again = DeviceAccounts::parseList(DeviceAccounts::formatList(list));
    if (again.nextAccountNumber != list.nextAccountNumber || again.accounts != list.accounts)
        __builtin_trap();
    return 0;
}
