#include "ZokIpConnectivityManager.h"

#include "NumberText.h"
#include "SecureStore.h"

namespace quorvex {
namespace util {

namespace {

typedef net::IpConnectivityManager Settings;

// One setting of the parameter string and of the group "streaming".
struct Setting {
    enum Kind { Number, Flag, List };
    const char* key;
    const char* groupName;
    Kind kind;
    uint32_t defaultNumber;
    uint32_t (Settings::*getNumber)();
    void (Settings::*setNumber)(uint32_t);
    bool (Settings::*getFlag)();
    void (Settings::*setFlag)(bool);
    std::vector<std::string> (Settings::*getList)();
    void (Settings::*setList)(const std::vector<std::string>&);
};

Setting number(const char* key, const char* groupName, uint32_t defaultValue, uint32_t (Settings::*get)(),
               void (Settings::*set)(uint32_t)) {
    return Setting{key, groupName, Setting::Number, defaultValue, get,
                   set, nullptr,   nullptr,         nullptr,      nullptr};
}

Setting flag(const char* key, const char* groupName, bool (Settings::*get)(), void (Settings::*set)(bool)) {
    return Setting{key, groupName, Setting::Flag, 0, nullptr, nullptr, get, set, nullptr, nullptr};
}

Setting list(const char* key, const char* groupName, std::vector<std::string> (Settings::*get)(),
             void (Settings::*set)(const std::vector<std::string>&)) {
    return Setting{key, groupName, Setting::List, 0, nullptr, nullptr, nullptr, nullptr, get, set};
}

const std::vector<Setting>& settingsTable() {
    static const std::vector<Setting> table = {
        number("dlt", "dnsLookupTimeout", 1000, &Settings::getDnsLookupTimeout,
               &Settings::setDnsLookupTimeout),
        number("dlr", "dnsLookupRetryCount", 4, &Settings::getDnsLookupRetryCount,
               &Settings::setDnsLookupRetryCount),
        number("dcel", "dnsCacheEntryLimit", 16, &Settings::getDnsCacheEntryLimit,
               &Settings::setDnsCacheEntryLimit),
        number("dct", "dnsCacheTimeout", 0, &Settings::getDnsCacheTimeout, &Settings::setDnsCacheTimeout),
        number("dmt", "dnsMinimumTtl", 0, &Settings::getDnsMinimumTtl, &Settings::setDnsMinimumTtl),
        flag("dplf", "dnsParallelLookupFlag", &Settings::getDnsParallelLookupFlag,
             &Settings::setDnsParallelLookupFlag),
        flag("dllf", "dnsLogLookupsFlag", &Settings::getDnsLogLookupsFlag, &Settings::setDnsLogLookupsFlag),
        list("dfs", "dnsFallbackServers", &Settings::getDnsFallbackServers, &Settings::setDnsFallbackServers),
        number("dfd", "dnsFallbackDelay", 0, &Settings::getDnsFallbackDelay, &Settings::setDnsFallbackDelay),
        list("dph", "dnsPrefetchHosts", &Settings::getDnsPrefetchHosts, &Settings::setDnsPrefetchHosts),
        number("dcfl", "dnsConsecutiveFailuresLimit", 0, &Settings::getDnsConsecutiveFailuresLimit,
               &Settings::setDnsConsecutiveFailuresLimit),
        number("stc", "secondaryTcpConnectDelay", 200, &Settings::getSecondaryTcpConnectDelay,
               &Settings::setSecondaryTcpConnectDelay),
        number("hct", "httpConnectTimeout", 8000, &Settings::getHttpConnectTimeout,
               &Settings::setHttpConnectTimeout),
        number("hst", "httpStallTimeout", 8000, &Settings::getHttpStallTimeout,
               &Settings::setHttpStallTimeout),
        number("srs", "socketReceiveBufferSize", 0, &Settings::getSocketReceiveBufferSize,
               &Settings::setSocketReceiveBufferSize),
        flag("pif", "preferIpV6Flag", &Settings::getPreferIpV6Flag, &Settings::setPreferIpV6Flag),
        number("hst_ncp", "hstNumberOfConnectionPerServer", 3, &Settings::getHstNumberOfConnectionPerServer,
               &Settings::setHstNumberOfConnectionPerServer),
        number("hst_hpd", "hstHttpPipeliningDepth", 10, &Settings::getHstHttpPipeliningDepth,
               &Settings::setHstHttpPipeliningDepth),
        number("hst_hpt", "hstHttpPipeliningSupportThreshold", 6,
               &Settings::getHstHttpPipeliningSupportThreshold,
               &Settings::setHstHttpPipeliningSupportThreshold),
        number("hst_hcb", "hstHttpConnectBackoffTime", 60, &Settings::getHstHttpConnectBackoffTime,
               &Settings::setHstHttpConnectBackoffTime),
        number("hst_hft", "hstHttpConnectFailureThreshold", 5, &Settings::getHstHttpConnectFailureThreshold,
               &Settings::setHstHttpConnectFailureThreshold),
    };
    return table;
}

// Sets one setting from a text: a number, a flag when the number is 1 (the
// parameter string) or when the text is "true" or "1" (the group), a list.
void setFromText(Settings& settings, const Setting& setting, const std::string& text, bool flagIsWord) {
    switch (setting.kind) {
        case Setting::Number:
            (settings.*setting.setNumber)(ZokIpConnectivityManager::toNumber(text));
            break;
        case Setting::Flag:
            (settings.*setting.setFlag)(flagIsWord ? text == "true" || text == "1"
                                                   : ZokIpConnectivityManager::toNumber(text) == 1);
            break;
        case Setting::List:
            (settings.*setting.setList)(Settings::splitList(text));
            break;
    }
}

void applyEntry(const std::string& entry, Settings& settings) {
    const std::string::size_type colon = entry.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == entry.size()) return;
    const std::string key = entry.substr(0, colon);
    const std::string value = entry.substr(colon + 1);
    if (value == "-") return;
    for (const Setting& setting : settingsTable()) {
        if (key == setting.key) {
            setFromText(settings, setting, value, false);
            return;
        }
    }
}

}  // namespace

ZokIpConnectivityManager::ZokIpConnectivityManager(config::StoreOwner& owner) : m_owner(owner) {}

ZokIpConnectivityManager::~ZokIpConnectivityManager() = default;

uint32_t ZokIpConnectivityManager::toNumber(const std::string& text) {
    std::string::size_type pos = 0;
    while (pos < text.size() && base::isCBlank(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    uint64_t value = 0;
    bool overflow = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t number = static_cast<uint32_t>(value);
    return negative ? 0u - number : number;
}

std::string ZokIpConnectivityManager::parameterString(Settings& settings) {
    std::string text;
    for (const Setting& setting : settingsTable()) {
        std::string value;
        switch (setting.kind) {
            case Setting::Number: {
                const uint32_t number = (settings.*setting.getNumber)();
                if (number != setting.defaultNumber) value = base::toString(number);
                break;
            }
            case Setting::Flag:
                if ((settings.*setting.getFlag)()) value = "1";
                break;
            case Setting::List:
                value = joinList((settings.*setting.getList)());
                break;
        }
        if (!text.empty()) text += ',';
        text += std::string(setting.key) + ':' + (value.empty() ? "-" : value);
    }
    return text;
}

void ZokIpConnectivityManager::applyParameterString(const std::string& text, Settings& settings) {
    std::string::size_type pos = 0;
    while (pos < text.size()) {
        const std::string::size_type comma = text.find(',', pos);
        if (comma == pos) {
            ++pos;
            continue;
        }
        const std::string::size_type end = comma == std::string::npos ? text.size() : comma;
        applyEntry(text.substr(pos, end - pos), settings);
        pos = comma == std::string::npos ? text.size() : comma + 1;
    }
}

void ZokIpConnectivityManager::restoreParameters() {
    const std::shared_ptr<config::SystemData> data = m_owner.getSystemData();
    if (!data) return;
    // Written through the base: the object is not shared yet.
    applyParameterString(data->getSecureStore()->getGlobal(config::GlobalKey_IpConnParas),
                         static_cast<Settings&>(*this));
}

void ZokIpConnectivityManager::persistParameters() {
    const std::shared_ptr<config::SystemData> data = m_owner.getSystemData();
    if (!data) return;
    data->getSecureStore()->setGlobalText(config::GlobalKey_IpConnParas, parameterString(*this).c_str());
}

void ZokIpConnectivityManager::applyStreamingGroup(const Group& group) {
    lock();
    for (const Setting& setting : settingsTable()) {
        const auto given = group.find(setting.groupName);
        if (given != group.end()) {
            setFromText(*this, setting, given->second, true);
            continue;
        }
        switch (setting.kind) {
            case Setting::Number:
                (this->*setting.setNumber)(setting.defaultNumber);
                break;
            case Setting::Flag:
                (this->*setting.setFlag)(false);
                break;
            case Setting::List:
                (this->*setting.setList)(std::vector<std::string>());
                break;
        }
    }
    persistParameters();
    unlock();
}

uint32_t ZokIpConnectivityManager::getDnsLookupTimeout() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsLookupTimeout();
}
uint32_t ZokIpConnectivityManager::getDnsLookupRetryCount() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsLookupRetryCount();
}
std::vector<std::string> ZokIpConnectivityManager::getDnsServers() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsServers();
}
uint32_t ZokIpConnectivityManager::getDnsCacheEntryLimit() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsCacheEntryLimit();
}
uint32_t ZokIpConnectivityManager::getDnsCacheTimeout() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsCacheTimeout();
}
uint32_t ZokIpConnectivityManager::getDnsMinimumTtl() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsMinimumTtl();
}
bool ZokIpConnectivityManager::getDnsParallelLookupFlag() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsParallelLookupFlag();
}
bool ZokIpConnectivityManager::getDnsLogLookupsFlag() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsLogLookupsFlag();
}
std::vector<std::string> ZokIpConnectivityManager::getDnsFallbackServers() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsFallbackServers();
}
uint32_t ZokIpConnectivityManager::getDnsFallbackDelay() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsFallbackDelay();
}
std::vector<std::string> ZokIpConnectivityManager::getDnsPrefetchHosts() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsPrefetchHosts();
}
uint32_t ZokIpConnectivityManager::getDnsConsecutiveFailuresLimit() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getDnsConsecutiveFailuresLimit();
}
uint32_t ZokIpConnectivityManager::getSecondaryTcpConnectDelay() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getSecondaryTcpConnectDelay();
}
uint32_t ZokIpConnectivityManager::getHttpConnectTimeout() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHttpConnectTimeout();
}
uint32_t ZokIpConnectivityManager::getHttpStallTimeout() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHttpStallTimeout();
}
uint32_t ZokIpConnectivityManager::getSocketReceiveBufferSize() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getSocketReceiveBufferSize();
}
bool ZokIpConnectivityManager::getPreferIpV6Flag() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getPreferIpV6Flag();
}
uint32_t ZokIpConnectivityManager::getHstNumberOfConnectionPerServer() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHstNumberOfConnectionPerServer();
}
uint32_t ZokIpConnectivityManager::getHstHttpPipeliningDepth() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHstHttpPipeliningDepth();
}
uint32_t ZokIpConnectivityManager::getHstHttpPipeliningSupportThreshold() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHstHttpPipeliningSupportThreshold();
}
uint32_t ZokIpConnectivityManager::getHstHttpConnectBackoffTime() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHstHttpConnectBackoffTime();
}
uint32_t ZokIpConnectivityManager::getHstHttpConnectFailureThreshold() {
    base::ScopedMutex hold(m_mutex);
    return Settings::getHstHttpConnectFailureThreshold();
}

void ZokIpConfigurationListener::dataChanged(config::SystemData::Parameter parameter) {
    if (parameter != config::SystemData::systemFile) return;
    const std::shared_ptr<config::SystemData> data = m_owner.getSystemData();
    if (!data) return;
    m_settings->applyStreamingGroup(data->getSystemFileGroup("streaming"));
    m_owner.updateDnsConfiguration();
}

}  // namespace util
}  // namespace quorvex
