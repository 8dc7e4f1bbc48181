#include "TrelkSessions.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "Log.h"
#include "TraceArea.h"
#include "TrelkLog.h"
#include "TrelkServer.h"
#include "WebSocketConnections.h"
#include "WebSocketThread.h"

namespace quorvex {
namespace trelk {

namespace {

using Clock = std::chrono::steady_clock;

bool closingOfItself(const std::shared_ptr<WebSocket::IConnection>& connection) {
    return connection && !connection->isOpen() && !connection->isClosed();
}

// A client address as the admission policy's source.
uint64_t sourceOf(const std::string& client) {
    in_addr address{};
    if (inet_pton(AF_INET, client.c_str(), &address) == 1) return ntohl(address.s_addr);
    return uint64_t{1} << 32 | (std::hash<std::string>()(client) & 0xFFFFFFFF);
}

int64_t msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

TrelkSessions::Limits TrelkSessions::restPortLimits() {
    Limits limits;
    limits.connection.bufferSize = 65536;
    limits.connection.maxReceiveChunk = 32768;
    limits.connection.maxSendChunk = 65536;
    limits.connection.maxOutputBytes = 262144;
    limits.connection.writeStallMs = 5000;
    limits.connection.closeTimeoutMs = 2000;
    limits.connection.idleLimitMs = 60000;
    return limits;
}

TrelkSessions::TrelkSessions(WebSocketThread& thread, const Limits& limits, MessageRate* messageRate)
    : m_thread(thread),
      m_limits(limits),
      m_messageRate(messageRate),
      m_waiting(limits.waitingForgetMs, limits.waitingClients) {
    m_thread.setClosedCallback(
        [this](const std::shared_ptr<WebSocket::IWebSocketHandler>& handler) { closed(handler); });
}

void TrelkSessions::setPairingGraceMs(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits.pairingGraceMs = ms;
}

void TrelkSessions::setPairingMemoryMs(uint64_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits.pairingMemoryMs = ms;
}

size_t TrelkSessions::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions.size();
}

bool TrelkSessions::paired(const std::string& client) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto pairing = m_paired.find(client);
    if (pairing != m_paired.end() &&
        Clock::now() - pairing->second.lastPaired <= std::chrono::milliseconds(m_limits.pairingMemoryMs))
        return true;
    for (const auto& entry : m_sessions)
        if (entry.second.client == client && !entry.second.superseded && entry.second.server->paired())
            return true;
    return false;
}

void TrelkSessions::rememberPairing(const Session& session, Clock::time_point now) {
    if (session.superseded || !session.server->paired()) return;
    m_unpaired.erase(session.client);
    Pairing& pairing = m_paired[session.client];
    pairing.lastPaired = now;
    pairing.returned = false;
    if (m_paired.size() <= m_limits.rememberedPairings) return;
    auto oldest = m_paired.begin();
    for (auto it = m_paired.begin(); it != m_paired.end(); ++it)
        if (it->second.lastPaired < oldest->second.lastPaired) oldest = it;
    m_paired.erase(oldest);
}

void TrelkSessions::forgetExpiredPairings(Clock::time_point now) {
    const auto memory = std::chrono::milliseconds(m_limits.pairingMemoryMs);
    for (auto it = m_paired.begin(); it != m_paired.end();) {
        const Pairing& pairing = it->second;
        if (now - pairing.lastPaired > memory || (pairing.returned && pairing.returnEnds <= now))
            it = m_paired.erase(it);
        else
            ++it;
    }
}

bool TrelkSessions::holds(const std::string& client) const {
    for (const auto& entry : m_sessions)
        if (entry.second.client == client) return true;
    return false;
}

Clock::time_point TrelkSessions::startGrace(const std::string& client, Clock::time_point now) {
    const auto grace = std::chrono::milliseconds(m_limits.pairingGraceMs);
    auto found = m_unpaired.find(client);
    if (found == m_unpaired.end()) {
        if (m_unpaired.size() >= m_limits.rememberedClients) {
            // The one gone longest of those that hold no session.
            auto oldest = m_unpaired.end();
            for (auto it = m_unpaired.begin(); it != m_unpaired.end(); ++it)
                if (!holds(it->first) &&
                    (oldest == m_unpaired.end() || it->second.lastHeld < oldest->second.lastHeld))
                    oldest = it;
            if (oldest != m_unpaired.end()) m_unpaired.erase(oldest);
        }
        found = m_unpaired.emplace(client, Unpaired{now, now}).first;
    } else if (!holds(client) && now - found->second.lastHeld > grace) {
        found->second.graceStart = now;
    }
    found->second.lastHeld = now;
    return found->second.graceStart + grace;
}

bool TrelkSessions::makeRoom(const std::string& client, bool own, Clock::time_point now, Session*& replaced,
                             std::vector<Session*>& ending) {
    replaced = nullptr;
    std::vector<Session*> closing;  // live closing sessions, oldest first
    std::vector<Session*> open;
    size_t live = 0, ofClient = 0;
    for (auto& entry : m_sessions) {
        Session& session = entry.second;
        rememberPairing(session, now);
        if (session.ending || (session.connection && session.connection->isClosed())) continue;
        ++live;
        ofClient += session.client == client;
        if (session.closing || closingOfItself(session.connection))
            closing.push_back(&session);
        else if (session.client == client)
            replaced = &session;
        else
            open.push_back(&session);
    }
    forgetExpiredPairings(now);
    // Another local user on the loopback address is no client of the
    // machine's own, whose session it does not replace.
    if (replaced && replaced->own && !own) return false;
    auto since = [](const Session* session) {
        return session->closing ? session->closingSince : session->started;
    };
    std::sort(closing.begin(), closing.end(),
              [&](const Session* a, const Session* b) { return since(a) < since(b); });
    // The replaced session closes last of all: it has only just begun.
    if (replaced) closing.push_back(replaced);
    std::vector<Session*> chosen;
    auto chosenAlready = [&](const Session* session) {
        return std::find(chosen.begin(), chosen.end(), session) != chosen.end();
    };
    // The client's own closing sessions first, beyond its share.
    for (Session* session : closing) {
        if (ofClient + 1 <= m_limits.perClient) break;
        if (session->client != client) continue;
        chosen.push_back(session);
        --ofClient;
        --live;
    }
    // Then any closing session.
    for (Session* session : closing) {
        if (live + 1 <= m_limits.maxSessions) break;
        if (chosenAlready(session)) continue;
        chosen.push_back(session);
        --live;
    }
    // Who may come in: the policy's rank of the newcomer (a remembered
    // client's return is a paired device's), and the sessions it may take
    // the place of.
    const auto rankOf = [&](const std::string& of, bool ofOwn) {
        if (ofOwn) return net::Admission::Rank::Own;
        return m_paired.count(of) ? net::Admission::Rank::Paired : net::Admission::Rank::Stranger;
    };
    const net::Admission::Source newcomer{sourceOf(client), rankOf(client, own)};
    std::map<std::string, size_t> placesOf;
    for (const Session* session : open) ++placesOf[session->client];
    const Clock::time_point quietSince = now - std::chrono::milliseconds(m_limits.evictableAfterMs);
    std::vector<net::Admission::Holder> holders;
    for (const Session* session : open) {
        net::Admission::Holder holder;
        holder.id = holders.size();
        holder.source = {sourceOf(session->client), rankOf(session->client, session->own)};
        holder.sourcePlaces = placesOf[session->client];
        // Of alike, the one whose grace ends first.
        holder.order =
            std::chrono::duration_cast<std::chrono::microseconds>(session->graceEnds.time_since_epoch())
                .count();
        const auto& connection = session->connection;
        if (!connection || session->server->paired()) {
            // Its handshake goes on, or it is paired: it stays.
            holder.state = net::Admission::Holder::Working;
        } else if (session->graceEnds <= now) {
            holder.state = net::Admission::Holder::Idle;
            holder.ms = msBetween(session->graceEnds, now);
        } else if (connection->lastHeard() <= quietSince) {
            holder.state = net::Admission::Holder::Idle;
            holder.ms = msBetween(connection->lastHeard(), quietSince);
        }
        holders.push_back(holder);
    }
    const net::Admission::Holder* givesWay =
        live + 1 > m_limits.maxSessions ? net::Admission::givesWay(newcomer, replaced ? 1 : 0, holders)
                                        : nullptr;
    // A client replacing its own session comes in whoever waits; any other
    // takes a place only in its turn among those waiting for one, of the
    // places free or to be had.
    size_t available = m_limits.maxSessions - std::min(m_limits.maxSessions, live);
    for (const net::Admission::Holder& holder : holders)
        available += holder.state == net::Admission::Holder::Idle && holder.source.rank <= newcomer.rank;
    if (givesWay && givesWay->state != net::Admission::Holder::Idle) ++available;
    const uint64_t nowMs = static_cast<uint64_t>(msBetween(Clock::time_point(), now));
    if (!replaced && !m_waiting.turnOf(newcomer, false, available, nowMs)) return false;
    if (live + 1 > m_limits.maxSessions) {
        if (!givesWay) return false;
        chosen.push_back(open[givesWay->id]);
        --live;
    }
    m_waiting.entered(newcomer.id);
    for (Session* session : chosen) session->ending = true;
    ending = chosen;
    if (replaced && !replaced->ending) {
        replaced->closing = true;
        replaced->closingSince = now;
    }
    return true;
}

void TrelkSessions::start(const WebSocket::Request& request, const std::string& subprotocol,
                          uint64_t maxMessageSize, bool own) {
    const std::string& client = request.client;
    auto server = std::make_shared<TrelkServer>();
    std::vector<std::shared_ptr<WebSocket::IConnection>> ended;
    std::shared_ptr<TrelkServer> replaced;
    bool admitted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        Session* old = nullptr;
        std::vector<Session*> ending;
        admitted = makeRoom(client, own, now, old, ending);
        if (admitted) {
            // What makes room is gone for the listeners (and for sends)
            // before the new session comes, as is the client's replaced one.
            for (Session* session : ending) {
                if (session->connection) ended.push_back(session->connection);
                WebSocketConnections::remove(session->client, session->server);
            }
            // One whose handshake goes on yet is closed by its own worker,
            // which finds it replaced once its handshake is done: its
            // connection is that worker's until then.
            if (old && !old->ending && old->connection) replaced = old->server;
            // Every new session starts unpaired, with the grace time its
            // client has left: a remembered client's first return since its
            // last paired session has until then to be paired again.
            const Clock::time_point graceEnds = startGrace(client, now);
            const auto pairing = m_paired.find(client);
            if (pairing != m_paired.end() && !pairing->second.returned) {
                pairing->second.returned = true;
                pairing->second.returnEnds = graceEnds;
            }
            // The client's sessions still held (the one replaced, paired as
            // it may be) keep its pairing no longer: only this one, once
            // paired, does.
            for (auto& entry : m_sessions)
                if (entry.second.client == client) entry.second.superseded = true;
            if (const std::shared_ptr<TrelkServer> registered = WebSocketConnections::find(client))
                WebSocketConnections::remove(client, registered);
            Session session;
            session.client = client;
            session.own = own;
            session.socket = request.socket;
            session.server = server;
            session.started = now;
            session.graceEnds = graceEnds;
            m_sessions[server.get()] = session;
        }
    }
    if (!admitted) {
        uint64_t count = 0;
        if (m_refused.add(count))
            trelkLog(50, "Too many WebSocket sessions, refused clients: %llu",
                     static_cast<unsigned long long>(count));
        WebSocket::sendFormatted(request.socket,
                                 "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        ::close(request.socket);
        return;
    }
    // Carried out by the WebSocket thread, which reads these connections.
    for (const auto& connection : ended) connection->endNow();
    if (replaced) replaced->closeConnection(false);
    const bool accepted = WebSocket::accept(request, subprotocol, m_limits.connection, server.get()) == 0;
    // Before the registry makes it known: a close asked from there on is
    // then left to the WebSocket thread, which reads the connection.
    if (accepted) m_thread.prepare(server);
    bool registered = false;
    bool overtaken = false;
    if (accepted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer session of the client may have replaced this one, or a
        // newcomer ended it, while its handshake went on.
        const auto found = m_sessions.find(server.get());
        if (found != m_sessions.end()) {
            found->second.connection = server->connection;
            overtaken = found->second.closing || found->second.ending;
            if (!overtaken) registered = WebSocketConnections::add(client, server);
        }
    }
    if (registered || overtaken) {
        server->setWakeup([this] { m_thread.wake(); });
        // The server holds the gate: a pointer to it lives as long.
        TrelkServer* const gated = server.get();
        if (m_messageRate)
            server->setMessageGate(
                [this, client, gated] { return m_messageRate->admit(client, gated->paired()); });
        server->setMaxMessageSize(maxMessageSize);
        // From here the WebSocket thread serves it, and ends it when it has
        // closed (closed).
        if (m_thread.addHandler(server)) {
            if (overtaken) server->connection->endNow();
            return;
        }
        end(server.get());
        return;
    }
    base::Log::error(TRACE_WEBSOCKET, "Could not start TRELK websocket server for client %s (%s)",
                     client.c_str(), subprotocol.c_str());
    WebSocket::reject(request);
    end(server.get());
}

void TrelkSessions::closed(const std::shared_ptr<WebSocket::IWebSocketHandler>& handler) {
    if (auto* server = dynamic_cast<TrelkServer*>(handler.get())) end(server);
}

void TrelkSessions::end(TrelkServer* server) {
    int socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sessions.find(server);
        if (found == m_sessions.end()) return;
        socket = found->second.socket;
        const Clock::time_point now = Clock::now();
        rememberPairing(found->second, now);
        const auto unpaired = m_unpaired.find(found->second.client);
        if (unpaired != m_unpaired.end()) unpaired->second.lastHeld = now;
        // Reported only when the registry still holds this very session.
        WebSocketConnections::remove(found->second.client, found->second.server);
        m_sessions.erase(found);
    }
    ::close(socket);
}

}  // namespace trelk
}  // namespace quorvex
