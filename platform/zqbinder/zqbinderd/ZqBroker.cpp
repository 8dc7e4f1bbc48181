#include "ZqBroker.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "ZqAshmem.h"
#include "ZqDriverAbi.h"

namespace QZR0400 {

namespace {

const char kDescriptor[] = "zqbinder.os.IServiceManager";
const size_t kMaxName = 256;

// What no peer may hold: a begun message's next packet, or the taking of
// an answer's next packet, comes within kProgressMs; a new connection's
// opening within kOpeningMs.
const int kProgressMs = 1000;
const int kOpeningMs = 2000;
// One connection's turn in the event loop.
const size_t kPacketsPerWake = 16;
const size_t kAcceptsPerWake = 64;
// Answers a peer has not taken yet: at most this many bytes, and more than
// kUnsentBound for no longer than kDrainMs, however it trickles (a client
// of the device layer takes an answer whole at once).
const size_t kMaxQueuedBytes = 2 * size_t{kZqMaxMessage};
const size_t kUnsentBound = size_t{1} << 20;
const int kDrainMs = 2000;
// Returns queued for a thread that does not read them: at most this many,
// each for no longer than the unread limit (looked at this often).
const size_t kMaxReturns = 1024;
const int kUnreadCheckMs = 250;
// The calls and replies of one write taken in one turn of the loop.
const size_t kTransactionsPerTurn = 64;
// The calls a thread executes at once, each nested in the one before (each
// holds a frame of the thread's stack): a chain deeper than this fails.
const size_t kMaxNesting = 64;
// What a queued return, call or reply costs beside its data, and what a
// process's handle costs its holder (the maps that find it both ways, its
// counts and its node's list of holders).
const size_t kItemBytes = 256;
const size_t kHandleBytes = 256;
// What a connection holds in the broker beside what it keeps waiting (its
// state and its thread's, their entries in the tables), for its user.
const size_t kConnectionBytes = 2048;
// The heap is given back to the system once what users hold fell this much
// below its peak since the last time.
const size_t kTrimBytes = size_t{1} << 20;
// The part of the descriptor limit kept for root and the broker's own user.
const size_t kMinReserve = 128;
const size_t kPacketRoom = sizeof(ZqChunkHeader) + kZqChunk;
// Refusals are counted and logged at most this often.
const int kRefusalLogMs = 10000;
// A listening socket rests this long when no descriptor is left, not
// even the spare one.
const int kListenPauseMs = 100;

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

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t NowMs() {
    return NowNs() / 1000000;
}

// The time ms after now, counted from the next whole millisecond: NowMs()
// rounds down, so a deadline taken from it would come up to 1 ms early.
int64_t DeadlineInMs(int64_t ms) {
    return (NowNs() + 999999) / 1000000 + ms;
}

std::string Int32Parcel(int32_t value) {
    std::string out;
    ZqPut(&out, value);
    return out;
}

int OpenSpare() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

ZqUserLedger::Limits LimitsOf(const ZqBroker::Options& options) {
    ZqUserLedger::Limits limits = options.limits;
    rlimit files{};
    if (limits.sharedDescriptors == SIZE_MAX && getrlimit(RLIMIT_NOFILE, &files) == 0 &&
        files.rlim_cur != RLIM_INFINITY) {
        const size_t all = files.rlim_cur;
        const size_t reserve = std::max(kMinReserve, all / 8);
        limits.sharedDescriptors = all > reserve ? all - reserve : 0;
    }
    return limits;
}

// The descriptor objects the device layer sends descriptors for, in the
// order it sends them: those at aligned offsets inside the data.
size_t DescriptorObjects(const std::string& data, const std::vector<uint32_t>& offsets) {
    size_t count = 0;
    for (uint32_t offset : offsets) {
        flat_zqbinder_object flat;
        if (offset % 4 != 0 || uint64_t{offset} + sizeof flat > data.size()) continue;
        std::memcpy(&flat, data.data() + offset, sizeof flat);
        if (flat.type == ZQBINDER_TYPE_FD) ++count;
    }
    return count;
}

// The next count descriptors of a message (fewer when fewer are left),
// taken out of it.
std::vector<int> TakeDescriptors(std::vector<int>* fds, size_t* next, size_t count) {
    std::vector<int> taken;
    for (; count > 0 && *next < fds->size(); --count, ++*next) {
        taken.push_back((*fds)[*next]);
        (*fds)[*next] = -1;
    }
    return taken;
}

// Descriptors closed when they go, except those taken out (-1).
struct OwnedFds {
    std::vector<int> fds;
    ~OwnedFds() { ZqCloseFds(&fds); }
};

size_t ItemBytes(const std::string& data, const std::vector<uint32_t>& offsets) {
    return kItemBytes + data.size() + offsets.size() * 4;
}

// What the peer has not read yet of what the socket took.
size_t InFlight(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<size_t>(queued) : 0;
}

// The memory files and regions the descriptors keep while the broker
// holds them (a shared-memory region of a large parcel), in whole pages.
size_t PinnedBytes(const std::vector<int>& fds) {
    size_t pinned = 0;
    for (int fd : fds) {
        struct stat node;
        if (fd >= 0 && fstat(fd, &node) == 0 && S_ISREG(node.st_mode) && node.st_size > 0)
            pinned += (static_cast<size_t>(node.st_size) + 4095) & ~size_t{4095};
    }
    return pinned;
}

}  // namespace

struct ZqBroker::Txn {
    uint64_t fromSerial = 0;  // sending thread
    uint64_t fromSession = 0;
    uid_t fromUid = 0;       // the sender's user
    uint64_t node = 0;       // 0: the service manager
    uint64_t toSession = 0;  // the target's owner
    uid_t toUid = 0;         // and its user
    uint32_t targetId = 0;   // the target as its owner knows it
    zqbinder_transaction_data record{};
    std::string data;  // the service manager's request
    std::vector<uint32_t> offsets;
    bool needsReply = false;
    int64_t sentNs = 0;      // when the sender began to wait
    int64_t deadlineMs = 0;  // when its reply is late (0: never)
    size_t depth = 0;        // calls the sender was executing when it sent this
    bool dead = false;       // the callee has gone while the sender waited deeper
    bool timedOut = false;   // the reply was late while the sender waited deeper
};

// One return queued for a thread or a process.
struct ZqBroker::Item {
    Item() = default;
    Item(Item&&) = default;
    Item& operator=(Item&&) = default;
    ~Item() { ZqCloseFds(&fds); }
    uint32_t word = 0;
    std::string payload;
    std::string data;  // transactions and replies: data and offsets follow the record
    std::vector<uint32_t> offsets;
    std::vector<int> fds;
    std::shared_ptr<Txn> txn;  // an incoming transaction that awaits a reply
    // A completion that waits for what follows it (a reply, a nested call,
    // a failure, or a pool thread's next work), saving an exchange.
    bool withNext = false;
    int64_t queuedMs = 0;     // a thread's: since when it waits to be read
    uint64_t turn = 0;        // a process's: its place among its sender's user's
    uid_t from = 0;           // a call's: its sender's user
    ZqUserLedger::Hold held;  // for the user it is charged to
};

// A request for a name that is not there yet: only the name is kept, held
// for its sender's user.
struct ZqBroker::Parked {
    std::string name;
    std::shared_ptr<Txn> txn;
    ZqUserLedger::Hold held;
};

// A write/read taken a few calls a turn: its message, where the next
// command starts and the next descriptor is, and what it asked to read.
struct ZqBroker::PendingWrite {
    ~PendingWrite() { ZqCloseFds(&message.fds); }
    ZqMessage message;
    size_t at = 0;
    size_t nextFd = 0;
    uint32_t readSize = 0;
    uint32_t timeoutMs = 0;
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
    // What the returns in todo hold for the thread's own user: what it
    // gives back when it gives way.
    size_t keptBytes = 0;
    size_t keptFds = 0;
    void Tally(const Item& item, uid_t uid, bool queued) {
        if (item.held.Uid() != uid) return;
        const size_t bytes = item.held.Amount(ZqUserLedger::BYTES);
        const size_t fds = item.held.Amount(ZqUserLedger::DESCRIPTORS);
        keptBytes = queued ? keptBytes + bytes : keptBytes - std::min(bytes, keptBytes);
        keptFds = queued ? keptFds + fds : keptFds - std::min(fds, keptFds);
    }
    // A write/read whose commands are still being taken.
    std::unique_ptr<PendingWrite> pending;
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
    // Its handles, held for its user: the holder keeps them.
    ZqUserLedger::Hold handlesHeld;
    uint32_t outstanding = 0;
    // Its pool takes calls by turns of their senders' users: the turn of
    // the call taken last, and of each user's call queued last.
    uint64_t turn = 0;
    std::map<uid_t, uint64_t> lastTurn;
    int maxThreads = 0;
    int loopers = 0;
    int spawnPending = 0;
    uint64_t debugThread = 0;  // serial of the thread that serves its debug channel
    bool debugKill = false;    // the debug thread's next wait ends at once
    uint32_t debugLevels[3] = {0, 3, 0};
    bool failFlag = false;
};

// One accepted connection: what it is, who opened it, its message being
// put together and its answers waiting to be taken.
struct ZqBroker::Conn {
    enum Kind { OPENING, PROCESS, THREAD, ADMIN };
    // An answer the socket has not taken whole yet.
    struct Outgoing {
        uint32_t op = 0;
        std::string bytes;
        size_t sent = 0;
        std::vector<int> fds;     // copies, for a first packet not sent yet
        ZqUserLedger::Hold held;  // what is left of it, for the connection's user
    };
    int fd = -1;
    Kind kind = OPENING;
    pid_t pid = 0;
    uid_t uid = 0;
    bool privileged = false;   // root's or the broker's own user's: watched first
    ZqUserLedger::Hold held;   // the connection itself
    ZqUserLedger::Hold begun;  // its begun message's bytes and descriptors
    // Its answers (and the regions their descriptors hold) from when they
    // are sent until the peer has read them: what its socket took waits in
    // the peer's, outside the broker.
    ZqUserLedger::Hold unread;
    ZqAssembler in;
    int64_t inDeadlineMs = 0;  // the opening, or a begun message's next packet, by then
    std::deque<Outgoing> out;
    size_t outBytes = 0;
    int64_t outDeadlineMs = 0;    // the socket takes the next packet by then
    int64_t drainDeadlineMs = 0;  // its unsent answers are back within kUnsentBound by then
    ~Conn() {
        for (Outgoing& answer : out) ZqCloseFds(&answer.fds);
    }
};

namespace {

// The item's data no longer takes room in the area of holder (the process
// it is queued for), nor in memory.
void FreeData(ZqBroker::Item& item, ZqBroker::Process* holder) {
    const uint64_t bytes = item.data.size() + item.offsets.size() * 4;
    holder->outstanding -= static_cast<uint32_t>(std::min<uint64_t>(bytes, holder->outstanding));
    std::string().swap(item.data);
    std::vector<uint32_t>().swap(item.offsets);
}

// A completion that waits for what follows it is all the thread has.
bool Held(const std::deque<ZqBroker::Item>& todo) {
    return todo.size() == 1 && todo.front().withNext;
}

}  // namespace

bool ZqBroker::Pooled(const Thread* thread) {
    return thread->looper && thread->outgoing.empty() && thread->incoming.empty();
}

ZqBroker::ZqBroker(const Options& options)
    : m_options(options), m_ledger(LimitsOf(options)), m_packet(new char[kPacketRoom]) {
    m_spare = OpenSpare();
    m_ledger.SetGiveWay([this](uid_t uid, ZqUserLedger::Kind kind) { return GiveWay(uid, kind); });
}

ZqBroker::~ZqBroker() {
    // Each process learns of the end before any of its threads: a thread
    // whose connection ends while its process's stays was ended alone.
    for (const auto& process : m_processes) shutdown(process.second->fd, SHUT_RDWR);
    while (!m_threadConns.empty()) DropThread(m_threadConns.begin()->second.get());
    while (!m_processes.empty()) DropProcess(m_processes.begin()->first);
    while (!m_conns.empty()) CloseConn(m_conns.begin()->first);
    for (const auto& lingering : m_lingering) close(lingering.first);
    m_lingering.clear();
    for (int fd : {m_listen, m_admin, m_epoll, m_epollPrivileged, m_spare})
        if (fd >= 0) close(fd);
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

void ZqBroker::Watch(int fd, bool privileged) {
    // Connections stay registered until they are closed: no wait list is
    // built again for every wake-up.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(privileged ? m_epollPrivileged : m_epoll, EPOLL_CTL_ADD, fd, &event);
}

void ZqBroker::WatchOutput(Conn* conn, bool on) {
    epoll_event event{};
    event.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
    event.data.fd = conn->fd;
    epoll_ctl(conn->privileged ? m_epollPrivileged : m_epoll, EPOLL_CTL_MOD, conn->fd, &event);
}

void ZqBroker::Run(int stopFd) {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_epollPrivileged = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0 || m_epollPrivileged < 0) return;
    for (int fd : {m_listen, stopFd, m_admin, m_epollPrivileged})
        if (fd >= 0) Watch(fd, false);
    epoll_event events[64], privileged[64];
    for (;;) {
        const int ready = epoll_wait(m_epoll, events, 64, NextTimeout());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Connections first, new ones last: a descriptor closed while
        // serving this batch cannot come back as a new connection within it.
        bool accept = false, acceptAdmin = false;
        auto serve = [&](const epoll_event& event) {
            const int fd = event.data.fd;
            if (fd == m_listen) {
                accept = true;
            } else if (fd == m_admin) {
                acceptAdmin = true;
            } else if (fd != m_epollPrivileged) {
                if (event.events & EPOLLOUT) Flush(fd);
                if (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP)) OnReadable(fd);
            }
        };
        // Root's and the broker's own user's connections first, and again
        // after each of the others' (whose turn may take long): never behind
        // the others' in the ready list, however many of theirs are ready,
        // and answered at once.
        auto servePrivileged = [&] {
            const int first = std::max(0, epoll_wait(m_epollPrivileged, privileged, 64, 0));
            for (int i = 0; i < first; ++i) serve(privileged[i]);
            if (first > 0) Pump();
        };
        for (int i = 0; i < ready; ++i)
            if (events[i].data.fd == stopFd) return;
        servePrivileged();
        for (int i = 0; i < ready; ++i) {
            serve(events[i]);
            servePrivileged();
        }
        ResumeWrites();
        if (accept) Accept(m_listen, false);
        if (acceptAdmin) Accept(m_admin, true);
        Expire();
        Pump();
        DropOverdue(NowMs());
        // What users no longer hold is given back to the system, not only to
        // the heap: their bytes would stay in the broker's memory after
        // they have gone.
        const size_t held = m_ledger.Total(ZqUserLedger::BYTES);
        m_heldPeak = std::max(m_heldPeak, held);
        if (m_heldPeak - held >= kTrimBytes) {
            malloc_trim(0);
            m_heldPeak = held;
        }
    }
}

