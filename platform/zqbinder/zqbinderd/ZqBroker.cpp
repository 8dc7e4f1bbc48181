#include "ZqBroker.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "ZqDriverAbi.h"

namespace QZR0400 {

namespace {

const int kSendWaitMs = 2000;
const int kChunkWaitMs = 1000;
const char kDescriptor[] = "zqbinder.os.IServiceManager";
const size_t kMaxName = 256;

// Error numbers of the library that the service manager answers with.
const int32_t kNameNotFound = 10000007;
const int32_t kPermissionDenied = 10000008;
const int32_t kAlreadyExists = 10000010;
const int32_t kBadValue = 10000005;

bool ReadString(ZqReader* in, std::string* out) {
    int32_t length;
    if (!in->Get(&length) || length < 0 || static_cast<size_t>(length) > kMaxName) return false;
    const size_t padded = (static_cast<size_t>(length) + 1 + 3) & ~size_t{3};
    const char* at = in->Take(padded);
    if (!at || at[length] != '\0') return false;
    out->assign(at, static_cast<size_t>(length));
    return out->find('\0') == std::string::npos;
}

int64_t NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string Int32Parcel(int32_t value) {
    std::string out;
    ZqPut(&out, value);
    return out;
}

}  // namespace

struct ZqBroker::Txn {
    uint64_t fromSerial = 0;  // sending thread
    uint64_t fromSession = 0;
    uint64_t node = 0;  // 0: the service manager
    zqbinder_transaction_data record{};
    std::string data;
    std::vector<uint32_t> offsets;
    std::vector<int> fds;
    bool needsReply = false;
    int64_t sentMs = 0;  // when the sender began to wait
    size_t depth = 0;    // calls the sender was executing when it sent this
    bool dead = false;   // the callee has gone while the sender waited deeper
};

// One return queued for a thread or a process.
struct ZqBroker::Item {
    uint32_t word = 0;
    std::string payload;
    std::string data;  // transactions and replies: data and offsets follow the record
    std::vector<uint32_t> offsets;
    std::vector<int> fds;
    std::shared_ptr<Txn> txn;  // an incoming transaction that awaits a reply
    // A completion that waits for what follows it (a reply, a nested call,
    // a failure, or a pool thread's next work), saving an exchange.
    bool withNext = false;
};

struct ZqBroker::Thread {
    int fd = -1;
    uint64_t serial = 0;
    uint64_t session = 0;
    bool looper = false;
    bool isMain = false;
    bool reading = false;  // a write/read waits for its returns
    uint32_t readSize = 0;
    bool combine = false;  // its completions may wait for what follows
    bool waitingTime = false;
    bool waitingDebug = false;  // a debug exchange waits for a command or a relay
    uint32_t debugReadSize = 0;
    std::deque<Item> todo;
    std::vector<std::shared_ptr<Txn>> incoming;  // executing, reply owed
    // Sent, reply awaited, the innermost last: a thread that executes a
    // call it was handed while waiting may call on.
    std::vector<std::shared_ptr<Txn>> outgoing;
    bool Awaits(const std::shared_ptr<Txn>& txn) const { return !outgoing.empty() && outgoing.back() == txn; }
};

struct ZqBroker::Process {
    int fd = -1;
    uint64_t session = 0;
    pid_t pid = 0;
    uid_t euid = 0;
    std::vector<Thread*> threads;
    std::deque<Item> todo;
    std::map<uint32_t, uint64_t> nodes;  // local id -> node
    std::map<uint32_t, uint64_t> handles;
    std::map<uint64_t, uint32_t> handleOf;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> refs;  // handle -> strong, weak counts
    uint32_t nextHandle = 1;
    uint32_t outstanding = 0;
    int maxThreads = 0;
    int loopers = 0;
    int spawnPending = 0;
    uint64_t debugThread = 0;  // serial of the thread that serves its debug channel
    bool debugKill = false;    // the debug thread's next wait ends at once
    uint32_t debugLevels[3] = {0, 3, 0};
    bool failFlag = false;
};

ZqBroker::ZqBroker(const Options& options) : m_options(options) {}

ZqBroker::~ZqBroker() {
    while (!m_threadConns.empty()) DropThread(m_threadConns.begin()->second.get());
    while (!m_processes.empty()) DropProcess(m_processes.begin()->first);
    if (m_listen >= 0) close(m_listen);
    if (m_admin >= 0) close(m_admin);
    for (int fd : m_adminConns) close(fd);
    if (m_epoll >= 0) close(m_epoll);
}

namespace {

int ListenOn(const char* address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(address), sizeof where.sun_path - 1);
    std::memcpy(where.sun_path + 1, address, length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) == 0 && listen(fd, 64) == 0) return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

}  // namespace

bool ZqBroker::Listen(const char* address) {
    m_listen = ListenOn(address);
    return m_listen >= 0;
}

bool ZqBroker::ListenAdmin(const char* address) {
    m_admin = ListenOn(address);
    return m_admin >= 0;
}

void ZqBroker::Watch(int fd) {
    // Connections stay registered until they are closed: no wait list is
    // built again for every wake-up.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
}

void ZqBroker::Run(int stopFd) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) return;
    for (int fd : {m_listen, stopFd, m_admin})
        if (fd >= 0) Watch(fd);
    epoll_event events[64];
    for (;;) {
        const int ready = epoll_wait(m_epoll, events, 64, ExpireDebug());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Connections first, new ones last: a descriptor closed while
        // serving this batch cannot come back as a new connection within it.
        bool accept = false, acceptAdmin = false;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stopFd) return;
            if (fd == m_listen) {
                accept = true;
            } else if (fd == m_admin) {
                acceptAdmin = true;
            } else if (std::count(m_adminConns.begin(), m_adminConns.end(), fd)) {
                OnAdmin(fd);
            } else {
                OnReadable(fd);
            }
        }
        if (accept) Accept();
        if (acceptAdmin) AcceptAdmin();
        Pump();
    }
}

