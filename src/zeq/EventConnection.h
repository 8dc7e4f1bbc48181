#ifndef QUORVEX_ZEQ_EVENTCONNECTION_H
#define QUORVEX_ZEQ_EVENTCONNECTION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "ConditionVariable.h"
#include "Deadline.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Response.h"

namespace quorvex {
namespace zeq {

// A channel on which the hub delivers responses to one script host. A new
// connection first takes the object tree (the sync the hub runs when it is
// added) and only then, in arrival order, the ordinary responses that came
// meanwhile; it keeps at most 200 of those. Every response it takes joins
// one queue, written in the order taken by one thread at a time (whichever
// sender finds no other writing), so that responses the hub offers to
// several connections in one order reach each of them in that order, and a
// host that is slow to take its responses holds only the thread writing to
// it. While one write is under way at most 2000 ordinary responses wait
// behind it; a sender that finds 1000 waiting waits for the writer to take
// them below that, as long as the host takes one within a second, so that a
// host that reads is not dropped for a sender faster than it. The
// connection closes for good when a write fails or either bound is passed,
// after which the hub drops it.
class EventConnection : private base::Noncopyable {
public:
    // Ordinary responses a connection keeps while its sync runs.
    static const size_t maxPending = 200;
    // Ordinary responses a synchronised connection keeps behind the one
    // being written.
    static const size_t maxBacklog = 2000;

    explicit EventConnection(const std::string& name);
    // Pending responses are discarded unwritten.
    virtual ~EventConnection();

    // offer, then writeQueued: the response is written before the call
    // returns unless another thread is writing to the connection, which then
    // writes it. False tells the hub to remove the connection.
    bool send(const Response& response);
    // Takes one response into the connection's order without writing it,
    // from any thread: queued, or dropped as already known. False when the
    // connection is closed, has passed a bound (it closes) or the type is
    // one no connection carries. Never calls out: the hub offers one
    // response to every connection under its delivery lock.
    bool offer(std::shared_ptr<const Response> response);
    // Writes what is queued, in order, until nothing is left; returns at once
    // (true) while another thread does so. False once the connection is
    // closed (a passed bound is logged here, once).
    bool writeQueued();
    // Returns once what was taken before the call is written (true), at the
    // deadline (false), or at once when the connection is closed or the
    // calling thread is the one writing to it; what senders take meanwhile
    // is not waited for.
    bool waitUntilWritten(const base::Deadline& deadline);
    // For the host itself, whose write never waits on a peer: returns once
    // what was taken before the call is written, waiting for another thread
    // while that one writes (false at the deadline) and else writing it on
    // the calling thread: a sender may have taken it and be writing other
    // hosts first. False once the connection is closed.
    bool writeTaken(const base::Deadline& deadline);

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
    // by one thread at a time, in the order the responses were taken.
    virtual bool write(const Response& response) = 0;

    // Set by the owner before the connection is added to the hub.
    void setTrusted(bool trusted) { m_trusted = trusted; }

    // Subclasses fill the filters before the connection is added to the hub.
    std::set<std::string> m_include;
    std::set<std::string> m_exclude;

private:
    // Writes one response; a failure closes the connection.
    bool writeResponse(const Response& response);
    // With the mutex held: the calling thread is the writing one, or is done.
    void startWriting();
    void stopWriting();
    // With the mutex held: waits until taken responses are written (true,
    // as when the connection is closed), the deadline passes or, with
    // whileWriting, no thread is writing (false).
    bool awaitWrites(uint64_t taken, const base::Deadline& deadline, bool whileWriting);
    // As the writing thread, without the mutex: writes the queue until it is
    // empty (or, with until, until upTo are written and until has passed),
    // then stops writing; false once the connection is closed.
    bool writeAsWriter(const base::Deadline* until, uint64_t upTo);
    // With the mutex held, by a sender while another thread writes: waits
    // while kRoomAt responses or more are queued and the host takes one
    // within kProgressWaitMs.
    void awaitRoom();
    static const size_t kRoomAt = maxBacklog / 2;
    static const uint64_t kProgressWaitMs = 1000;

    mutable base::Mutex m_mutex{MutexRank_EventConnectionMutex, "EventConnectionMutex"};
    // Ordinary responses that came before the sync's end.
    std::deque<std::shared_ptr<const Response>> m_pending;
    // Taken and not yet written, in the order taken.
    std::deque<std::shared_ptr<const Response>> m_queue;
    // A thread is writing the queue, and which; signalled when it stops.
    bool m_writing = false;
    std::thread::id m_writer;
    base::ConditionVariable m_written;
    // Responses taken into the queue and written so far, threads waiting
    // for writes (senders for room, callers of waitUntilWritten), and
    // whether the host took nothing within a sender's wait (at that count).
    uint64_t m_queued = 0;
    uint64_t m_writes = 0;
    int m_waiting = 0;
    bool m_stalled = false;
    uint64_t m_writesWhenStalled = 0;
    bool m_synced = false;
    std::string m_name;
    bool m_open = true;
    // A bound closed the connection, and whether that was logged.
    bool m_overflowed = false;
    bool m_overflowLogged = false;
    std::atomic<bool> m_trusted{false};
};

}  // namespace zeq
}  // namespace quorvex

#endif
