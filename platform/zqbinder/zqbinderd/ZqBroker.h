#ifndef ZQBINDERD_ZQBROKER_H
#define ZQBINDERD_ZQBROKER_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZqDriverAbi.h"
#include "ZqUserLedger.h"
#include "ZqWire.h"

namespace QZR0400 {

// The driver and the service manager (handle 0) of the IPC in one
// single-threaded program: every process opens one connection (its life)
// and one per thread that talks to the driver. The broker alone fills in
// the sender's pid and euid, translates objects between processes and
// routes transactions and replies to threads.
//
// It holds what the driver holds against its users: no client's pace
// delays another (each connection's messages are put together in the event
// loop, a message or an answer that makes no progress within a second
// drops its connection), what the broker keeps is counted to the user
// whose thread does not take it (a reply or a failure to its caller's, an
// answer to its connection's until the client has read it) and
// bounded per user and over all users (connections, descriptors, bytes,
// objects, names; see ZqUserLedger), returns a thread leaves unread too
// long or too many end that thread's connection, at a total the heaviest
// user's thread that keeps most unread ends for a lighter user that needs
// room (at the descriptor table's, its connections that keep nothing
// unread too), service waits end at a deadline, a reserve stays for root
// and the broker's own user, and a user reaches only what is its own (shared values are
// set by root or the broker's own user, failure records are kept per
// user, debug commands reach only the caller's own user's processes
// unless root asks).
class ZqBroker {
public:
    struct Options {
        int debugVersion = 0;
        uint32_t areaBytes = 0xfe000;  // undelivered data a process may hold
        int hangMs = 1000;             // a call waiting this long shows as hung
        // A thread that leaves a return unread this long ends.
        int unreadMs = 10000;
        // A wait for a service name that is not there ends this long after
        // it began, with a time-out, unless its call's own time-out comes
        // sooner.
        int serviceWaitMs = 60000;
        // Users besides root and the broker's own whose processes may add
        // service names; none unless the broker is told.
        std::vector<uid_t> allowedUids;
        // What one user other than root and the broker's own may hold: a
        // process takes one connection, and one per thread that talks to
        // the driver. Without a shared bound of its own, users together
        // leave an eighth of the descriptor limit (at least 128) free.
        ZqUserLedger::Limits limits;
    };
    explicit ZqBroker(const Options& options);
    ~ZqBroker();
    // Binds the abstract address; false with errno set.
    bool Listen(const char* address);
    // Binds the test admin address, through which the broker's own user
    // (or root) hands debug-channel commands to a process's debug thread.
    bool ListenAdmin(const char* address);
    // Serves until stopFd (a descriptor that becomes readable or closes,
    // such as standard input) signals the end.
    void Run(int stopFd);