void ZqBroker::Accept() {
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t size = sizeof peer;
        ZqMessage hello;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            ZqReceiveMessage(fd, &hello, kChunkWaitMs, kChunkWaitMs) != 0) {
            ZqCloseFds(&hello.fds);
            close(fd);
            continue;
        }
        ZqCloseFds(&hello.fds);
        if (hello.op == ZQ_OP_OPEN_PROCESS && hello.bytes.empty()) {
            auto process = std::make_unique<Process>();
            process->fd = fd;
            process->session = m_nextSession++;
            process->pid = peer.pid;
            process->euid = peer.uid;
            std::string answer;
            ZqPut(&answer, process->session);
            if (!ZqSendMessage(fd, ZQ_OP_ANSWER, answer, {}, kSendWaitMs)) {
                close(fd);
                continue;
            }
            m_processConns[fd] = process->session;
            Watch(fd);
            m_processes[process->session] = std::move(process);
            continue;
        }
        uint64_t session = 0;
        ZqReader in(hello.bytes);
        Process* process = nullptr;
        if (hello.op == ZQ_OP_OPEN_THREAD && in.Get(&session) && in.Left() == 0)
            process = FindProcess(session);
        // A session belongs to the process that opened it: another process
        // cannot speak for it.
        const bool allowed = process && process->pid == peer.pid && process->euid == peer.uid;
        const int32_t result = allowed ? 0 : -EPERM;
        if (!ZqSendMessage(fd, ZQ_OP_ANSWER, Int32Parcel(result), {}, kSendWaitMs) || !allowed) {
            close(fd);
            continue;
        }
        auto thread = std::make_unique<Thread>();
        thread->fd = fd;
        thread->serial = m_nextSerial++;
        thread->session = session;
        process->threads.push_back(thread.get());
        m_threadConns[fd] = std::move(thread);
        Watch(fd);
    }
}

void ZqBroker::OnReadable(int fd) {
    auto processConn = m_processConns.find(fd);
    if (processConn != m_processConns.end()) {
        // A process speaks only at its opening: anything else, or the end of
        // the connection, is the process's end.
        DropProcess(processConn->second);
        return;
    }
    auto threadConn = m_threadConns.find(fd);
    if (threadConn == m_threadConns.end()) return;
    Thread* thread = threadConn->second.get();
    ZqMessage message;
    // A thread asks once and waits for its answer: a second request while
    // one is open breaks the exchange.
    if (ZqReceiveMessage(fd, &message, 0, kChunkWaitMs) != 0 || thread->reading || thread->waitingTime ||
        thread->waitingDebug) {
        ZqCloseFds(&message.fds);
        DropThread(thread);
        return;
    }
    if (message.op == ZQ_OP_IOCTL)
        OnIoctl(thread, message);
    else if (message.op == ZQ_OP_WRITE_READ)
        OnWriteRead(thread, message);
    else
        DropThread(thread);
    ZqCloseFds(&message.fds);
}

ZqBroker::Thread* ZqBroker::FindThread(uint64_t serial) {
    for (auto& entry : m_threadConns)
        if (entry.second->serial == serial) return entry.second.get();
    return nullptr;
}

ZqBroker::Process* ZqBroker::FindProcess(uint64_t session) {
    auto found = m_processes.find(session);
    return found == m_processes.end() ? nullptr : found->second.get();
}

void ZqBroker::DiscardItem(Item& item) {
    ZqCloseFds(&item.fds);
    if (!item.txn || !item.txn->needsReply) return;
    Thread* sender = FindThread(item.txn->fromSerial);
    if (!sender) return;
    // The sender learns of the death when it waits on that call: at once,
    // or, for an outer call of a chain it works deeper in, once back there.
    item.txn->dead = true;
    SettleDead(sender);
}

void ZqBroker::SettleDead(Thread* thread) {
    if (thread->outgoing.empty()) return;
    const std::shared_ptr<Txn>& top = thread->outgoing.back();
    if (!top->dead || thread->incoming.size() != top->depth) return;
    thread->outgoing.pop_back();
    Queue(thread, RET_DEAD_REPLY);
}

void ZqBroker::DropThread(Thread* thread) {
    const int fd = thread->fd;
    auto owned = std::move(m_threadConns[fd]);
    m_threadConns.erase(fd);
    close(fd);
    for (Item& item : thread->todo) DiscardItem(item);
    for (auto& txn : thread->incoming) {
        Item owed;
        owed.txn = txn;
        DiscardItem(owed);
    }
    auto& parked = m_parkedGets;
    parked.erase(std::remove_if(parked.begin(), parked.end(),
                                [&](const auto& entry) {
                                    return std::count(thread->outgoing.begin(), thread->outgoing.end(),
                                                      entry.second) > 0;
                                }),
                 parked.end());
    m_timeWaiters.erase(std::remove(m_timeWaiters.begin(), m_timeWaiters.end(), thread->serial),
                        m_timeWaiters.end());
    DropDebug(thread->session, thread->serial, -1);
    if (Process* process = FindProcess(thread->session)) {
        auto& threads = process->threads;
        threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
        if (thread->looper) --process->loopers;
    }
}

void ZqBroker::DropProcess(uint64_t session) {
    Process* process = FindProcess(session);
    if (!process) return;
    while (!process->threads.empty()) DropThread(process->threads.back());
    for (Item& item : process->todo) DiscardItem(item);
    for (const auto& entry : process->nodes) m_nodes[entry.second].dead = true;
    // Its names die with it.
    for (auto it = m_services.begin(); it != m_services.end();)
        it = m_nodes[it->second].owner == session ? m_services.erase(it) : std::next(it);
    m_processConns.erase(process->fd);
    close(process->fd);
    m_processes.erase(session);
}

void ZqBroker::Queue(Thread* thread, uint32_t word, bool withNext) {
    Item item;
    item.word = word;
    item.withNext = withNext;
    thread->todo.push_back(std::move(item));
}

