#include "ZqDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ZqAshmem.h"
#include "ZqDriverAbi.h"
#include "ZqWire.h"

namespace QZR0400 {

namespace {

const int kAnswerWaitMs = 5000;  // for requests the broker answers at once
const int kChunkWaitMs = 1000;

// One open of the broker-backed device.
struct Device {
    uint64_t session = 0;
    std::atomic<bool> combine{false};  // completions may come with what follows
    // Bytes of delivered data freed here whose exchange with the broker
    // failed: told with the next exchange of any thread.
    std::atomic<uintptr_t> unreportedFree{0};
    std::mutex lock;  // guards the area's bookkeeping
    char* area = nullptr;
    size_t areaSize = 0;
    std::map<size_t, size_t> used;  // offset -> length
    // Threads inside a call copy into and out of the area without the
    // lock: an area closed or unmapped meanwhile waits for the last of
    // them, and calls that begin after the close are refused.
    int inside = 0;
    std::atomic<bool> closed{false};
    std::vector<std::pair<char*, size_t>> retired;

    bool Enter() {
        std::lock_guard<std::mutex> hold(lock);
        if (closed) return false;
        ++inside;
        return true;
    }
    void Leave() {
        std::lock_guard<std::mutex> hold(lock);
        if (--inside == 0) UnmapRetired();
    }
    // Takes the area out of use; unmapped once no thread is inside a call.
    // Called with the lock held.
    void RetireArea() {
        if (!area) return;
        retired.emplace_back(area, areaSize);
        area = nullptr;
        used.clear();
        if (inside == 0) UnmapRetired();
    }
    void UnmapRetired() {
        for (const auto& mapping : retired) munmap(mapping.first, mapping.second);
        retired.clear();
    }

    // First fit; null when the area has no room.
    char* Allocate(size_t length) {
        length = (length + 7) & ~size_t{7};
        if (length == 0) length = 8;
        std::lock_guard<std::mutex> hold(lock);
        if (!area) return nullptr;
        size_t at = 0;
        for (const auto& block : used) {
            if (block.first - at >= length) break;
            at = block.first + block.second;
        }
        if (at + length > areaSize) return nullptr;
        used[at] = length;
        return area + at;
    }
    // The freed length, 0 when the address starts no block.
    size_t Free(uintptr_t address) {
        std::lock_guard<std::mutex> hold(lock);
        if (!area || address < reinterpret_cast<uintptr_t>(area)) return 0;
        auto block = used.find(address - reinterpret_cast<uintptr_t>(area));
        if (block == used.end()) return 0;
        const size_t length = block->second;
        used.erase(block);
        return length;
    }
};

// The open devices by descriptor. Never destroyed: threads of the library
// (the pool's, a debug thread ending) may still call in while the process
// runs its exit, after the statics destroyed at exit are gone.
std::mutex& s_devicesLock = *new std::mutex;
std::map<int, std::shared_ptr<Device>>& s_devices = *new std::map<int, std::shared_ptr<Device>>;

std::shared_ptr<Device> FindDevice(int fd) {
    std::lock_guard<std::mutex> hold(s_devicesLock);
    auto found = s_devices.find(fd);
    return found == s_devices.end() ? nullptr : found->second;
}

int ConnectBroker() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, kZqBrokerAddress, sizeof kZqBrokerAddress - 1);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kZqBrokerAddress);
    // A broker whose listen queue stays full (it takes no connection) is a
    // time-out, not a wait for ever; the limit is for the connect only.
    timeval limit{kAnswerWaitMs / 1000, (kAnswerWaitMs % 1000) * 1000};
    const timeval none{};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), size) != 0) {
        const int error = errno;
        close(fd);
        // No broker: no device.
        errno = error == ECONNREFUSED ? ENOENT : error == EAGAIN || error == EINPROGRESS ? ETIMEDOUT : error;
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return fd;
}

