#ifndef QUORVEX_CONFIG_SYSTEMDATA_H
#define QUORVEX_CONFIG_SYSTEMDATA_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ISystem.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "ReadWriteLock.h"
#include "StoreOwner.h"
#include "ZVErr.h"

namespace quorvex {
namespace config {

class DiskStore;
class SecureStore;
class SystemDataListener;

// The summary of the device's default network interface and of the IP
// preferences, all as text.
struct NetworkInterfaceInfo {
    std::string ifname;  // "none" after a refresh that found no default interface
    std::string mobileCarrier;
    std::string mobileCountryCode;
    std::string mobileNetworkCode;
    std::string physicalLayerType;     // "mobile", "gsm", "cdma", "wimax", "wifi", "wired"
    std::string physicalLayerSubtype;  // "2g" ... "1000Mbps"
    std::string ssid;
    std::string wirelessChannel;  // Wi-Fi only
    std::string ipConnectivity;   // "4", "6", "dual"
    std::string ipPolicy;         // "4", "6", "p4", "p6"
    std::string ipv6Preference;   // "default", "p6", "p4"
    std::string additionalInfo;

    bool operator==(const NetworkInterfaceInfo& other) const;
};

// The runtime's one store of device, account, session and network
// parameters. It owns the secure store and the disk store, keeps the plain
// parameters the control server sends, fronts the credentials and values
// kept in the secure store, and tells its listeners which of its 37 named
// parameters changed. It has no thread: listeners run on the thread that
// made the change, with no lock of this object held.
//
// Setters that write the secure store return its result (ZVErr_OK once the
// device holds the change); the value stays set and notified either way,
// except where an operation says otherwise.
class SystemData : private base::Noncopyable {
public:
    // The named parameters; the names are what listeners hand to scripts.
    enum Parameter {
        appTrustStore = 0,
        appID = 1,
        certPermissiveWindow = 2,
        certStatusEnable = 3,
        certVccFlushCache = 4,
        certStatusCEC = 5,
        certStatusVCC = 6,
        cTicket = 7,
        cTicketExpiration = 8,
        deviceAccount = 9,
        esn = 10,
        instrumentationParams = 11,
        kce = 12,
        kch = 13,
        logInterval = 14,
        logLevel = 15,
        maxLogSize = 16,
        minTimeout = 17,
        mTicket = 18,
        mTicketExpiration = 19,
        zelpFactoryReset = 20,
        zelpUrl = 21,
        quorvexID = 22,
        quorvexIDCookie = 23,
        registered = 24,
        retryControl = 25,
        sendHeartbeats = 26,
        serverTime = 27,
        sessionID = 28,
        softwareVersion = 29,
        sslPeerVerification = 30,
        streamDownloadSpeed = 31,
        systemFile = 32,
        testDriverIPAddress = 33,
        uiVersion = 34,
        xid = 35,
        uiLanguage = 36,
    };

    typedef std::pair<std::string, std::string> TextPair;
    typedef std::map<std::string, std::string> Group;

    // Builds both stores, restores the clock from "ServerTime", makes the
    // application and session identifiers and sets the defaults.
    explicit SystemData(StoreOwner& owner);
    ~SystemData();

    std::shared_ptr<SecureStore> getSecureStore() const { return m_secureStore; }
    std::shared_ptr<DiskStore> getDiskStore() const { return m_diskStore; }
    // Serialises work on the stored credentials of the device accounts.
    base::ReadWriteLock& getAuthLock() { return m_authLock; }

    // A listener is held once however often it is added.
    void addListener(const std::shared_ptr<SystemDataListener>& listener);
    void removeListener(const std::shared_ptr<SystemDataListener>& listener);
    // The name of a parameter; the empty text for 37 and above.
    static std::string parameterName(unsigned index);
    // The wall clock in whole seconds.
    static uint64_t currentTime();
    // The device's secure clock, which the server's answers echo: a
    // monotonic count of milliseconds; 0 without a device system.
    int64_t getSecureTime();