void ZqBroker::OnIoctl(Thread* thread, ZqMessage& message) {
    ZqReader in(message.bytes);
    uint32_t request;
    if (!in.Get(&request)) return DropThread(thread);
    Process* process = FindProcess(thread->session);
    std::string argument = message.bytes.substr(sizeof request);
    int32_t result = 0;
    auto intArgument = [&](int* value) {
        if (argument.size() != sizeof(int)) return false;
        std::memcpy(value, argument.data(), sizeof(int));
        return true;
    };
    int value = 0;
    unsigned long time = 0;
    switch (request) {
        case ZQBINDER_VERSION:
            value = ZQBINDER_PROTOCOL_VERSION;
            argument.assign(reinterpret_cast<const char*>(&value), sizeof value);
            break;
        case ZQBINDER_SET_MAX_THREADS:
            if (!intArgument(&value) || value < 0)
                result = -EINVAL;
            else
                process->maxThreads = std::min(value, ZQBINDER_MAX_POOL_THREADS);
            break;
        case ZQBINDER_WRITE_BOARD_INFO:
            if (!intArgument(&m_boardInfo)) result = -EINVAL;
            break;
        case ZQBINDER_READ_BOARD_INFO:
            argument.assign(reinterpret_cast<const char*>(&m_boardInfo), sizeof m_boardInfo);
            break;
        case ZQBINDER_DEBUG_VERSION:
            argument.assign(reinterpret_cast<const char*>(&m_options.debugVersion), sizeof(int));
            break;
        case ZQBINDER_SET_CONTEXT_MGR:
            result = -EBUSY;  // the broker itself serves handle 0
            break;
        case ZQBINDER_SET_DEBUG_THREAD:
            process->debugThread = thread->serial;
            break;
        case ZQBINDER_DBG_WRITE_READ:
            return OnDebugExchange(thread, argument);
        case ZQBINDER_THREAD_EXIT:
        case ZQBINDER_SET_RPC_AGENT:
            break;
        case ZQBINDER_SET_TIME:
        case ZQBINDER_SET_TIME_NOWAIT:
            if (argument.size() != sizeof time) {
                result = -EINVAL;
                break;
            }
            std::memcpy(&m_time, argument.data(), sizeof time);
            m_timeSet = true;
            for (uint64_t serial : m_timeWaiters) {
                Thread* waiter = FindThread(serial);
                if (!waiter) continue;
                waiter->waitingTime = false;
                std::string answer = Int32Parcel(0);
                ZqPut(&answer, m_time);
                if (!ZqSendMessage(waiter->fd, ZQ_OP_ANSWER, answer, {}, kSendWaitMs)) DropThread(waiter);
            }
            m_timeWaiters.clear();
            break;
        case ZQBINDER_GET_TIME_WAIT:
            if (!m_timeSet) {
                thread->waitingTime = true;
                m_timeWaiters.push_back(thread->serial);
                return;
            }
            // fall through
        case ZQBINDER_GET_TIME:
            argument.assign(reinterpret_cast<const char*>(&m_time), sizeof m_time);
            break;
        default:
            result = -EINVAL;
            argument.clear();
    }
    std::string answer = Int32Parcel(result);
    answer += argument;
    if (!ZqSendMessage(thread->fd, ZQ_OP_ANSWER, answer, {}, kSendWaitMs)) DropThread(thread);
}

void ZqBroker::OnWriteRead(Thread* thread, ZqMessage& message) {
    ZqReader in(message.bytes);
    uint32_t readSize = 0;
    bool ok = in.Get(&readSize);
    thread->combine = (readSize & kZqCombineCompletions) != 0;
    readSize &= ~kZqCombineCompletions;
    Process* process = FindProcess(thread->session);
    while (ok && in.Left() > 0) {
        uint32_t command;
        if (!in.Get(&command) || ZqPayloadSize(command) > in.Left()) {
            ok = false;
            break;
        }
        if (command == CMD_TRANSACTION || command == CMD_REPLY || command == CMD_TRANSACTION_WAIT) {
            zqbinder_transaction_data record;
            in.Get(&record);
            const char* data = record.data_size <= kZqMaxMessage ? in.Take(record.data_size) : nullptr;
            const char* offsets = record.offsets_size % 4 == 0 && record.offsets_size <= kZqMaxMessage
                                      ? in.Take(record.offsets_size)
                                      : nullptr;
            if (!data || !offsets) {
                ok = false;
                break;
            }
            std::vector<uint32_t> list(record.offsets_size / 4);
            if (!list.empty()) std::memcpy(list.data(), offsets, record.offsets_size);
            if (!OnTransaction(thread, command, record, std::string(data, record.data_size), std::move(list),
                               &message.fds))
                return;
            continue;
        }
        uintptr_t word = 0;
        uint32_t word32 = 0;
        switch (command) {
            case CMD_FREE_BUFFER:
                // The device layer frees its area itself and reports the size.
                in.Get(&word);
                process->outstanding -=
                    static_cast<uint32_t>(std::min<uintptr_t>(word, process->outstanding));
                break;
            case CMD_REGISTER_THREAD:
            case CMD_ENTER_THREAD:
                if (!thread->looper) ++process->loopers;
                if (command == CMD_REGISTER_THREAD && process->spawnPending > 0) --process->spawnPending;
                thread->looper = true;
                thread->isMain = command == CMD_ENTER_THREAD;
                break;
            case CMD_EXIT_THREAD:
                if (thread->looper) --process->loopers;
                thread->looper = false;
                break;
            case CMD_DEL_BINDER_NODE:
                in.Get(&word32);
                if (process->nodes.count(word32)) m_nodes[process->nodes[word32]].dead = true;
                break;
            case CMD_INCREFS:
            case CMD_ACQUIRE:
            case CMD_RELEASE:
            case CMD_DECREFS:
                in.Get(&word32);
                CountHandle(process, command, word32);
                break;
            default:
                if (!in.Take(ZqPayloadSize(command))) ok = false;
        }
    }
    if (!ok) {
        std::string answer = Int32Parcel(-EINVAL);
        ZqPut(&answer, uint32_t{0});
        if (!ZqSendMessage(thread->fd, ZQ_OP_ANSWER, answer, {}, kSendWaitMs)) DropThread(thread);
        return;
    }
    if (readSize == 0) {
        // Nothing to read: answered at once.
        std::string answer = Int32Parcel(0);
        ZqPut(&answer, uint32_t{0});
        if (!ZqSendMessage(thread->fd, ZQ_OP_ANSWER, answer, {}, kSendWaitMs)) DropThread(thread);
        return;
    }
    thread->reading = true;
    thread->readSize = readSize;
}