// The calling thread's connections, one per device it uses. Kept
// trivially destructible: thread-state destructors of the library still
// talk to the driver while the thread ends, after C++ thread-local objects
// are gone; a key's destructor closes the connections instead, and runs
// again when a later destructor opened one.
//
// A thread of a process's pool (it entered or registered) whose connection
// the broker ended is no longer in the pool: its requests fail with
// ECONNRESET, and no new connection is opened for it until it enters or
// registers again, or leaves (one it opened to wait on would be a thread
// that no call ever reaches). Any other thread's next request opens a
// fresh connection.
struct ThreadConnection {
    int device;
    uint64_t session;
    int socket;   // -1: the pool's connection ended
    bool pooled;  // it entered or registered
};
const int kMaxThreadConnections = 16;
struct ThreadConnections {
    ThreadConnection open[kMaxThreadConnections];
    int count;

    ThreadConnection* Find(int device, uint64_t session) {
        for (int i = 0; i < count; ++i)
            if (open[i].device == device && open[i].session == session) return &open[i];
        return nullptr;
    }
    void Close(int device) {
        for (int i = 0; i < count; ++i)
            if (open[i].device == device) {
                if (open[i].socket >= 0) close(open[i].socket);
                open[i] = open[--count];
                return;
            }
    }
    // The broker ended the connection: a pool thread's stays known as ended.
    void End(int device) {
        for (int i = 0; i < count; ++i)
            if (open[i].device == device && open[i].pooled) {
                close(open[i].socket);
                open[i].socket = -1;
                return;
            }
        Close(device);
    }
};
thread_local ThreadConnections t_connections;
thread_local uint32_t t_callTimeoutMs = kZqWaitForever;
pthread_key_t s_connectionKey;
pthread_once_t s_connectionKeyOnce = PTHREAD_ONCE_INIT;

void CloseThreadConnections(void*) {
    for (int i = 0; i < t_connections.count; ++i)
        if (t_connections.open[i].socket >= 0) close(t_connections.open[i].socket);
    t_connections.count = 0;
}

void MakeConnectionKey() {
    pthread_key_create(&s_connectionKey, CloseThreadConnections);
}

// Why a thread's exchange with the broker failed: the broker or the process
// has ended (the process's connection is closed), the refused connection
// the pool loop ends on; or it ended this thread's connection alone.
int LostConnection(int fd) {
    pollfd process{fd, POLLIN | POLLRDHUP, 0};
    return poll(&process, 1, 0) != 0 ? ECONNREFUSED : ECONNRESET;
}

// reopens: a pool thread whose connection ended may open another for this
// request.
int ThreadSocket(int fd, const Device& device, bool reopens) {
    if (ThreadConnection* known = t_connections.Find(fd, device.session)) {
        if (known->socket >= 0) return known->socket;
        if (!reopens) {
            errno = ECONNRESET;
            return -1;
        }
    }
    // A descriptor number reused by a later open, or a pool thread's ended
    // connection that it now opens again.
    t_connections.Close(fd);
    if (t_connections.count == kMaxThreadConnections) {
        errno = EMFILE;
        return -1;
    }
    const int socket = ConnectBroker();
    if (socket < 0) {
        // With the broker gone, the refused connection.
        if (LostConnection(fd) == ECONNREFUSED) errno = ECONNREFUSED;
        return -1;
    }
    std::string hello;
    ZqPut(&hello, device.session);
    ZqMessage answer;
    int32_t result = -EPROTO;
    if (!ZqSendMessage(socket, ZQ_OP_OPEN_THREAD, hello, {}, kAnswerWaitMs) ||
        ZqReceiveMessage(socket, &answer, kAnswerWaitMs, kChunkWaitMs) != 0 || answer.bytes.size() != 4) {
        ZqCloseFds(&answer.fds);
        close(socket);
        errno = ECONNREFUSED;
        return -1;
    }
    std::memcpy(&result, answer.bytes.data(), 4);
    ZqCloseFds(&answer.fds);
    if (result != 0) {
        close(socket);
        errno = -result;
        return -1;
    }
    t_connections.open[t_connections.count++] = ThreadConnection{fd, device.session, socket, false};
    pthread_once(&s_connectionKeyOnce, MakeConnectionKey);
    pthread_setspecific(s_connectionKey, &t_connections);
    return socket;
}

