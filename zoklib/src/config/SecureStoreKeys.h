#ifndef QUORVEX_CONFIG_SECURESTOREKEYS_H
#define QUORVEX_CONFIG_SECURESTOREKEYS_H

#include <string>

namespace quorvex {
namespace config {

// Indices of the device-global secure-store entries (context "s"). Index 14
// has no entry.
enum SecureStoreGlobalKey : unsigned {
    GlobalKey_DevAccts = 0,
    GlobalKey_StreamDownloadSpeed = 1,
    GlobalKey_PersistedPdr = 2,
    GlobalKey_PersistedPfr = 3,
    GlobalKey_PersistedLnc = 4,
    GlobalKey_PlayData = 5,
    GlobalKey_PlayDataQueue = 6,
    GlobalKey_Storage = 7,
    GlobalKey_AppTrustStore = 8,
    GlobalKey_CertEnable = 9,
    GlobalKey_CertPermissiveWindow = 10,
    GlobalKey_CertVccFlush = 11,
    GlobalKey_CertStatusVcc = 12,
    GlobalKey_CertStatusCec = 13,
    GlobalKey_UiVersion = 15,
    GlobalKey_UiCks = 16,
    GlobalKey_UiCertStatusVcc = 17,
    GlobalKey_UiCertStatusCec = 18,
    GlobalKey_CriticalErrors = 19,
    GlobalKey_BootZokStarted = 20,
    GlobalKey_ServerTime = 21,
    GlobalKey_DomainNameCache = 22,
    GlobalKey_IpConnParas = 23,
    GlobalKey_BootCrashCount = 24,
    GlobalKey_BootUpTime = 25,
};

// Indices of the per-account entries (context: the account key).
enum SecureStoreAccountKey : unsigned {
    AccountKey_CTicket = 0,
    AccountKey_CTicketExpiration = 1,
    AccountKey_QuorvexId = 2,
    AccountKey_SecureQuorvexId = 3,
    AccountKey_UiLanguages = 4,
};

// Byte-budget categories of SecureStore::getBudget.
enum SecureStoreBudget : unsigned {
    Budget_Capacity = 0,
    Budget_AppTrustStore = 1,
    Budget_CertStatusVcc = 2,
    Budget_CertStatusCec = 3,
    Budget_UiCertStatusVcc = 4,
    Budget_UiCertStatusCec = 5,
    Budget_AccountSpace = 6,
    Budget_DeviceAccount = 7,
};

// The entry name of an index; the empty text for an index with no entry.
std::string secureStoreKeyName(unsigned index);
std::string secureStoreAccountKeyName(unsigned index);

}  // namespace config
}  // namespace quorvex

#endif