uint64_t ZqBroker::NodeFor(Process* owner, uint32_t localId) {
    auto found = owner->nodes.find(localId);
    if (found != owner->nodes.end() && !m_nodes[found->second].dead) return found->second;
    const uint64_t node = m_nextNode++;
    m_nodes[node] = Node{owner->session, localId, false};
    owner->nodes[localId] = node;
    return node;
}

void ZqBroker::CountHandle(Process* process, uint32_t command, uint32_t handle) {
    auto found = process->handles.find(handle);
    if (found == process->handles.end()) return;
    // A handle nobody counted lives as long as its process; a counted one
    // goes when its last reference does. Counts never fall below zero.
    const bool released = command == CMD_RELEASE || command == CMD_DECREFS;
    if (released && !process->refs.count(handle)) return;
    auto& counts = process->refs[handle];
    if (command == CMD_ACQUIRE) ++counts.first;
    if (command == CMD_INCREFS) ++counts.second;
    if (command == CMD_RELEASE && counts.first > 0) --counts.first;
    if (command == CMD_DECREFS && counts.second > 0) --counts.second;
    if (!released || counts.first > 0 || counts.second > 0) return;
    process->handleOf.erase(found->second);
    process->handles.erase(found);
    process->refs.erase(handle);
}

uint32_t ZqBroker::HandleFor(Process* process, uint64_t node) {
    auto found = process->handleOf.find(node);
    if (found != process->handleOf.end()) return found->second;
    const uint32_t handle = process->nextHandle++;
    process->handles[handle] = node;
    process->handleOf[node] = handle;
    return handle;
}

flat_zqbinder_object ZqBroker::ObjectIn(Process* process, uint64_t node, uint32_t flags) {
    const Node& target = m_nodes[node];
    if (target.owner == process->session)
        return {ZQBINDER_TYPE_BINDER, flags, target.localId, target.localId};
    return {ZQBINDER_TYPE_HANDLE, flags, HandleFor(process, node), 0};
}

bool ZqBroker::Translate(Process* from, Process* to, std::string* data, const std::vector<uint32_t>& offsets,
                         std::vector<int>* fds, std::vector<int>* out) {
    size_t nextFd = 0;
    uint64_t end = 0;
    for (uint32_t offset : offsets) {
        // Inside the data, aligned, ascending and disjoint.
        if (offset % 4 != 0 || offset < end || uint64_t{offset} + sizeof(flat_zqbinder_object) > data->size())
            return false;
        end = uint64_t{offset} + sizeof(flat_zqbinder_object);
        flat_zqbinder_object flat;
        std::memcpy(&flat, data->data() + offset, sizeof flat);
        uint64_t node = 0;
        if (flat.type == ZQBINDER_TYPE_BINDER) {
            if (flat.binder == 0) return false;
            node = NodeFor(from, flat.binder);
        } else if (flat.type == ZQBINDER_TYPE_HANDLE) {
            auto found = from->handles.find(flat.binder);
            if (found == from->handles.end()) return false;
            node = found->second;
        } else if (flat.type == ZQBINDER_TYPE_FD) {
            if (nextFd >= fds->size()) return false;
            const int fd = dup((*fds)[nextFd++]);
            if (fd < 0) return false;
            out->push_back(fd);
            flat.binder = 0;  // the receiver's device layer puts its own number here
            flat.cookie = 1;
        } else {
            return false;
        }
        if (node) flat = ObjectIn(to, node, flat.flags);
        std::memcpy(&(*data)[offset], &flat, sizeof flat);
    }
    return true;
}

bool ZqBroker::OnTransaction(Thread* thread, uint32_t command, const zqbinder_transaction_data& record,
                             std::string data, std::vector<uint32_t> offsets, std::vector<int>* fds) {
    Process* process = FindProcess(thread->session);
    if (command == CMD_REPLY) {
        // A pool thread's reply completes with the next work it is given.
        Queue(thread, RET_TRANSACTION_COMPLETE,
              thread->combine && thread->looper && thread->outgoing.empty());
        if (thread->incoming.empty()) return true;
        std::shared_ptr<Txn> txn = thread->incoming.back();
        thread->incoming.pop_back();
        SettleDead(thread);
        Thread* sender = FindThread(txn->fromSerial);
        if (!sender || !sender->Awaits(txn)) return true;
        std::vector<int> moved;
        Process* to = FindProcess(sender->session);
        if (!Translate(process, to, &data, offsets, fds, &moved)) {
            ZqCloseFds(&moved);
            sender->outgoing.pop_back();
            Queue(sender, RET_FAILED_REPLY);
            return true;
        }
        ReplyTo(sender, std::move(data), std::move(offsets), std::move(moved), record.flags, &record);
        return true;
    }
    auto txn = std::make_shared<Txn>();
    txn->fromSerial = thread->serial;
    txn->fromSession = process->session;
    txn->record = record;
    txn->record.sender_pid = process->pid;  // never what the sender wrote
    txn->record.sender_euid = process->euid;
    txn->needsReply = !(record.flags & ZQBINDER_FLAG_ONE_WAY);
    txn->sentMs = NowMs();
    txn->depth = thread->incoming.size();
    // A thread waits on one call at a time; it calls again only from a call
    // it was handed while waiting.
    if (txn->needsReply && !thread->outgoing.empty() && txn->depth <= thread->outgoing.back()->depth) {
        Queue(thread, RET_FAILED_REPLY);
        return true;
    }
    if (record.target == 0) {
        txn->data = std::move(data);
        txn->offsets = std::move(offsets);
        Queue(thread, RET_TRANSACTION_COMPLETE, thread->combine && txn->needsReply);
        if (txn->needsReply) thread->outgoing.push_back(txn);
        ServiceManager(thread, txn);
        return true;
    }
    auto handle = process->handles.find(record.target);
    Process* to = nullptr;
    if (handle != process->handles.end() && !m_nodes[handle->second].dead)
        to = FindProcess(m_nodes[handle->second].owner);
    if (!to) {
        Queue(thread, RET_DEAD_REPLY);
        return true;
    }
    txn->node = handle->second;
    std::vector<int> moved;
    if (!Translate(process, to, &data, offsets, fds, &moved)) {
        ZqCloseFds(&moved);
        Queue(thread, RET_FAILED_REPLY);
        return true;
    }
    txn->data = std::move(data);
    txn->offsets = std::move(offsets);
    txn->fds = std::move(moved);
    if (!Deliver(to, thread, txn)) {
        Queue(thread, RET_FAILED_REPLY_NO_MEM);
        return true;
    }
    Queue(thread, RET_TRANSACTION_COMPLETE, thread->combine && txn->needsReply);
    if (txn->needsReply) thread->outgoing.push_back(txn);
    return true;
}

