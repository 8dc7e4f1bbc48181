#ifndef QUORVEX_TRELK_LISTENEREVENT_H
#define QUORVEX_TRELK_LISTENEREVENT_H

#include <cstdint>
#include <string>

#include "ITrelk.h"
#include "TrelkError.h"
#include "TrelkLog.h"

namespace quorvex {
namespace trelk {

// An event of multi-device control, made on the raiser's stack and handed
// to every listener in turn. Text, list and map fields are references to the
// raiser's objects.
template <typename L>
class ListenerEvent {
public:
    virtual ~ListenerEvent() = default;
    virtual void call(L& /*listener*/) {}
};

template <typename L>
class StateChangedEvent : public ListenerEvent<L> {
public:
    StateChangedEvent(int32_t state, const std::string& ssid) : m_state(state), m_ssid(ssid) {}
    void call(L& l) override { l.stateChanged(m_state, m_ssid); }

private:
    int32_t m_state;
    const std::string& m_ssid;
};

template <typename L>
class AdvertisingStateChangedEvent : public ListenerEvent<L> {
public:
    explicit AdvertisingStateChangedEvent(int32_t state) : m_state(state) {}
    void call(L& l) override { l.advertisingStateChanged(m_state); }

private:
    int32_t m_state;
};

template <typename L>
class DiscoveryStateChangedEvent : public ListenerEvent<L> {
public:
    explicit DiscoveryStateChangedEvent(int32_t state) : m_state(state) {}
    void call(L& l) override { l.discoveryStateChanged(m_state); }

private:
    int32_t m_state;
};

template <typename L>
class DeviceFoundEvent : public ListenerEvent<L> {
public:
    DeviceFoundEvent(const std::string& serviceType, const std::string& location, const std::string& usn,
                     const std::string& friendlyName, const HeaderPairs& responseHeaders, bool activated,
                     bool paired)
        : m_serviceType(serviceType),
          m_location(location),
          m_usn(usn),
          m_friendlyName(friendlyName),
          m_responseHeaders(responseHeaders),
          m_activated(activated),
          m_paired(paired) {}
    void call(L& l) override {
        l.deviceFound(m_location, m_serviceType, m_usn, m_friendlyName, m_responseHeaders, m_activated,
                      m_paired);
    }

private:
    const std::string& m_serviceType;
    const std::string& m_location;
    const std::string& m_usn;
    const std::string& m_friendlyName;
    const HeaderPairs& m_responseHeaders;
    uint8_t m_activated;
    uint8_t m_paired;
};

template <typename L>
class DeviceByeByeEvent : public ListenerEvent<L> {
public:
    DeviceByeByeEvent(const std::string& serviceType, const std::string& usn)
        : m_serviceType(serviceType), m_usn(usn) {}
    void call(L& l) override { l.deviceByeBye(m_serviceType, m_usn); }

private:
    const std::string& m_serviceType;
    const std::string& m_usn;
};

template <typename L>
class HttpResponseEvent : public ListenerEvent<L> {
public:
    HttpResponseEvent(const std::string& url, int32_t method, int64_t xid, int32_t code,
                      const std::string& headers, const std::string& body)
        : m_url(url), m_method(method), m_xid(xid), m_code(code), m_headers(headers), m_body(body) {}
    void call(L& l) override { l.httpResponse(m_url, m_method, m_xid, m_code, m_headers, m_body); }

private:
    const std::string& m_url;
    int32_t m_method;
    int64_t m_xid;
    int32_t m_code;
    const std::string& m_headers;
    const std::string& m_body;
};

template <typename L>
class IncomingMessageEvent : public ListenerEvent<L> {
public:
    IncomingMessageEvent(const std::string& url, const base::Variant& headers, const std::string& body)
        : m_url(url), m_headers(headers), m_body(body) {}
    void call(L& l) override { l.incomingMessage(m_url, m_headers, m_body); }

private:
    const std::string& m_url;
    const base::Variant& m_headers;
    const std::string& m_body;
};

template <typename L>
class WebSocketMessageEvent : public ListenerEvent<L> {
public:
    WebSocketMessageEvent(const base::Variant& headers, const std::string& body)
        : m_headers(headers), m_body(body) {}
    void call(L& l) override { l.webSocketMessage(m_headers, m_body); }

private:
    const base::Variant& m_headers;
    const std::string& m_body;
};

template <typename L>
class InterfaceChangedEvent : public ListenerEvent<L> {
public:
    InterfaceChangedEvent(const std::string& previous, const std::string& current, bool connected)
        : m_previous(previous), m_current(current), m_connected(connected) {}
    void call(L& l) override { l.interfaceChanged(m_previous, m_current, m_connected); }

private:
    const std::string& m_previous;
    const std::string& m_current;
    uint8_t m_connected;
};

template <typename L>
class ErrorEvent : public ListenerEvent<L> {
public:
    explicit ErrorEvent(int32_t code) : m_code(code) {}
    void call(L& l) override {
        trelkLog(50, "error: Error = %s", trelkErrorName(m_code));
        l.error(m_code);
    }

private:
    int32_t m_code;
};

template <typename L>
class UpnpInitCompleteEvent : public ListenerEvent<L> {
public:
    void call(L& l) override { l.upnpInitComplete(); }
};

template <typename L>
class UpnpDeinitCompleteEvent : public ListenerEvent<L> {
public:
    void call(L& l) override { l.upnpDeinitComplete(); }
};

template <typename L>
class DialDeviceInfoResponseEvent : public ListenerEvent<L> {
public:
    DialDeviceInfoResponseEvent(const std::string& url, const std::string& usn,
                                const std::string& serviceType, const base::Variant& responseHeaders,
                                const base::Variant& desc)
        : m_url(url),
          m_usn(usn),
          m_serviceType(serviceType),
          m_responseHeaders(responseHeaders),
          m_desc(desc) {}
    void call(L& l) override {
        l.dialDeviceInfoResponse(m_url, m_usn, m_serviceType, m_responseHeaders, m_desc);
    }

private:
    const std::string& m_url;
    const std::string& m_usn;
    const std::string& m_serviceType;
    const base::Variant& m_responseHeaders;
    const base::Variant& m_desc;
};

template <typename L>
class WebSocketConnectEvent : public ListenerEvent<L> {
public:
    explicit WebSocketConnectEvent(const std::string& host) : m_host(host) {}
    void call(L& l) override { l.webSocketConnect(m_host); }

private:
    const std::string& m_host;
};

template <typename L>
class WebSocketDisconnectEvent : public ListenerEvent<L> {
public:
    explicit WebSocketDisconnectEvent(const std::string& host) : m_host(host) {}
    void call(L& l) override { l.webSocketDisconnect(m_host); }

private:
    const std::string& m_host;
};

template <typename L>
class WebSocketSentEvent : public ListenerEvent<L> {
public:
    WebSocketSentEvent(const std::string& host, int64_t xid) : m_host(host), m_xid(xid) {}
    void call(L& l) override { l.webSocketSent(m_host, m_xid); }

private:
    const std::string& m_host;
    int64_t m_xid;
};

}  // namespace trelk
}  // namespace quorvex

#endif
