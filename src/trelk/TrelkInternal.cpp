#include "TrelkInternal.h"

#include <algorithm>

#include "CurlMultiThread.h"
#include "DialDeviceInfo.h"
#include "SessionMessage.h"
#include "TrelkController.h"
#include "TrelkError.h"
#include "TrelkHttpClient.h"
#include "TrelkLog.h"
#include "TrelkRestServer.h"
#include "TrelkServer.h"
#include "TrelkTarget.h"
#include "UpnpApi.h"
#include "WebSocketConnections.h"

namespace quorvex {
namespace trelk {

namespace {

// Made once, under a lock, so that the threads that report events and the
// script's threads meet the same core.
std::mutex s_coreMutex;
std::atomic<TrelkInternal*> s_core{nullptr};

const char* linkText(bool connected) {
    return connected ? "connected" : "disconnected";
}

}  // namespace

TrelkInternal::TrelkInternal()
    : m_curlMultiThread(std::make_unique<net::CurlMultiThread>(&THREAD_TRELK_CURL_MULTI)) {}

TrelkInternal::~TrelkInternal() {
    // Transfers still on the curl thread are cancelled before their clients
    // go; the thread ends after them.
    freeOutstandingHttpRequests(m_curlMultiThread.get());
    m_curlMultiThread.reset();
    if (m_controller) {
        m_controller->stopControlPoint();
        TrelkController::deleteInstance();
    }
    if (m_target) TrelkTarget::deleteInstance();
}

TrelkInternal* TrelkInternal::getInstance() {
    std::lock_guard<std::mutex> lock(s_coreMutex);
    if (!s_core.load()) s_core = new TrelkInternal;
    return s_core.load();
}

TrelkInternal* TrelkInternal::existing() {
    return s_core.load();
}

void TrelkInternal::destroyInstance() {
    std::lock_guard<std::mutex> lock(s_coreMutex);
    TrelkInternal* core = s_core.load();
    if (!core) return;
    // The UPnP core's threads and callbacks reach this object: they end,
    // and their calls under way return, before it goes.
    {
        base::ScopedMutex state(core->m_stateLock);
        if (core->m_state == 1) core->shutdown();
    }
    upnp::UpnpFinish();
    s_core = nullptr;
    delete core;
}

void TrelkInternal::setZokLib(ZokLib* zokLib) {
    m_coreLibrary = zokLib;
}

int TrelkInternal::TrelkConfigure(int32_t advertisingPeriod, int32_t advertisingTTL, int32_t advertisingPort,
                                  int32_t listeningPort, int32_t numSsdpReplies, int32_t msgLimit) {
    base::ScopedMutex lock(m_stateLock);
    m_advertisingPeriod = advertisingPeriod;
    m_advertisingTTL = advertisingTTL;
    m_advertisingPort = advertisingPort;
    m_listeningPort = listeningPort;
    m_numSsdpReplies = numSsdpReplies;
    m_msgLimit = msgLimit;
    return TrelkError_OK;
}

void TrelkInternal::setStrings(const std::string& interfaceName, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_stringsMutex);
    m_interfaceName = interfaceName;
    m_localIPAddress = address;
}

std::string TrelkInternal::getInterfaceName() {
    std::lock_guard<std::mutex> lock(m_stringsMutex);
    return m_interfaceName;
}

std::string TrelkInternal::getLocalIPAddress() {
    std::lock_guard<std::mutex> lock(m_stringsMutex);
    return m_localIPAddress;
}

int TrelkInternal::trelkInit(const std::string& host, const std::string& serviceType, const std::string& uuid,
                             const std::string& friendlyName, bool asyncHttpRequests) {
    base::ScopedMutex lock(m_stateLock);
    m_initRequested = 1;
    // Kept with the other arguments: the initialisation that a later
    // interface change makes would otherwise describe the device without
    // the service it was asked to offer.
    m_serviceType = serviceType;
    m_uuid = uuid;
    m_friendlyName = friendlyName;
    setStrings(getInterfaceName(), host);
    m_asyncHttpRequests = asyncHttpRequests;
    if (!m_connected) {
        trelkLog(30, "TrelkInternal::trelkInit network not available, not initializing");
        return TrelkError_OK;
    }
    if (m_state != 1) {
        TrelkRestServer* server = TrelkRestServer::instance();
        if (!server || !server->isRunning()) {
            delete server;
            server = new TrelkRestServer;
            if (m_msgLimit > 0) server->setMaxPostSizeBytes(static_cast<uint32_t>(m_msgLimit));
            if (!server->start(m_listeningPort)) {
                trelkLog(50, "Error initializing mongoose");
                reportError(TrelkError_MongooseInitFailed);
                return TrelkError_MongooseInitFailed;
            }
        }
        const int result = upnp::UpnpInit(host.c_str(), static_cast<uint16_t>(m_advertisingPort),
                                          static_cast<uint8_t>(m_advertisingTTL));
        if (result == upnp::UPNP_E_SUCCESS) {
            m_controller = TrelkController::getInstance();
            m_target = TrelkTarget::getInstance(m_advertisingPeriod, m_listeningPort, m_numSsdpReplies,
                                                "uuid:" + m_uuid, m_friendlyName);
            m_state = 1;
        } else if (result != upnp::UPNP_E_INIT) {
            upnp::UpnpFinish();
            trelkLog(50, "Error with UpnpInit -- %d %s", result, upnp::UpnpGetErrorMessage(result));
            reportError(TrelkError_UpnpInitFailed);
            return TrelkError_UpnpInitFailed;
        }
    }
    StateChangedEvent<Listener> event(m_state, m_ssid);
    notifyListeners(event);
    return TrelkError_OK;
}

int TrelkInternal::TrelkDeinit() {
    base::ScopedMutex lock(m_stateLock);
    m_initRequested = 0;
    if (m_state == 1) shutdown();
    return TrelkError_OK;
}

void TrelkInternal::shutdown() {
    base::ScopedMutex lock(m_stateLock);
    StopTrelkDiscovery();
    StopTrelkAdvertising();
    HideTargetPresence();
    m_controller = nullptr;
    TrelkController::deleteInstance();
    m_target = nullptr;
    TrelkTarget::deleteInstance();
    upnp::UpnpFinish();
    if (TrelkRestServer* server = TrelkRestServer::instance()) {
        server->stop();
        delete server;
    }
    m_state = 0;
    StateChangedEvent<Listener> event(0, m_ssid);
    notifyListeners(event);
}

int TrelkInternal::TrelkUpnpInit(const std::string& host) {
    const int result = upnp::UpnpInit(host.c_str(), static_cast<uint16_t>(m_advertisingPort),
                                      static_cast<uint8_t>(m_advertisingTTL));
    if (result == upnp::UPNP_E_SUCCESS || result == upnp::UPNP_E_INIT) {
        UpnpInitCompleteEvent<Listener> event;
        notifyListeners(event);
        return TrelkError_OK;
    }
    upnp::UpnpFinish();
    reportError(TrelkError_UpnpInitFailed);
    return TrelkError_UpnpInitFailed;
}

int TrelkInternal::TrelkUpnpDeinit() {
    // Finishing the library under a running core would leave its control
    // point and root device registered nowhere while it reports them up.
    if (m_state == 1) {
        reportError(TrelkError_BadCall);
        return TrelkError_BadCall;
    }
    upnp::UpnpFinish();
    UpnpDeinitCompleteEvent<Listener> event;
    notifyListeners(event);
    return TrelkError_OK;
}

int TrelkInternal::AddInterfaceName(const std::string& name) {
    base::ScopedMutex lock(m_stateLock);
    if (std::find(m_interfaceNames.begin(), m_interfaceNames.end(), name) == m_interfaceNames.end())
        m_interfaceNames.push_back(name);
    return TrelkError_OK;
}

void TrelkInternal::InterfaceChanged(const std::string& newInterface, bool connected,
                                     const std::string& ipAddress, const std::string& ssid) {
    base::ScopedMutex lock(m_stateLock);
    if (std::find(m_interfaceNames.begin(), m_interfaceNames.end(), newInterface) == m_interfaceNames.end())
        return;
    // Another network, or another address on this one while control runs
    // (its sockets and advertised location hold the old address, which the
    // device no longer has): the current interface is lost first, so that
    // control ends there and starts again on the new one.
    const bool addressMoved = m_state == 1 && !ipAddress.empty() && ipAddress != getLocalIPAddress();
    if (m_connected && connected && (ssid != m_ssid || addressMoved)) {
        const std::string current = getInterfaceName();
        const std::string address = getLocalIPAddress();
        const std::string oldSsid = m_ssid;
        InterfaceChanged(current, false, address, oldSsid);
    }
    const std::string oldName = getInterfaceName();
    const bool oldConnected = m_connected;
    const std::string oldAddress = getLocalIPAddress();
    const std::string oldSsid = m_ssid;
    setStrings(newInterface, ipAddress);
    m_ssid = ssid;
    m_connected = connected && !ipAddress.empty();
    InterfaceChangedEvent<Listener> changed(oldName, newInterface, m_connected);
    notifyListeners(changed);
    if (m_connected && m_initRequested == 1) {
        if (m_state != 1) {
            trelkLog(30,
                     "TRELK was deinitialized. Initializing on interface change from (%s, %s, %s, %s) to "
                     "(%s, %s, %s, "
                     "%s)",
                     oldName.c_str(), linkText(oldConnected), oldAddress.c_str(), oldSsid.c_str(),
                     newInterface.c_str(), "connected", ipAddress.c_str(), ssid.c_str());
            const std::string serviceType = m_serviceType;
            const std::string uuid = m_uuid;
            const std::string friendlyName = m_friendlyName;
            if (trelkInit(ipAddress, serviceType, uuid, friendlyName, m_asyncHttpRequests) == 0 &&
                m_advertisingRequested == 1 && m_advertisingState == 0) {
                // Advertising needs the device revealed, and the shutdown hid
                // it while presence could not be asked for: asked to
                // advertise meanwhile, the script wants to be found. A
                // device that cannot be revealed fails to advertise, as ever.
                RevealTargetPresence();
                startAdvertising();
            }
        } else if (!oldConnected) {
            trelkLog(
                40,
                "TRELK is already initialized on interface change from (%s, %s, %s, %s) to (%s, %s, %s, %s)",
                oldName.c_str(), linkText(oldConnected), oldAddress.c_str(), oldSsid.c_str(),
                newInterface.c_str(), "connected", ipAddress.c_str(), ssid.c_str());
        }
    }
    if (!m_connected && m_state == 1) {
        trelkLog(30,
                 "TRELK was initialized. DeInitializing on interface change from (%s, %s, %s, %s) to (%s, "
                 "%s, %s, %s)",
                 oldName.c_str(), linkText(oldConnected), oldAddress.c_str(), oldSsid.c_str(),
                 newInterface.c_str(), "disconnected", ipAddress.c_str(), ssid.c_str());
        shutdown();
    }
}

int TrelkInternal::SendWebSocketMessage(const std::string& host, int64_t xid, const std::string& body) {
    return queueWebSocketMessage(host, xid, body);
}

int TrelkInternal::queueWebSocketMessage(const std::string& host, int64_t xid, std::string body,
                                         bool sessionMessage) {
    const std::shared_ptr<TrelkServer> server = WebSocketConnections::find(host);
    if (!server) return TrelkError_NoConnection;
    if (!server->queueMessage(static_cast<uint64_t>(xid), std::move(body))) return TrelkError_NoConnection;
    if (sessionMessage) server->markPaired();
    return TrelkError_OK;
}

int TrelkInternal::addListener(Listener* listener) {
    base::ScopedMutex lock(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
    return TrelkError_OK;
}

int TrelkInternal::removeListener(Listener* listener) {
    base::ScopedMutex lock(m_listenerMutex);
    const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) m_listeners.erase(it);
    return TrelkError_OK;
}

void TrelkInternal::notifyListeners(ListenerEvent<Listener>& event) {
    base::ScopedMutex lock(m_listenerMutex);
    // The listeners of the moment, each while it is still registered: a
    // callback that removes itself on this thread must not make the walk
    // pass over the one behind it, nor reach a listener it has removed.
    const std::vector<Listener*> listeners = m_listeners;
    for (Listener* listener : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            event.call(*listener);
}

void TrelkInternal::reportError(int code) {
    ErrorEvent<Listener> event(code);
    notifyListeners(event);
}

int TrelkInternal::RevealTargetPresence() {
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::RevealTargetPresence TRELK is not initialized");
        return TrelkError_BadCall;
    }
    if (m_targetRevealed == 1) return TrelkError_OK;
    if (m_target->registerRootDevice(m_serviceType) != 0) {
        trelkLog(50, "Error revealing presence");
        return TrelkError_UpnpCallFailed;
    }
    m_targetRevealed = 1;
    return TrelkError_OK;
}

int TrelkInternal::SetDeviceReplyHeaders(const std::vector<std::string>& headers) {
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::SetDeviceReplyHeaders TRELK is not initialized");
        return TrelkError_BadCall;
    }
    if (m_targetRevealed == 0) {
        trelkLog(50, "Not revealed, cannot set device reply headers");
        return TrelkError_BadCall;
    }
    // A line with a zero byte would reach the wire cut short, one with a
    // line end as two lines: the caller's fault, refused before the library.
    for (const std::string& line : headers)
        if (line.find('\0') != std::string::npos) return TrelkError_BadParameter;
    const int result = m_target->setDeviceReplyHeaders(headers);
    if (result != 0) {
        trelkLog(50, "Error setting device reply headers: %d", result);
        return result == -2 ? TrelkError_BadParameter : TrelkError_UpnpCallFailed;
    }
    return TrelkError_OK;
}

