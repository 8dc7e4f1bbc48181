#ifndef QUORVEX_APPLICATION_SYSTEMSERVICES_H
#define QUORVEX_APPLICATION_SYSTEMSERVICES_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ConditionVariable.h"
#include "EventConnection.h"
#include "Mutex.h"
#include "Response.h"

namespace quorvex {
namespace application {

class Application;
class SystemServicesEventConnection;

// The application's own client of "zoka.system", "zoka.device" and
// "zoka.log": query-string requests posted to the hub, and an event
// connection whose messages fill a cache of the system object's properties
// and become the application's numbered system events.
class SystemServices {
public:
    enum Property {
        TrustStore = 0,
        Cookies,
        CertCacheSizes,
        CertStatusErrorCache,
        CertPermissiveWindow,
        CertStatusEnable,
        CertStatusValidCache,
        CertVccFlushCache,
        UserAgentSuffix,
        ZokaReady,
        ServerTime,
        UiLanguage,
        PropertyCount
    };
    struct PropertyInfo {
        const char* name;
        bool base64;
        int event;  // 0: none
    };
    static const PropertyInfo kProperties[PropertyCount];

    static constexpr uint64_t kReadyWaitMs = 30000;
    static constexpr uint64_t kTrustStoreWaitMs = 30000;
    static constexpr uint64_t kHubWaitMs = 10000;

    SystemServices();
    virtual ~SystemServices();

    // Hands the event to the application's systemEvent.
    virtual void notify(int event, const std::string& text);
    // Posts one query-string request to this process's hub; false without one.
    virtual bool sendRequest(const std::string& message);
    virtual void closeEventConnection();
    // Waits up to kHubWaitMs (monotonic) for an initialised hub and
    // registers the event connection; false when none came or the
    // application quit meanwhile.
    virtual bool openEventConnection();

    // Open, then wait until ready; raises event 6, or 8 after "Can't
    // connect to server.".
    bool connect();
    bool connectQuietly();
    bool waitForReady();
    bool connected() const { return m_connected.load(); }
    // The UI has taken its first location: its own side is ready.
    void setReady();
    bool isReady();

    std::string property(int index);
    void setProperty(int index, const std::string& value);
    void invoke(const std::string& object, const std::string& method, const std::string& params);
    void checkLibraryVersions();
    void addComponent(const std::string& name, const std::string& compiled);
    void sendKey(const std::string& key);
    void addLibrary(const std::string& name, const std::string& compiled, const std::string& runtime,
                    const std::string& options);
    std::string updateTrustStore();
    void unthrottleNextTrustStoreUpdate();
    void wakeTrustStoreWaiters();
    void handleResponse(const zeq::Response& response);

    // The request kind of a query-string message's keys (0 invalid, 1
    // method, 2 construct, 3 set property, 4 get property).
    static int requestKind(const base::Variant& message);

protected:
    // Clears the connected flag; true when it was set.
    bool clearConnected() { return m_connected.exchange(false); }
    // The wait for the hub: raises system event 13 and asks whether it is
    // there, again every stepMs, until it is (true), the application quits
    // or waitMs have passed on the monotonic clock (false). The last step
    // ends at the deadline and asks once more: a hub that came in it counts.
    bool waitForHub(uint64_t waitMs, uint64_t stepMs, Application* app, const std::function<bool()>& there);

private:
    std::atomic<bool> m_connected{false};
    base::Mutex m_mutex{MutexRank_SystemServices, "SystemServices"};
    bool m_synced = false;
    bool m_ready = false;
    base::ConditionVariable m_trustStoreCondition;
    base::ConditionVariable m_readyCondition;
    std::string m_cache[PropertyCount];
    std::shared_ptr<SystemServicesEventConnection> m_connection;
    bool m_unthrottled = true;
    // Set by the hub's "aboutToQuit": a pending wait for readiness ends.
    bool m_quitting = false;
};

// The services' event connection: "zoka.system" and "zoka.log" messages,
// delivered only while the application is alive.
class SystemServicesEventConnection : public zeq::EventConnection {
public:
    explicit SystemServicesEventConnection(std::weak_ptr<SystemServices> services);

protected:
    bool write(const zeq::Response& response) override;

private:
    std::weak_ptr<SystemServices> m_services;
};

}  // namespace application
}  // namespace quorvex

#endif
