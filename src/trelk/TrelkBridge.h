#ifndef QUORVEX_TRELK_TRELKBRIDGE_H
#define QUORVEX_TRELK_TRELKBRIDGE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfigurationOption.h"
#include "ITrelk.h"
#include "ReadWriteLock.h"
#include "ZvObject.h"

namespace quorvex {

namespace trelk {

class CryptContext;
class TrelkNetworkManager;

// The version of multi-device control the script and peers are told.
extern const char* const kTrelkVersion;

// The network interface that multi-device discovery uses.
struct TrelkConfiguration {
    static inline std::string interfaceName = "default";
};

// The option group "TRELK Options".
base::ConfigurationOptions getConfigurationOptions();

}  // namespace trelk

namespace zeq {

// "zoka.trelk": the script's access to multi-device control. Each method
// reads and checks its arguments and calls one operation of the facade;
// what the core reports comes back as "ITrelk" events. The object keeps the
// crypto contexts of paired peers, opened by "beginContext" and named by
// later session messages.
//
// The four context methods hold the context lock exclusively (re-entrant
// for its holder) across their facade call and answer, so a context never
// serves two operations at once and is never closed under one. The
// callbacks take no lock of the object.
class TrelkBridge : public ZvObject, public trelk::ITrelk::Listener {
public:
    enum Property { InterfaceName = 0, LocalIPAddress, NativeVersion, State };
    enum Method {
        AddInterfaceName = 0,
        DialGetDeviceInfo,
        HideTargetPresence,
        InterfaceChanged,
        ProcessSessionMessage,
        RevealTargetPresence,
        SearchForTrelkDevices,
        SendSessionMessage,
        SendTrelkHttpRequest,
        SendWebSocketMessage,
        SetDeviceReplyHeaders,
        StartTrelkAdvertising,
        StopTrelkAdvertising,
        StopTrelkDiscovery,
        TrelkConfigure,
        TrelkDeinit,
        TrelkInit,
        TrelkUpnpDeinit,
        TrelkUpnpInit,
        BeginContext,
        EndContext,
    };

    // Over the process's multi-device core, or over the given facade.
    explicit TrelkBridge(std::shared_ptr<trelk::ITrelk> facade = nullptr);
    ~TrelkBridge() override;

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    // Becomes a listener of the facade, hands it the core library and starts
    // watching the device's network interfaces.
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    void stateChanged(int32_t state, const std::string& ssid) override;
    void advertisingStateChanged(int32_t state) override;
    void discoveryStateChanged(int32_t state) override;
    void deviceFound(const std::string& location, const std::string& serviceType, const std::string& usn,
                     const std::string& friendlyName, const trelk::HeaderPairs& responseHeaders,
                     bool activated, bool paired) override;
    void deviceByeBye(const std::string& serviceType, const std::string& usn) override;
    void httpResponse(const std::string& url, int32_t method, int64_t xid, int32_t code,
                      const std::string& headers, const std::string& body) override;
    void incomingMessage(const std::string& url, const base::Variant& headers,
                         const std::string& body) override;
    void webSocketMessage(const base::Variant& headers, const std::string& body) override;
    void interfaceChanged(const std::string& previous, const std::string& current, bool connected) override;
    void error(int32_t code) override;
    void upnpInitComplete() override;
    void upnpDeinitComplete() override;
    void dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                const std::string& serviceType, const base::Variant& responseHeaders,
                                const base::Variant& desc) override;
    void webSocketConnect(const std::string& host) override;
    void webSocketDisconnect(const std::string& host) override;
    void webSocketSent(const std::string& host, int64_t xid) override;

private:
    // The argument as a URL-decoded string; reported missing when absent.
    bool requiredString(int method, const Request& request, const char* name, std::string* out);
    // A list argument: empty when absent or no array; false (reported) for
    // an element that does not convert.
    bool stringList(int method, const Request& request, const char* name, std::vector<std::string>* out);
    bool beginContext(const Request& request);
    bool endContext(const Request& request);
    bool processSessionMessage(const Request& request);
    bool sendSessionMessage(const Request& request);
    // One "ITrelk" event: the members and the type.
    void sendTrelkEvent(const char* type, base::Variant::StringMap members);

    std::shared_ptr<trelk::ITrelk> m_trelk;
    std::shared_ptr<trelk::TrelkNetworkManager> m_networkManager;
    base::ReadWriteLock m_contextLock{MutexRank_TrelkContextMutex, "TrelkContextMutex"};
    uint32_t m_contextCounter = 0;
    std::map<std::string, std::shared_ptr<trelk::CryptContext>> m_contexts;
};

}  // namespace zeq
}  // namespace quorvex

#endif