int TrelkInternal::HideTargetPresence() {
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::HideTargetPresence TRELK is not initialized");
        return TrelkError_BadCall;
    }
    if (m_targetRevealed == 1) {
        m_target->unregisterRootDevice();
        m_targetRevealed = 0;
    }
    return TrelkError_OK;
}

int TrelkInternal::StartTrelkAdvertising() {
    base::ScopedMutex lock(m_stateLock);
    m_advertisingRequested = 1;
    return startAdvertising();
}

int TrelkInternal::StopTrelkAdvertising() {
    base::ScopedMutex lock(m_stateLock);
    m_advertisingRequested = 0;
    return stopAdvertising();
}

int TrelkInternal::startAdvertising() {
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::StartTrelkAdvertising TRELK is not initialized");
        return TrelkError_BadCall;
    }
    if (m_advertisingState == 1) return TrelkError_OK;
    if (m_target->sendAdvertisements() != 0) {
        trelkLog(50, "Error starting Advertisements: %d", -1);
        reportError(TrelkError_StartAdvertisementFailed);
        return TrelkError_StartAdvertisementFailed;
    }
    m_advertisingState = 1;
    AdvertisingStateChangedEvent<Listener> event(1);
    notifyListeners(event);
    return TrelkError_OK;
}

int TrelkInternal::stopAdvertising() {
    if (m_advertisingState == 1) {
        const int result = m_target ? m_target->stopAdvertisements() : 0;
        if (result != 0) trelkLog(50, "Error stopping UPnP Advertisements: %d", result);
        m_advertisingState = 0;
        AdvertisingStateChangedEvent<Listener> event(0);
        notifyListeners(event);
    }
    return TrelkError_OK;
}

