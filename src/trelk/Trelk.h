#ifndef QUORVEX_TRELK_TRELK_H
#define QUORVEX_TRELK_TRELK_H

#include "ITrelk.h"
#include "Mutex.h"

namespace quorvex {
namespace trelk {

class TrelkInternal;

// The locking facade of the multi-device core: control operations run one
// at a time under its mutex; requests, session messages and getters go
// straight through. Destroying it destroys the core.
class Trelk : public ITrelk {
public:
    Trelk();
    ~Trelk() override;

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
    int addListener(Listener* listener) override;
    int removeListener(Listener* listener) override;
    int32_t getState() override;
    int32_t getAdvertisingState() override;
    int32_t getDiscoveryState() override;
    std::string getInterfaceName() override;
    std::string getLocalIPAddress() override;

private:
    TrelkInternal* m_internal;
    base::Mutex m_controlMutex{MutexRank_TrelkControlMutex, "TrelkControlMutex"};
};

}  // namespace trelk
}  // namespace quorvex

#endif