    // Plain parameters: a setter changes and notifies only on a new value
    // unless said otherwise.
    int32_t getRetryControl();
    void setRetryControl(int32_t value);
    int32_t getMinTimeout();
    void setMinTimeout(int32_t seconds);
    int32_t getLogInterval();
    void setLogInterval(int32_t seconds);
    int32_t getMaxLogSize();
    void setMaxLogSize(int32_t size);
    int32_t getLogLevel();
    // Also sets the log message sender's level.
    void setLogLevel(int32_t level);
    bool getSendHeartbeats();
    void setSendHeartbeats(bool send);
    // Not notified.
    int32_t getHeartbeatInterval();
    void setHeartbeatInterval(int32_t seconds);
    std::string getTestDriverIpAddress();
    void setTestDriverIpAddress(const std::string& address);
    bool getInstrumentationEnabled();
    void setInstrumentationEnabled(bool enabled);
    std::string getInstrumentationEvents();
    void setInstrumentationEvents(const std::string& events);
    std::string getZelpUrl();
    void setZelpUrl(const std::string& url);
    // Not notified.
    std::string getZelpServerAddress();
    void setZelpServerAddress(const std::string& address);
    bool getSslPeerVerification();
    void setSslPeerVerification(bool verify);
    // Notified on every call.
    bool getZelpFactoryReset();
    void setZelpFactoryReset(bool reset);

    // Certificate-status settings, persisted under "CERT/...".
    bool getCertStatusEnable();
    ZVErr setCertStatusEnable(bool enable);
    uint32_t getCertPermissiveWindow();
    ZVErr setCertPermissiveWindow(uint32_t window);
    uint32_t getCertVccFlushCache();
    ZVErr setCertVccFlushCache(uint32_t flush);

    // Not notified.
    std::vector<unsigned char> getNasVerifyData();
    void setNasVerifyData(const std::vector<unsigned char>& data);
    std::vector<TextPair> getSessionParams();
    void setSessionParams(const std::vector<TextPair>& params);
    std::vector<std::string> getConfigList();
    void addConfigName(const std::string& name);

    // Configuration groups such as "streaming" and "networking"; an unknown
    // group is empty. Setting one replaces it and always notifies systemFile.
    Group getSystemFileGroup(const std::string& group);
    void setSystemFileGroup(const std::string& group, const Group& values);

    // Sets the wall clock when there is a device system, saves it when the
    // clock moved by a second or more or the last save is a minute old, and
    // always notifies serverTime. Server times come in whole seconds, so
    // nearly every answer moves the clock by a fraction of one: saving each
    // of those would write the secure store on every exchange.
    void setServerTime(uint64_t seconds);
    // Writes the wall clock in whole seconds to "ServerTime".
    ZVErr saveServerTime();

    // The current device account; the empty text while none is selected.
    std::string getCurrentDeviceAccount();
    // A new account empties the M-ticket and notifies deviceAccount, cTicket
    // and cTicketExpiration.
    void setCurrentDeviceAccount(const std::string& account);
    TextPair getQuorvexId();
    TextPair getQuorvexIdForAccount(const std::string& account);
    // Writes both halves in one transaction when either differs.
    ZVErr setQuorvexId(const TextPair& id);
    TextPair getQuorvexIdCookie();
    void setQuorvexIdCookie(const TextPair& cookie);

    // C-tickets, per account; the empty key means the current account
    // except for hasCTicket, which then asks the unselected context.
    std::vector<unsigned char> getCTicket(const std::string& account);
    bool hasCTicket(const std::string& account);
    uint64_t getCTicketExpiration(const std::string& account);
    bool isRegistered();
    // The ticket and expiration in one transaction, the cookie of the
    // current account, and the notifications registered, cTicket and
    // cTicketExpiration as they changed. The caller holds the auth lock
    // where it needs it.
    ZVErr setCTicket(const std::vector<unsigned char>& ticket, const TextPair& cookie, int64_t expiration,
                     const std::string& account);
    // Another account's ticket, under the auth lock; nothing is notified.
    ZVErr storeCTicket(const std::string& account, const std::vector<unsigned char>& ticket,
                       int64_t expiration);
    std::vector<unsigned char> getMTicket();
    int64_t getMTicketExpiration();
    void setMTicket(const std::vector<unsigned char>& ticket, int64_t expiration);
    // The device's NP ticket (identity type 4), made, loaded or renewed on
    // demand; empty when the device has none.
    std::shared_ptr<device::NPTicket> getNPTicket();
    void resetNPTicket();