bool ZqBroker::RefuseWithSpare(int listenFd) {
    if (m_spare < 0) return false;
    close(m_spare);
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0) close(fd);
    m_spare = OpenSpare();
    errno = error;
    return fd >= 0;
}

void ZqBroker::Accept(int listenFd, bool admin) {
    for (size_t accepted = 0; accepted < kAcceptsPerWake; ++accepted) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EMFILE && errno != ENFILE) return;
            // No descriptor left: the client learns at once, and the
            // listening socket is not ready again and again for nothing.
            if (RefuseWithSpare(listenFd)) {
                NoteRefusal(NO_DESCRIPTOR, m_lastRefused);  // whose, it cannot tell
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, listenFd, nullptr);
            m_paused.push_back(listenFd);
            m_pausedUntilMs = DeadlineInMs(kListenPauseMs);
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only the broker's own user or root may steer debug threads.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            (admin && !ZqUserLedger::Privileged(peer.uid))) {
            close(fd);
            continue;
        }
        ZqUserLedger::Hold held(&m_ledger, peer.uid);
        if (!held.Add(ZqUserLedger::CONNECTIONS, 1)) {
            NoteRefusal(OVER_CAP, peer.uid);
            close(fd);
            continue;
        }
        if (!held.Add(ZqUserLedger::BYTES, kConnectionBytes)) {
            NoteHeld(ZqUserLedger::BYTES, peer.uid);
            close(fd);
            continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->held = std::move(held);
        conn->begun = ZqUserLedger::Hold(&m_ledger, peer.uid);
        conn->unread = ZqUserLedger::Hold(&m_ledger, peer.uid);
        conn->fd = fd;
        conn->kind = admin ? Conn::ADMIN : Conn::OPENING;
        conn->pid = peer.pid;
        conn->uid = peer.uid;
        conn->privileged = ZqUserLedger::Privileged(peer.uid);
        if (!admin) {
            conn->inDeadlineMs = DeadlineInMs(kOpeningMs);
            m_timed.insert(fd);
        }
        const bool privileged = conn->privileged;
        m_conns[fd] = std::move(conn);
        Watch(fd, privileged);
    }
}

void ZqBroker::OnReadable(int fd) {
    auto found = m_conns.find(fd);
    if (found == m_conns.end()) return;
    Conn* conn = found->second.get();
    if (conn->kind == Conn::PROCESS) {
        // A process speaks only at its opening: anything else, or the end of
        // the connection, is the process's end; a wake-up with nothing to
        // read is none.
        char byte;
        const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        return DropConn(fd);
    }
    if (conn->kind == Conn::THREAD) {
        auto thread = m_threadConns.find(fd);
        if (thread != m_threadConns.end() && Ending(thread->second->serial)) return;
    }
    for (size_t packets = 0; packets < kPacketsPerWake; ++packets) {
        std::vector<int> fds;
        // An opening is one packet without descriptors: they are not even
        // taken in, so a flood of openings that bring them costs no room
        // in the broker's table.
        const bool opening = conn->kind == Conn::OPENING;
        const ssize_t got = ZqReceivePacket(fd, m_packet.get(), kPacketRoom, false, opening ? nullptr : &fds);
        if (got == -EINTR) continue;
        if (got == -EAGAIN || got == -EWOULDBLOCK) return;
        if (opening && got == -EMSGSIZE) {
            NoteHeld(ZqUserLedger::DESCRIPTORS, conn->uid);
            return DropConn(fd);
        }
        if (got < 0 && got != -EMSGSIZE) {
            ZqCloseFds(&fds);
            return DropConn(fd);
        }
        const size_t length = got < 0 ? 0 : static_cast<size_t>(got);
        const ZqAssembler::Result result = conn->in.Add(m_packet.get(), length, got < 0, &fds);
        if (result == ZqAssembler::BAD || (result == ZqAssembler::MORE && conn->kind == Conn::OPENING))
            return DropConn(fd);
        if (result == ZqAssembler::MORE) {
            // What a begun message holds is held for its user, who may not
            // pass its bounds with it, the memory files its descriptors
            // hold too (none that may grow meanwhile).
            ZqUserLedger::Kind full = ZqUserLedger::KINDS;
            const std::vector<int>& files = conn->in.DescriptorsHeld();
            if (std::any_of(files.begin(), files.end(), ZqMemoryFileMayGrow) ||
                !conn->begun.Set(ZqUserLedger::BYTES, conn->in.Reserved() + PinnedBytes(files)))
                full = ZqUserLedger::BYTES;
            else if (!conn->begun.Set(ZqUserLedger::DESCRIPTORS, conn->in.Descriptors()))
                full = ZqUserLedger::DESCRIPTORS;
            if (full != ZqUserLedger::KINDS) {
                NoteHeld(full, conn->uid);
                return DropConn(fd);
            }
            // Each packet before the last is a whole chunk: progress.
            conn->inDeadlineMs = DeadlineInMs(kProgressMs);
            m_timed.insert(fd);
            continue;
        }
        conn->begun.Clear();
        ZqMessage message;
        conn->in.Take(&message);
        if (conn->kind != Conn::OPENING) conn->inDeadlineMs = 0;
        // One message per turn: the loop comes back while more waits.
        OnMessage(conn, message);
        ZqCloseFds(&message.fds);
        return;
    }
}

void ZqBroker::OnMessage(Conn* conn, ZqMessage& message) {
    switch (conn->kind) {
        case Conn::OPENING:
            return OnOpening(conn, message);
        case Conn::THREAD: {
            auto thread = m_threadConns.find(conn->fd);
            if (thread != m_threadConns.end()) OnThreadMessage(thread->second.get(), message);
            return;
        }
        case Conn::ADMIN:
            return OnAdmin(conn->fd, message);
        case Conn::PROCESS:
            return DropConn(conn->fd);
    }
}