// Sends one request and takes its answer.
bool Exchange(int fd, int socket, uint32_t op, const std::string& request, const std::vector<int>& fds,
              int waitMs, ZqMessage* answer) {
    if (!ZqSendMessage(socket, op, request, fds, kAnswerWaitMs)) {
        t_connections.End(fd);
        errno = LostConnection(fd);
        return false;
    }
    const int got = ZqReceiveMessage(socket, answer, waitMs, kChunkWaitMs);
    if (got != 0 || answer->op != ZQ_OP_ANSWER || answer->bytes.size() < 4) {
        ZqCloseFds(&answer->fds);
        t_connections.End(fd);
        errno = got == -ETIMEDOUT ? ETIMEDOUT : LostConnection(fd);
        return false;
    }
    return true;
}

// What a write does to its thread's place in the pool, and the delivered
// bytes it frees.
struct PoolSteps {
    bool joins = false;   // enters or registers
    bool leaves = false;  // exits
    uintptr_t freed = 0;
};

// The write buffer in the broker's form: data and offsets of transactions
// copied after their records, descriptors of their fd objects collected.
bool PackWrites(Device& device, const char* at, size_t size, std::string* out, std::vector<int>* fds,
                PoolSteps* steps) {
    ZqReader in(at, size);
    while (in.Left() > 0) {
        uint32_t command;
        if (!in.Get(&command) || ZqPayloadSize(command) > in.Left()) return false;
        ZqPut(out, command);
        if (command == CMD_TRANSACTION || command == CMD_REPLY || command == CMD_TRANSACTION_WAIT) {
            zqbinder_transaction_data record;
            in.Get(&record);
            if (record.data_size > kZqMaxMessage || record.offsets_size > kZqMaxMessage ||
                record.offsets_size % 4 != 0 || (record.data_size && !record.data) ||
                (record.offsets_size && !record.offsets))
                return false;
            const char* data = reinterpret_cast<const char*>(record.data);
            const uint32_t* offsets = reinterpret_cast<const uint32_t*>(record.offsets);
            for (size_t i = 0; i < record.offsets_size / 4; ++i) {
                uint32_t offset;
                std::memcpy(&offset, offsets + i, 4);
                // The broker refuses such a list; only this layer's own reads
                // must stay inside the data.
                if (offset % 4 != 0 || uint64_t{offset} + sizeof(flat_zqbinder_object) > record.data_size)
                    continue;
                flat_zqbinder_object flat;
                std::memcpy(&flat, data + offset, sizeof flat);
                if (flat.type != ZQBINDER_TYPE_FD) continue;
                if (fcntl(static_cast<int>(flat.binder), F_GETFD) < 0) {
                    errno = EBADF;
                    return false;
                }
                // The broker takes no memory file that could grow while it
                // holds it: one of this process's that can be sealed is.
                ZqSealAgainstGrowing(static_cast<int>(flat.binder));
                fds->push_back(static_cast<int>(flat.binder));
            }
            const uintptr_t keepData = record.data, keepOffsets = record.offsets;
            record.data = record.offsets = 0;
            ZqPut(out, record);
            out->append(reinterpret_cast<const char*>(keepData), record.data_size);
            out->append(reinterpret_cast<const char*>(keepOffsets), record.offsets_size);
        } else if (command == CMD_FREE_BUFFER) {
            uintptr_t address = 0;
            in.Get(&address);
            const uintptr_t freed = device.Free(address);
            steps->freed += freed;
            ZqPut(out, freed);
        } else {
            if (command == CMD_ENTER_THREAD || command == CMD_REGISTER_THREAD) steps->joins = true;
            if (command == CMD_EXIT_THREAD) steps->leaves = true;
            out->append(in.Take(ZqPayloadSize(command)), ZqPayloadSize(command));
        }
    }
    return fds->size() <= kZqMaxFds;
}

