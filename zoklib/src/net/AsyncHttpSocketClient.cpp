#include "AsyncHttpSocketClient.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AseErrorCode.h"
#include "AsyncHttpSocketConnection.h"
#include "AsyncHttpTraceRoutePlugin.h"

namespace quorvex {
namespace net {

namespace {

IAsyncHttpListener* g_asyncHttpListener = nullptr;

}  // namespace

void setAsyncHttpListener(IAsyncHttpListener* listener) {
    g_asyncHttpListener = listener;
}

void releaseAsyncHttpListener() {
    delete g_asyncHttpListener;
    g_asyncHttpListener = nullptr;
}

IAsyncHttpListener* asyncHttpListener() {
    return g_asyncHttpListener;
}

int AsyncHttpSocketClient::create(std::shared_ptr<IAsyncHttpClient>& client, IpConnectivityManager* settings,
                                  IAsyncHttpListener* listener, IDnsTraceListener* dnsTraceListener,
                                  IRouteListener* routeListener) {
    auto created = std::make_shared<AsyncHttpSocketClient>();
    if (settings) created->setIpConnectivityManager(settings);
    if (listener) created->setListener(listener);
    if (dnsTraceListener) created->setDnsTraceListener(dnsTraceListener);
    if (routeListener) {
        // Without the right to open raw sockets the client does without it.
        auto plugin = std::make_shared<AsyncHttpTraceRoutePlugin>();
        if (plugin->open() == 0) {
            plugin->setRouteListener(routeListener);
            created->addPlugin(plugin);
        }
    }
    client = created;
    return 0;
}

void AsyncHttpSocketClient::install() {
    IAsyncHttpClient::setFactory([](std::shared_ptr<IAsyncHttpClient>& client) {
        return create(client, IpConnectivityManager::instance(), asyncHttpListener(), nullptr, nullptr);
    });
}

AsyncHttpSocketClient::AsyncHttpSocketClient() : m_settings(&m_defaultSettings) {}

int AsyncHttpSocketClient::init() {
    m_connections.clear();
    // Lookups of the dropped connections would otherwise reach them later.
    for (const auto& request : m_pendingLookups) DnsManager::cancelRequest(request);
    m_pendingLookups.clear();
    if (m_wakeRead >= 0) deinit();

    m_dnsClient = DnsManager::createClient("AsyncHttpSocketClient");
    if (!m_dnsClient) return AS_DNS_NO_ADDRESS;
    int fds[2];
    if (pipe(fds) != 0) {
        DnsManager::destroyClient(m_dnsClient);
        m_dnsClient.reset();
        return AS_SOCKET_SETUP_FAILED;
    }
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
    return 0;
}

int AsyncHttpSocketClient::deinit() {
    if (m_wakeRead >= 0) close(m_wakeRead);
    if (m_wakeWrite >= 0) close(m_wakeWrite);
    m_wakeRead = m_wakeWrite = -1;
    if (m_dnsClient) DnsManager::destroyClient(m_dnsClient);
    m_dnsClient.reset();
    for (const auto& connection : m_connections) connection->close();
    return 0;
}

int AsyncHttpSocketClient::openConnection(const std::string& host, uint16_t port, int receiveBufferSize,
                                          IHttpConnectionTraceListener* traceListener,
                                          std::shared_ptr<IAsyncHttpConnection>& connection) {
    connection.reset();
    auto created = std::make_shared<AsyncHttpSocketConnection>(this, allocateId(), host, traceListener);
    created->setPort(htons(port));
    created->setRequestedReceiveBufferSize(receiveBufferSize != 0
                                               ? receiveBufferSize
                                               : static_cast<int>(m_settings->getSocketReceiveBufferSize()));
    created->setIpConnectivityPolicy(m_settings->getIpConnectivityPolicy());

    const MicroTime now = MicroTime::now();
    const ZokIpAddr literal(host);
    int result;
    if (literal.isValid()) {
        result = created->onAddressResolved(now, 0, literal);
    } else {
        DnsManager::Host key;
        key.name = host;
        key.family = 1;
        const std::shared_ptr<const DnsManager::RequestResult> cached = DnsManager::lookup(key);
        if (DnsManager::isUsable(cached)) {
            result = created->onAddressesResolved(now, 0, cached->addresses);
        } else {
            const std::shared_ptr<DnsManager::Request> request =
                m_dnsClient ? DnsManager::createRequest(m_dnsClient, key) : nullptr;
            if (request) {
                DnsManager::setRequestUserData(request, created.get());
                m_pendingLookups.push_back(request);
                result = AS_IN_PROGRESS;
            } else {
                result = created->onAddressResolved(now, AS_DNS_NO_ADDRESS, ZokIpAddr());
            }
        }
    }
    if (result != 0 && result != AS_IN_PROGRESS) {
        m_lastError = result;
        m_lastSystemError = created->getSystemError();
        return result;
    }
    m_connections.push_back(created);
    connection = created;
    return result;
}

int AsyncHttpSocketClient::closeConnection(const std::shared_ptr<IAsyncHttpConnection>& connection) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (static_cast<IAsyncHttpConnection*>(it->get()) != connection.get()) continue;
        for (auto lookup = m_pendingLookups.begin(); lookup != m_pendingLookups.end();) {
            if (DnsManager::requestUserData(*lookup) == it->get()) {
                DnsManager::cancelRequest(*lookup);
                lookup = m_pendingLookups.erase(lookup);
            } else {
                ++lookup;
            }
        }
        const int result = (*it)->close();
        m_connections.erase(it);
        return result;
    }
    return AS_NOT_FOUND;
}