int TrelkInternal::SearchForTrelkDevices(const std::string& serviceType,
                                         const std::vector<std::string>& headerPatterns, int32_t mx,
                                         int32_t numSsdpSearches) {
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::SearchForTrelkDevices TRELK is not initialized");
        return TrelkError_BadCall;
    }
    if (m_discoveryState != 1) {
        if (m_controller->startControlPoint(headerPatterns) != 0) {
            trelkLog(50, "Error starting UPnP TRELK Control Point: %d", -1);
            reportError(TrelkError_StartControlPointFailed);
            return TrelkError_StartControlPointFailed;
        }
        m_discoveryState = 1;
        m_discoveryRequested = 1;
        DiscoveryStateChangedEvent<Listener> event(1);
        notifyListeners(event);
        if (m_discoveryState != 1) return TrelkError_OK;
    }
    if (m_controller->search(serviceType, mx, numSsdpSearches) != 0) {
        trelkLog(50, "Error searching for TRELK devices: %d", -1);
        return TrelkError_SearchFailed;
    }
    return TrelkError_OK;
}

int TrelkInternal::StopTrelkDiscovery() {
    base::ScopedMutex lock(m_stateLock);
    m_discoveryRequested = 0;
    if (m_discoveryState == 1) {
        m_controller->stopControlPoint();
        m_discoveryState = 0;
        DiscoveryStateChangedEvent<Listener> event(0);
        notifyListeners(event);
    }
    return TrelkError_OK;
}

