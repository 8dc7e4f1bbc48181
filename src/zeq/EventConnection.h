#ifndef QUORVEX_ZEQ_EVENTCONNECTION_H
#define QUORVEX_ZEQ_EVENTCONNECTION_H

#include <atomic>
#include <list>
#include <set>
#include <string>

#include "Mutex.h"
#include "Noncopyable.h"
#include "Response.h"

namespace quorvex {
namespace zeq {

// A channel on which the hub delivers responses to one script host. A new
// connection first takes the object tree (the sync the hub runs when it is
// added) and only then, in arrival order, the ordinary responses that came
// meanwhile; it keeps at most 200 of those, and it closes for good when a
// write fails or that queue overflows, after which the hub drops it.
class EventConnection : private base::Noncopyable {
public:
    // Ordinary responses a connection keeps while its sync runs.
    static const size_t maxPending = 200;

    explicit EventConnection(const std::string& name);
    // Pending responses are discarded unwritten.
    virtual ~EventConnection();

    // Accepts one response for delivery, from any thread: queued, written,
    // or dropped as already known. False tells the hub to remove the
    // connection (closed, overflowing, or a type no connection carries).
    bool send(const Response& response);
    // Writes one response; a failure closes the connection.
    bool writeResponse(const Response& response);

    // Called by the hub once it has removed the connection.
    virtual void finish() {}

    // The object filters. A response with an object path is delivered only
    // when the path is not excluded and, with includes, is included (whole
    // paths); responses without a path always pass.
    bool admits(const std::string& objectPath) const;
    const std::set<std::string>& includeFilter() const { return m_include; }
    const std::set<std::string>& excludeFilter() const { return m_exclude; }

    std::string name() const;
    // Trusted connections belong to the runtime's own script hosts (the UI,
    // the system services) and take confidential responses that no request
    // of theirs asked for; any other connection (the local HTTP bridge's
    // event sources) takes only those addressed to it.
    bool isTrusted() const { return m_trusted; }
    bool isOpen() const;
    bool isSynced() const;

protected:
    // The script host's transport; called without the connection's mutex,
    // from several threads at once.
    virtual bool write(const Response& response) = 0;

    // Set by the owner before the connection is added to the hub.
    void setTrusted(bool trusted) { m_trusted = trusted; }

    // Subclasses fill the filters before the connection is added to the hub.
    std::set<std::string> m_include;
    std::set<std::string> m_exclude;

private:
    mutable base::Mutex m_mutex{MutexRank_EventConnectionMutex, "EventConnectionMutex"};
    std::list<Response> m_pending;
    bool m_synced = false;
    std::string m_name;
    bool m_open = true;
    std::atomic<bool> m_trusted{false};
};

}  // namespace zeq
}  // namespace quorvex

#endif
