#ifndef QUORVEX_TRELK_TRELKSESSIONS_H
#define QUORVEX_TRELK_TRELKSESSIONS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Admission.h"
#include "MessageRate.h"
#include "RateLimitedCount.h"
#include "WebSocketConnection.h"
#include "WebSocketHandshake.h"

namespace quorvex {

class WebSocketThread;

namespace trelk {

class TrelkServer;

// The WebSocket sessions of the REST port: which may start, the handover of
// a new one to the client registry and the WebSocket thread, and its end.
// What a client address holds is counted to it, closing sessions included:
// its open session and the one that session replaced, and a few in all.
// A session is paired once the core has sent it a session message (sealed
// with the keys of a pairing). The table remembers the client address of a
// paired session for a while after that session ended, so that the phone
// coming back from the background or a Wi-Fi blip takes the place of an
// unpaired session; its new session is paired once the core sends it a
// session message again. The address is all the protocol tells of a
// client, so whoever holds it next could claim the pairing: a pairing is
// forgotten when its return (one that replaces the client's open paired
// session too) is not paired again within a grace time, a
// while after its last paired session ended, and oldest first beyond a
// count. An unpaired client (a returning one too) has a grace time to pair
// from its first session on, which its later sessions do not renew. When
// the table is full a closing session ends at once to make room; else the
// admission policy (net::Admission) chooses who gives way: an unpaired
// session whose grace time is over (however active) or that has been quiet
// for a while, else, for a remembered newcomer (a paired device's), an
// unpaired session of a client not remembered; when there is none the
// newcomer is refused (503). Newcomers refused wait (while they try again)
// for the places that free, and the one waiting longest (a remembered one
// first) takes the next: a source trying from a fresh address every few
// milliseconds does not take each place before a phone that waits. The
// machine's own client's session gives way to no one else's, and makes
// room for itself. A client replacing its own session always comes in (not
// another local user on the machine's own loopback address), and a paired
// session is never taken.
class TrelkSessions {
public:
    static constexpr size_t kMaxSessions = 8;

    struct Limits {
        // Sessions held at once, closing ones included: in all and of one
        // client address (its open one and the one it replaced).
        size_t maxSessions = kMaxSessions;
        size_t perClient = 2;
        // How long an unpaired session must have been quiet before it may
        // make room for a newcomer: a session just opened is left its start.
        uint64_t evictableAfterMs = 10000;
        // How long an unpaired client keeps its place however active it is:
        // a phone pairs within seconds of opening its session.
        uint64_t pairingGraceMs = 30000;
        // How long a client address is remembered as paired after its last
        // paired session ended: long enough for an app sent to the
        // background or a lost Wi-Fi link, and short beside the leases of a
        // home network's DHCP server (commonly a day, renewed at half
        // time), which keep a departed phone's address from another device
        // for hours.
        uint64_t pairingMemoryMs = 3600000;
        // Client addresses remembered as paired, and unpaired ones with the
        // start of their grace time (the latter forgotten a grace time after
        // their last session ended).
        size_t rememberedPairings = 16;
        size_t rememberedClients = 256;
        // Refused newcomers waiting for a place: forgotten when they have not
        // tried again for so long, and at most so many.
        uint64_t waitingForgetMs = 5000;
        size_t waitingClients = 64;
        // Each session's connection.
        WebSocket::Config connection;
    };
    // The REST port's: 64 KiB receive buffers with 32 KiB pieces and 64 KiB
    // sends (a megabyte message costs few calls; at most eight sessions keep
    // the memory small), 256 KiB held for a client that does not read, cut
    // off after 5 s without progress, closes answered within 2 s, sessions
    // quiet for a minute closed.
    static Limits restPortLimits();

    // Serves its sessions on the thread, which must outlive it, as does the
    // rate their messages are bounded by, when given.
    explicit TrelkSessions(WebSocketThread& thread, const Limits& limits = restPortLimits(),
                           MessageRate* messageRate = nullptr);
    TrelkSessions(const TrelkSessions&) = delete;
    TrelkSessions& operator=(const TrelkSessions&) = delete;