bool ZqBroker::Deliver(Process* to, Thread* from, const std::shared_ptr<Txn>& txn) {
    const uint64_t bytes = txn->data.size() + txn->offsets.size() * 4;
    if (to->outstanding + bytes > m_options.areaBytes) {
        ZqCloseFds(&txn->fds);
        return false;
    }
    to->outstanding += static_cast<uint32_t>(bytes);
    Item item;
    item.word = RET_TRANSACTION;
    const Node& node = m_nodes[txn->node];
    zqbinder_transaction_data record = txn->record;
    record.target = node.localId;
    record.cookie = node.localId;
    record.data_size = txn->data.size();
    record.offsets_size = txn->offsets.size() * 4;
    record.data = record.offsets = 0;
    ZqPut(&item.payload, record);
    item.data = txn->data;
    item.offsets = txn->offsets;
    item.fds = std::move(txn->fds);
    txn->fds.clear();
    if (txn->needsReply) item.txn = txn;
    // A thread of the target that waits on this chain of calls takes the
    // nested call itself.
    for (auto it = from->incoming.rbegin(); it != from->incoming.rend(); ++it) {
        Thread* waiter = FindThread((*it)->fromSerial);
        if (waiter && waiter->session == to->session && !waiter->outgoing.empty()) {
            waiter->todo.push_back(std::move(item));
            return true;
        }
    }
    to->todo.push_back(std::move(item));
    return true;
}

void ZqBroker::ReplyTo(Thread* sender, std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                       uint32_t flags, const zqbinder_transaction_data* from) {
    sender->outgoing.pop_back();
    Process* to = FindProcess(sender->session);
    const uint64_t bytes = data.size() + offsets.size() * 4;
    if (to->outstanding + bytes > m_options.areaBytes) {
        ZqCloseFds(&fds);
        Queue(sender, RET_FAILED_REPLY_NO_MEM);
        return;
    }
    to->outstanding += static_cast<uint32_t>(bytes);
    Item item;
    item.word = RET_REPLY;
    zqbinder_transaction_data record{};
    record.target = 0xffffffffu;
    record.flags = flags & ZQBINDER_FLAG_STATUS_CODE;
    if (from) {
        record.code_word = from->code_word & 0xf0000000u;
        record.shared_mem = from->shared_mem;
    }
    record.data_size = data.size();
    record.offsets_size = offsets.size() * 4;
    ZqPut(&item.payload, record);
    item.data = std::move(data);
    item.offsets = std::move(offsets);
    item.fds = std::move(fds);
    sender->todo.push_back(std::move(item));
}

void ZqBroker::ServiceManager(Thread* thread, std::shared_ptr<Txn> txn) {
    Process* caller = FindProcess(thread->session);
    const uint32_t code = txn->record.code;
    ZqReader in(txn->data);
    std::string descriptor, name;
    auto reply = [&](std::string data, std::vector<uint32_t> offsets) {
        if (txn->needsReply && thread->Awaits(txn))
            ReplyTo(thread, std::move(data), std::move(offsets), {}, 0);
    };
    auto binderReply = [&](uint64_t node) {
        std::string data;
        ZqPut(&data, ObjectIn(caller, node, ZQBINDER_FLAT_FLAGS));
        reply(std::move(data), {0});
    };
    const bool named =
        code == 1 || code == 3 || code == 5 || code == 65 || code == 0x7FFF8D86 || code == 0x7FFF8D87;
    if (named && (!ReadString(&in, &descriptor) || descriptor != kDescriptor))
        return reply(Int32Parcel(kBadValue), {});
    switch (code) {
        case 1:
        case 0x7FFF8D86: {
            if (!ReadString(&in, &name)) return reply(Int32Parcel(kBadValue), {});
            auto found = m_services.find(name);
            if (found != m_services.end()) return binderReply(found->second);
            if (code == 1) return reply(std::string(16, '\0'), {});  // an empty binder reference
            m_parkedGets.emplace_back(name, txn);
            return;
        }
        case 3:
        case 65:
        case 0x7FFF8D87: {
            if (!ReadString(&in, &name) || name.empty()) return reply(Int32Parcel(kNameNotFound), {});
            const size_t at = in.At();
            flat_zqbinder_object flat;
            if (txn->offsets.size() != 1 || txn->offsets[0] != at || !in.Get(&flat) ||
                flat.type != ZQBINDER_TYPE_BINDER || flat.binder == 0)
                return reply(Int32Parcel(kBadValue), {});
            if (!UserAllowed(caller->euid)) return reply(Int32Parcel(kPermissionDenied), {});
            // A name belongs to its process while that lives (its end
            // removes its names), even when the object under it has gone.
            auto held = m_services.find(name);
            if (held != m_services.end() && m_nodes[held->second].owner != caller->session)
                return reply(Int32Parcel(kAlreadyExists), {});
            m_services[name] = NodeFor(caller, flat.binder);
            reply(Int32Parcel(0), {});
            AnswerParked(name);
            return;
        }
        default:
            // Debug exchange, RPC agent, remote services and list syncing:
            // the values are carried, nothing more is kept.
            return reply(Int32Parcel(0), {});
    }
}