void ZqBroker::OnOpening(Conn* conn, ZqMessage& hello) {
    const int fd = conn->fd;
    conn->inDeadlineMs = 0;
    if (hello.op == ZQ_OP_OPEN_PROCESS && hello.bytes.empty()) {
        auto process = std::make_unique<Process>();
        process->fd = fd;
        process->session = m_nextSession++;
        process->pid = conn->pid;
        process->euid = conn->uid;
        process->handlesHeld = ZqUserLedger::Hold(&m_ledger, conn->uid);
        conn->kind = Conn::PROCESS;
        const uint64_t session = process->session;
        m_processConns[fd] = session;
        m_processes[session] = std::move(process);
        std::string answer;
        ZqPut(&answer, session);
        if (!Send(fd, ZQ_OP_ANSWER, answer)) DropProcess(session);
        return;
    }
    uint64_t session = 0;
    ZqReader in(hello.bytes);
    Process* process = nullptr;
    if (hello.op == ZQ_OP_OPEN_THREAD && in.Get(&session) && in.Left() == 0) process = FindProcess(session);
    // A session belongs to the process that opened it: another process
    // cannot speak for it.
    const bool allowed = process && process->pid == conn->pid && process->euid == conn->uid;
    if (!allowed) {
        // Sent whole or not at all on a fresh connection; it stays readable
        // after the close.
        Send(fd, ZQ_OP_ANSWER, Int32Parcel(-EPERM));
        return CloseConn(fd);
    }
    auto thread = std::make_unique<Thread>();
    thread->fd = fd;
    thread->serial = m_nextSerial++;
    thread->session = session;
    conn->kind = Conn::THREAD;
    process->threads.push_back(thread.get());
    m_threads[thread->serial] = thread.get();
    Thread* opened = thread.get();
    m_threadConns[fd] = std::move(thread);
    if (!Send(fd, ZQ_OP_ANSWER, Int32Parcel(0))) DropThread(opened);
}

void ZqBroker::OnThreadMessage(Thread* thread, ZqMessage& message) {
    // A thread asks once and waits for its answer: a second request while
    // one is open breaks the exchange.
    if (thread->reading || thread->pending || thread->waitingTime || thread->waitingDebug)
        return DropThread(thread);
    if (message.op == ZQ_OP_IOCTL)
        OnIoctl(thread, message);
    else if (message.op == ZQ_OP_WRITE_READ)
        OnWriteRead(thread, message);
    else
        DropThread(thread);
}

bool ZqBroker::Send(int fd, uint32_t op, const std::string& bytes, const std::vector<int>& fds) {
    auto found = m_conns.find(fd);
    if (found == m_conns.end()) return false;
    Conn* conn = found->second.get();
    NoteRead(conn);
    if (!conn->unread.Add(ZqUserLedger::BYTES, bytes.size() + PinnedBytes(fds))) {
        NoteHeld(ZqUserLedger::BYTES, conn->uid);
        return false;
    }
    m_inFlight.insert(fd);
    size_t sent = 0;
    if (conn->out.empty()) {
        const int result = ZqSendPackets(fd, op, bytes, fds, &sent);
        if (result != 0) return result > 0;
    }
    // The peer does not take its answers now: they wait for it, a while
    // (their bytes held as unread), and their descriptors for its user.
    const size_t left = bytes.size() - sent;
    Conn::Outgoing answer;
    answer.held = ZqUserLedger::Hold(&m_ledger, conn->uid);
    if (conn->outBytes + left > kMaxQueuedBytes) {
        NoteHeld(ZqUserLedger::BYTES, conn->uid);
        return false;
    }
    if (!answer.held.Set(ZqUserLedger::DESCRIPTORS, sent == 0 ? fds.size() : 0)) {
        NoteHeld(ZqUserLedger::DESCRIPTORS, conn->uid);
        return false;
    }
    answer.op = op;
    answer.bytes = bytes;
    answer.sent = sent;
    for (size_t i = 0; sent == 0 && i < fds.size(); ++i) {
        const int copy = fcntl(fds[i], F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            ZqCloseFds(&answer.fds);
            return false;
        }
        answer.fds.push_back(copy);
    }
    conn->outBytes += left;
    if (conn->out.empty()) {
        WatchOutput(conn, true);
        conn->outDeadlineMs = DeadlineInMs(kProgressMs);
        m_timed.insert(fd);
    }
    // Progress does not count here: what passed the bound must be taken.
    if (conn->outBytes > kUnsentBound && !conn->drainDeadlineMs) {
        conn->drainDeadlineMs = DeadlineInMs(kDrainMs);
        m_timed.insert(fd);
    }
    conn->out.push_back(std::move(answer));
    return true;
}

void ZqBroker::Flush(int fd) {
    auto found = m_conns.find(fd);
    if (found == m_conns.end()) return;
    Conn* conn = found->second.get();
    while (!conn->out.empty()) {
        Conn::Outgoing& answer = conn->out.front();
        const size_t before = answer.sent;
        const int result = ZqSendPackets(fd, answer.op, answer.bytes, answer.fds, &answer.sent);
        if (result < 0) return DropConn(fd);
        if (answer.sent > before || result > 0) conn->outDeadlineMs = DeadlineInMs(kProgressMs);
        conn->outBytes -= answer.sent - before;
        if (conn->outBytes <= kUnsentBound) conn->drainDeadlineMs = 0;
        // The descriptors went with the first packet.
        if (answer.sent > 0) {
            ZqCloseFds(&answer.fds);
            answer.held.Set(ZqUserLedger::DESCRIPTORS, 0);
        }
        if (result == 0) return;
        conn->out.pop_front();
    }
    WatchOutput(conn, false);
    conn->outDeadlineMs = 0;
}

void ZqBroker::DropConn(int fd) {
    auto found = m_conns.find(fd);
    if (found == m_conns.end()) return;
    switch (found->second->kind) {
        case Conn::PROCESS: {
            auto process = m_processConns.find(fd);
            if (process != m_processConns.end()) return DropProcess(process->second);
            break;
        }
        case Conn::THREAD: {
            auto thread = m_threadConns.find(fd);
            if (thread != m_threadConns.end()) return DropThread(thread->second.get());
            break;
        }
        case Conn::ADMIN:
            DropDebug(0, 0, fd);
            break;
        case Conn::OPENING:
            break;
    }
    CloseConn(fd);
}