    // On a worker of the REST port, for a checked upgrade request: starts a
    // session with the subprotocol, or refuses it; own: of the machine's own
    // client, whose session never gives way to another's. The request's
    // socket is this object's from here on; it is closed when the session
    // ends.
    void start(const WebSocket::Request& request, const std::string& subprotocol, uint64_t maxMessageSize,
               bool own = false);
    // Sessions held, closing ones included.
    size_t size() const;
    // Whether the client address holds a paired session or is remembered as
    // paired: its requests on the port stand beside the machine's own.
    bool paired(const std::string& client) const;
    // For the sessions that start from here on.
    void setPairingGraceMs(uint64_t ms);
    // For the pairings remembered from here on.
    void setPairingMemoryMs(uint64_t ms);

private:
    struct Session {
        std::string client;
        // Of the machine's own client.
        bool own = false;
        int socket = -1;
        std::shared_ptr<TrelkServer> server;
        // Once its handshake is done; read here instead of the server's, which
        // the handshake sets without this lock.
        std::shared_ptr<WebSocket::IConnection> connection;
        std::chrono::steady_clock::time_point started;
        // Until when it keeps its place unpaired.
        std::chrono::steady_clock::time_point graceEnds;
        // Replaced or told to end by a newcomer: since when.
        bool closing = false;
        std::chrono::steady_clock::time_point closingSince;
        bool ending = false;
        // A later session of its client came: whether this one is paired
        // no longer tells of the pairing, which that return must earn.
        bool superseded = false;
    };

    // Under the mutex: whether a session of the client (own: the machine's
    // own) fits, after closing the client's open session (replaced) and
    // ending those of ending; the table is changed only when it fits.
    bool makeRoom(const std::string& client, bool own, std::chrono::steady_clock::time_point now,
                  Session*& replaced, std::vector<Session*>& ending);
    // Under the mutex: remembers the clients of paired sessions that no
    // later session of their client has superseded.
    void rememberPairing(const Session& session, std::chrono::steady_clock::time_point now);
    // Under the mutex: forgets the pairings whose time is over.
    void forgetExpiredPairings(std::chrono::steady_clock::time_point now);
    // Under the mutex: whether the client has a session in the table.
    bool holds(const std::string& client) const;
    // Under the mutex, for an unpaired client's new session: the end of its
    // grace time, which began with the first of the sessions it holds or
    // held less than a grace time ago.
    std::chrono::steady_clock::time_point startGrace(const std::string& client,
                                                     std::chrono::steady_clock::time_point now);
    // The WebSocket thread's report of a session whose connection closed.
    void closed(const std::shared_ptr<WebSocket::IWebSocketHandler>& handler);
    // Takes the session out of the table and the registry and closes its
    // socket.
    void end(TrelkServer* server);

    WebSocketThread& m_thread;
    Limits m_limits;
    MessageRate* const m_messageRate;
    mutable std::mutex m_mutex;
    std::map<TrelkServer*, Session> m_sessions;
    struct Pairing {
        // When it was last seen holding a paired session.
        std::chrono::steady_clock::time_point lastPaired;
        // Since a session after that one came: until when it may pair.
        bool returned = false;
        std::chrono::steady_clock::time_point returnEnds;
    };
    // By client address.
    std::map<std::string, Pairing> m_paired;
    struct Unpaired {
        std::chrono::steady_clock::time_point graceStart;
        // When it last held a session (when the last one ended).
        std::chrono::steady_clock::time_point lastHeld;
    };
    std::map<std::string, Unpaired> m_unpaired;
    // Refused newcomers that try again.
    net::Admission::Waiting m_waiting;
    // Newcomers refused, logged as counts.
    base::RateLimitedCount m_refused{10000};
};

}  // namespace trelk
}  // namespace quorvex

#endif