// The broker's returns into the caller's read buffer, delivered data into
// the area. False (errno set) when they cannot be placed.
bool UnpackReturns(Device& device, ZqReader in, char* readBuffer, size_t readSize, std::vector<int>* fds,
                   size_t* written) {
    size_t at = 0;
    size_t nextFd = 0;
    while (in.Left() > 0) {
        uint32_t word;
        if (!in.Get(&word) || ZqPayloadSize(word) > in.Left() || at + 4 + ZqPayloadSize(word) > readSize) {
            errno = EPROTO;
            return false;
        }
        std::memcpy(readBuffer + at, &word, 4);
        at += 4;
        if (word != RET_TRANSACTION && word != RET_REPLY) {
            std::memcpy(readBuffer + at, in.Take(ZqPayloadSize(word)), ZqPayloadSize(word));
            at += ZqPayloadSize(word);
            continue;
        }
        zqbinder_transaction_data record;
        in.Get(&record);
        const char* data = record.data_size <= in.Left() ? in.Take(record.data_size) : nullptr;
        const char* offsets = data && record.offsets_size <= in.Left() && record.offsets_size % 4 == 0
                                  ? in.Take(record.offsets_size)
                                  : nullptr;
        char* block = offsets
                          ? device.Allocate(((record.data_size + 7) & ~uintptr_t{7}) + record.offsets_size)
                          : nullptr;
        if (!block) {
            errno = offsets ? ENOMEM : EPROTO;
            return false;
        }
        char* placedOffsets = block + ((record.data_size + 7) & ~uintptr_t{7});
        std::memcpy(block, data, record.data_size);
        std::memcpy(placedOffsets, offsets, record.offsets_size);
        for (size_t i = 0; i < record.offsets_size / 4; ++i) {
            uint32_t offset;
            std::memcpy(&offset, placedOffsets + 4 * i, 4);
            if (offset % 4 != 0 || uint64_t{offset} + sizeof(flat_zqbinder_object) > record.data_size)
                continue;
            flat_zqbinder_object flat;
            std::memcpy(&flat, block + offset, sizeof flat);
            if (flat.type != ZQBINDER_TYPE_FD) continue;
            flat.binder = nextFd < fds->size() ? static_cast<uint32_t>((*fds)[nextFd]) : 0xffffffffu;
            if (nextFd < fds->size()) (*fds)[nextFd++] = -1;  // now the receiving parcel's
            std::memcpy(block + offset, &flat, sizeof flat);
        }
        record.data = reinterpret_cast<uintptr_t>(block);
        record.offsets = reinterpret_cast<uintptr_t>(placedOffsets);
        std::memcpy(readBuffer + at, &record, sizeof record);
        at += sizeof record;
    }
    *written = at;
    return true;
}

int WriteRead(int fd, Device& device, zqbinder_write_read* exchange) {
    std::string request;
    const uintptr_t readRoom = exchange->read_size > 0x3fffffffu ? 0x3fffffffu : exchange->read_size;
    const bool timed = t_callTimeoutMs != kZqWaitForever;
    ZqPut(&request, static_cast<uint32_t>(readRoom) | (device.combine ? kZqCombineCompletions : 0) |
                        (timed ? kZqCallTimeout : 0));
    if (timed) ZqPut(&request, t_callTimeoutMs);
    // Frees of earlier exchanges that failed go first.
    const uintptr_t unreported = device.unreportedFree.exchange(0);
    if (unreported) {
        ZqPut(&request, CMD_FREE_BUFFER);
        ZqPut(&request, unreported);
    }
    std::vector<int> fds;
    PoolSteps steps;
    const size_t writeSize =
        exchange->write_size > exchange->write_consumed ? exchange->write_size - exchange->write_consumed : 0;
    errno = EINVAL;
    const bool packed =
        PackWrites(device, reinterpret_cast<const char*>(exchange->write_buffer) + exchange->write_consumed,
                   writeSize, &request, &fds, &steps);
    // What this layer freed is told to the broker by a later exchange when
    // this one fails.
    auto keepFrees = [&] {
        const int error = errno;
        device.unreportedFree += unreported + steps.freed;
        errno = error;
        return -1;
    };
    if (!packed) return keepFrees();
    // A pool thread out of the pool opens a connection again to enter it,
    // or to leave it (what it freed meanwhile is told then): never to wait
    // for work or a reply that would never come there.
    const int socket = ThreadSocket(fd, device, steps.joins || (steps.leaves && exchange->read_size == 0));
    if (socket < 0) return keepFrees();
    ZqMessage answer;
    // A thread waiting for work or for a reply waits as long as the broker
    // lives (the broker's end ends the wait), or, with a call time-out, a
    // little longer than the broker takes to end the call.
    int waitMs = kAnswerWaitMs;
    if (exchange->read_size)
        waitMs = !timed || t_callTimeoutMs > static_cast<uint32_t>(INT_MAX - kAnswerWaitMs)
                     ? -1
                     : static_cast<int>(t_callTimeoutMs) + kAnswerWaitMs;
    if (!Exchange(fd, socket, ZQ_OP_WRITE_READ, request, fds, waitMs, &answer)) return keepFrees();
    if (ThreadConnection* known = t_connections.Find(fd, device.session))
        known->pooled = (known->pooled || steps.joins) && !steps.leaves;
    ZqReader in(answer.bytes);
    int32_t result;
    uint32_t length;
    size_t written = 0;
    bool placed = in.Get(&result) && in.Get(&length) && length == in.Left();
    if (placed && result == 0)
        placed = UnpackReturns(device, in, reinterpret_cast<char*>(exchange->read_buffer),
                               exchange->read_size, &answer.fds, &written);
    else if (placed)
        errno = -result;
    ZqCloseFds(&answer.fds);
    if (!placed || result != 0) {
        if (placed) errno = -result;
        return -1;
    }
    exchange->write_consumed = exchange->write_size;
    exchange->read_consumed = written;
    return 0;
}

