#ifndef QUORVEX_NET_ASYNCHTTPSOCKETCLIENT_H
#define QUORVEX_NET_ASYNCHTTPSOCKETCLIENT_H

#include <list>
#include <memory>
#include <vector>

#include "AsyncHttpBasePlugin.h"
#include "IAsyncHttpClient.h"
#include "IDnsTraceListener.h"
#include "IpConnectivityManager.h"
#include "PollSet.h"
#include "ZokIpAddr.h"

namespace quorvex {
namespace net {

class AsyncHttpSocketConnection;
class IRouteListener;

// The process-wide listener object of the asynchronous clients; it is only
// kept, never called.
class IAsyncHttpListener {
public:
    virtual ~IAsyncHttpListener() = default;
};

void setAsyncHttpListener(IAsyncHttpListener* listener);
// Deletes the stored listener and forgets it.
void releaseAsyncHttpListener();
IAsyncHttpListener* asyncHttpListener();

// The poll-based implementation of IAsyncHttpClient. One poll() per pass
// covers the connections' sockets, the DNS client's wake-up, the plug-ins,
// the caller's descriptors and the client's own wake-up pipe, whatever their
// numbers.
class AsyncHttpSocketClient : public IAsyncHttpClient {
public:
    // Builds a client (without init) with the given settings and listeners,
    // any of which may be null; a route listener adds the trace-route
    // plug-in when raw sockets are allowed. Returns 0, or -2.
    static int create(std::shared_ptr<IAsyncHttpClient>& client, IpConnectivityManager* settings,
                      IAsyncHttpListener* listener, IDnsTraceListener* dnsTraceListener,
                      IRouteListener* routeListener);
    // Installs the factory of IAsyncHttpClient::create: a client on the
    // process-wide settings and listener, as the stack's own threads make
    // theirs. The certificate-status fetchers get theirs so; whoever starts
    // them installs it first.
    static void install();

    AsyncHttpSocketClient();
    ~AsyncHttpSocketClient() override = default;
    AsyncHttpSocketClient(const AsyncHttpSocketClient&) = delete;
    AsyncHttpSocketClient& operator=(const AsyncHttpSocketClient&) = delete;

    int init() override;
    int deinit() override;
    void setDefaultHeaders(const HttpHeaderMap& headers) override { m_defaultHeaders = headers; }
    const HttpHeaderMap& getDefaultHeaders() override { return m_defaultHeaders; }
    int openConnection(const std::string& host, uint16_t port, int receiveBufferSize,
                       IHttpConnectionTraceListener* traceListener,
                       std::shared_ptr<IAsyncHttpConnection>& connection) override;
    int closeConnection(const std::shared_ptr<IAsyncHttpConnection>& connection) override;
    int getLastError() override { return m_lastError; }
    int getLastSystemError() override { return m_lastSystemError; }
    int wake() override { return signalWake(); }
    int signalWake() override;
    int consumeWake() override;
    void setExternalDescriptors(const std::vector<pollfd>& descriptors) override { m_external = descriptors; }
    const std::vector<pollfd>& getExternalDescriptors() const override { return m_external; }
    int wait(std::vector<std::shared_ptr<IAsyncHttpConnection>>& ready, const MicroTime& timeout) override;

    virtual void addPlugin(const std::shared_ptr<AsyncHttpBasePlugin>& plugin);
    virtual void setIpConnectivityManager(IpConnectivityManager* settings) { m_settings = settings; }
    virtual IpConnectivityManager* getIpConnectivityManager() { return m_settings; }
    virtual void setListener(IAsyncHttpListener* listener) { m_listener = listener; }
    virtual void setDnsTraceListener(IDnsTraceListener* listener) { m_dnsTraceListener = listener; }

    // Used by the connections.
    int peekNextId() const { return m_idCounter; }
    int allocateId() { return m_idCounter++; }
    void notifyConnected(const ZokIpAddr& remote, int socket);

private:
    // Hands finished lookups to their connections.
    void collectLookups(const MicroTime& now);

    HttpHeaderMap m_defaultHeaders;
    std::list<std::shared_ptr<AsyncHttpBasePlugin>> m_plugins;
    std::shared_ptr<AsyncHttpBasePlugin> m_traceRoutePlugin;
    std::list<std::shared_ptr<AsyncHttpSocketConnection>> m_connections;
    std::shared_ptr<DnsManager::Client> m_dnsClient;
    std::list<std::shared_ptr<DnsManager::Request>> m_pendingLookups;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::vector<pollfd> m_external;
    PollSet m_pollSet;
    int m_lastError = 0;
    int m_lastSystemError = 0;
    IpConnectivityManager m_defaultSettings;
    IpConnectivityManager* m_settings;
    IAsyncHttpListener* m_listener = nullptr;
    IDnsTraceListener* m_dnsTraceListener = nullptr;
    int m_idCounter = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