    // The application trust store: the hash of the stored one, kept in memory.
    std::string getAppTrustStore();
    // Stores the text compressed under "AppTS" and notifies appTrustStore.
    // When the store or its read-back fails the held hash stays the old one,
    // nothing is notified and the failure is returned.
    ZVErr setAppTrustStore(const std::string& trustStore);
    std::string readAppTrustStore();
    std::string getAppTrustStoreBase64();
    std::vector<unsigned char> getCertStatusVCC();
    ZVErr setCertStatusVCC(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> getCertStatusCEC();
    ZVErr setCertStatusCEC(const std::vector<unsigned char>& bytes);
    // The application's own pair of certificate-status caches; no listener
    // hears of them.
    std::vector<unsigned char> getUiCertStatusVCC();
    ZVErr setUiCertStatusVCC(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> getUiCertStatusCEC();
    ZVErr setUiCertStatusCEC(const std::vector<unsigned char>& bytes);

    // The identifiers that log records carry.
    uint64_t getAppId();
    uint64_t getSessionId();
    uint64_t getXid();
    void setXid(uint64_t id);
    void setAppId(uint64_t id);
    uint64_t newSessionId();
    // A new identifier: the wall clock's whole seconds in the upper 32 bits,
    // the device system's random value in the lower.
    uint64_t newTransactionId();

    // Persisted streaming records and UI values.
    std::string getStreamDownloadSpeed();
    ZVErr setStreamDownloadSpeed(const std::string& value);
    std::string getPersistedPdr();
    ZVErr setPersistedPdr(const std::string& value);
    std::string getPersistedPfr();
    ZVErr setPersistedPfr(const std::string& value);
    std::string getPersistedLnc();
    ZVErr setPersistedLnc(const std::string& value);
    std::string getUIVersion();
    ZVErr setUIVersion(const std::string& version);
    std::vector<std::string> getUILanguages();
    std::vector<std::string> getUILanguagesForAccount(const std::string& account);
    ZVErr setUILanguages(const std::vector<std::string>& languages);
    ZVErr setUILanguagesForAccount(const std::string& account, const std::vector<std::string>& languages);

    // The network summary: refreshed from the device system's default
    // interface, the IP connectivity manager and the "networking" group.
    void updateNetworkInterfaceInfo();
    std::string getNetworkType();
    NetworkInterfaceInfo getNetworkInterfaceInfo();
    // Refreshes the three IP texts; called with the parameter mutex held.
    void updateIpPreferenceInfo();

private:
    void notifyListeners(Parameter parameter);
    // Assigns under the parameter mutex and notifies when the value changed.
    template <typename T>
    void setAndNotify(T& member, const T& value, Parameter parameter);
    template <typename T>
    T read(const T& member);
    ZVErr setPersistedCertValue(unsigned key, const std::string& text, bool changed, Parameter parameter);
    ZVErr setCertStatus(unsigned key, unsigned budget, const char* name,
                        const std::vector<unsigned char>& bytes, int parameter);
    std::vector<unsigned char> getCertStatus(unsigned key);
    ZVErr setPersistedText(unsigned key, const std::string& value, bool notify);

    StoreOwner& m_owner;
    base::Mutex m_listenerMutex{MutexRank_SystemData, "SystemData"};
    std::set<std::shared_ptr<SystemDataListener>> m_listeners;
    base::ReadWriteLock m_authLock{MutexRank_AuthReadWriteLock, "AuthReadWriteLock"};
    base::Mutex m_paramMutex{MutexRank_SystemDataParam, "SystemDataParam"};
    // Monotonic time of the last server-time save; 0 before the first.
    uint64_t m_serverTimeSavedMs = 0;
    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<DiskStore> m_diskStore;

    std::string m_zelpUrl;
    std::string m_zelpServerAddress;
    bool m_sslPeerVerification = true;
    std::vector<unsigned char> m_nasVerifyData;
    std::vector<TextPair> m_sessionParams;
    int32_t m_retryControl = 0;
    int32_t m_minTimeout = 20;
    int32_t m_logInterval = 60;
    int32_t m_maxLogSize = 8000000;
    int32_t m_logLevel = 0;
    bool m_sendHeartbeats = false;
    int32_t m_heartbeatInterval = 600;
    std::string m_testDriverIPAddress;
    TextPair m_quorvexIDCookie;
    bool m_instrumentationEnabled = true;
    std::string m_instrumentationEvents;
    std::vector<std::string> m_configNames;
    std::map<std::string, Group> m_systemFile;
    std::string m_deviceAccount;
    bool m_certStatusEnable = true;
    uint32_t m_certPermissiveWindow = 0;
    uint32_t m_certVccFlushCache = 0;
    std::vector<unsigned char> m_mTicket;
    int64_t m_mTicketExpiration = -1;
    std::shared_ptr<device::NPTicket> m_npTicket;
    std::string m_appTrustStore;
    NetworkInterfaceInfo m_networkInfo;
    bool m_networkInfoValid = false;
    bool m_zelpFactoryReset = false;
};

// Told of every change of a system-data parameter, on the changing thread.
class SystemDataListener {
public:
    virtual ~SystemDataListener() = default;
    virtual void dataChanged(SystemData::Parameter /*parameter*/) {}
};

}  // namespace config
}  // namespace quorvex

#endif