// The debug channel: the write bytes go to the broker, what it answers
// lands in the read buffer (at most the read size asked for). A wait for a
// command lasts as long as the broker lives.
int DebugWriteRead(int fd, Device& device, zqbinder_dbg_write_read* exchange) {
    if (exchange->write_size > kZqDebugBytes || exchange->read_count > kZqDebugBytes ||
        (exchange->write_size && !exchange->write_buffer) ||
        (exchange->read_count && !exchange->read_buffer)) {
        errno = EINVAL;
        return -1;
    }
    const int socket = ThreadSocket(fd, device, false);
    if (socket < 0) return -1;
    std::string request;
    ZqPut(&request, static_cast<uint32_t>(ZQBINDER_DBG_WRITE_READ));
    ZqPut(&request, static_cast<uint32_t>(exchange->read_count));
    request.append(reinterpret_cast<const char*>(exchange->write_buffer), exchange->write_size);
    ZqMessage answer;
    if (!Exchange(fd, socket, ZQ_OP_IOCTL, request, {}, exchange->read_count ? -1 : kAnswerWaitMs, &answer))
        return -1;
    ZqCloseFds(&answer.fds);
    int32_t result;
    std::memcpy(&result, answer.bytes.data(), 4);
    const size_t delivered = answer.bytes.size() - 4;
    if (result < 0 || delivered > exchange->read_count) {
        errno = result < 0 ? -result : EPROTO;
        return -1;
    }
    if (delivered)
        std::memcpy(reinterpret_cast<char*>(exchange->read_buffer), answer.bytes.data() + 4, delivered);
    exchange->read_count = delivered;
    return 0;
}

int DeviceIoctl(int fd, Device* device, unsigned long request, void* argument) {
    if (request == ZQBINDER_WRITE_READ) {
        if (!argument) {
            errno = EFAULT;
            return -1;
        }
        return WriteRead(fd, *device, static_cast<zqbinder_write_read*>(argument));
    }
    if (request == ZQBINDER_DBG_WRITE_READ) {
        if (!argument) {
            errno = EFAULT;
            return -1;
        }
        return DebugWriteRead(fd, *device, static_cast<zqbinder_dbg_write_read*>(argument));
    }
    // A thread that never spoke to the broker, or whose connection the
    // broker ended, has nothing to leave.
    const ThreadConnection* known = t_connections.Find(fd, device->session);
    if (request == ZQBINDER_THREAD_EXIT && (!known || known->socket < 0)) {
        if (known) t_connections.Close(fd);
        return 0;
    }
    const int socket = ThreadSocket(fd, *device, false);
    if (socket < 0) return -1;
    const size_t size = _IOC_SIZE(request);
    std::string message;
    ZqPut(&message, static_cast<uint32_t>(request));
    if ((_IOC_DIR(request) & _IOC_WRITE) && size) {
        if (argument)
            message.append(static_cast<const char*>(argument), size);
        else
            message.append(size, '\0');
    }
    ZqMessage answer;
    // Only the waiting time read waits on another process.
    if (!Exchange(fd, socket, ZQ_OP_IOCTL, message, {},
                  request == ZQBINDER_GET_TIME_WAIT ? -1 : kAnswerWaitMs, &answer))
        return -1;
    ZqCloseFds(&answer.fds);
    int32_t result;
    std::memcpy(&result, answer.bytes.data(), 4);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    if ((_IOC_DIR(request) & _IOC_READ) && argument) {
        if (answer.bytes.size() != 4 + size) {
            errno = EPROTO;
            return -1;
        }
        std::memcpy(argument, answer.bytes.data() + 4, size);
    }
    if (request == ZQBINDER_THREAD_EXIT) t_connections.Close(fd);
    return result;
}

}  // namespace