    struct Txn;
    struct Item;
    struct PendingWrite;
    struct Parked;
    struct Thread;
    struct Process;
    struct Conn;
    // A local object that another process knows, or a name does. It lives
    // while a handle or a name refers to it; its death drops the handles
    // no proxy counted.
    struct Node {
        uint64_t owner = 0;  // session of the owning process
        uid_t uid = 0;       // whose objects it counts among
        uint32_t localId = 0;
        bool dead = false;
        std::set<uint64_t> holders;  // sessions with a handle for it
        int names = 0;
    };
    // A command for a process's debug thread, and who waits for its end:
    // an admin connection or a thread of the driver.
    struct DebugRequest {
        uint64_t session = 0;  // the debug thread's process
        std::string command;   // command word and payload
        int adminFd = -1;
        uint64_t serial = 0;
        bool delivered = false;
        int64_t deadlineMs = 0;
    };

private:
    // Connections: their packets in, their answers out, their deadlines.
    // privileged: a connection of root or the broker's own user.
    void Watch(int fd, bool privileged);
    void WatchOutput(Conn* conn, bool on);
    void Accept(int listenFd, bool admin);
    // Out of descriptors: takes one pending connection in on the spare
    // descriptor and closes it. False when that could not be done.
    bool RefuseWithSpare(int listenFd);
    void OnReadable(int fd);
    void OnMessage(Conn* conn, ZqMessage& message);
    void OnOpening(Conn* conn, ZqMessage& message);
    void OnThreadMessage(Thread* thread, ZqMessage& message);
    // Sends an answer, or keeps what the socket does not take now for
    // later; false when the peer is gone or holds too much unread.
    bool Send(int fd, uint32_t op, const std::string& bytes, const std::vector<int>& fds = {});
    void Flush(int fd);
    // Drops whatever the connection belongs to; CloseConn only the
    // connection itself.
    void DropConn(int fd);
    void CloseConn(int fd);
    // What the peer has read of the answers its socket took is no longer
    // held for its user; NoteReadAll for every connection, and closes the
    // closed ones whose peers have read (or closed) at last.
    void NoteRead(Conn* conn);
    void NoteReadAll();
    // Drops connections whose message or answer stalled or whose unsent
    // answers stayed too large, fails calls past their time-out and debug
    // relays past theirs, and resumes a paused listening socket.
    void Expire();
    // Milliseconds until the next of those (-1: none).
    int NextTimeout();
    enum Refusal {
        OVER_CAP,
        NO_DESCRIPTOR,
        STALLED,
        UNREAD,
        GAVE_WAY,
        WAIT_EXPIRED,
        HELD_DESCRIPTORS,
        HELD_BYTES,
        HELD_NODES,
        HELD_NAMES,
        REFUSALS
    };
    void NoteRefusal(Refusal kind, uid_t uid);
    // What a user was refused for lack of room of that kind.
    void NoteHeld(ZqUserLedger::Kind kind, uid_t uid);
    void LogRefusals(int64_t now);

