#include "SystemData.h"

#include "Base64.h"
#include "ConfigText.h"
#include "Digester.h"
#include "DiskStore.h"
#include "IpConnectivityManager.h"
#include "Log.h"
#include "NumberText.h"
#include "SecureStore.h"
#include "StringTokenizer.h"
#include "Time.h"
#include "ZLib.h"

namespace quorvex {
namespace config {

namespace {

const char* const kParameterNames[] = {
    "appTrustStore",
    "appID",
    "certPermissiveWindow",
    "certStatusEnable",
    "certVccFlushCache",
    "certStatusCEC",
    "certStatusVCC",
    "cTicket",
    "cTicketExpiration",
    "deviceAccount",
    "esn",
    "instrumentationParams",
    "kce",
    "kch",
    "logInterval",
    "logLevel",
    "maxLogSize",
    "minTimeout",
    "mTicket",
    "mTicketExpiration",
    "zelpFactoryReset",
    "zelpUrl",
    "quorvexID",
    "quorvexIDCookie",
    "registered",
    "retryControl",
    "sendHeartbeats",
    "serverTime",
    "sessionID",
    "softwareVersion",
    "sslPeerVerification",
    "streamDownloadSpeed",
    "systemFile",
    "testDriverIPAddress",
    "uiVersion",
    "xid",
    "uiLanguage",
};

std::string bytesText(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> textBytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Standard Base64 of the SHA-256 digest.
std::string hashTrustStore(const std::string& trustStore) {
    crypto::Digester sha256(crypto::DigestAlgo::sha256());
    sha256.init();
    sha256.update(trustStore);
    return base::Base64::encode(bytesText(sha256.final()));
}

std::string joinLanguages(const std::vector<std::string>& languages) {
    std::string joined;
    for (size_t i = 0; i < languages.size(); ++i) joined += (i ? "," : "") + languages[i];
    return joined;
}

const char* physicalLayerTypeText(int32_t type) {
    static const char* const names[] = {"mobile", "gsm", "cdma", "wimax", "wifi", "wired"};
    return type >= 0 && type < 6 ? names[type] : "";
}

const char* physicalLayerSubtypeText(int32_t subtype) {
    static const char* const names[] = {"",  "2g", "3g",     "4g",      "a",       "b",
                                        "g", "n",  "10Mbps", "100Mbps", "1000Mbps"};
    return subtype >= 0 && subtype < 11 ? names[subtype] : "";
}

}  // namespace

bool NetworkInterfaceInfo::operator==(const NetworkInterfaceInfo& o) const {
    return ifname == o.ifname && mobileCarrier == o.mobileCarrier &&
           mobileCountryCode == o.mobileCountryCode && mobileNetworkCode == o.mobileNetworkCode &&
           physicalLayerType == o.physicalLayerType && physicalLayerSubtype == o.physicalLayerSubtype &&
           ssid == o.ssid && wirelessChannel == o.wirelessChannel && ipConnectivity == o.ipConnectivity &&
           ipPolicy == o.ipPolicy && ipv6Preference == o.ipv6Preference && additionalInfo == o.additionalInfo;
}

SystemData::SystemData(StoreOwner& owner) : m_owner(owner) {
    m_secureStore = std::make_shared<SecureStore>(owner);
    m_diskStore = std::make_shared<DiskStore>(m_secureStore);

    // The clock starts at the last saved server time until the server's arrives.
    const uint64_t savedSeconds = parseUInt64(m_secureStore->getGlobal(GlobalKey_ServerTime));
    if (savedSeconds) base::Time::setCurrentTime(base::Time(savedSeconds * 1000));

    const uint64_t applicationId = newTransactionId();
    {
        base::ScopedMutex lock(m_paramMutex);
        base::Log::setAppId(static_cast<int64_t>(applicationId));
    }
    const uint64_t sessionId = newTransactionId();
    base::ScopedMutex lock(m_paramMutex);
    base::Log::setSessionId(static_cast<int64_t>(sessionId));
    base::Log::setXid(0);

    const std::string trustStore = readAppTrustStore();
    if (!trustStore.empty()) m_appTrustStore = hashTrustStore(trustStore);

    if (m_secureStore->containsGlobal(GlobalKey_CertEnable))
        m_certStatusEnable = parseBool(m_secureStore->getGlobal(GlobalKey_CertEnable));
    m_certPermissiveWindow =
        static_cast<uint32_t>(parseUInt64(m_secureStore->getGlobal(GlobalKey_CertPermissiveWindow)));
    m_certVccFlushCache =
        static_cast<uint32_t>(parseUInt64(m_secureStore->getGlobal(GlobalKey_CertVccFlush)));
}

SystemData::~SystemData() = default;

int64_t SystemData::getSecureTime() {
    return m_owner.getSystem() ? static_cast<int64_t>(base::Time::monoMS()) : 0;
}

uint64_t SystemData::newTransactionId() {
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    const uint64_t random = system ? system->getRandomValue() : 0;
    return (currentTime() << 32) | random;
}

void SystemData::addListener(const std::shared_ptr<SystemDataListener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    m_listeners.insert(listener);
}

void SystemData::removeListener(const std::shared_ptr<SystemDataListener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    m_listeners.erase(listener);
}

std::string SystemData::parameterName(unsigned index) {
    return index < sizeof kParameterNames / sizeof kParameterNames[0] ? kParameterNames[index] : "";
}

uint64_t SystemData::currentTime() {
    return base::Time::now().ms() / 1000;
}

void SystemData::notifyListeners(Parameter parameter) {
    std::set<std::shared_ptr<SystemDataListener>> listeners;
    {
        base::ScopedMutex lock(m_listenerMutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) listener->dataChanged(parameter);
}

template <typename T>
void SystemData::setAndNotify(T& member, const T& value, Parameter parameter) {
    {
        base::ScopedMutex lock(m_paramMutex);
        if (member == value) return;
        member = value;
    }
    notifyListeners(parameter);
}

template <typename T>
T SystemData::read(const T& member) {
    base::ScopedMutex lock(m_paramMutex);
    return member;
}

int32_t SystemData::getRetryControl() {
    return read(m_retryControl);
}
void SystemData::setRetryControl(int32_t value) {
    setAndNotify(m_retryControl, value, retryControl);
}
int32_t SystemData::getMinTimeout() {
    return read(m_minTimeout);
}
void SystemData::setMinTimeout(int32_t seconds) {
    setAndNotify(m_minTimeout, seconds, minTimeout);
}
int32_t SystemData::getLogInterval() {
    return read(m_logInterval);
}
void SystemData::setLogInterval(int32_t seconds) {
    setAndNotify(m_logInterval, seconds, logInterval);
}
int32_t SystemData::getMaxLogSize() {
    return read(m_maxLogSize);
}
void SystemData::setMaxLogSize(int32_t size) {
    setAndNotify(m_maxLogSize, size, maxLogSize);
}
int32_t SystemData::getLogLevel() {
    return read(m_logLevel);
}
void SystemData::setLogLevel(int32_t level) {
    {
        base::ScopedMutex lock(m_paramMutex);
        if (m_logLevel == level) return;
        m_logLevel = level;
    }
    notifyListeners(logLevel);
    base::Log::setMessageSenderLevel(level);
}
bool SystemData::getSendHeartbeats() {
    return read(m_sendHeartbeats);
}
void SystemData::setSendHeartbeats(bool send) {
    setAndNotify(m_sendHeartbeats, send, sendHeartbeats);
}
int32_t SystemData::getHeartbeatInterval() {
    return read(m_heartbeatInterval);
}
void SystemData::setHeartbeatInterval(int32_t seconds) {
    base::ScopedMutex lock(m_paramMutex);
    m_heartbeatInterval = seconds;
}
std::string SystemData::getTestDriverIpAddress() {
    return read(m_testDriverIPAddress);
}
void SystemData::setTestDriverIpAddress(const std::string& address) {
    setAndNotify(m_testDriverIPAddress, address, testDriverIPAddress);
}
bool SystemData::getInstrumentationEnabled() {
    return read(m_instrumentationEnabled);
}
void SystemData::setInstrumentationEnabled(bool enabled) {
    setAndNotify(m_instrumentationEnabled, enabled, instrumentationParams);
}
std::string SystemData::getInstrumentationEvents() {
    return read(m_instrumentationEvents);
}
void SystemData::setInstrumentationEvents(const std::string& events) {
    setAndNotify(m_instrumentationEvents, events, instrumentationParams);
}
std::string SystemData::getZelpUrl() {
    return read(m_zelpUrl);
}
void SystemData::setZelpUrl(const std::string& url) {
    setAndNotify(m_zelpUrl, url, zelpUrl);
}
std::string SystemData::getZelpServerAddress() {
    return read(m_zelpServerAddress);
}
void SystemData::setZelpServerAddress(const std::string& address) {
    base::ScopedMutex lock(m_paramMutex);
    if (m_zelpServerAddress != address) m_zelpServerAddress = address;
}
bool SystemData::getSslPeerVerification() {
    return read(m_sslPeerVerification);
}
void SystemData::setSslPeerVerification(bool verify) {
    setAndNotify(m_sslPeerVerification, verify, sslPeerVerification);
}
bool SystemData::getZelpFactoryReset() {
    return read(m_zelpFactoryReset);
}
void SystemData::setZelpFactoryReset(bool reset) {
    {
        base::ScopedMutex lock(m_paramMutex);
        m_zelpFactoryReset = reset;
    }
    notifyListeners(zelpFactoryReset);
}

bool SystemData::getCertStatusEnable() {
    return read(m_certStatusEnable);
}

ZVErr SystemData::setCertStatusEnable(bool enable) {
    const bool present = m_secureStore->containsGlobal(GlobalKey_CertEnable);
    const bool changed = !present || parseBool(m_secureStore->getGlobal(GlobalKey_CertEnable)) != enable;
    if (changed) {
        base::ScopedMutex lock(m_paramMutex);
        m_certStatusEnable = enable;
    }
    return setPersistedCertValue(GlobalKey_CertEnable, enable ? "true" : "false", changed, certStatusEnable);
}

uint32_t SystemData::getCertPermissiveWindow() {
    return read(m_certPermissiveWindow);
}

ZVErr SystemData::setCertPermissiveWindow(uint32_t window) {
    // 0 is written and notified on every call.
    const bool changed =
        window == 0 || parseUInt64(m_secureStore->getGlobal(GlobalKey_CertPermissiveWindow)) != window;
    if (changed) {
        base::ScopedMutex lock(m_paramMutex);
        m_certPermissiveWindow = window;
    }
    return setPersistedCertValue(GlobalKey_CertPermissiveWindow, base::toString(window), changed,
                                 certPermissiveWindow);
}

uint32_t SystemData::getCertVccFlushCache() {
    return read(m_certVccFlushCache);
}

ZVErr SystemData::setCertVccFlushCache(uint32_t flush) {
    const bool changed = flush == 0 || parseUInt64(m_secureStore->getGlobal(GlobalKey_CertVccFlush)) != flush;
    if (changed) {
        base::ScopedMutex lock(m_paramMutex);
        m_certVccFlushCache = flush;
    }
    return setPersistedCertValue(GlobalKey_CertVccFlush, base::toString(flush), changed, certVccFlushCache);
}

ZVErr SystemData::setPersistedCertValue(unsigned key, const std::string& text, bool changed,
                                        Parameter parameter) {
    if (!changed) return ZVErr();
    // A 0 is announced on every call, but the store is written only when its
    // text differs: the server sends these values with every answer.
    const ZVErr result =
        m_secureStore->getGlobal(key) == text ? ZVErr() : m_secureStore->setGlobal(key, text);
    notifyListeners(parameter);
    return result;
}

std::vector<unsigned char> SystemData::getNasVerifyData() {
    return read(m_nasVerifyData);
}
void SystemData::setNasVerifyData(const std::vector<unsigned char>& data) {
    base::ScopedMutex lock(m_paramMutex);
    m_nasVerifyData = data;
}
std::vector<SystemData::TextPair> SystemData::getSessionParams() {
    return read(m_sessionParams);
}
void SystemData::setSessionParams(const std::vector<TextPair>& params) {
    base::ScopedMutex lock(m_paramMutex);
    m_sessionParams = params;
}
std::vector<std::string> SystemData::getConfigList() {
    return read(m_configNames);
}
void SystemData::addConfigName(const std::string& name) {
    base::ScopedMutex lock(m_paramMutex);
    m_configNames.push_back(name);
}

SystemData::Group SystemData::getSystemFileGroup(const std::string& group) {
    base::ScopedMutex lock(m_paramMutex);
    auto it = m_systemFile.find(group);
    return it == m_systemFile.end() ? Group() : it->second;
}

void SystemData::setSystemFileGroup(const std::string& group, const Group& values) {
    {
        base::ScopedMutex lock(m_paramMutex);
        m_systemFile[group] = values;
    }
    notifyListeners(systemFile);
}

void SystemData::setServerTime(uint64_t seconds) {
    {
        base::ScopedMutex lock(m_paramMutex);
        if (m_owner.getSystem()) {
            const uint64_t wanted = seconds * 1000;
            const uint64_t before = base::Time::now().ms();
            const uint64_t moved = wanted > before ? wanted - before : before - wanted;
            const uint64_t mono = base::Time::monoMS();
            if (base::Time::setServerTime(base::Time(wanted)) &&
                (moved >= 1000 || m_serverTimeSavedMs == 0 || mono - m_serverTimeSavedMs >= 60000)) {
                saveServerTime();
                m_serverTimeSavedMs = mono;
            }
        }
    }
    notifyListeners(serverTime);
}

ZVErr SystemData::saveServerTime() {
    return m_secureStore->setGlobal(GlobalKey_ServerTime, base::toString(currentTime()));
}

std::string SystemData::getCurrentDeviceAccount() {
    return read(m_deviceAccount);
}

void SystemData::setCurrentDeviceAccount(const std::string& account) {
    {
        base::ScopedMutex lock(m_paramMutex);
        if (m_deviceAccount == account) return;
        m_deviceAccount = account;
    }
    {
        base::ScopedMutex lock(m_paramMutex);
        if (!m_mTicket.empty()) m_mTicket.clear();
        if (m_mTicketExpiration != 0) m_mTicketExpiration = 0;
    }
    // The current account's ticket values are now another account's.
    notifyListeners(deviceAccount);
    notifyListeners(cTicket);
    notifyListeners(cTicketExpiration);
}

SystemData::TextPair SystemData::getQuorvexId() {
    return getQuorvexIdForAccount(getCurrentDeviceAccount());
}

SystemData::TextPair SystemData::getQuorvexIdForAccount(const std::string& account) {
    return TextPair(m_secureStore->getForAccount(account, AccountKey_QuorvexId),
                    m_secureStore->getForAccount(account, AccountKey_SecureQuorvexId));
}

ZVErr SystemData::setQuorvexId(const TextPair& id) {
    if (getQuorvexId() == id) return ZVErr();
    SecureStore::Transaction transaction(m_secureStore);
    // Both halves, the unchanged one too, so that they always travel together.
    ZVErr result = m_secureStore->setForCurrentAccount(AccountKey_QuorvexId, id.first);
    if (result.ok()) result = m_secureStore->setForCurrentAccount(AccountKey_SecureQuorvexId, id.second);
    const bool written = result.ok();
    const ZVErr committed = transaction.commit();
    if (written) notifyListeners(quorvexID);
    return written ? committed : result;
}

SystemData::TextPair SystemData::getQuorvexIdCookie() {
    return read(m_quorvexIDCookie);
}

void SystemData::setQuorvexIdCookie(const TextPair& cookie) {
    setAndNotify(m_quorvexIDCookie, cookie, quorvexIDCookie);
}

std::vector<unsigned char> SystemData::getCTicket(const std::string& account) {
    const std::string target = account.empty() ? getCurrentDeviceAccount() : account;
    return textBytes(m_secureStore->getForAccount(target, AccountKey_CTicket));
}

bool SystemData::hasCTicket(const std::string& account) {
    return !m_secureStore->getForAccount(account, AccountKey_CTicket).empty();
}

uint64_t SystemData::getCTicketExpiration(const std::string& account) {
    const std::string target = account.empty() ? getCurrentDeviceAccount() : account;
    return parseUInt64(m_secureStore->getForAccount(target, AccountKey_CTicketExpiration));
}

bool SystemData::isRegistered() {
    return hasCTicket(getCurrentDeviceAccount());
}

ZVErr SystemData::setCTicket(const std::vector<unsigned char>& ticket, const TextPair& cookie,
                             int64_t expiration, const std::string& account) {
    const std::string current = getCurrentDeviceAccount();
    const std::string target = account.empty() ? current : account;
    const bool targetIsCurrent = target == current;
    const bool wasRegistered = isRegistered();

    const std::string ticketText = bytesText(ticket);
    const std::string expirationText = std::to_string(expiration);
    bool ticketWritten = false;
    bool expirationWritten = false;
    ZVErr result;
    {
        SecureStore::Transaction transaction(m_secureStore);
        if (m_secureStore->getForAccount(target, AccountKey_CTicket) != ticketText) {
            result = m_secureStore->setForAccount(target, AccountKey_CTicket, ticketText);
            ticketWritten = result.ok();
        }
        if (result.ok() &&
            m_secureStore->getForAccount(target, AccountKey_CTicketExpiration) != expirationText) {
            result = m_secureStore->setForAccount(target, AccountKey_CTicketExpiration, expirationText);
            expirationWritten = result.ok();
        }
        const ZVErr committed = transaction.commit();
        if (result.ok()) result = committed;
    }
    if (targetIsCurrent) setQuorvexIdCookie(cookie);
    m_owner.updateRegistered();

    // Only a change of the current account's ticket can change whether the
    // device counts as registered.
    if (isRegistered() != wasRegistered) notifyListeners(registered);
    if (targetIsCurrent) {
        if (ticketWritten) notifyListeners(cTicket);
        if (expirationWritten) notifyListeners(cTicketExpiration);
    }
    return result;
}

ZVErr SystemData::storeCTicket(const std::string& account, const std::vector<unsigned char>& ticket,
                               int64_t expiration) {
    base::ScopedReadWriteLock auth(m_authLock, base::ReadWriteLock::Write);
    const std::string ticketText = bytesText(ticket);
    const std::string expirationText = std::to_string(expiration);
    SecureStore::Transaction transaction(m_secureStore);
    ZVErr result;
    if (m_secureStore->getForAccount(account, AccountKey_CTicket) != ticketText)
        result = m_secureStore->setForAccount(account, AccountKey_CTicket, ticketText);
    if (result.ok() && m_secureStore->getForAccount(account, AccountKey_CTicketExpiration) != expirationText)
        result = m_secureStore->setForAccount(account, AccountKey_CTicketExpiration, expirationText);
    const ZVErr committed = transaction.commit();
    return result.ok() ? committed : result;
}

std::vector<unsigned char> SystemData::getMTicket() {
    return read(m_mTicket);
}

int64_t SystemData::getMTicketExpiration() {
    return read(m_mTicketExpiration);
}

void SystemData::setMTicket(const std::vector<unsigned char>& ticket, int64_t expiration) {
    base::ScopedMutex lock(m_paramMutex);
    if (m_mTicket != ticket) m_mTicket = ticket;
    if (m_mTicketExpiration != expiration) m_mTicketExpiration = expiration;
}

std::shared_ptr<device::NPTicket> SystemData::getNPTicket() {
    base::ScopedMutex lock(m_paramMutex);
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    if (!system || system->getAuthenticationType() != 4) return m_npTicket;
    if (!m_npTicket) {
        m_npTicket = system->getNPTicket();
        if (!m_npTicket) return m_npTicket;
        m_npTicket->load(*m_secureStore, std::string());
    }
    if (m_npTicket->isValid() && !m_npTicket->isExpired()) return m_npTicket;
    const std::shared_ptr<device::NPTicket> renewed = system->getNewNPTicket(m_npTicket->getRenewalData());
    if (renewed && renewed->isValid()) {
        m_npTicket = renewed;
        m_npTicket->save(*m_secureStore, std::string());
        return m_npTicket;
    }
    base::Log::warn(TRACE_SYSTEM, "NPTicket: failed to get new ticket, reusing existing one");
    return m_npTicket;
}

void SystemData::resetNPTicket() {
    base::ScopedMutex lock(m_paramMutex);
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    if (!system || system->getAuthenticationType() != 4 || !m_npTicket) return;
    system->resetNPTicket();
    m_npTicket = system->getNPTicket();
    if (m_npTicket) m_npTicket->save(*m_secureStore, std::string());
}

std::string SystemData::getAppTrustStore() {
    return read(m_appTrustStore);
}

ZVErr SystemData::setAppTrustStore(const std::string& trustStore) {
    {
        base::ScopedMutex lock(m_paramMutex);
        const std::string hash = hashTrustStore(trustStore);
        if (hash == m_appTrustStore) return ZVErr();
        std::string compressed;
        const ZVErr compressedResult = base::ZLib::compressBase64(compressed, trustStore);
        if (!compressedResult.ok()) return compressedResult;
        if (compressed.size() > m_secureStore->getBudget(Budget_AppTrustStore))
            base::Log::error(TRACE_SECURE_STORE, "WARNING: app trust store exceeds budgeted size: %zu",
                             compressed.size());
        // The held hash names what the store holds: it changes, and listeners
        // hear of it, only once the new store is written and reads back.
        const ZVErr stored = m_secureStore->setGlobal(GlobalKey_AppTrustStore, compressed);
        if (!stored.ok() || readAppTrustStore() != trustStore) {
            base::Log::error(TRACE_SECURE_STORE, "ERROR: appTrustStore save failed");
            return stored.ok() ? ZVErr(ZVErr_IOError) : stored;
        }
        m_appTrustStore = hash;
    }
    notifyListeners(appTrustStore);
    return ZVErr();
}

std::string SystemData::readAppTrustStore() {
    base::ScopedMutex lock(m_paramMutex);
    std::string trustStore;
    base::ZLib::uncompressBase64(trustStore, m_secureStore->getGlobal(GlobalKey_AppTrustStore));
    return trustStore;
}

std::string SystemData::getAppTrustStoreBase64() {
    return base::Base64::encode(readAppTrustStore());
}

std::vector<unsigned char> SystemData::getCertStatus(unsigned key) {
    base::ScopedMutex lock(m_paramMutex);
    std::string bytes;
    if (!base::ZLib::uncompressBase64(bytes, m_secureStore->getGlobal(key)).ok()) bytes.clear();
    return textBytes(bytes);
}

ZVErr SystemData::setCertStatus(unsigned key, unsigned budget, const char* name,
                                const std::vector<unsigned char>& bytes, int parameter) {
    if (getCertStatus(key) == bytes) return ZVErr();
    std::string compressed;
    const ZVErr compressedResult = base::ZLib::compressBase64(compressed, bytesText(bytes));
    if (!compressedResult.ok()) return compressedResult;
    if (compressed.size() > m_secureStore->getBudget(budget))
        base::Log::error(TRACE_SECURE_STORE, "WARNING: %s exceeds budgeted size: %zu", name,
                         compressed.size());
    const ZVErr result = m_secureStore->setGlobal(key, compressed);
    if (parameter >= 0) notifyListeners(static_cast<Parameter>(parameter));
    return result;
}

std::vector<unsigned char> SystemData::getCertStatusVCC() {
    return getCertStatus(GlobalKey_CertStatusVcc);
}

ZVErr SystemData::setCertStatusVCC(const std::vector<unsigned char>& bytes) {
    return setCertStatus(GlobalKey_CertStatusVcc, Budget_CertStatusVcc, "CERT_STATUS_VCC", bytes,
                         certStatusVCC);
}

std::vector<unsigned char> SystemData::getCertStatusCEC() {
    return getCertStatus(GlobalKey_CertStatusCec);
}

ZVErr SystemData::setCertStatusCEC(const std::vector<unsigned char>& bytes) {
    return setCertStatus(GlobalKey_CertStatusCec, Budget_CertStatusCec, "CERT_STATUS_CEC", bytes,
                         certStatusCEC);
}

std::vector<unsigned char> SystemData::getUiCertStatusVCC() {
    return getCertStatus(GlobalKey_UiCertStatusVcc);
}

ZVErr SystemData::setUiCertStatusVCC(const std::vector<unsigned char>& bytes) {
    return setCertStatus(GlobalKey_UiCertStatusVcc, Budget_UiCertStatusVcc, "UI_CERT_STATUS_VCC", bytes, -1);
}

std::vector<unsigned char> SystemData::getUiCertStatusCEC() {
    return getCertStatus(GlobalKey_UiCertStatusCec);
}

ZVErr SystemData::setUiCertStatusCEC(const std::vector<unsigned char>& bytes) {
    return setCertStatus(GlobalKey_UiCertStatusCec, Budget_UiCertStatusCec, "UI_CERT_STATUS_CEC", bytes, -1);
}

uint64_t SystemData::getAppId() {
    base::ScopedMutex lock(m_paramMutex);
    return static_cast<uint64_t>(base::Log::getAppId());
}

uint64_t SystemData::getSessionId() {
    base::ScopedMutex lock(m_paramMutex);
    return static_cast<uint64_t>(base::Log::getSessionId());
}

uint64_t SystemData::getXid() {
    base::ScopedMutex lock(m_paramMutex);
    return static_cast<uint64_t>(base::Log::getXid());
}

void SystemData::setXid(uint64_t id) {
    {
        base::ScopedMutex lock(m_paramMutex);
        base::Log::setXid(static_cast<int64_t>(id));
    }
    notifyListeners(xid);
}

void SystemData::setAppId(uint64_t id) {
    {
        base::ScopedMutex lock(m_paramMutex);
        base::Log::setAppId(static_cast<int64_t>(id));
    }
    notifyListeners(appID);
}

uint64_t SystemData::newSessionId() {
    const uint64_t id = newTransactionId();
    {
        base::ScopedMutex lock(m_paramMutex);
        base::Log::setSessionId(static_cast<int64_t>(id));
    }
    notifyListeners(sessionID);
    return id;
}

ZVErr SystemData::setPersistedText(unsigned key, const std::string& value, bool notify) {
    if (m_secureStore->getGlobal(key) == value) return ZVErr();
    const ZVErr result = m_secureStore->setGlobal(key, value);
    if (notify) notifyListeners(streamDownloadSpeed);
    return result;
}

std::string SystemData::getStreamDownloadSpeed() {
    return m_secureStore->getGlobal(GlobalKey_StreamDownloadSpeed);
}
ZVErr SystemData::setStreamDownloadSpeed(const std::string& value) {
    return setPersistedText(GlobalKey_StreamDownloadSpeed, value, true);
}
std::string SystemData::getPersistedPdr() {
    return m_secureStore->getGlobal(GlobalKey_PersistedPdr);
}
ZVErr SystemData::setPersistedPdr(const std::string& value) {
    return setPersistedText(GlobalKey_PersistedPdr, value, false);
}
std::string SystemData::getPersistedPfr() {
    return m_secureStore->getGlobal(GlobalKey_PersistedPfr);
}
ZVErr SystemData::setPersistedPfr(const std::string& value) {
    return setPersistedText(GlobalKey_PersistedPfr, value, false);
}
std::string SystemData::getPersistedLnc() {
    return m_secureStore->getGlobal(GlobalKey_PersistedLnc);
}
ZVErr SystemData::setPersistedLnc(const std::string& value) {
    return setPersistedText(GlobalKey_PersistedLnc, value, false);
}

std::string SystemData::getUIVersion() {
    return m_secureStore->getGlobal(GlobalKey_UiVersion);
}

ZVErr SystemData::setUIVersion(const std::string& version) {
    return m_secureStore->setGlobal(GlobalKey_UiVersion, version);
}

std::vector<std::string> SystemData::getUILanguages() {
    return getUILanguagesForAccount(getCurrentDeviceAccount());
}

std::vector<std::string> SystemData::getUILanguagesForAccount(const std::string& account) {
    std::vector<std::string> languages;
    base::StringTokenizer::tokenize(m_secureStore->getForAccount(account, AccountKey_UiLanguages), languages,
                                    ",");
    return languages;
}

ZVErr SystemData::setUILanguages(const std::vector<std::string>& languages) {
    return setUILanguagesForAccount(getCurrentDeviceAccount(), languages);
}

ZVErr SystemData::setUILanguagesForAccount(const std::string& account,
                                           const std::vector<std::string>& languages) {
    const ZVErr result =
        m_secureStore->setForAccount(account, AccountKey_UiLanguages, joinLanguages(languages));
    notifyListeners(uiLanguage);
    return result;
}

void SystemData::updateNetworkInterfaceInfo() {
    base::ScopedMutex lock(m_paramMutex);
    const std::shared_ptr<device::ISystem> system = m_owner.getSystem();
    if (!system) return;
    const std::vector<device::ISystem::NetworkInterface> interfaces = system->getNetworkInterfaces();
    const device::ISystem::NetworkInterface* found = nullptr;
    for (const auto& candidate : interfaces) {
        if (candidate.isDefault) {
            found = &candidate;
            break;
        }
    }
    NetworkInterfaceInfo& info = m_networkInfo;
    if (!found) {
        if (info.ifname == "none") return;
        info = NetworkInterfaceInfo();
        info.ifname = "none";
        base::Log::error(TRACE_LOG, "SystemData::updateNetworkInterfaceInfo(): no default interface");
        return;
    }
    info.ifname = found->ifname;
    updateIpPreferenceInfo();
    info.ssid = found->ssid;
    info.mobileCarrier = found->mobileCarrier;
    const bool mobile = !found->mobileCarrier.empty();
    info.mobileCountryCode = mobile ? std::to_string(static_cast<uint32_t>(found->mobileCountryCode)) : "";
    info.mobileNetworkCode = mobile ? std::to_string(static_cast<uint32_t>(found->mobileNetworkCode)) : "";
    info.wirelessChannel = found->physicalLayerType == 4 ? std::to_string(found->wirelessChannel) : "";
    info.physicalLayerType = physicalLayerTypeText(found->physicalLayerType);
    info.physicalLayerSubtype = physicalLayerSubtypeText(found->physicalLayerSubtype);
    info.additionalInfo = found->additionalInfo;
    m_networkInfoValid = true;
}

std::string SystemData::getNetworkType() {
    base::ScopedMutex lock(m_paramMutex);
    if (!m_networkInfoValid) updateNetworkInterfaceInfo();
    return m_networkInfo.physicalLayerType;
}

NetworkInterfaceInfo SystemData::getNetworkInterfaceInfo() {
    base::ScopedMutex lock(m_paramMutex);
    if (m_networkInfoValid)
        updateIpPreferenceInfo();
    else
        updateNetworkInterfaceInfo();
    return m_networkInfo;
}

void SystemData::updateIpPreferenceInfo() {
    base::ScopedMutex lock(m_paramMutex);
    NetworkInterfaceInfo& info = m_networkInfo;
    if (const std::shared_ptr<device::ISystem> system = m_owner.getSystem()) {
        static const char* const modes[] = {"4", "6", "dual"};
        const int32_t mode = system->getIpConnectivityMode();
        info.ipConnectivity = mode >= 0 && mode < 3 ? modes[mode] : "";
    }
    if (net::IpConnectivityManager* manager = net::IpConnectivityManager::instance()) {
        static const char* const policies[] = {"4", "6", "p4", "p6"};
        const int32_t policy = manager->getIpConnectivityPolicy();
        if (policy >= 0 && policy < 4) info.ipPolicy = policies[policy];
    }
    const Group networking = getSystemFileGroup("networking");
    const auto flag = networking.find("preferIpV6Flag");
    if (flag == networking.end())
        info.ipv6Preference = "default";
    else
        info.ipv6Preference = flag->second == "true" || flag->second == "1" ? "p6" : "p4";
}

}  // namespace config
}  // namespace quorvex
