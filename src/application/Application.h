#ifndef QUORVEX_APPLICATION_APPLICATION_H
#define QUORVEX_APPLICATION_APPLICATION_H

#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "MicroTime.h"
#include "PlatformIntegration.h"
#include "Variant.h"
#include "ZokApplication.h"

namespace quorvex {
namespace device {
class IDeviceLib;
}

namespace application {

class FPSTimer;
class SystemServices;

// The application that hosts a UI: its script objects, its connection to
// the system services and their events, the UI's location and local
// resources, the frame-rate counter and the process-wide application lock.
// The UI application derives from it and fills in the hooks.
class Application : public ZokApplication {
public:
    // The numbered events the system services raise.
    enum SystemEvent {
        TrustStoreChanged = 1,
        CertStatusEnableChanged = 2,
        CertPermissiveWindowChanged = 3,
        CertVccFlushCacheChanged = 4,
        Disconnect = 5,
        ServicesConnected = 6,
        FactoryReset = 7,
        ConnectFailed = 8,
        AboutToQuit = 9,
        UpdatedLocation = 10,
        UserAgentSuffixChanged = 11,
        DumpMemoryStats = 12,
        WaitingForZeq = 13,
        Evaluate = 14,
        ServerTimeChanged = 15,
        UiLanguageChanged = 16,
    };

    // Sets the alive flag and writes the start banner.
    Application();
    // Clears the alive flag first (waiting for every holder of the lock),
    // then stops the counter and drops the services.
    ~Application() override;

    void registerObjects() override;
    std::shared_ptr<device::IDeviceLib> createDeviceLib() override;
    // The "trustStore" property of the system services when the updatable
    // trust store is on and the property is not empty, else the "ui-cert"
    // file.
    std::string networkTrustAnchors() override;
    // setupCertCache.
    int verifyNetworkCertificate(int preverify, X509_STORE_CTX* store, int* status,
                                 const net::MicroTime& deadline) override;

    virtual int exec() { return 0; }
    virtual bool hasZeq() { return zeq() != nullptr; }
    virtual PlatformIntegration* platformIntegration() { return nullptr; }
    virtual std::string mimeType(const std::string& url);
    virtual base::DataBuffer loadResource(const std::string& url, const base::Variant& variables);
    virtual std::string resolveLocalPath(const std::string& path,
                                         const std::map<std::string, base::Variant>& variables);
    virtual bool handleLocalUrl(void* request, std::string& url, base::DataBuffer& data);
    virtual void systemEvent(int type, const std::string& text);
    virtual void setLocation(const std::string&) {}
    virtual std::shared_ptr<SystemServices> createSystemServices();
    virtual int startUi();
    virtual void systemServicesConnectFailed(const std::string&) {}
    virtual void setTrustStore(const std::string&) {}
    virtual void factoryReset() {}
    virtual void serverTimeChanged(long long) {}
    virtual void systemServicesReady() {}
    virtual void waitingForZeq() {}
    virtual void systemServicesDropped() {}
    virtual void aboutToQuit() {}
    virtual void setUserAgentSuffix(const std::string&) {}
    virtual void setUiLanguage(const std::string&) {}
    virtual void evaluate(const std::string&) {}
    virtual void updatedLocation(const std::string&) {}

    bool connectSystemServices();
    void disconnectSystemServices();
    void disconnectSystemServicesUnlocked();
    std::shared_ptr<SystemServices> systemServices() const;
    bool systemServicesConnected() const;
    bool isZokaReady() const;

    bool checkLibraryVersions();
    bool addComponent(const std::string& name, const std::string& compiled);
    bool sendKey(const std::string& key);
    bool addLibrary(const std::string& name, const std::string& compiled, const std::string& runtime,
                    const std::string& options);
    bool addLibrary(const base::Variant& description);
    bool addLibraries(const std::vector<base::Variant>& list);

    // Read hold of "ApplicationLock": true (held until unlock) while an
    // application is alive; false (released) otherwise.
    static bool lock();
    static void unlock();

    void startFpsTimer();
    void stopFpsTimer();
    int fps() const { return m_fps; }
    void setFps(int fps) { m_fps = fps; }

    static void dumpMemoryStats();
    // The application's certificate-status check behind its TLS verify
    // callbacks (the values go to appCertStatusVerify unchanged).
    static int setupCertCache(int preverify, X509_STORE_CTX* store, int* status,
                              const net::MicroTime& deadline = net::MicroTime::INFINITE);
    // Seconds of a server-time text, or -1 when it is not a plain decimal
    // number of a plausible time (2014 to 2100).
    static long long parseServerTime(const std::string& text);

protected:
    // Retires the application (ZokApplication::retire): clears the alive
    // flag, waiting for every holder of the application lock, takes the
    // object out of instance() and ends the threads that call into it.
    // Each derived destructor calls it first, so that no bridge event or
    // collector reaches an object whose derived parts are being torn down.
    void beginDestruction() { retire(); }
    void retiring() override;

private:
    int m_fps = 0;
    std::shared_ptr<FPSTimer> m_fpsTimer;
    // Replaced on the UI thread while the hub's threads may drop it.
    mutable std::mutex m_servicesMutex;
    std::shared_ptr<SystemServices> m_services;
};

}  // namespace application
}  // namespace quorvex

#endif