bool ZqBroker::UserAllowed(uid_t euid) const {
    const auto& allowed = m_options.allowedUids;
    return euid == 0 || euid == geteuid() || std::count(allowed.begin(), allowed.end(), euid) > 0;
}

void ZqBroker::AnswerParked(const std::string& name) {
    const uint64_t node = m_services[name];
    std::vector<std::pair<std::string, std::shared_ptr<Txn>>> still;
    for (auto& entry : m_parkedGets) {
        Thread* waiter = entry.first == name ? FindThread(entry.second->fromSerial) : nullptr;
        if (!waiter) {
            if (entry.first != name) still.push_back(entry);
            continue;
        }
        std::string data;
        ZqPut(&data, ObjectIn(FindProcess(waiter->session), node, ZQBINDER_FLAT_FLAGS));
        if (waiter->Awaits(entry.second)) ReplyTo(waiter, std::move(data), {0}, {}, 0);
    }
    m_parkedGets.swap(still);
}

namespace {

// A completion that waits for what follows it is all the thread has.
bool Held(const std::deque<ZqBroker::Item>& todo) {
    return todo.size() == 1 && todo.front().withNext;
}

}  // namespace

bool ZqBroker::Answer(Thread* thread) {
    Process* process = FindProcess(thread->session);
    std::deque<Item>* source = &thread->todo;
    const bool pooled = thread->looper && thread->outgoing.empty();
    // An extra pool thread with nothing to do while another waits idle
    // leaves the pool.
    auto retires = [&] {
        if (!pooled || thread->isMain) return false;
        for (Thread* other : process->threads)
            if (other != thread && other->looper && other->reading && other->outgoing.empty() &&
                (other->todo.empty() || Held(other->todo)))
                return true;
        return false;
    };
    const bool held = Held(thread->todo);
    if (held && (!pooled || (process->todo.empty() && !retires()))) return false;
    if (source->empty() && pooled) source = &process->todo;
    std::string returns;
    std::vector<int> fds;
    auto finish = [&] {
        ZqPut(&returns, RET_FINISHED);
        thread->looper = false;
        --process->loopers;
    };
    if (source->empty()) {
        if (!retires()) return false;
        finish();
    }
    if (held) {
        // The completion, then the work or the end it waited for.
        ZqPut(&returns, thread->todo.front().word);
        thread->todo.pop_front();
        if (process->todo.empty())
            finish();
        else
            source = &process->todo;
    }
    while (!source->empty()) {
        Item& item = source->front();
        const size_t need = 4 + item.payload.size();
        if (returns.size() + need > thread->readSize) break;
        ZqPut(&returns, item.word);
        returns += item.payload;
        if (item.word == RET_TRANSACTION || item.word == RET_REPLY) {
            returns += item.data;
            returns.append(reinterpret_cast<const char*>(item.offsets.data()), item.offsets.size() * 4);
            fds = std::move(item.fds);
            if (item.txn) thread->incoming.push_back(item.txn);
            source->pop_front();
            break;  // one buffer per exchange
        }
        source->pop_front();
    }
    if (returns.empty()) return false;
    if (thread->looper && pooled && !process->todo.empty() &&
        process->loopers + process->spawnPending < process->maxThreads) {
        bool idle = false;
        for (Thread* other : process->threads)
            idle = idle || (other != thread && other->looper && other->reading && other->outgoing.empty());
        // First in the answer: the thread asks for the new one before it
        // runs the work it takes, which may hold it for long.
        if (!idle && returns.size() + 4 <= thread->readSize) {
            std::string spawn;
            ZqPut(&spawn, RET_SPAWN_THREAD);
            returns.insert(0, spawn);
            ++process->spawnPending;
        }
    }
    std::string answer = Int32Parcel(0);
    ZqPut(&answer, static_cast<uint32_t>(returns.size()));
    answer += returns;
    thread->reading = false;
    const bool sent = ZqSendMessage(thread->fd, ZQ_OP_ANSWER, answer, fds, kSendWaitMs);
    ZqCloseFds(&fds);
    if (!sent) DropThread(thread);
    return true;
}

void ZqBroker::Pump() {
    for (bool progress = true; progress;) {
        progress = false;
        std::vector<uint64_t> serials;
        for (auto& entry : m_threadConns)
            if (entry.second->reading) serials.push_back(entry.second->serial);
        for (uint64_t serial : serials) {
            Thread* thread = FindThread(serial);
            if (thread && thread->reading && Answer(thread)) progress = true;
        }
    }
}