int AsyncHttpSocketClient::signalWake() {
    const uint8_t byte = 1;
    return write(m_wakeWrite, &byte, 1) == 1 ? 0 : AS_SOCKET_SETUP_FAILED;
}

int AsyncHttpSocketClient::consumeWake() {
    uint8_t byte;
    return read(m_wakeRead, &byte, 1) == 1 ? 0 : AS_SOCKET_SETUP_FAILED;
}

void AsyncHttpSocketClient::addPlugin(const std::shared_ptr<AsyncHttpBasePlugin>& plugin) {
    m_plugins.push_back(plugin);
    m_traceRoutePlugin = plugin;
}

void AsyncHttpSocketClient::notifyConnected(const ZokIpAddr& remote, int) {
    if (auto plugin = std::dynamic_pointer_cast<AsyncHttpTraceRoutePlugin>(m_traceRoutePlugin)) {
        plugin->traceRoute(remote);
    }
}

void AsyncHttpSocketClient::collectLookups(const MicroTime& now) {
    DnsManager::drainClient(m_dnsClient);
    for (auto it = m_pendingLookups.begin(); it != m_pendingLookups.end();) {
        const std::shared_ptr<const DnsManager::RequestResult> result = DnsManager::requestResult(*it);
        if (!result) {
            ++it;
            continue;
        }
        auto* connection = static_cast<AsyncHttpSocketConnection*>(DnsManager::requestUserData(*it));
        const bool usable = DnsManager::isUsable(result);
        if (m_dnsTraceListener) {
            DnsManager::Config config;
            DnsManager::getConfig(config);
            const MicroTime duration = now - DnsManager::requestStartTime(*it);
            if (usable) {
                std::vector<std::string> names = result->aliases;
                names.push_back(result->name);
                std::vector<std::pair<std::string, int>> addresses;
                const int ttl = static_cast<int>(result->ttl.microseconds() / 1000000);
                for (const ZokIpAddr& address : result->addresses)
                    addresses.emplace_back(address.toString(), ttl);
                m_dnsTraceListener->lookupSucceeded(0, config, duration, names, addresses);
            } else {
                m_dnsTraceListener->lookupFailed(0, config, duration, DnsManager::requestHost(*it),
                                                 result->status);
            }
        }
        if (connection) {
            if (usable) {
                connection->onAddressesResolved(now, 0, result->addresses);
            } else {
                connection->onAddressResolved(now, result->status, ZokIpAddr());
            }
        }
        DnsManager::cancelRequest(*it);
        it = m_pendingLookups.erase(it);
    }
}

int AsyncHttpSocketClient::wait(std::vector<std::shared_ptr<IAsyncHttpConnection>>& ready,
                                const MicroTime& timeout) {
    ready.clear();
    for (pollfd& descriptor : m_external) descriptor.revents = 0;
    for (const auto& connection : m_connections) {
        if (connection->hasEvent()) ready.push_back(connection);
    }
    if (!ready.empty()) {
        // Something is ready already: only look whether a wake-up is pending.
        for (;;) {
            pollfd wake = {m_wakeRead, POLLIN, 0};
            const int result = poll(&wake, 1, 0);
            if (result < 0 && errno == EINTR) continue;
            return result == 1 ? READY | WAKE : READY;
        }
    }

    MicroTime now = MicroTime::now();
    const MicroTime deadline = now + timeout;
    if (deadline < now) return 0;
    for (;;) {
        MicroTime timeLeft = deadline - now;
        m_pollSet.clear();
        for (const pollfd& descriptor : m_external) m_pollSet.add(descriptor.fd, descriptor.events);
        int dnsFd = -1;
        if (m_dnsClient && DnsManager::clientHasRequests(m_dnsClient)) {
            dnsFd = DnsManager::clientFd(m_dnsClient);
            m_pollSet.add(dnsFd, POLLIN);
        }
        for (const auto& connection : m_connections) {
            MicroTime left = MicroTime::INFINITE;
            connection->preparePoll(now, m_pollSet, left);
            if (left < timeLeft) timeLeft = left;
        }
        for (const auto& plugin : m_plugins) {
            MicroTime left = MicroTime::ZERO;
            plugin->prepare(now, m_pollSet, left);
            if (left < timeLeft) timeLeft = left;
        }
        m_pollSet.add(m_wakeRead, POLLIN);
        const int polled = m_pollSet.wait(timeLeft);
        if (polled < 0) usleep(10000);
        // After the wait: a lookup's duration and the connect that follows
        // it count the time spent waiting for its answer.
        now = MicroTime::now();
        if (dnsFd >= 0 && m_pollSet.readable(dnsFd)) collectLookups(now);
        for (const auto& plugin : m_plugins) plugin->process(now, m_pollSet);
        for (const auto& connection : m_connections) {
            connection->processPoll(now, m_pollSet);
            if (connection->hasEvent()) ready.push_back(connection);
        }
        bool external = false;
        for (pollfd& descriptor : m_external) {
            descriptor.revents =
                m_pollSet.events(descriptor.fd) & (descriptor.events | POLLERR | POLLHUP | POLLNVAL);
            external = external || descriptor.revents != 0;
        }

        const bool woken = m_pollSet.readable(m_wakeRead);
        if (!ready.empty()) return READY | (woken ? WAKE : 0);
        if (woken) return WAKE;
        if (external) return 0;
        if (!(now < deadline)) return 0;
        now = MicroTime::now();
        if (deadline < now) return 0;
    }
}

}  // namespace net
}  // namespace quorvex