    void DropProcess(uint64_t session);
    void DropThread(Thread* thread);
    // Ends the threads that left too many returns unread, or one too long.
    void DropOverdue(int64_t now);
    // At a total a lighter user needs room in: the thread of uid that keeps
    // most of kind in returns it has not read ends after this turn, and
    // what it holds is given back now. False when uid has no such thread.
    bool GiveWay(uid_t uid, ZqUserLedger::Kind kind);
    // The thread gives back at once what its returns and its connection
    // hold, and ends after this turn.
    void EndForRoom(Thread* thread);
    // At the table's bound, a connection of uid that keeps no returns gives
    // way: one not opened yet (closed now), else a thread or a process of
    // no thread, those that wait on nobody first (ended after this turn).
    // False when uid has none.
    bool GiveConnection(uid_t uid);
    // A thread that ends after this turn: nothing more is read from it nor
    // answered to it.
    bool Ending(uint64_t serial) const { return m_overdue.count(serial) > 0; }
    // A return or call that will not be taken: its sender learns of it, and
    // its data no longer takes room in the area of holder (its queue's
    // process; null when that goes too).
    void DiscardItem(Item& item, Process* holder);
    // A thread back to waiting on an outer call whose callee died or whose
    // time ran out gets its dead reply or its time-out.
    void SettleFailed(Thread* thread);
    // The call's reply is late: it ends for its sender, and a call its
    // target has not taken yet is taken back.
    void TimeOut(Thread* sender, const std::shared_ptr<Txn>& txn);
    void OnIoctl(Thread* thread, ZqMessage& message);
    void OnWriteRead(Thread* thread, ZqMessage& message);
    // Takes the next calls of the thread's write (a few a turn), and
    // answers or waits to be read once all are taken.
    void ContinueWrite(Thread* thread);
    // ok false: a malformed write, which fails whole.
    void FinishWrite(Thread* thread, bool ok);
    // The writes that had more than one turn's calls go on.
    void ResumeWrites();
    // fds: the descriptors of the transaction's descriptor objects, in
    // their order (closed unless taken).
    void OnTransaction(Thread* thread, uint32_t command, const struct zqbinder_transaction_data& record,
                       std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                       uint32_t timeoutMs);
    // Whether data with its objects may go from one process to another
    // (to: null for the service manager): 0, or the failure return:
    // RET_FAILED_REPLY for a bad object list, an unknown handle or type or
    // a missing descriptor, RET_FAILED_REPLY_NO_MEM when the target's area
    // or held's user has no room. Admitted, held holds its bytes (those its
    // descriptors pin too) and descriptors, and the sender's user its new
    // objects, until the target takes it. Changes nothing else.
    uint32_t Admit(Process* from, Process* to, const std::string& data, const std::vector<uint32_t>& offsets,
                   const std::vector<int>& fds, ZqUserLedger::Hold* held);
    // Translates admitted objects: nodes and handles made, descriptors
    // moved from fds to out in order.
    void Translate(Process* from, Process* to, std::string* data, const std::vector<uint32_t>& offsets,
                   std::vector<int>* fds, std::vector<int>* out);
    // held: what the request holds for its sender's user, kept (as much as
    // a wait needs) while it waits for a name.
    void ServiceManager(Thread* thread, std::shared_ptr<Txn> txn, ZqUserLedger::Hold held);
    void AnswerParked(const std::string& name);
    // Root, the broker's own user and the users it was told to allow.
    bool UserAllowed(uid_t euid) const;
    // from: the replying side's record, whose encrypted flag and region word
    // the reply keeps (none for the broker's own answers); held: what it
    // holds for its user until the sender takes it.
    void ReplyTo(Thread* sender, std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                 uint32_t flags, const zqbinder_transaction_data* from, ZqUserLedger::Hold held);
    // The service manager's answer to the call the thread waits on, held
    // for the thread's user.
    void AnswerCall(Thread* thread, const std::shared_ptr<Txn>& txn, std::string data,
                    std::vector<uint32_t> offsets);
    void Queue(Thread* thread, uint32_t word, bool withNext = false, const std::string& payload = {});
    // Queues a return for the thread, held (kItemBytes at least) for the
    // thread's user until the thread takes it. A thread past what it may
    // leave unread ends after this turn, and the return is dropped.
    void Push(Thread* thread, Item item);
    void Deliver(Process* to, Thread* from, const std::shared_ptr<Txn>& txn, std::vector<int> fds,
                 ZqUserLedger::Hold held);
    // The thread of to that waits on the chain of calls from runs, which
    // takes from's next call of that chain itself; null when none.
    Thread* ChainWaiter(const Thread* from, const Process* to);
    // Threads that may have something to answer now: those given work or
    // returns, and a process's waiting pool threads.
    void Poke(Thread* thread);
    void PokePool(Process* process);
    void Pump();
    bool Answer(Thread* thread);
    // Another pool thread of the process waits with nothing to do.
    bool IdleBeside(Process* process, Thread* thread, int wanted) const;
    // A pool thread in no call, which the process's calls may be given to.
    static bool Pooled(const Thread* thread);
    // A user other than root, the broker's own and the process's own.
    bool Stranger(const Process* process, uid_t uid) const;
    // The first call of the process's queue that a pool thread may take:
    // the users it is not from hold no more than their share of the pool.
    std::deque<Item>::iterator NextWork(Process* process);
    Thread* FindThread(uint64_t serial);
    Process* FindProcess(uint64_t session);
    Node* FindNode(uint64_t id);
    // The live node of the owner's local object, 0 when there is none.
    uint64_t LiveNode(Process* owner, uint32_t localId);
    // The live node, made when there is none (the owner's user has been
    // charged for it).
    uint64_t NodeFor(Process* owner, uint32_t localId);
    uint32_t HandleFor(Process* process, uint64_t node);
    // Reference counts of a process's handle; the handle goes with its last.
    void CountHandle(Process* process, uint32_t command, uint32_t handle);
    void DropHandle(Process* process, uint32_t handle);
    // The object has gone: the handles nobody counted go with it.
    void KillNode(uint64_t id);
    // Erases the node when no handle and no name refers to it any more.
    void ReleaseNode(uint64_t id);
    // The name refers to node (0: to nothing) from now on; false, and
    // nothing changed, when a new name passes its owner's bound.
    bool Name(const std::string& name, uint64_t node);
    // How a node appears in a process: its own local object, or a handle.
    flat_zqbinder_object ObjectIn(Process* process, uint64_t node, uint32_t flags);
    // A process's handles are held for its user (kHandleBytes each).
    void KeepHandles(Process* process);
    // Whether the process has, or has room for, what it gets for node.
    bool RoomForHandle(Process* process, uint64_t node);
    // The service manager's answer of one object to the call the thread
    // waits on, or its refusal when the caller has no room for its handle.
    void AnswerWithObject(Thread* thread, const std::shared_ptr<Txn>& txn, uint64_t node);