namespace {

// Debug-exchange requests of the library and the commands its debug
// thread serves.
const uint32_t kDbgSetDebugInfo = 0x400c6314;
const uint32_t kDbgGetHangStat = 0x00006315;
const uint32_t kDbgKillInfoThread = 0x00006317;
const uint32_t kDbgGetObjectName = 0x400c6318;
const uint32_t kDbgSetFailInfo = 0x40d0631a;
const uint32_t kDbgGetFailInfo = 0x80d0631b;
const uint32_t kDbgSetFailFlag = 0x4004631d;
const uint32_t kCmdObjectName = 0x800C7218;
const uint32_t kReplyObjectName = 0x40046319;
const size_t kFailRecordBytes = 208;
const size_t kMaxFailRecords = 200;
const size_t kMaxDebugCommand = 64;
const size_t kHangRecordBytes = 168;
const size_t kMaxHangRecords = 100;
const size_t kHangNameBytes = 48;

// A process's name as the system keeps it (at most 15 characters).
std::string ProcessName(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::string name;
    if (FILE* file = std::fopen(path, "re")) {
        char text[32] = {};
        if (std::fgets(text, sizeof text, file)) name = text;
        std::fclose(file);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name.substr(0, kHangNameBytes - 1);
}

void PutText(std::string* record, size_t at, const std::string& text) {
    record->replace(at, text.size(), text);
}

void PutWord(std::string* record, size_t at, uint32_t value) {
    record->replace(at, 4, reinterpret_cast<const char*>(&value), 4);
}
const int kDebugRelayMs = 2000;  // a debug thread that does not come back in time

}  // namespace

void ZqBroker::OnDebugExchange(Thread* thread, const std::string& argument) {
    Process* process = FindProcess(thread->session);
    ZqReader in(argument);
    uint32_t readSize = 0;
    auto answer = [&](int32_t result, const std::string& bytes) {
        std::string out = Int32Parcel(result);
        out += bytes.substr(0, readSize);
        if (!ZqSendMessage(thread->fd, ZQ_OP_ANSWER, out, {}, kSendWaitMs)) DropThread(thread);
    };
    if (!in.Get(&readSize) || readSize > kZqDebugBytes) return answer(-EINVAL, std::string());
    const std::string write = argument.substr(sizeof readSize);
    uint32_t word = 0;
    if (write.size() >= 4) std::memcpy(&word, write.data(), 4);

    if (process->debugThread == thread->serial) {
        // The debug thread is back: the command it had is done, and a name
        // it wrote answers that command.
        std::string name;
        if (word == kReplyObjectName) {
            name = write.substr(4);
            const size_t end = name.find('\0');
            name = end == std::string::npos ? std::string() : name.substr(0, end + 1);
        }
        for (auto it = m_debugRequests.begin(); it != m_debugRequests.end(); ++it)
            if (it->session == process->session && it->delivered) {
                const DebugRequest done = *it;
                m_debugRequests.erase(it);
                AnswerDebug(done, 0, name);
                break;
            }
        if (readSize == 0) return answer(0, std::string());
        if (process->debugKill) {
            process->debugKill = false;
            return answer(0, std::string());
        }
        thread->waitingDebug = true;
        thread->debugReadSize = readSize;
        return DeliverDebug(process);
    }

    const std::string payload = write.size() >= 4 ? write.substr(4) : std::string();
    uint32_t words[3] = {0, 0, 0};
    const bool threeWords = payload.size() == sizeof words;
    if (threeWords) std::memcpy(words, payload.data(), sizeof words);
    switch (write.size() >= 4 ? word : 0) {
        case kDbgSetDebugInfo:
            if (!threeWords || words[0] >= 0x8000 || words[1] > 3 || words[2] > 7) return answer(-EINVAL, "");
            std::memcpy(process->debugLevels, words, sizeof words);
            return answer(0, "");
        case kDbgSetFailFlag:
            if (payload.size() != 1) return answer(-EINVAL, "");
            process->failFlag = payload[0] != 0;
            return answer(0, "");
        case kDbgSetFailInfo: {
            if (payload.size() > kFailRecordBytes) return answer(-EINVAL, "");
            std::string record = payload;
            record.resize(kFailRecordBytes, '\0');
            m_failRecords.push_back(record);
            if (m_failRecords.size() > kMaxFailRecords) m_failRecords.pop_front();
            return answer(0, "");
        }
        case kDbgGetFailInfo: {
            std::string all;
            for (const std::string& record : m_failRecords)
                if (all.size() + record.size() <= readSize) all += record;
            return answer(0, all);
        }
        case kDbgGetHangStat:
            return answer(0, HangRecords(readSize));
        case kDbgKillInfoThread: {
            Thread* debug = FindThread(process->debugThread);
            if (debug && debug->waitingDebug) {
                debug->waitingDebug = false;
                if (!ZqSendMessage(debug->fd, ZQ_OP_ANSWER, Int32Parcel(0), {}, kSendWaitMs))
                    DropThread(debug);
            } else {
                process->debugKill = true;
            }
            return answer(0, "");
        }
        case kDbgGetObjectName: {
            // Relayed to the debug thread of the process that owns the
            // object; its answer (or none) comes back to this thread.
            Process* owner = nullptr;
            for (auto& entry : m_processes)
                if (threeWords && entry.second->pid == static_cast<pid_t>(words[1]) &&
                    entry.second->debugThread)
                    owner = entry.second.get();
            if (!owner || words[0] == 0) return answer(0, "");
            DebugRequest request;
            request.session = owner->session;
            ZqPut(&request.command, kCmdObjectName);
            ZqPut(&request.command, words[1]);
            ZqPut(&request.command, words[2]);
            ZqPut(&request.command, words[0]);
            request.serial = thread->serial;
            request.deadlineMs = NowMs() + kDebugRelayMs;
            thread->waitingDebug = true;
            thread->debugReadSize = readSize;
            m_debugRequests.push_back(request);
            return DeliverDebug(owner);
        }
        default:
            return answer(-EINVAL, "");
    }
}

std::string ZqBroker::HangRecords(uint32_t readSize) {
    // Two-way calls to a process (not the service manager's own, which
    // wait for a name on purpose) whose sender has waited past the limit,
    // the longest first.
    const int64_t now = NowMs();
    std::vector<std::pair<int64_t, std::pair<Thread*, const Txn*>>> hung;
    for (auto& entry : m_threadConns)
        for (const auto& txn : entry.second->outgoing)
            if (txn->node && !txn->dead && now - txn->sentMs >= m_options.hangMs)
                hung.push_back({now - txn->sentMs, {entry.second.get(), txn.get()}});
    std::sort(hung.begin(), hung.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string all;
    for (const auto& one : hung) {
        if (all.size() + kHangRecordBytes > readSize || all.size() / kHangRecordBytes == kMaxHangRecords)
            break;
        const Txn& txn = *one.second.second;
        Process* sender = FindProcess(one.second.first->session);
        const auto node = m_nodes.find(txn.node);
        Process* target = node == m_nodes.end() ? nullptr : FindProcess(node->second.owner);
        std::string record(kHangRecordBytes, '\0');
        if (sender) PutText(&record, 0, ProcessName(sender->pid));
        if (target) PutText(&record, 96, ProcessName(target->pid));
        PutWord(&record, 144, static_cast<uint32_t>(std::min<int64_t>(one.first, UINT32_MAX)));
        PutWord(&record, 148, sender ? static_cast<uint32_t>(sender->pid) : 0);
        PutWord(&record, 152, target ? static_cast<uint32_t>(target->pid) : 0);
        PutWord(&record, 156, 0);  // the main board
        // The object as its owner's registry knows it: the debug thread
        // there names it by that id.
        PutWord(&record, 160, target ? node->second.localId : 0);
        PutWord(&record, 164, txn.record.code);
        all += record;
    }
    return all;
}

void ZqBroker::DeliverDebug(Process* process) {
    Thread* debug = FindThread(process->debugThread);
    if (!debug || !debug->waitingDebug) return;
    for (DebugRequest& request : m_debugRequests)
        if (request.session == process->session && request.delivered) return;  // one at a time
    for (DebugRequest& request : m_debugRequests) {
        if (request.session != process->session) continue;
        if (request.command.size() > debug->debugReadSize) continue;
        request.delivered = true;
        request.deadlineMs = NowMs() + kDebugRelayMs;
        debug->waitingDebug = false;
        if (!ZqSendMessage(debug->fd, ZQ_OP_ANSWER, Int32Parcel(0) + request.command, {}, kSendWaitMs))
            DropThread(debug);
        return;
    }
}

void ZqBroker::AnswerDebug(const DebugRequest& request, int32_t result, const std::string& bytes) {
    if (request.adminFd >= 0) {
        // A stalled admin client is its own loss.
        ZqSendMessage(request.adminFd, ZQ_OP_ANSWER, Int32Parcel(result) + bytes, {}, kSendWaitMs);
        return;
    }
    Thread* waiter = FindThread(request.serial);
    if (!waiter || !waiter->waitingDebug) return;
    waiter->waitingDebug = false;
    const std::string out = Int32Parcel(result) + (result == 0 ? bytes.substr(0, waiter->debugReadSize) : "");
    if (!ZqSendMessage(waiter->fd, ZQ_OP_ANSWER, out, {}, kSendWaitMs)) DropThread(waiter);
}

void ZqBroker::DropDebug(uint64_t session, uint64_t serial, int adminFd) {
    Process* process = FindProcess(session);
    const bool debugGone = process && serial && process->debugThread == serial;
    if (debugGone) process->debugThread = 0;
    std::vector<DebugRequest> failed;
    for (auto it = m_debugRequests.begin(); it != m_debugRequests.end();) {
        const bool requesterGone =
            (adminFd >= 0 && it->adminFd == adminFd) || (serial && it->serial == serial);
        const bool targetGone = debugGone && it->session == session;
        if (targetGone && !requesterGone) failed.push_back(*it);
        it = requesterGone || targetGone ? m_debugRequests.erase(it) : std::next(it);
    }
    for (const DebugRequest& request : failed) AnswerDebug(request, -ESRCH, std::string());
}

void ZqBroker::AcceptAdmin() {
    for (;;) {
        const int fd = accept4(m_admin, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only the broker's own user or root may steer debug threads.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            (peer.uid != 0 && peer.uid != geteuid())) {
            close(fd);
            continue;
        }
        m_adminConns.push_back(fd);
        Watch(fd);
    }
}

void ZqBroker::OnAdmin(int fd) {
    ZqMessage message;
    const int got = ZqReceiveMessage(fd, &message, 0, kChunkWaitMs);
    ZqCloseFds(&message.fds);
    ZqReader in(message.bytes);
    int32_t pid = 0;
    if (got != 0 || message.op != ZQ_OP_DEBUG_COMMAND || !in.Get(&pid) || in.Left() < 4 ||
        in.Left() > kMaxDebugCommand) {
        DropDebug(0, 0, fd);
        m_adminConns.erase(std::remove(m_adminConns.begin(), m_adminConns.end(), fd), m_adminConns.end());
        close(fd);
        return;
    }
    Process* target = nullptr;
    for (auto& entry : m_processes)
        if (entry.second->pid == pid && entry.second->debugThread) target = entry.second.get();
    if (!target) {
        ZqSendMessage(fd, ZQ_OP_ANSWER, Int32Parcel(-ESRCH), {}, kSendWaitMs);
        return;
    }
    DebugRequest request;
    request.session = target->session;
    request.command = message.bytes.substr(sizeof pid);
    request.adminFd = fd;
    request.deadlineMs = NowMs() + kDebugRelayMs;
    m_debugRequests.push_back(request);
    DeliverDebug(target);
}

int ZqBroker::ExpireDebug() {
    const int64_t now = NowMs();
    std::vector<DebugRequest> late;
    int64_t next = -1;
    for (auto it = m_debugRequests.begin(); it != m_debugRequests.end();) {
        if (it->deadlineMs <= now) {
            late.push_back(*it);
            it = m_debugRequests.erase(it);
            continue;
        }
        if (next < 0 || it->deadlineMs - now < next) next = it->deadlineMs - now;
        ++it;
    }
    for (const DebugRequest& request : late) AnswerDebug(request, -ETIMEDOUT, std::string());
    return static_cast<int>(next);
}

}  // namespace QZR0400
