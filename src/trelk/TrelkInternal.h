#ifndef QUORVEX_TRELK_TRELKINTERNAL_H
#define QUORVEX_TRELK_TRELKINTERNAL_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ITrelk.h"
#include "ListenerEvent.h"
#include "Mutex.h"
#include "RequestServer.h"

namespace quorvex {
namespace net {
class CurlMultiThread;
}  // namespace net
namespace trelk {

class TrelkController;
class TrelkTarget;

// The multi-device core, one per process. Control operations are
// serialised by the facade and the state lock; events go to the listeners
// synchronously under the listener lock.
class TrelkInternal : public ITrelk {
public:
    TrelkInternal();
    ~TrelkInternal() override;

    void setZokLib(ZokLib* zokLib) override;
    int TrelkConfigure(int32_t advertisingPeriod, int32_t advertisingTTL, int32_t advertisingPort,
                       int32_t listeningPort, int32_t numSsdpReplies, int32_t msgLimit) override;
    int trelkInit(const std::string& host, const std::string& serviceType, const std::string& uuid,
                  const std::string& friendlyName, bool asyncHttpRequests) override;
    int TrelkDeinit() override;
    int TrelkUpnpInit(const std::string& host) override;
    int TrelkUpnpDeinit() override;
    int AddInterfaceName(const std::string& name) override;
    int SearchForTrelkDevices(const std::string& serviceType, const std::vector<std::string>& headerPatterns,
                              int32_t mx, int32_t numSsdpSearches) override;
    int StopTrelkDiscovery() override;
    int RevealTargetPresence() override;
    int SetDeviceReplyHeaders(const std::vector<std::string>& headers) override;
    int HideTargetPresence() override;
    int StartTrelkAdvertising() override;
    int StopTrelkAdvertising() override;
    int SendTrelkHttpRequest(const std::string& url, bool requestType, int64_t xid, int32_t curltimeout,
                             const std::string& requestHeader, const std::string& requestBody) override;
    int SendSessionMessage(const std::string& url, bool requestType, int64_t xid, int32_t curltimeout,
                           std::shared_ptr<CryptContext> context, const std::string& requestHeader,
                           const std::string& requestBody, const std::string& message,
                           const std::string& plaintext) override;
    int ProcessSessionMessage(std::shared_ptr<CryptContext> context, const std::string& message,
                              const std::string& messageHmac, const std::string& ciphertext,
                              std::string& hmacOut, std::string& plaintextOut) override;
    int GetDialDeviceInfo(const std::string& url, const std::string& usn, const std::string& serviceType,
                          int32_t timeout) override;
    void InterfaceChanged(const std::string& newInterface, bool connected, const std::string& ipAddress,
                          const std::string& ssid) override;
    int SendWebSocketMessage(const std::string& host, int64_t xid, const std::string& body) override;
    // The same with the body moved into the session's queue: what a built
    // session message to "ws://" takes, so that it is never copied. A
    // session message (sealed with a pairing's keys) marks the client's
    // session paired once it is queued.
    int queueWebSocketMessage(const std::string& host, int64_t xid, std::string body,
                              bool sessionMessage = false);
    int addListener(Listener* listener) override;
    int removeListener(Listener* listener) override;
    int32_t getState() override { return m_state.load(); }
    int32_t getAdvertisingState() override { return m_advertisingState.load(); }
    int32_t getDiscoveryState() override { return m_discoveryState.load(); }
    std::string getInterfaceName() override;
    std::string getLocalIPAddress() override;

    virtual void reportError(int code);
    // Calls the event for every listener in registration order.
    void notifyListeners(ListenerEvent<Listener>& event);

    // The process-wide core, made on first use; any thread.
    static TrelkInternal* getInstance();
    // The core when there is one, for threads that must not make one.
    static TrelkInternal* existing();
    // Stops everything that could still raise events, then deletes the core.
    static void destroyInstance();

private:
    void shutdown();
    int startAdvertising();
    int stopAdvertising();
    void setStrings(const std::string& interfaceName, const std::string& address);

    ZokLib* m_coreLibrary = nullptr;
    std::atomic<int32_t> m_state{0};
    int32_t m_initRequested = 0;
    std::atomic<int32_t> m_advertisingState{0};
    int32_t m_advertisingRequested = 0;
    std::atomic<int32_t> m_discoveryState{0};
    int32_t m_discoveryRequested = 0;
    int32_t m_targetRevealed = 0;
    bool m_connected = false;
    bool m_asyncHttpRequests = false;
    std::string m_interfaceName = "none";
    std::string m_serviceType;
    std::string m_uuid;
    std::string m_friendlyName;
    std::string m_localIPAddress;
    int32_t m_advertisingPeriod = 30;
    int32_t m_advertisingTTL = 1;
    int32_t m_advertisingPort = 1900;
    int32_t m_listeningPort = 9080;
    int32_t m_numSsdpReplies = -1;
    int32_t m_msgLimit = -1;
    std::string m_ssid;
    std::vector<Listener*> m_listeners;
    std::vector<std::string> m_interfaceNames;
    // Peer requests made asynchronously; its thread starts with the first.
    std::unique_ptr<net::CurlMultiThread> m_curlMultiThread;
    TrelkController* m_controller = nullptr;
    TrelkTarget* m_target = nullptr;
    // Re-entrant for its holder, as the core's operations call each other.
    base::Mutex m_stateLock{MutexRank_TrelkInternalState, "TrelkInternalState"};
    base::Mutex m_listenerMutex{MutexRank_TrelkInternalListener, "TrelkInternalListener"};
    // Guards the two strings the getters copy.
    mutable std::mutex m_stringsMutex;
};

// A message a peer sent to the REST port: answered "status=ok" on the
// serving worker, then raised as an IncomingMessage event there.
void handleIncomingMessage(const std::string& uri, const base::Variant& headers, const std::string& body,
                           net::RequestServer::Exchange& exchange);

}  // namespace trelk
}  // namespace quorvex

#endif
