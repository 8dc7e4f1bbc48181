#include "WebSocketConnections.h"

#include "ListenerEvent.h"
#include "TrelkInternal.h"
#include "TrelkServer.h"

namespace quorvex {
namespace trelk {

namespace {

template <typename Event>
void report(const std::string& client) {
    Event event(client);
    if (TrelkInternal* core = TrelkInternal::existing()) core->notifyListeners(event);
}

}  // namespace

WebSocketConnections& WebSocketConnections::instance() {
    // Made on first use and never destroyed: serving threads may still reach
    // it while the process's statics go at exit.
    static WebSocketConnections* const registry = new WebSocketConnections;
    return *registry;
}

std::shared_ptr<TrelkServer> WebSocketConnections::find(const std::string& client) {
    WebSocketConnections& self = instance();
    base::ScopedMutex lock(self.m_mutex);
    const auto it = self.m_clients.find(client);
    return it == self.m_clients.end() ? nullptr : it->second;
}

bool WebSocketConnections::add(const std::string& client, const std::shared_ptr<TrelkServer>& server) {
    WebSocketConnections& self = instance();
    base::ScopedMutex lock(self.m_mutex);
    if (!self.m_clients.emplace(client, server).second) return false;
    report<WebSocketConnectEvent<ITrelk::Listener>>(client);
    return true;
}

bool WebSocketConnections::remove(const std::string& client, const std::shared_ptr<TrelkServer>& server) {
    WebSocketConnections& self = instance();
    base::ScopedMutex lock(self.m_mutex);
    const auto it = self.m_clients.find(client);
    if (it == self.m_clients.end() || it->second != server) return false;
    report<WebSocketDisconnectEvent<ITrelk::Listener>>(client);
    self.m_clients.erase(it);
    return true;
}

void WebSocketConnections::closeAll() {
    WebSocketConnections& self = instance();
    base::ScopedMutex lock(self.m_mutex);
    // Each client is reported when its serving thread removes it, once.
    for (const auto& entry : self.m_clients)
        if (entry.second->connection) entry.second->connection->close(false);
}

}  // namespace trelk
}  // namespace quorvex