int ZqDeviceOpen(const char* path, int flags) {
    struct stat node;
    if (stat(path, &node) == 0 && S_ISCHR(node.st_mode)) {
        const int fd = open(path, flags);
        std::lock_guard<std::mutex> hold(s_devicesLock);
        if (fd >= 0) s_devices.erase(fd);  // a closed broker device's number
        return fd;
    }
    const int socket = ConnectBroker();
    if (socket < 0) return -1;
    ZqMessage answer;
    if (!ZqSendMessage(socket, ZQ_OP_OPEN_PROCESS, std::string(), {}, kAnswerWaitMs) ||
        ZqReceiveMessage(socket, &answer, kAnswerWaitMs, kChunkWaitMs) != 0 || answer.bytes.size() != 8) {
        ZqCloseFds(&answer.fds);
        close(socket);
        errno = ENODEV;
        return -1;
    }
    ZqCloseFds(&answer.fds);
    auto device = std::make_shared<Device>();
    std::memcpy(&device->session, answer.bytes.data(), 8);
    std::lock_guard<std::mutex> hold(s_devicesLock);
    s_devices[socket] = device;
    return socket;
}

int ZqDeviceCombineCompletions(int fd) {
    std::shared_ptr<Device> device = FindDevice(fd);
    if (device) device->combine = true;
    return 0;
}

uint32_t ZqDeviceSetCallTimeout(uint32_t ms) {
    const uint32_t replaced = t_callTimeoutMs;
    t_callTimeoutMs = ms == 0 ? 1 : ms;
    return replaced;
}

int ZqDeviceIoctl(int fd, unsigned long request, void* argument) {
    std::shared_ptr<Device> device = FindDevice(fd);
    if (!device) {
        const int result = ioctl(fd, request, argument);
        // A closed device's number may already name another file.
        struct stat node;
        if (result < 0 && errno == ENOTTY && (fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode))) errno = EBADF;
        return result;
    }
    if (!device->Enter()) {
        errno = EBADF;
        return -1;
    }
    int result = DeviceIoctl(fd, device.get(), request, argument);
    if (result != 0 && device->closed) errno = EBADF;  // the close, not the broker, ended it
    device->Leave();
    return result;
}

void* ZqDeviceMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    std::shared_ptr<Device> device = FindDevice(fd);
    if (!device) return mmap(address, length, protection, flags, fd, offset);
    std::lock_guard<std::mutex> hold(device->lock);
    if (device->closed || device->area || offset != 0 || length == 0 || length > ZQBINDER_VM_SIZE) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* area =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return MAP_FAILED;
    device->area = static_cast<char*>(area);
    device->areaSize = length;
    return area;
}

int ZqDeviceMunmap(void* address, size_t length) {
    std::lock_guard<std::mutex> devices(s_devicesLock);
    for (auto& entry : s_devices) {
        std::lock_guard<std::mutex> hold(entry.second->lock);
        if (entry.second->area != address) continue;
        entry.second->RetireArea();
        return 0;
    }
    return munmap(address, length);
}

int ZqDeviceClose(int fd) {
    std::shared_ptr<Device> device;
    {
        // A closed device stays known by its number until a later open
        // takes the number: calls on it then fail without touching a
        // descriptor that another thread's open may already reuse.
        std::lock_guard<std::mutex> hold(s_devicesLock);
        auto found = s_devices.find(fd);
        if (found != s_devices.end()) {
            if (found->second->closed.exchange(true)) {
                errno = EBADF;
                return -1;
            }
            device = found->second;
        }
    }
    if (device) {
        std::lock_guard<std::mutex> hold(device->lock);
        device->RetireArea();
        t_connections.Close(fd);
    }
    return close(fd);
}

}  // namespace QZR0400