void handleIncomingMessage(const std::string& uri, const base::Variant& headers, const std::string& body,
                           net::RequestServer::Exchange& exchange) {
    // The peer's answer never waits for, or depends on, what the listeners
    // make of the message.
    TrelkRestServer::sendResponse("status=ok", exchange);
    IncomingMessageEvent<ITrelk::Listener> event(uri, headers, body);
    if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
}

int TrelkInternal::SendTrelkHttpRequest(const std::string& url, bool requestType, int64_t xid,
                                        int32_t curltimeout, const std::string& requestHeader,
                                        const std::string& requestBody) {
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::SendTrelkHttpRequest TRELK is not initialized, cannot send message");
        return TrelkError_BadCall;
    }
    std::vector<std::string> lines;
    if (!TrelkHttpClient::headerLines(requestHeader, lines)) {
        trelkLog(50, "TrelkInternal::SendTrelkHttpRequest request header is not a list of header lines");
        return TrelkError_BadParameter;
    }
    const std::string userAgent = getUserAgent(m_coreLibrary);
    if (m_asyncHttpRequests)
        sendHttpRequestAsync(m_curlMultiThread.get(), url, requestHeader, requestBody, xid, curltimeout,
                             requestType, userAgent);
    else
        sendHttpRequestSync(url, requestHeader, requestBody, xid, curltimeout, requestType, userAgent);
    return TrelkError_OK;
}

