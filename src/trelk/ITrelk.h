#ifndef QUORVEX_TRELK_ITRELK_H
#define QUORVEX_TRELK_ITRELK_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Variant.h"

namespace quorvex {

class ZokLib;

namespace trelk {

class CryptContext;

typedef std::vector<std::pair<std::string, std::string>> HeaderPairs;

// Multi-device control: presence and discovery of second-screen devices,
// peer requests and session messages. Every operation returns a TrelkError
// code. Reached through the locking facade Trelk.
class ITrelk {
public:
    // The observer of multi-device control. Callbacks run synchronously on
    // the raising thread with the core's listener lock held; the references
    // are valid only during the call.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void stateChanged(int32_t state, const std::string& ssid) = 0;
        virtual void advertisingStateChanged(int32_t state) = 0;
        virtual void discoveryStateChanged(int32_t state) = 0;
        virtual void deviceFound(const std::string& location, const std::string& serviceType,
                                 const std::string& usn, const std::string& friendlyName,
                                 const HeaderPairs& responseHeaders, bool activated, bool paired) = 0;
        virtual void deviceByeBye(const std::string& serviceType, const std::string& usn) = 0;
        virtual void httpResponse(const std::string& url, int32_t method, int64_t xid, int32_t code,
                                  const std::string& headers, const std::string& body) = 0;
        virtual void incomingMessage(const std::string& url, const base::Variant& headers,
                                     const std::string& body) = 0;
        virtual void webSocketMessage(const base::Variant& headers, const std::string& body) = 0;
        virtual void interfaceChanged(const std::string& previous, const std::string& current,
                                      bool connected) = 0;
        virtual void error(int32_t code) = 0;
        virtual void upnpInitComplete() = 0;
        virtual void upnpDeinitComplete() = 0;
        virtual void dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                            const std::string& serviceType,
                                            const base::Variant& responseHeaders,
                                            const base::Variant& desc) = 0;
        virtual void webSocketConnect(const std::string& host) = 0;
        virtual void webSocketDisconnect(const std::string& host) = 0;
        virtual void webSocketSent(const std::string& host, int64_t xid) = 0;
    };

    virtual ~ITrelk() = default;

    virtual void setZokLib(ZokLib* zokLib) = 0;
    // Stored for the next initialisation; a running one is not changed.
    virtual int TrelkConfigure(int32_t advertisingPeriod, int32_t advertisingTTL, int32_t advertisingPort,
                               int32_t listeningPort, int32_t numSsdpReplies, int32_t msgLimit) = 0;
    virtual int trelkInit(const std::string& host, const std::string& serviceType, const std::string& uuid,
                          const std::string& friendlyName, bool asyncHttpRequests) = 0;
    virtual int TrelkDeinit() = 0;
    virtual int TrelkUpnpInit(const std::string& host) = 0;
    virtual int TrelkUpnpDeinit() = 0;
    // Adds the name to the interfaces whose changes are accepted. 0.
    virtual int AddInterfaceName(const std::string& name) = 0;
    virtual int SearchForTrelkDevices(const std::string& serviceType,
                                      const std::vector<std::string>& headerPatterns, int32_t mx,
                                      int32_t numSsdpSearches) = 0;
    virtual int StopTrelkDiscovery() = 0;
    virtual int RevealTargetPresence() = 0;
    virtual int SetDeviceReplyHeaders(const std::vector<std::string>& headers) = 0;
    virtual int HideTargetPresence() = 0;
    virtual int StartTrelkAdvertising() = 0;
    virtual int StopTrelkAdvertising() = 0;
    virtual int SendTrelkHttpRequest(const std::string& url, bool requestType, int64_t xid,
                                     int32_t curltimeout, const std::string& requestHeader,
                                     const std::string& requestBody) = 0;
    virtual int SendSessionMessage(const std::string& url, bool requestType, int64_t xid, int32_t curltimeout,
                                   std::shared_ptr<CryptContext> context, const std::string& requestHeader,
                                   const std::string& requestBody, const std::string& message,
                                   const std::string& plaintext) = 0;
    virtual int ProcessSessionMessage(std::shared_ptr<CryptContext> context, const std::string& message,
                                      const std::string& messageHmac, const std::string& ciphertext,
                                      std::string& hmacOut, std::string& plaintextOut) = 0;
    virtual int GetDialDeviceInfo(const std::string& url, const std::string& usn,
                                  const std::string& serviceType, int32_t timeout) = 0;
    // The interface control runs on, or its new state: the core initialises
    // there when it becomes usable and shuts down when it is lost.
    virtual void InterfaceChanged(const std::string& newInterface, bool connected,
                                  const std::string& ipAddress, const std::string& ssid) = 0;
    virtual int SendWebSocketMessage(const std::string& host, int64_t xid, const std::string& body) = 0;
    virtual int addListener(Listener* listener) = 0;
    virtual int removeListener(Listener* listener) = 0;
    // Any thread, without waiting for a running operation.
    virtual int32_t getState() = 0;
    virtual int32_t getAdvertisingState() = 0;
    virtual int32_t getDiscoveryState() = 0;
    virtual std::string getInterfaceName() = 0;
    virtual std::string getLocalIPAddress() = 0;
};

}  // namespace trelk
}  // namespace quorvex

#endif