void ZqBroker::CloseConn(int fd) {
    auto found = m_conns.find(fd);
    if (found == m_conns.end()) return;
    std::unique_ptr<Conn> conn = std::move(found->second);
    m_conns.erase(found);
    m_timed.erase(fd);
    m_inFlight.erase(fd);
    // Taken off the wait list before the close: a copy of the descriptor
    // (a child forked by a process the broker runs in) would keep the
    // registration, and this connection's end would wake the next one
    // given its number.
    epoll_ctl(conn->privileged ? m_epollPrivileged : m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    // Answers the peer has not read stay in its socket, with the regions
    // their descriptors hold, for as long as it keeps that open: so do the
    // connection and what it holds for its user, though nothing more goes
    // either way.
    if (InFlight(fd) > 0 && conn->unread.Amount(ZqUserLedger::BYTES) &&
        conn->held.Set(ZqUserLedger::CONNECTIONS, 1)) {
        shutdown(fd, SHUT_RDWR);
        for (Conn::Outgoing& answer : conn->out) ZqCloseFds(&answer.fds);
        conn->out.clear();
        conn->begun.Clear();
        m_lingering[fd] = std::move(conn);
        return;
    }
    close(fd);
}

void ZqBroker::NoteRead(Conn* conn) {
    if (conn->unread.Amount(ZqUserLedger::BYTES) && conn->out.empty() && InFlight(conn->fd) == 0) {
        conn->unread.Clear();
        m_inFlight.erase(conn->fd);
    }
}

void ZqBroker::NoteReadAll() {
    for (const int fd : std::vector<int>(m_inFlight.begin(), m_inFlight.end())) {
        auto found = m_conns.find(fd);
        if (found == m_conns.end())
            m_inFlight.erase(fd);
        else
            NoteRead(found->second.get());
    }
    for (auto lingering = m_lingering.begin(); lingering != m_lingering.end();) {
        if (InFlight(lingering->first) > 0) {
            ++lingering;
            continue;
        }
        close(lingering->first);
        lingering = m_lingering.erase(lingering);
    }
}

void ZqBroker::Expire() {
    const int64_t now = NowMs();
    for (const int fd : std::vector<int>(m_timed.begin(), m_timed.end())) {
        auto found = m_conns.find(fd);
        if (found == m_conns.end()) {
            m_timed.erase(fd);
            continue;
        }
        // A packet may be waiting unread (more connections were ready than
        // one turn serves): read it before judging the connection.
        Conn* conn = found->second.get();
        if (conn->inDeadlineMs && now >= conn->inDeadlineMs) OnReadable(fd);
        found = m_conns.find(fd);
        if (found != m_conns.end() && found->second->outDeadlineMs && now >= found->second->outDeadlineMs)
            Flush(fd);
        found = m_conns.find(fd);
        if (found == m_conns.end()) continue;
        conn = found->second.get();
        auto past = [now](int64_t deadline) { return deadline && now >= deadline; };
        if (past(conn->inDeadlineMs) || past(conn->outDeadlineMs) || past(conn->drainDeadlineMs)) {
            NoteRefusal(STALLED, conn->uid);
            DropConn(fd);
            continue;
        }
        if (!conn->inDeadlineMs && !conn->outDeadlineMs && !conn->drainDeadlineMs) m_timed.erase(fd);
    }
    for (const uint64_t serial : std::vector<uint64_t>(m_timedCallers.begin(), m_timedCallers.end())) {
        Thread* thread = FindThread(serial);
        bool pending = false;
        for (size_t i = 0; thread && i < thread->outgoing.size(); ++i) {
            const std::shared_ptr<Txn> txn = thread->outgoing[i];
            if (!txn->deadlineMs || txn->timedOut || txn->dead) continue;
            if (now < txn->deadlineMs) {
                pending = true;
                continue;
            }
            TimeOut(thread, txn);
            thread = FindThread(serial);
        }
        if (!pending) m_timedCallers.erase(serial);
    }
    ExpireDebug(now);
    if (!m_paused.empty() && now >= m_pausedUntilMs) {
        if (m_spare < 0) m_spare = OpenSpare();
        for (int fd : m_paused) Watch(fd, false);
        m_paused.clear();
    }
    LogRefusals(now);
}

int ZqBroker::NextTimeout() {
    const int64_t now = NowMs();
    int64_t next = -1;
    auto sooner = [&](int64_t at) {
        if (at <= 0) return;
        const int64_t wait = std::max<int64_t>(at - now, 0);
        if (next < 0 || wait < next) next = wait;
    };
    for (const DebugRequest& request : m_debugRequests) sooner(request.deadlineMs);
    for (int fd : m_timed) {
        auto found = m_conns.find(fd);
        if (found == m_conns.end()) continue;
        sooner(found->second->inDeadlineMs);
        sooner(found->second->outDeadlineMs);
        sooner(found->second->drainDeadlineMs);
    }
    for (uint64_t serial : m_timedCallers)
        if (Thread* thread = FindThread(serial))
            for (const auto& txn : thread->outgoing)
                if (!txn->timedOut && !txn->dead) sooner(txn->deadlineMs);
    if (!m_paused.empty()) sooner(m_pausedUntilMs);
    if (!m_resuming.empty()) return 0;
    if (!m_unread.empty() || !m_inFlight.empty() || !m_lingering.empty())
        sooner(std::max<int64_t>(m_nextUnreadCheckMs, 1));
    for (uint64_t count : m_refusals)
        if (count) sooner(m_lastLogMs + kRefusalLogMs);
    return static_cast<int>(std::min<int64_t>(next, 60000));
}

void ZqBroker::NoteRefusal(Refusal kind, uid_t uid) {
    ++m_refusals[kind];
    m_lastRefused = uid;
}

void ZqBroker::NoteHeld(ZqUserLedger::Kind kind, uid_t uid) {
    switch (kind) {
        case ZqUserLedger::CONNECTIONS:
            return NoteRefusal(OVER_CAP, uid);
        case ZqUserLedger::DESCRIPTORS:
            return NoteRefusal(HELD_DESCRIPTORS, uid);
        case ZqUserLedger::NODES:
            return NoteRefusal(HELD_NODES, uid);
        case ZqUserLedger::NAMES:
            return NoteRefusal(HELD_NAMES, uid);
        default:
            return NoteRefusal(HELD_BYTES, uid);
    }
}

void ZqBroker::LogRefusals(int64_t now) {
    uint64_t total = 0;
    for (uint64_t count : m_refusals) total += count;
    if (!total || (m_lastLogMs >= 0 && now - m_lastLogMs < kRefusalLogMs)) return;
    auto count = [this](Refusal kind) { return static_cast<unsigned long long>(m_refusals[kind]); };
    std::fprintf(stderr,
                 "zqbinderd: refused %llu connections over a user's cap or all users' bound and %llu with no "
                 "descriptor left, "
                 "dropped %llu stalled and %llu threads that left their returns unread, ended %llu "
                 "connections of the heaviest user to make room for others and %llu service waits past "
                 "their deadline; past a user's bounds refused %llu for descriptors, %llu for bytes, "
                 "%llu for objects, %llu for names (last user %u)\n",
                 count(OVER_CAP), count(NO_DESCRIPTOR), count(STALLED), count(UNREAD), count(GAVE_WAY),
                 count(WAIT_EXPIRED), count(HELD_DESCRIPTORS), count(HELD_BYTES), count(HELD_NODES),
                 count(HELD_NAMES), static_cast<unsigned>(m_lastRefused));
    std::fflush(stderr);
    for (uint64_t& count : m_refusals) count = 0;
    m_lastLogMs = now;
}

ZqBroker::Thread* ZqBroker::FindThread(uint64_t serial) {
    auto found = m_threads.find(serial);
    return found == m_threads.end() ? nullptr : found->second;
}

ZqBroker::Process* ZqBroker::FindProcess(uint64_t session) {
    auto found = m_processes.find(session);
    return found == m_processes.end() ? nullptr : found->second.get();
}

void ZqBroker::DiscardItem(Item& item, Process* holder) {
    ZqCloseFds(&item.fds);
    if (holder) FreeData(item, holder);
    if (!item.txn || !item.txn->needsReply) return;
    Thread* sender = FindThread(item.txn->fromSerial);
    if (!sender) return;
    // The sender learns of the death when it waits on that call: at once,
    // or, for an outer call of a chain it works deeper in, once back there.
    item.txn->dead = true;
    SettleFailed(sender);
}

void ZqBroker::SettleFailed(Thread* thread) {
    if (thread->outgoing.empty()) return;
    const std::shared_ptr<Txn> top = thread->outgoing.back();
    if (!(top->dead || top->timedOut) || thread->incoming.size() != top->depth) return;
    thread->outgoing.pop_back();
    PokePool(FindProcess(thread->session));
    if (top->dead)
        Queue(thread, RET_DEAD_REPLY);
    else
        Queue(thread, RET_ERROR, false, Int32Parcel(-ETIMEDOUT));
}

void ZqBroker::TimeOut(Thread* sender, const std::shared_ptr<Txn>& txn) {
    txn->timedOut = true;
    // Not taken yet: taken back, so the target never runs it.
    auto takeBack = [&](std::deque<Item>& todo, Process* owner, Thread* queue) {
        for (auto it = todo.begin(); it != todo.end(); ++it) {
            if (it->txn != txn || it->word != RET_TRANSACTION) continue;
            FreeData(*it, owner);
            if (queue) queue->Tally(*it, owner->euid, false);
            todo.erase(it);
            return true;
        }
        return false;
    };
    if (txn->node == 0) {
        auto& parked = m_parkedGets;
        const auto ended = std::remove_if(parked.begin(), parked.end(),
                                          [&](const Parked& entry) { return entry.txn == txn; });
        if (ended != parked.end()) NoteRefusal(WAIT_EXPIRED, FindProcess(sender->session)->euid);
        parked.erase(ended, parked.end());
    } else if (Process* target = FindProcess(txn->toSession)) {
        bool taken = takeBack(target->todo, target, nullptr);
        for (size_t i = 0; !taken && i < target->threads.size(); ++i)
            taken = takeBack(target->threads[i]->todo, target, target->threads[i]);
    }
    SettleFailed(sender);
}

void ZqBroker::DropThread(Thread* thread) {
    const int fd = thread->fd;
    auto owned = std::move(m_threadConns[fd]);
    m_threadConns.erase(fd);
    m_threads.erase(thread->serial);
    m_poked.erase(thread->serial);
    m_timedCallers.erase(thread->serial);
    m_unread.erase(thread->serial);
    m_overdue.erase(thread->serial);
    m_resuming.erase(thread->serial);
    CloseConn(fd);
    Process* process = FindProcess(thread->session);
    for (Item& item : thread->todo) DiscardItem(item, process);
    for (auto& txn : thread->incoming) {
        Item owed;
        owed.txn = txn;
        DiscardItem(owed, nullptr);
    }
    auto& parked = m_parkedGets;
    parked.erase(std::remove_if(parked.begin(), parked.end(),
                                [&](const Parked& entry) {
                                    return std::count(thread->outgoing.begin(), thread->outgoing.end(),
                                                      entry.txn) > 0;
                                }),
                 parked.end());
    m_timeWaiters.erase(std::remove(m_timeWaiters.begin(), m_timeWaiters.end(), thread->serial),
                        m_timeWaiters.end());
    DropDebug(thread->session, thread->serial, -1);
    if (process) {
        auto& threads = process->threads;
        threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
        if (thread->looper) --process->loopers;
        PokePool(process);
    }
}

void ZqBroker::DropProcess(uint64_t session) {
    Process* process = FindProcess(session);
    if (!process) return;
    while (!process->threads.empty()) DropThread(process->threads.back());
    for (Item& item : process->todo) DiscardItem(item, nullptr);
    process->todo.clear();
    // Its handles go, its names and objects die with it.
    while (!process->handles.empty()) DropHandle(process, process->handles.begin()->first);
    std::vector<std::string> names;
    for (const auto& entry : m_services)
        if (FindNode(entry.second)->owner == session) names.push_back(entry.first);
    for (const std::string& name : names) Name(name, 0);
    std::vector<uint64_t> nodes;
    for (const auto& entry : process->nodes) nodes.push_back(entry.second);
    for (uint64_t node : nodes) KillNode(node);
    const int fd = process->fd;
    m_processConns.erase(fd);
    m_processes.erase(session);
    CloseConn(fd);
}

void ZqBroker::Queue(Thread* thread, uint32_t word, bool withNext, const std::string& payload) {
    Item item;
    item.word = word;
    item.withNext = withNext;
    item.payload = payload;
    Push(thread, std::move(item));
}

void ZqBroker::Push(Thread* thread, Item item) {
    Process* process = FindProcess(thread->session);
    if (m_overdue.count(thread->serial)) return DiscardItem(item, process);
    // A return that holds nothing yet (a completion or a failure) is the
    // thread's user's: that user keeps it by not reading.
    const uid_t uid = process->euid;
    bool fits = thread->todo.size() < kMaxReturns;
    if (fits && !item.held.Amount(ZqUserLedger::BYTES)) {
        item.held = ZqUserLedger::Hold(&m_ledger, uid);
        fits = item.held.Add(ZqUserLedger::BYTES, kItemBytes);
        if (!fits) NoteHeld(ZqUserLedger::BYTES, uid);
    }
    if (!fits) {
        NoteRefusal(UNREAD, uid);
        m_overdue.insert(thread->serial);
        return DiscardItem(item, process);
    }
    item.queuedMs = NowMs();
    m_unread.insert(thread->serial);
    thread->Tally(item, uid, true);
    thread->todo.push_back(std::move(item));
    Poke(thread);
}

void ZqBroker::DropOverdue(int64_t now) {
    if (now >= m_nextUnreadCheckMs) {
        m_nextUnreadCheckMs = now + kUnreadCheckMs;
        NoteReadAll();
        for (const uint64_t serial : std::vector<uint64_t>(m_unread.begin(), m_unread.end())) {
            Thread* thread = FindThread(serial);
            if (!thread || thread->todo.empty()) {
                m_unread.erase(serial);
                continue;
            }
            // A completion held for what follows waits on the broker.
            if (thread->reading && Held(thread->todo)) continue;
            if (now - thread->todo.front().queuedMs >= m_options.unreadMs) {
                NoteRefusal(UNREAD, FindProcess(thread->session)->euid);
                m_overdue.insert(serial);
            }
        }
    }
    while (!m_overdue.empty()) {
        const uint64_t serial = *m_overdue.begin();
        m_overdue.erase(m_overdue.begin());
        if (Thread* thread = FindThread(serial)) DropThread(thread);
    }
    for (const uint64_t session : std::exchange(m_endingSessions, {})) DropProcess(session);
}

bool ZqBroker::GiveWay(uid_t uid, ZqUserLedger::Kind kind) {
    const bool table = kind == ZqUserLedger::CONNECTIONS || kind == ZqUserLedger::DESCRIPTORS;
    if (!table && kind != ZqUserLedger::BYTES) return false;  // objects and names are no returns
    Thread* heaviest = nullptr;
    size_t most = 0;
    for (const auto& entry : m_processes) {
        if (entry.second->euid != uid) continue;
        for (Thread* thread : entry.second->threads) {
            // A thread in a read that is answered after this turn, or whose
            // completion waits for what follows, waits on the broker, not
            // the other way round.
            if (Ending(thread->serial) || thread->todo.empty() ||
                (thread->reading && (m_poked.count(thread->serial) || Held(thread->todo))))
                continue;
            const size_t kept = table ? 1 + thread->keptFds : thread->keptBytes;  // 1: its connection
            if (kept > most) {
                most = kept;
                heaviest = thread;
            }
        }
    }
    if (heaviest) {
        EndForRoom(heaviest);
        return true;
    }
    return table && GiveConnection(uid);
}

void ZqBroker::EndForRoom(Thread* thread) {
    // Its returns are never read now: their data, room and descriptors go
    // at once, and the rest goes with the thread after this turn (freeing
    // the thread here would pull it from under the call paths running;
    // the calls among its returns learn of their end then).
    Process* process = FindProcess(thread->session);
    for (Item& item : thread->todo) {
        FreeData(item, process);
        item.held.Clear();
        ZqCloseFds(&item.fds);
    }
    thread->keptBytes = thread->keptFds = 0;
    // So does what is left of its write: its message is never taken on
    // (a write that ends takes nothing more), and its room is given back
    // with it, not while it still fills the heap until the turn ends.
    if (thread->pending) {
        std::string().swap(thread->pending->message.bytes);
        ZqCloseFds(&thread->pending->message.fds);
    }
    auto conn = m_conns.find(thread->fd);
    if (conn != m_conns.end()) {
        conn->second->held.Clear();
        conn->second->begun.Clear();
    }
    NoteRefusal(GAVE_WAY, process->euid);
    m_overdue.insert(thread->serial);
}

bool ZqBroker::GiveConnection(uid_t uid) {
    for (auto& entry : m_conns) {
        Conn& conn = *entry.second;
        if (conn.kind != Conn::OPENING || conn.uid != uid) continue;
        // Not opened yet: nothing else refers to it, it goes now.
        NoteRefusal(GAVE_WAY, uid);
        CloseConn(conn.fd);
        return true;
    }
    // Then the thread that waits least on anyone: one with nothing in hand,
    // a process of no thread, a thread waiting in a read for work, one
    // waiting on a call. A thread answered in this turn is passed over.
    enum { IDLE, BARE_PROCESS, READING, IN_CALL, NONE };
    int best = NONE;
    Thread* thread = nullptr;
    Process* bare = nullptr;
    for (auto& entry : m_processes) {
        Process* process = entry.second.get();
        if (process->euid != uid || m_endingSessions.count(process->session)) continue;
        if (process->threads.empty() && best > BARE_PROCESS) {
            best = BARE_PROCESS;
            bare = process;
        }
        for (Thread* candidate : process->threads) {
            if (Ending(candidate->serial) || m_poked.count(candidate->serial)) continue;
            const bool inCall = !candidate->incoming.empty() || !candidate->outgoing.empty() ||
                                !candidate->todo.empty() || candidate->waitingTime || candidate->waitingDebug;
            const int rank = inCall ? IN_CALL : candidate->reading ? READING : IDLE;
            if (rank < best) {
                best = rank;
                thread = candidate;
            }
        }
        if (best == IDLE) break;
    }
    if (best == NONE) return false;
    if (best != BARE_PROCESS) {
        EndForRoom(thread);
        return true;
    }
    // Its end, as of any process, after this turn.
    auto conn = m_conns.find(bare->fd);
    if (conn != m_conns.end()) conn->second->held.Clear();
    NoteRefusal(GAVE_WAY, uid);
    m_endingSessions.insert(bare->session);
    return true;
}

void ZqBroker::Poke(Thread* thread) {
    m_poked.insert(thread->serial);
}

void ZqBroker::PokePool(Process* process) {
    if (!process) return;
    for (Thread* thread : process->threads)
        if (thread->looper && thread->reading) m_poked.insert(thread->serial);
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
            // Every process reads what one sets: root's, or the broker's user's.
            if (!ZqUserLedger::Privileged(process->euid))
                result = -EPERM;
            else if (!intArgument(&m_boardInfo))
                result = -EINVAL;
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
            // Every process's epoch time adds this value.
            if (!ZqUserLedger::Privileged(process->euid)) {
                result = -EPERM;
                break;
            }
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
                if (!Send(waiter->fd, ZQ_OP_ANSWER, answer)) DropThread(waiter);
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
    if (result == 0) answer += argument;
    if (!Send(thread->fd, ZQ_OP_ANSWER, answer)) DropThread(thread);
}

void ZqBroker::OnWriteRead(Thread* thread, ZqMessage& message) {
    auto write = std::make_unique<PendingWrite>();
    ZqReader in(message.bytes);
    bool ok = in.Get(&write->readSize);
    if (ok && (write->readSize & kZqCallTimeout)) ok = in.Get(&write->timeoutMs);
    thread->combine = (write->readSize & kZqCombineCompletions) != 0;
    write->readSize &= ~(kZqCombineCompletions | kZqCallTimeout);
    write->at = in.At();
    write->message.bytes.swap(message.bytes);
    write->message.fds.swap(message.fds);
    thread->pending = std::move(write);
    if (!ok) return FinishWrite(thread, false);
    ContinueWrite(thread);
}

void ZqBroker::ContinueWrite(Thread* thread) {
    PendingWrite& write = *thread->pending;
    Process* process = FindProcess(thread->session);
    ZqReader in(write.message.bytes);
    in.Take(write.at);
    bool ok = true;
    size_t transactions = 0;
    while (ok && in.Left() > 0) {
        // A thread that ends after this turn sends nothing more.
        if (Ending(thread->serial)) return FinishWrite(thread, true);
        // The loop serves everyone: a write of many calls is taken a few at
        // a time, one turn after another, and what is left of it is held
        // for its user meanwhile.
        if (transactions == kTransactionsPerTurn) {
            write.at = in.At();
            auto conn = m_conns.find(thread->fd);
            if (conn != m_conns.end() &&
                (!conn->second->begun.Set(ZqUserLedger::BYTES, write.message.bytes.capacity()) ||
                 !conn->second->begun.Set(ZqUserLedger::DESCRIPTORS,
                                          write.message.fds.size() - write.nextFd))) {
                NoteHeld(ZqUserLedger::BYTES, FindProcess(thread->session)->euid);
                m_overdue.insert(thread->serial);
                return FinishWrite(thread, true);
            }
            m_resuming.insert(thread->serial);
            return;
        }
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
            std::string bytes(data, record.data_size);
            std::vector<int> fds =
                TakeDescriptors(&write.message.fds, &write.nextFd, DescriptorObjects(bytes, list));
            OnTransaction(thread, command, record, std::move(bytes), std::move(list), std::move(fds),
                          write.timeoutMs);
            ++transactions;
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
                if (command == CMD_REGISTER_THREAD && process->spawnPending > 0) --process->spawnPending;
                // A pool holds the main thread and at most the maximum
                // beside it; more would only be waiters to look through.
                if (!thread->looper && process->loopers > ZQBINDER_MAX_POOL_THREADS) break;
                if (!thread->looper) ++process->loopers;
                thread->looper = true;
                thread->isMain = command == CMD_ENTER_THREAD;
                break;
            case CMD_EXIT_THREAD:
                if (thread->looper) --process->loopers;
                thread->looper = false;
                break;
            case CMD_DEL_BINDER_NODE:
                in.Get(&word32);
                if (process->nodes.count(word32)) KillNode(process->nodes[word32]);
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
    FinishWrite(thread, ok);
}

void ZqBroker::FinishWrite(Thread* thread, bool ok) {
    const uint32_t readSize = thread->pending->readSize;
    thread->pending.reset();
    m_resuming.erase(thread->serial);
    auto conn = m_conns.find(thread->fd);
    if (conn != m_conns.end()) conn->second->begun.Clear();
    Process* process = FindProcess(thread->session);
    if (!ok || readSize == 0) {
        // A malformed write fails whole; with nothing to read, answered at
        // once (a thread that ends after this turn too: what it sent was
        // taken as far as it went).
        std::string answer = Int32Parcel(ok ? 0 : -EINVAL);
        ZqPut(&answer, uint32_t{0});
        if (!Send(thread->fd, ZQ_OP_ANSWER, answer)) DropThread(thread);
        return;
    }
    if (Ending(thread->serial)) return;
    thread->reading = true;
    thread->readSize = readSize;
    Poke(thread);
    // A pool thread that waits idle may let another of its process go.
    if (thread->looper && thread->todo.empty() && thread->outgoing.empty()) PokePool(process);
}

void ZqBroker::ResumeWrites() {
    for (const uint64_t serial : std::vector<uint64_t>(m_resuming.begin(), m_resuming.end())) {
        m_resuming.erase(serial);
        Thread* thread = FindThread(serial);
        if (thread && thread->pending) ContinueWrite(thread);
    }
}

ZqBroker::Node* ZqBroker::FindNode(uint64_t id) {
    auto found = m_nodes.find(id);
    return found == m_nodes.end() ? nullptr : &found->second;
}

uint64_t ZqBroker::LiveNode(Process* owner, uint32_t localId) {
    auto found = owner->nodes.find(localId);
    if (found == owner->nodes.end()) return 0;
    const Node* node = FindNode(found->second);
    return node && !node->dead ? found->second : 0;
}

uint64_t ZqBroker::NodeFor(Process* owner, uint32_t localId) {
    if (const uint64_t live = LiveNode(owner, localId)) return live;
    const uint64_t id = m_nextNode++;
    Node& node = m_nodes[id];
    node.owner = owner->session;
    node.uid = owner->euid;
    node.localId = localId;
    owner->nodes[localId] = id;
    return id;
}

void ZqBroker::CountHandle(Process* process, uint32_t command, uint32_t handle) {
    if (!process->handles.count(handle)) return;
    // A handle nobody counted lives as long as its process (or its
    // object); a counted one goes when its last reference does. Counts
    // never fall below zero.
    const bool released = command == CMD_RELEASE || command == CMD_DECREFS;
    if (released && !process->refs.count(handle)) return;
    auto& counts = process->refs[handle];
    if (command == CMD_ACQUIRE) ++counts.first;
    if (command == CMD_INCREFS) ++counts.second;
    if (command == CMD_RELEASE && counts.first > 0) --counts.first;
    if (command == CMD_DECREFS && counts.second > 0) --counts.second;
    if (!released || counts.first > 0 || counts.second > 0) return;
    DropHandle(process, handle);
}

void ZqBroker::DropHandle(Process* process, uint32_t handle) {
    auto found = process->handles.find(handle);
    if (found == process->handles.end()) return;
    const uint64_t id = found->second;
    process->handleOf.erase(id);
    process->handles.erase(found);
    process->refs.erase(handle);
    KeepHandles(process);
    if (Node* node = FindNode(id)) node->holders.erase(process->session);
    ReleaseNode(id);
}

void ZqBroker::KillNode(uint64_t id) {
    Node* node = FindNode(id);
    if (!node || node->dead) return;
    node->dead = true;
    // Nothing can call through them, and they would stay as long as the
    // processes that hold them; a counted one stays until its last
    // reference goes.
    for (const uint64_t session : std::vector<uint64_t>(node->holders.begin(), node->holders.end())) {
        Process* holder = FindProcess(session);
        auto handle = holder->handleOf.find(id);
        if (!holder->refs.count(handle->second)) DropHandle(holder, handle->second);
    }
    ReleaseNode(id);
}

void ZqBroker::ReleaseNode(uint64_t id) {
    const Node* node = FindNode(id);
    if (!node || !node->holders.empty() || node->names > 0) return;
    // Its owner makes it again when it sends the object once more.
    if (Process* owner = FindProcess(node->owner)) {
        auto own = owner->nodes.find(node->localId);
        if (own != owner->nodes.end() && own->second == id) owner->nodes.erase(own);
    }
    m_ledger.Give(node->uid, ZqUserLedger::NODES, 1);
    m_nodes.erase(id);
}

bool ZqBroker::Name(const std::string& name, uint64_t node) {
    auto held = m_services.find(name);
    const uint64_t before = held == m_services.end() ? 0 : held->second;
    if (before == node) return true;
    // A name is its owner's user's from its first object to its removal
    // (its process's objects are all that user's).
    if (node && !before && !m_ledger.Take(FindNode(node)->uid, ZqUserLedger::NAMES, 1)) return false;
    if (node) {
        ++FindNode(node)->names;
        m_services[name] = node;
    } else {
        m_services.erase(held);
        m_ledger.Give(FindNode(before)->uid, ZqUserLedger::NAMES, 1);
    }
    if (before) {
        --FindNode(before)->names;
        ReleaseNode(before);
    }
    return true;
}

uint32_t ZqBroker::HandleFor(Process* process, uint64_t node) {
    auto found = process->handleOf.find(node);
    if (found != process->handleOf.end()) return found->second;
    const uint32_t handle = process->nextHandle++;
    process->handles[handle] = node;
    process->handleOf[node] = handle;
    FindNode(node)->holders.insert(process->session);
    return handle;
}

flat_zqbinder_object ZqBroker::ObjectIn(Process* process, uint64_t node, uint32_t flags) {
    const Node& target = *FindNode(node);
    if (target.owner == process->session)
        return {ZQBINDER_TYPE_BINDER, flags, target.localId, target.localId};
    return {ZQBINDER_TYPE_HANDLE, flags, HandleFor(process, node), 0};
}

uint32_t ZqBroker::Admit(Process* from, Process* to, const std::string& data,
                         const std::vector<uint32_t>& offsets, const std::vector<int>& fds,
                         ZqUserLedger::Hold* held) {
    // Objects first: a list no driver would take fails as a whole,
    // whatever room there is.
    const size_t room = m_ledger.Room(from->euid, ZqUserLedger::NODES);
    std::unordered_set<uint32_t> fresh;    // local objects without a node yet, at most one past the room
    std::unordered_set<uint64_t> reached;  // nodes to has no handle for yet
    const bool handles = to && from != to;
    auto reaches = [&](uint64_t node) {
        if (handles && FindNode(node)->owner != to->session && !to->handleOf.count(node))
            reached.insert(node);
    };
    size_t descriptors = 0;
    uint64_t end = 0;
    for (uint32_t offset : offsets) {
        // Inside the data, aligned, ascending and disjoint.
        if (offset % 4 != 0 || offset < end || uint64_t{offset} + sizeof(flat_zqbinder_object) > data.size())
            return RET_FAILED_REPLY;
        end = uint64_t{offset} + sizeof(flat_zqbinder_object);
        flat_zqbinder_object flat;
        std::memcpy(&flat, data.data() + offset, sizeof flat);
        if (flat.type == ZQBINDER_TYPE_BINDER) {
            if (flat.binder == 0) return RET_FAILED_REPLY;
            const uint64_t live = LiveNode(from, flat.binder);
            if (live)
                reaches(live);
            else if (handles && fresh.size() <= room)
                fresh.insert(flat.binder);
        } else if (flat.type == ZQBINDER_TYPE_HANDLE) {
            auto handle = from->handles.find(flat.binder);
            if (handle == from->handles.end()) return RET_FAILED_REPLY;
            reaches(handle->second);
        } else if (flat.type != ZQBINDER_TYPE_FD || ++descriptors > fds.size()) {
            return RET_FAILED_REPLY;
        }
    }
    // A memory file is counted at its size when it is taken: one that may
    // grow while it waits would pass that.
    if (std::any_of(fds.begin(), fds.end(), ZqMemoryFileMayGrow)) return RET_FAILED_REPLY;
    const uint64_t bytes = data.size() + offsets.size() * 4;
    if (to && to->outstanding + bytes > m_options.areaBytes) return RET_FAILED_REPLY_NO_MEM;
    // Its bytes and descriptors, the handles the receiver will hold (its
    // user's), the sender's new objects.
    ZqUserLedger::Kind full = ZqUserLedger::KINDS;
    uid_t whose = held->Uid();
    if (!held->Add(ZqUserLedger::BYTES, ItemBytes(data, offsets) + PinnedBytes(fds))) {
        full = ZqUserLedger::BYTES;
    } else if (!held->Add(ZqUserLedger::DESCRIPTORS, descriptors)) {
        full = ZqUserLedger::DESCRIPTORS;
    } else if (handles && m_ledger.Room(to->euid, ZqUserLedger::BYTES) <
                              (reached.size() + fresh.size()) * kHandleBytes) {
        full = ZqUserLedger::BYTES;
        whose = to->euid;
    } else if (!m_ledger.Take(from->euid, ZqUserLedger::NODES, fresh.size())) {
        full = ZqUserLedger::NODES;
        whose = from->euid;
    }
    if (full == ZqUserLedger::KINDS) return 0;
    NoteHeld(full, whose);
    held->Clear();
    return RET_FAILED_REPLY_NO_MEM;
}

void ZqBroker::Translate(Process* from, Process* to, std::string* data, const std::vector<uint32_t>& offsets,
                         std::vector<int>* fds, std::vector<int>* out) {
    size_t nextFd = 0;
    for (uint32_t offset : offsets) {
        flat_zqbinder_object flat;
        std::memcpy(&flat, data->data() + offset, sizeof flat);
        uint64_t node = 0;
        if (flat.type == ZQBINDER_TYPE_BINDER && from != to) {
            node = NodeFor(from, flat.binder);
        } else if (flat.type == ZQBINDER_TYPE_BINDER) {
            flat.cookie = flat.binder;  // its own object, as its registry knows it
        } else if (flat.type == ZQBINDER_TYPE_HANDLE) {
            node = from->handles[flat.binder];
        } else {
            out->push_back((*fds)[nextFd]);
            (*fds)[nextFd++] = -1;
            flat.binder = 0;  // the receiver's device layer puts its own number here
            flat.cookie = 1;
        }
        if (node) flat = ObjectIn(to, node, flat.flags);
        std::memcpy(&(*data)[offset], &flat, sizeof flat);
    }
    KeepHandles(to);
}

void ZqBroker::KeepHandles(Process* process) {
    if (process) process->handlesHeld.Set(ZqUserLedger::BYTES, process->handles.size() * kHandleBytes);
}

bool ZqBroker::RoomForHandle(Process* process, uint64_t node) {
    return FindNode(node)->owner == process->session || process->handleOf.count(node) ||
           m_ledger.Room(process->euid, ZqUserLedger::BYTES) >= kHandleBytes;
}

void ZqBroker::AnswerWithObject(Thread* thread, const std::shared_ptr<Txn>& txn, uint64_t node) {
    Process* caller = FindProcess(thread->session);
    if (!txn->needsReply || !thread->Awaits(txn)) return;
    if (!RoomForHandle(caller, node)) {
        NoteHeld(ZqUserLedger::BYTES, caller->euid);
        thread->outgoing.pop_back();
        return Queue(thread, RET_FAILED_REPLY_NO_MEM);
    }
    std::string data;
    ZqPut(&data, ObjectIn(caller, node, ZQBINDER_FLAT_FLAGS));
    KeepHandles(caller);
    AnswerCall(thread, txn, std::move(data), {0});
}

void ZqBroker::OnTransaction(Thread* thread, uint32_t command, const zqbinder_transaction_data& record,
                             std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                             uint32_t timeoutMs) {
    OwnedFds own{std::move(fds)};
    Process* process = FindProcess(thread->session);
    if (command == CMD_REPLY) {
        // A thread answers the innermost call it executes, and not while it
        // waits on a call it made from that one: its caller would take a
        // reply while it runs another call, and keep it unread.
        if (!thread->incoming.empty() && !thread->outgoing.empty() &&
            thread->outgoing.back()->depth == thread->incoming.size())
            return Queue(thread, RET_FAILED_REPLY);
        // A pool thread's reply completes with the next work it is given.
        Queue(thread, RET_TRANSACTION_COMPLETE,
              thread->combine && thread->looper && thread->outgoing.empty());
        if (thread->incoming.empty()) return;
        std::shared_ptr<Txn> txn = thread->incoming.back();
        thread->incoming.pop_back();
        SettleFailed(thread);
        // The thread is free again: a call of its pool's queue may be its
        // share's now.
        PokePool(process);
        Thread* sender = FindThread(txn->fromSerial);
        if (!sender || !sender->Awaits(txn)) return;
        // The reply waits for its caller's thread to read it: that thread's
        // user keeps it, not the replier.
        Process* to = FindProcess(sender->session);
        ZqUserLedger::Hold held(&m_ledger, to->euid);
        if (const uint32_t refused = Admit(process, to, data, offsets, own.fds, &held)) {
            sender->outgoing.pop_back();
            Queue(sender, refused);
            return;
        }
        std::vector<int> moved;
        Translate(process, to, &data, offsets, &own.fds, &moved);
        ReplyTo(sender, std::move(data), std::move(offsets), std::move(moved), record.flags, &record,
                std::move(held));
        return;
    }
    auto txn = std::make_shared<Txn>();
    txn->fromSerial = thread->serial;
    txn->fromSession = process->session;
    txn->fromUid = process->euid;
    txn->record = record;
    txn->record.sender_pid = process->pid;  // never what the sender wrote
    txn->record.sender_euid = process->euid;
    txn->needsReply = !(record.flags & ZQBINDER_FLAG_ONE_WAY);
    txn->sentNs = NowNs();
    if (txn->needsReply && timeoutMs) {
        txn->deadlineMs = DeadlineInMs(timeoutMs);
        m_timedCallers.insert(thread->serial);
    }
    txn->depth = thread->incoming.size();
    // A thread waits on one call at a time; it calls again only from a call
    // it was handed while waiting.
    if (txn->needsReply && !thread->outgoing.empty() && txn->depth <= thread->outgoing.back()->depth)
        return Queue(thread, RET_FAILED_REPLY);
    if (record.target == 0) {
        ZqUserLedger::Hold held(&m_ledger, process->euid);
        if (const uint32_t refused = Admit(process, nullptr, data, offsets, own.fds, &held))
            return Queue(thread, refused);
        txn->data = std::move(data);
        txn->offsets = std::move(offsets);
        Queue(thread, RET_TRANSACTION_COMPLETE, thread->combine && txn->needsReply);
        if (txn->needsReply) thread->outgoing.push_back(txn);
        return ServiceManager(thread, txn, std::move(held));
    }
    auto handle = process->handles.find(record.target);
    const Node* node = handle == process->handles.end() ? nullptr : FindNode(handle->second);
    Process* to = node && !node->dead ? FindProcess(node->owner) : nullptr;
    if (!to) return Queue(thread, RET_DEAD_REPLY);
    if (txn->needsReply) {
        const Thread* waiter = ChainWaiter(thread, to);
        if (waiter && waiter->incoming.size() >= kMaxNesting) return Queue(thread, RET_FAILED_REPLY);
    }
    txn->node = handle->second;
    txn->toSession = to->session;
    txn->toUid = to->euid;
    txn->targetId = node->localId;
    // Until the target takes it, a call is its sender's; root's and the
    // broker's user's calls are their target's, which keeps them by not
    // reading.
    const uid_t charged = ZqUserLedger::Privileged(process->euid) ? to->euid : process->euid;
    ZqUserLedger::Hold held(&m_ledger, charged);
    if (const uint32_t refused = Admit(process, to, data, offsets, own.fds, &held))
        return Queue(thread, refused);
    std::vector<int> moved;
    Translate(process, to, &data, offsets, &own.fds, &moved);
    txn->data = std::move(data);
    txn->offsets = std::move(offsets);
    Deliver(to, thread, txn, std::move(moved), std::move(held));
    Queue(thread, RET_TRANSACTION_COMPLETE, thread->combine && txn->needsReply);
    if (txn->needsReply) thread->outgoing.push_back(txn);
}

void ZqBroker::Deliver(Process* to, Thread* from, const std::shared_ptr<Txn>& txn, std::vector<int> fds,
                       ZqUserLedger::Hold held) {
    Item item;
    item.word = RET_TRANSACTION;
    item.data = std::move(txn->data);
    item.offsets = std::move(txn->offsets);
    item.fds = std::move(fds);
    item.held = std::move(held);
    to->outstanding += static_cast<uint32_t>(item.data.size() + item.offsets.size() * 4);
    zqbinder_transaction_data record = txn->record;
    record.target = txn->targetId;
    record.cookie = txn->targetId;
    record.data_size = item.data.size();
    record.offsets_size = item.offsets.size() * 4;
    record.data = record.offsets = 0;
    ZqPut(&item.payload, record);
    item.from = txn->fromUid;
    if (txn->needsReply) item.txn = txn;
    // A thread of the target that waits on this chain of calls takes a
    // nested call itself. A one-way call is no part of the chain (nothing
    // waits on it): it goes to the pool, else a thread that waits on the
    // chain, or runs a call of it, would find its sender's calls heaped on
    // it.
    if (Thread* waiter = txn->needsReply ? ChainWaiter(from, to) : nullptr)
        return Push(waiter, std::move(item));
    // A user that queued many calls waits behind one that queued few,
    // never the other way round.
    uint64_t& last = to->lastTurn[FindProcess(txn->fromSession)->euid];
    last = std::max(last, to->turn) + 1;
    item.turn = last;
    auto at = std::upper_bound(to->todo.begin(), to->todo.end(), item.turn,
                               [](uint64_t turn, const Item& queued) { return turn < queued.turn; });
    to->todo.insert(at, std::move(item));
    PokePool(to);
}

ZqBroker::Thread* ZqBroker::ChainWaiter(const Thread* from, const Process* to) {
    for (auto it = from->incoming.rbegin(); it != from->incoming.rend(); ++it) {
        Thread* waiter = FindThread((*it)->fromSerial);
        if (waiter && waiter->session == to->session && !waiter->outgoing.empty()) return waiter;
    }
    return nullptr;
}

void ZqBroker::ReplyTo(Thread* sender, std::string data, std::vector<uint32_t> offsets, std::vector<int> fds,
                       uint32_t flags, const zqbinder_transaction_data* from, ZqUserLedger::Hold held) {
    sender->outgoing.pop_back();
    Process* to = FindProcess(sender->session);
    // What its pool threads wait on changed: the pool's share may let a
    // queued call go.
    PokePool(to);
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
    item.held = std::move(held);
    Push(sender, std::move(item));
}

void ZqBroker::AnswerCall(Thread* thread, const std::shared_ptr<Txn>& txn, std::string data,
                          std::vector<uint32_t> offsets) {
    if (!txn->needsReply || !thread->Awaits(txn)) return;
    const uid_t uid = FindProcess(thread->session)->euid;
    ZqUserLedger::Hold held(&m_ledger, uid);
    if (!held.Add(ZqUserLedger::BYTES, ItemBytes(data, offsets))) {
        NoteHeld(ZqUserLedger::BYTES, uid);
        thread->outgoing.pop_back();
        return Queue(thread, RET_FAILED_REPLY_NO_MEM);
    }
    ReplyTo(thread, std::move(data), std::move(offsets), {}, 0, nullptr, std::move(held));
}

void ZqBroker::ServiceManager(Thread* thread, std::shared_ptr<Txn> txn, ZqUserLedger::Hold held) {
    Process* caller = FindProcess(thread->session);
    const uint32_t code = txn->record.code;
    ZqReader in(txn->data);
    std::string descriptor, name;
    auto reply = [&](std::string data) { AnswerCall(thread, txn, std::move(data), {}); };

    const bool named =
        code == 1 || code == 3 || code == 5 || code == 65 || code == 0x7FFF8D86 || code == 0x7FFF8D87;
    if (named && (!ReadString(&in, &descriptor) || descriptor != kDescriptor))
        return reply(Int32Parcel(kBadValue));
    switch (code) {
        case 1:
        case 0x7FFF8D86: {
            if (!ReadString(&in, &name)) return reply(Int32Parcel(kBadValue));
            auto found = m_services.find(name);
            if (found != m_services.end()) return AnswerWithObject(thread, txn, found->second);
            if (code == 1) return reply(std::string(16, '\0'));  // an empty binder reference
            // Nobody would take the answer of a one-way wait.
            if (!txn->needsReply) return;
            // A wait needs its name and no more of the request (swapped out:
            // an assignment would keep the string's room).
            std::string().swap(txn->data);
            std::vector<uint32_t>().swap(txn->offsets);
            held.Set(ZqUserLedger::DESCRIPTORS, 0);
            held.Set(ZqUserLedger::BYTES, kItemBytes + name.size());
            const int64_t deadline = DeadlineInMs(m_options.serviceWaitMs);
            if (!txn->deadlineMs || deadline < txn->deadlineMs) txn->deadlineMs = deadline;
            m_timedCallers.insert(thread->serial);
            m_parkedGets.push_back(Parked{name, txn, std::move(held)});
            return;
        }
        case 3:
        case 65:
        case 0x7FFF8D87: {
            if (!ReadString(&in, &name) || name.empty()) return reply(Int32Parcel(kNameNotFound));
            const size_t at = in.At();
            flat_zqbinder_object flat;
            if (txn->offsets.size() != 1 || txn->offsets[0] != at || !in.Get(&flat) ||
                flat.type != ZQBINDER_TYPE_BINDER || flat.binder == 0)
                return reply(Int32Parcel(kBadValue));
            if (!UserAllowed(caller->euid)) return reply(Int32Parcel(kPermissionDenied));
            // A name belongs to its process while that lives (its end
            // removes its names), even when the object under it has gone.
            auto named = m_services.find(name);
            if (named != m_services.end() && FindNode(named->second)->owner != caller->session)
                return reply(Int32Parcel(kAlreadyExists));
            auto refuse = [&](ZqUserLedger::Kind kind) {
                NoteHeld(kind, caller->euid);
                thread->outgoing.pop_back();
                Queue(thread, RET_FAILED_REPLY_NO_MEM);
            };
            if (!LiveNode(caller, flat.binder) && !m_ledger.Take(caller->euid, ZqUserLedger::NODES, 1))
                return refuse(ZqUserLedger::NODES);
            const uint64_t node = NodeFor(caller, flat.binder);
            if (!Name(name, node)) {
                ReleaseNode(node);  // made for this name only, it goes
                return refuse(ZqUserLedger::NAMES);
            }
            reply(Int32Parcel(0));
            AnswerParked(name);
            return;
        }
        default:
            // Debug exchange, RPC agent, remote services and list syncing:
            // the values are carried, nothing more is kept.
            return reply(Int32Parcel(0));
    }
}

bool ZqBroker::UserAllowed(uid_t euid) const {
    const auto& allowed = m_options.allowedUids;
    return ZqUserLedger::Privileged(euid) || std::count(allowed.begin(), allowed.end(), euid) > 0;
}

void ZqBroker::AnswerParked(const std::string& name) {
    const uint64_t node = m_services[name];
    std::vector<Parked> answered, still;
    for (Parked& entry : m_parkedGets) (entry.name == name ? answered : still).push_back(std::move(entry));
    m_parkedGets.swap(still);
    for (Parked& entry : answered) {
        if (Thread* waiter = FindThread(entry.txn->fromSerial)) AnswerWithObject(waiter, entry.txn, node);
    }
}

bool ZqBroker::IdleBeside(Process* process, Thread* thread, int wanted) const {
    int idle = 0;
    for (Thread* other : process->threads)
        if (other != thread && Pooled(other) && other->reading &&
            (other->todo.empty() || Held(other->todo)) && ++idle >= wanted)
            return true;
    return false;
}

bool ZqBroker::Stranger(const Process* process, uid_t uid) const {
    return !ZqUserLedger::Privileged(uid) && uid != process->euid;
}

std::deque<ZqBroker::Item>::iterator ZqBroker::NextWork(Process* process) {
    // A pool thread in a call of another user, or waiting on one of its
    // processes, is that user's while it lasts.
    std::map<uid_t, size_t> held;
    size_t strangers = 0;
    for (const Thread* thread : process->threads) {
        if (!thread->looper) continue;
        const Txn* waitsOn = thread->outgoing.empty() ? nullptr : thread->outgoing.back().get();
        const Txn* serves = thread->incoming.empty() ? nullptr : thread->incoming.front().get();
        uid_t uid = 0;
        if (waitsOn && waitsOn->node && Stranger(process, waitsOn->toUid))
            uid = waitsOn->toUid;
        else if (serves && Stranger(process, serves->fromUid))
            uid = serves->fromUid;
        else
            continue;
        ++held[uid];
        ++strangers;
    }
    // Of a pool of up to the maximum and the main thread, a user other than
    // root, the broker's own and the process's own holds a quarter, and
    // those users together three quarters: a quarter stays for the others.
    const size_t pool = static_cast<size_t>(std::max(process->maxThreads, 0)) + 1;
    const size_t share = std::max<size_t>(1, pool / 4);
    const size_t all = std::max<size_t>(1, pool - pool / 4);
    // The others' calls go first: the device's own users never queue behind
    // as many other users as there are.
    const auto own = std::find_if(process->todo.begin(), process->todo.end(),
                                  [&](const Item& item) { return !Stranger(process, item.from); });
    if (own != process->todo.end()) return own;
    return std::find_if(process->todo.begin(), process->todo.end(),
                        [&](const Item& item) { return held[item.from] < share && strangers < all; });
}

bool ZqBroker::Answer(Thread* thread) {
    Process* process = FindProcess(thread->session);
    const bool pooled = Pooled(thread);
    // An extra pool thread with nothing to do leaves the pool while two
    // others wait idle: one stays spare for the next call.
    auto retires = [&] { return pooled && !thread->isMain && IdleBeside(process, thread, 2); };
    // The process's call this thread may take, if any.
    const auto work = pooled ? NextWork(process) : process->todo.end();
    const bool poolWork = work != process->todo.end();
    const bool held = Held(thread->todo);
    if (held && (!pooled || (!poolWork && !retires()))) return false;
    std::string returns;
    std::vector<int> fds;
    auto finish = [&] {
        ZqPut(&returns, RET_FINISHED);
        thread->looper = false;
        --process->loopers;
    };
    const bool fromPool = pooled && (held || thread->todo.empty());
    if (held) {
        // The completion, then the work or the end it waited for.
        ZqPut(&returns, thread->todo.front().word);
        thread->Tally(thread->todo.front(), process->euid, false);
        thread->todo.pop_front();
    }
    if (fromPool && !poolWork) {
        if (!held && !retires()) return false;
        finish();
    }
    auto take = [&](Item& item) {
        ZqPut(&returns, item.word);
        returns += item.payload;
        if (item.word != RET_TRANSACTION && item.word != RET_REPLY) return false;
        returns += item.data;
        returns.append(reinterpret_cast<const char*>(item.offsets.data()), item.offsets.size() * 4);
        fds.swap(item.fds);
        if (item.txn) thread->incoming.push_back(item.txn);
        return true;
    };
    bool tookPoolWork = false;
    if (fromPool && poolWork && returns.size() + 4 + work->payload.size() <= thread->readSize) {
        take(*work);
        process->turn = std::max(process->turn, work->turn);
        process->todo.erase(work);
        tookPoolWork = true;
    }
    while (!fromPool && !thread->todo.empty()) {
        Item& item = thread->todo.front();
        if (returns.size() + 4 + item.payload.size() > thread->readSize) break;
        const bool buffer = take(item);
        thread->Tally(item, process->euid, false);
        thread->todo.pop_front();
        if (buffer) break;  // one buffer per exchange
    }
    if (returns.empty()) return false;
    // The last idle pool thread that takes work asks for one more (up to
    // the process's maximum), first in the answer: the work may hold it
    // for long, and the next call must not wait for it.
    if (tookPoolWork && process->spawnPending == 0 && process->loopers < process->maxThreads &&
        !IdleBeside(process, thread, 1) && returns.size() + 4 <= thread->readSize) {
        std::string spawn;
        ZqPut(&spawn, RET_SPAWN_THREAD);
        returns.insert(0, spawn);
        ++process->spawnPending;
    }
    // Work left for the process's other waiting threads.
    if (!process->todo.empty()) PokePool(process);
    std::string answer = Int32Parcel(0);
    ZqPut(&answer, static_cast<uint32_t>(returns.size()));
    answer += returns;
    thread->reading = false;
    const bool sent = Send(thread->fd, ZQ_OP_ANSWER, answer, fds);
    ZqCloseFds(&fds);
    if (!sent) DropThread(thread);
    return true;
}

void ZqBroker::Pump() {
    while (!m_poked.empty()) {
        const uint64_t serial = *m_poked.begin();
        m_poked.erase(m_poked.begin());
        Thread* thread = FindThread(serial);
        if (thread && thread->reading && !Ending(serial)) Answer(thread);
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
const size_t kMaxFailRecordsOfAll = 8192;  // about 1.7 MB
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
        if (!Send(thread->fd, ZQ_OP_ANSWER, out)) DropThread(thread);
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
            // Each user's records are its own: another user neither reads
            // them nor pushes them out.
            std::string record = payload;
            record.resize(kFailRecordBytes, '\0');
            std::deque<std::string>& records = m_failRecords[process->euid];
            records.push_back(record);
            ++m_failRecordCount;
            if (records.size() > kMaxFailRecords) {
                records.pop_front();
                --m_failRecordCount;
            }
            // All users' records together are bounded too: the user that
            // keeps most loses its oldest (root's and the broker's user's
            // last).
            while (m_failRecordCount > kMaxFailRecordsOfAll) {
                auto most = m_failRecords.end();
                for (auto it = m_failRecords.begin(); it != m_failRecords.end(); ++it) {
                    const bool privileged = ZqUserLedger::Privileged(it->first);
                    if (most == m_failRecords.end() ||
                        std::make_pair(!privileged, it->second.size()) >
                            std::make_pair(!ZqUserLedger::Privileged(most->first), most->second.size()))
                        most = it;
                }
                most->second.pop_front();
                --m_failRecordCount;
                if (most->second.empty()) m_failRecords.erase(most);
            }
            return answer(0, "");
        }
        case kDbgGetFailInfo: {
            std::string all;
            auto records = m_failRecords.find(process->euid);
            if (records != m_failRecords.end())
                for (const std::string& record : records->second)
                    if (all.size() + record.size() <= readSize) all += record;
            return answer(0, all);
        }
        case kDbgGetHangStat:
            return answer(0, HangRecords(readSize, process->euid));
        case kDbgKillInfoThread: {
            Thread* debug = FindThread(process->debugThread);
            if (debug && debug->waitingDebug) {
                debug->waitingDebug = false;
                if (!Send(debug->fd, ZQ_OP_ANSWER, Int32Parcel(0))) DropThread(debug);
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
            // Into another user's process only from root or the broker's user.
            if (owner->euid != process->euid && !ZqUserLedger::Privileged(process->euid))
                return answer(-EPERM, "");
            DebugRequest request;
            request.session = owner->session;
            ZqPut(&request.command, kCmdObjectName);
            ZqPut(&request.command, words[1]);
            ZqPut(&request.command, words[2]);
            ZqPut(&request.command, words[0]);
            request.serial = thread->serial;
            request.deadlineMs = DeadlineInMs(kDebugRelayMs);
            thread->waitingDebug = true;
            thread->debugReadSize = readSize;
            m_debugRequests.push_back(request);
            return DeliverDebug(owner);
        }
        default:
            return answer(-EINVAL, "");
    }
}

std::string ZqBroker::HangRecords(uint32_t readSize, uid_t euid) {
    // Two-way calls to a process (not the service manager's own, which
    // wait for a name on purpose) whose sender has waited past the limit,
    // the longest first; another user sees only the calls its own
    // processes make or take.
    const int64_t now = NowNs();
    auto visible = [&](const Thread* sender, const Txn& txn) {
        if (ZqUserLedger::Privileged(euid)) return true;
        const Process* from = FindProcess(sender->session);
        const Process* to = FindProcess(txn.toSession);
        return (from && from->euid == euid) || (to && to->euid == euid);
    };
    std::vector<std::pair<int64_t, std::pair<Thread*, const Txn*>>> hung;
    for (auto& entry : m_threadConns)
        for (const auto& txn : entry.second->outgoing) {
            // Whole milliseconds of the wait itself: two clock reads each
            // rounded down could make it up to 1 ms older than it is.
            const int64_t ageMs = (now - txn->sentNs) / 1000000;
            if (txn->node && !txn->dead && !txn->timedOut && ageMs >= m_options.hangMs &&
                visible(entry.second.get(), *txn))
                hung.push_back({ageMs, {entry.second.get(), txn.get()}});
        }
    std::sort(hung.begin(), hung.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string all;
    for (const auto& one : hung) {
        if (all.size() + kHangRecordBytes > readSize || all.size() / kHangRecordBytes == kMaxHangRecords)
            break;
        const Txn& txn = *one.second.second;
        Process* sender = FindProcess(one.second.first->session);
        Process* target = FindProcess(txn.toSession);
        std::string record(kHangRecordBytes, '\0');
        if (sender) PutText(&record, 0, ProcessName(sender->pid));
        if (target) PutText(&record, 96, ProcessName(target->pid));
        PutWord(&record, 144, static_cast<uint32_t>(std::min<int64_t>(one.first, UINT32_MAX)));
        PutWord(&record, 148, sender ? static_cast<uint32_t>(sender->pid) : 0);
        PutWord(&record, 152, target ? static_cast<uint32_t>(target->pid) : 0);
        PutWord(&record, 156, 0);  // the main board
        // The object as its owner's registry knows it: the debug thread
        // there names it by that id.
        PutWord(&record, 160, target ? txn.targetId : 0);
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
        request.deadlineMs = DeadlineInMs(kDebugRelayMs);
        debug->waitingDebug = false;
        if (!Send(debug->fd, ZQ_OP_ANSWER, Int32Parcel(0) + request.command)) DropThread(debug);
        return;
    }
}

void ZqBroker::AnswerDebug(const DebugRequest& request, int32_t result, const std::string& bytes) {
    if (request.adminFd >= 0) {
        if (!Send(request.adminFd, ZQ_OP_ANSWER, Int32Parcel(result) + bytes)) DropConn(request.adminFd);
        return;
    }
    Thread* waiter = FindThread(request.serial);
    if (!waiter || !waiter->waitingDebug) return;
    waiter->waitingDebug = false;
    const std::string out = Int32Parcel(result) + (result == 0 ? bytes.substr(0, waiter->debugReadSize) : "");
    if (!Send(waiter->fd, ZQ_OP_ANSWER, out)) DropThread(waiter);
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

void ZqBroker::OnAdmin(int fd, ZqMessage& message) {
    ZqReader in(message.bytes);
    int32_t pid = 0;
    if (message.op != ZQ_OP_DEBUG_COMMAND || !in.Get(&pid) || in.Left() < 4 || in.Left() > kMaxDebugCommand)
        return DropConn(fd);
    Process* target = nullptr;
    for (auto& entry : m_processes)
        if (entry.second->pid == pid && entry.second->debugThread) target = entry.second.get();
    if (!target) {
        if (!Send(fd, ZQ_OP_ANSWER, Int32Parcel(-ESRCH))) DropConn(fd);
        return;
    }
    DebugRequest request;
    request.session = target->session;
    request.command = message.bytes.substr(sizeof pid);
    request.adminFd = fd;
    request.deadlineMs = DeadlineInMs(kDebugRelayMs);
    m_debugRequests.push_back(request);
    DeliverDebug(target);
}

void ZqBroker::ExpireDebug(int64_t now) {
    std::vector<DebugRequest> late;
    for (auto it = m_debugRequests.begin(); it != m_debugRequests.end();) {
        if (it->deadlineMs > now) {
            ++it;
            continue;
        }
        late.push_back(*it);
        it = m_debugRequests.erase(it);
    }
    for (const DebugRequest& request : late) AnswerDebug(request, -ETIMEDOUT, std::string());
}

}  // namespace QZR0400