int TrelkInternal::SendSessionMessage(const std::string& url, bool requestType, int64_t xid,
                                      int32_t curltimeout, std::shared_ptr<CryptContext> context,
                                      const std::string& requestHeader, const std::string& requestBody,
                                      const std::string& message, const std::string& plaintext) {
    // Held through the delivery: the core cannot shut down under a send.
    base::ScopedMutex lock(m_stateLock);
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::SendSessionMessage TRELK is not initialized, cannot send message");
        return TrelkError_BadCall;
    }
    if (!context) return TrelkError_BadParameter;
    std::string outgoing;
    const int result = buildSessionMessage(*context, requestBody, message, plaintext, &outgoing);
    if (result != TrelkError_OK) {
        // The encryption failure's text has always had two blanks.
        const std::string body =
            std::string(result == TrelkError_EncryptFailed ? "error  " : "error ") + trelkErrorName(result);
        HttpResponseEvent<Listener> event(url, requestType, xid, 0, "", body);
        notifyListeners(event);
        return result;
    }
    static const std::string kWebSocketScheme = "ws://";
    if (url.compare(0, kWebSocketScheme.size(), kWebSocketScheme) == 0)
        return queueWebSocketMessage(url.substr(kWebSocketScheme.size()), xid, std::move(outgoing), true);
    return SendTrelkHttpRequest(url, requestType, xid, curltimeout, requestHeader, outgoing);
}

int TrelkInternal::ProcessSessionMessage(std::shared_ptr<CryptContext> context, const std::string& message,
                                         const std::string& messageHmac, const std::string& ciphertext,
                                         std::string& hmacOut, std::string& plaintextOut) {
    return processSessionMessage(*this, context.get(), message, messageHmac, ciphertext, hmacOut,
                                 plaintextOut);
}

int TrelkInternal::GetDialDeviceInfo(const std::string& url, const std::string& usn,
                                     const std::string& serviceType, int32_t timeout) {
    if (m_state != 1) {
        trelkLog(50, "TrelkInternal::GetDialDeviceInfo TRELK not initialized");
        return TrelkError_BadCall;
    }
    // Neither tracked nor reported as a peer response: its outcome is the
    // device-information event alone.
    TrelkHttpClient client(url, "", "", timeout, 0, true, getUserAgent(m_coreLibrary));
    DialFetchResult result;
    result.transferred = client.perform();
    result.status = client.responseCode();
    result.transferError = client.curlErrorText();
    result.headerLines = client.responseHeaders();
    result.body = client.responseBody();
    reportDialDeviceInfo(*this, url, usn, serviceType, result);
    return TrelkError_OK;
}

}  // namespace trelk
}  // namespace quorvex
