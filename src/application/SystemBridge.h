#ifndef QUORVEX_APPLICATION_SYSTEMBRIDGE_H
#define QUORVEX_APPLICATION_SYSTEMBRIDGE_H

#include <cstdint>
#include <mutex>
#include <string>

#include "ZvObject.h"

namespace quorvex {
namespace application {

// The script object "system": the boot address, certificate-status
// settings and caches, cookies, server time, trust store, UI languages, the
// user-agent suffix and readiness, and methods that turn UI requests into
// script events.
class SystemBridge : public zeq::ZvObject {
public:
    enum Property {
        BootUrl = 0,
        BootUrlTime,
        CertCacheSizes,
        CertPermissiveWindow,
        CertStatusEnable,
        CertStatusErrorCache,
        CertStatusValidCache,
        CertVccFlushCache,
        Cookies,
        ServerTime,
        TrustStore,
        UiLanguage,
        UserAgentSuffix,
        ZokaReady,
    };
    enum Method { ClearErrorCache = 0, DumpMemoryStats, Eval, SendKey, SetLocation, UpdateTrustStore };

    // Requests posted by the application's own system services carry this
    // bit beside the flag word 1; only they may write the cookies and the
    // certificate-status caches.
    static constexpr int32_t kApplicationServices = 0x100;
    static constexpr int64_t kTrustStoreThrottleMs = 60000;

    SystemBridge();

    base::Variant handleRequest(const zeq::Request& request) override;
    bool invoke(int method, const zeq::Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    void systemDataChanged(const std::string& parameter) override;
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    static const PropertyInfo properties[];
    static const MethodInfo* methodTable();

private:
    std::mutex m_mutex;  // the three fields below
    bool m_zokaReady = false;
    std::string m_userAgentSuffix;
    int64_t m_lastTrustStoreUpdate = 0;
};

}  // namespace application
}  // namespace quorvex

#endif
