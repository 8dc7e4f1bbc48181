#ifndef ZQBINDERD_ZQBROKER_H
#define ZQBINDERD_ZQBROKER_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZqDriverAbi.h"
#include "ZqWire.h"

namespace QZR0400 {

// The driver and the service manager (handle 0) of the IPC in one
// single-threaded program: every process opens one connection (its life)
// and one per thread that talks to the driver. The broker alone fills in
// the sender's pid and euid, translates objects between processes and
// routes transactions and replies to threads.
class ZqBroker {
public:
    struct Options {
        int debugVersion = 0;
        uint32_t areaBytes = 0xfe000;  // undelivered data a process may hold
        int hangMs = 1000;             // a call waiting this long shows as hung
        // Users besides root and the broker's own whose processes may add
        // service names; none unless the broker is told.
        std::vector<uid_t> allowedUids;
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
    struct Thread;
    struct Process;
    struct Node {
        uint64_t owner = 0;  // session of the owning process
        uint32_t localId = 0;
        bool dead = false;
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
    void Watch(int fd);
    void Accept();
    void OnReadable(int fd);
    void Drop(int fd);
    void DropProcess(uint64_t session);
    void DropThread(Thread* thread);
    void DiscardItem(Item& item);
    // A thread back to waiting on an outer call whose callee died gets its
    // dead reply.
    void SettleDead(Thread* thread);
    void OnIoctl(Thread* thread, ZqMessage& message);
    void OnWriteRead(Thread* thread, ZqMessage& message);
    bool OnTransaction(Thread* thread, uint32_t command, const struct zqbinder_transaction_data& record,
                       std::string data, std::vector<uint32_t> offsets, std::vector<int>* fds);
    bool Translate(Process* from, Process* to, std::string* data, const std::vector<uint32_t>& offsets,
                   std::vector<int>* fds, std::vector<int>* out);
    void ServiceManager(Thread* thread, std::shared_ptr<Txn> txn);
    void AnswerParked(const std::string& name);
    // Root, the broker's own user and the users it was told to allow.
    bool UserAllowed(uid_t euid) const;
    // from: the replying side's record, whose encrypted flag and region word
    // the reply keeps (none for the broker's own answers).
    void ReplyTo(Thread* sender, std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                 uint32_t flags, const zqbinder_transaction_data* from = nullptr);
    void Queue(Thread* thread, uint32_t word, bool withNext = false);
    bool Deliver(Process* to, Thread* from, const std::shared_ptr<Txn>& txn);
    void Pump();
    bool Answer(Thread* thread);
    Thread* FindThread(uint64_t serial);
    Process* FindProcess(uint64_t session);
    uint64_t NodeFor(Process* owner, uint32_t localId);
    uint32_t HandleFor(Process* process, uint64_t node);
    // Reference counts of a process's handle; the handle goes with its last.
    void CountHandle(Process* process, uint32_t command, uint32_t handle);
    // How a node appears in a process: its own local object, or a handle.
    flat_zqbinder_object ObjectIn(Process* process, uint64_t node, uint32_t flags);

    // The debug channel.
    void OnDebugExchange(Thread* thread, const std::string& argument);
    void DeliverDebug(Process* process);
    // The hang records (168 bytes each) of the calls waiting too long, as
    // many as fit readSize.
    std::string HangRecords(uint32_t readSize);
    void AnswerDebug(const DebugRequest& request, int32_t result, const std::string& bytes);
    void DropDebug(uint64_t session, uint64_t serial, int adminFd);
    void AcceptAdmin();
    void OnAdmin(int fd);
    // Fails the relays that waited too long; the poll time-out until the
    // next one ends (-1: none).
    int ExpireDebug();

    Options m_options;
    int m_listen = -1;
    int m_admin = -1;
    int m_epoll = -1;
    std::vector<int> m_adminConns;
    std::deque<DebugRequest> m_debugRequests;
    std::deque<std::string> m_failRecords;  // the driver's failure table
    uint64_t m_nextSession = 1;
    uint64_t m_nextSerial = 1;
    uint64_t m_nextNode = 1;
    std::map<int, uint64_t> m_processConns;  // fd -> session
    std::map<int, std::unique_ptr<Thread>> m_threadConns;
    std::map<uint64_t, std::unique_ptr<Process>> m_processes;
    std::map<uint64_t, Node> m_nodes;
    std::map<std::string, uint64_t> m_services;  // name -> node
    std::vector<std::pair<std::string, std::shared_ptr<Txn>>> m_parkedGets;
    std::vector<uint64_t> m_timeWaiters;  // thread serials
    int m_boardInfo = 0;
    unsigned long m_time = 0;
    bool m_timeSet = false;
};

}  // namespace QZR0400

#endif