    // The debug channel.
    void OnDebugExchange(Thread* thread, const std::string& argument);
    void DeliverDebug(Process* process);
    // The hang records (168 bytes each) of the calls waiting too long that
    // the user may see, as many as fit readSize.
    std::string HangRecords(uint32_t readSize, uid_t euid);
    void AnswerDebug(const DebugRequest& request, int32_t result, const std::string& bytes);
    void DropDebug(uint64_t session, uint64_t serial, int adminFd);
    void OnAdmin(int fd, ZqMessage& message);
    // Fails the relays that waited too long.
    void ExpireDebug(int64_t now);

    Options m_options;
    // Before everything that holds for a user.
    ZqUserLedger m_ledger;
    int m_listen = -1;
    int m_admin = -1;
    int m_epoll = -1;
    int m_epollPrivileged = -1;  // root's and the broker's own user's connections, within m_epoll
    int m_spare = -1;            // kept free to refuse connections when none is left
    std::vector<int> m_paused;   // listening sockets resting after running out of descriptors
    int64_t m_pausedUntilMs = 0;
    size_t m_heldPeak = 0;             // the most users held since the heap was last trimmed
    std::unique_ptr<char[]> m_packet;  // one packet's room, for every read
    std::unordered_map<int, std::unique_ptr<Conn>> m_conns;
    std::set<int> m_timed;     // connections with a deadline
    std::set<int> m_inFlight;  // connections with answers their peers may not have read
    // Closed connections whose peers have not read all their answers yet.
    std::map<int, std::unique_ptr<Conn>> m_lingering;
    uint64_t m_refusals[REFUSALS] = {};
    uid_t m_lastRefused = 0;
    int64_t m_lastLogMs = -1;
    std::deque<DebugRequest> m_debugRequests;
    std::map<uid_t, std::deque<std::string>> m_failRecords;  // the driver's failure table, per user
    size_t m_failRecordCount = 0;                            // of all users
    uint64_t m_nextSession = 1;
    uint64_t m_nextSerial = 1;
    uint64_t m_nextNode = 1;
    std::map<int, uint64_t> m_processConns;  // fd -> session
    std::map<int, std::unique_ptr<Thread>> m_threadConns;
    std::unordered_map<uint64_t, Thread*> m_threads;  // serial -> thread
    std::set<uint64_t> m_poked;                       // thread serials
    std::set<uint64_t> m_timedCallers;                // threads with calls that have a time-out
    std::set<uint64_t> m_unread;                      // threads with returns queued
    std::set<uint64_t> m_overdue;                     // threads that end after this turn
    std::set<uint64_t> m_resuming;                    // threads whose writes go on next turn
    std::set<uint64_t> m_endingSessions;              // processes that end after this turn
    int64_t m_nextUnreadCheckMs = 0;
    std::map<uint64_t, std::unique_ptr<Process>> m_processes;
    std::map<uint64_t, Node> m_nodes;
    std::map<std::string, uint64_t> m_services;  // name -> node
    std::vector<Parked> m_parkedGets;
    std::vector<uint64_t> m_timeWaiters;  // thread serials
    int m_boardInfo = 0;
    unsigned long m_time = 0;
    bool m_timeSet = false;
};

}  // namespace QZR0400

#endif
