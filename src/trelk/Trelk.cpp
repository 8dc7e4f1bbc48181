#include "Trelk.h"

#include <utility>

#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {

Trelk::Trelk() : m_internal(TrelkInternal::getInstance()) {}

Trelk::~Trelk() {
    TrelkInternal::destroyInstance();
}

void Trelk::setZokLib(ZokLib* zokLib) {
    base::ScopedMutex lock(m_controlMutex);
    m_internal->setZokLib(zokLib);
}

int Trelk::TrelkConfigure(int32_t advertisingPeriod, int32_t advertisingTTL, int32_t advertisingPort,
                          int32_t listeningPort, int32_t numSsdpReplies, int32_t msgLimit) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->TrelkConfigure(advertisingPeriod, advertisingTTL, advertisingPort, listeningPort,
                                      numSsdpReplies, msgLimit);
}

int Trelk::trelkInit(const std::string& host, const std::string& serviceType, const std::string& uuid,
                     const std::string& friendlyName, bool asyncHttpRequests) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->trelkInit(host, serviceType, uuid, friendlyName, asyncHttpRequests);
}

int Trelk::TrelkDeinit() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->TrelkDeinit();
}

int Trelk::TrelkUpnpInit(const std::string& host) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->TrelkUpnpInit(host);
}

int Trelk::TrelkUpnpDeinit() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->TrelkUpnpDeinit();
}

int Trelk::AddInterfaceName(const std::string& name) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->AddInterfaceName(name);
}

int Trelk::SearchForTrelkDevices(const std::string& serviceType,
                                 const std::vector<std::string>& headerPatterns, int32_t mx,
                                 int32_t numSsdpSearches) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->SearchForTrelkDevices(serviceType, headerPatterns, mx, numSsdpSearches);
}

int Trelk::StopTrelkDiscovery() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->StopTrelkDiscovery();
}

int Trelk::RevealTargetPresence() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->RevealTargetPresence();
}

int Trelk::SetDeviceReplyHeaders(const std::vector<std::string>& headers) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->SetDeviceReplyHeaders(headers);
}

int Trelk::HideTargetPresence() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->HideTargetPresence();
}

int Trelk::StartTrelkAdvertising() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->StartTrelkAdvertising();
}

int Trelk::StopTrelkAdvertising() {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->StopTrelkAdvertising();
}

int Trelk::GetDialDeviceInfo(const std::string& url, const std::string& usn, const std::string& serviceType,
                             int32_t timeout) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->GetDialDeviceInfo(url, usn, serviceType, timeout);
}

void Trelk::InterfaceChanged(const std::string& newInterface, bool connected, const std::string& ipAddress,
                             const std::string& ssid) {
    base::ScopedMutex lock(m_controlMutex);
    m_internal->InterfaceChanged(newInterface, connected, ipAddress, ssid);
}

int Trelk::SendWebSocketMessage(const std::string& host, int64_t xid, const std::string& body) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->SendWebSocketMessage(host, xid, body);
}

int Trelk::addListener(Listener* listener) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->addListener(listener);
}

int Trelk::removeListener(Listener* listener) {
    base::ScopedMutex lock(m_controlMutex);
    return m_internal->removeListener(listener);
}

int Trelk::SendTrelkHttpRequest(const std::string& url, bool requestType, int64_t xid, int32_t curltimeout,
                                const std::string& requestHeader, const std::string& requestBody) {
    return m_internal->SendTrelkHttpRequest(url, requestType, xid, curltimeout, requestHeader, requestBody);
}

int Trelk::SendSessionMessage(const std::string& url, bool requestType, int64_t xid, int32_t curltimeout,
                              std::shared_ptr<CryptContext> context, const std::string& requestHeader,
                              const std::string& requestBody, const std::string& message,
                              const std::string& plaintext) {
    return m_internal->SendSessionMessage(url, requestType, xid, curltimeout, std::move(context),
                                          requestHeader, requestBody, message, plaintext);
}

int Trelk::ProcessSessionMessage(std::shared_ptr<CryptContext> context, const std::string& message,
                                 const std::string& messageHmac, const std::string& ciphertext,
                                 std::string& hmacOut, std::string& plaintextOut) {
    return m_internal->ProcessSessionMessage(std::move(context), message, messageHmac, ciphertext, hmacOut,
                                             plaintextOut);
}

int32_t Trelk::getState() {
    return m_internal->getState();
}

int32_t Trelk::getAdvertisingState() {
    return m_internal->getAdvertisingState();
}

int32_t Trelk::getDiscoveryState() {
    return m_internal->getDiscoveryState();
}

std::string Trelk::getInterfaceName() {
    return m_internal->getInterfaceName();
}

std::string Trelk::getLocalIPAddress() {
    return m_internal->getLocalIPAddress();
}

}  // namespace trelk
}  // namespace quorvex
