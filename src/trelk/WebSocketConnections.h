#ifndef QUORVEX_TRELK_WEBSOCKETCONNECTIONS_H
#define QUORVEX_TRELK_WEBSOCKETCONNECTIONS_H

#include <map>
#include <memory>
#include <string>

#include "Mutex.h"

namespace quorvex {
namespace trelk {

class TrelkServer;

// The process-wide table of the clients with an open WebSocket, keyed by
// their IPv4 address; reports them coming and going as WebSocketConnect and
// WebSocketDisconnect. Any thread.
class WebSocketConnections {
public:
    static std::shared_ptr<TrelkServer> find(const std::string& client);
    // False when the address is registered already (nothing reported).
    static bool add(const std::string& client, const std::shared_ptr<TrelkServer>& server);
    // Only the very server registered: true, reported; else false, quiet.
    static bool remove(const std::string& client, const std::shared_ptr<TrelkServer>& server);
    // Asks every registered connection to close. The entries stay until
    // their serving threads remove them, which reports each client once.
    static void closeAll();

private:
    static WebSocketConnections& instance();

    std::map<std::string, std::shared_ptr<TrelkServer>> m_clients;
    base::Mutex m_mutex{MutexRank_TrelkWebsocketConnections, "TrelkWebsocketConnections"};
};

}  // namespace trelk
}  // namespace quorvex

#endif
