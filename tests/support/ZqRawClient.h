#ifndef QUORVEX_TEST_ZQRAWCLIENT_H
#define QUORVEX_TEST_ZQRAWCLIENT_H

// A client of the IPC driver that speaks the command stream by hand, as the
// library's thread state does, through the library's device calls: each
// Process is one open of the device (a session of the broker), each Thread
// one thread's exchanges on it. Header only, for the broker's tests and for
// the hostile local clients built on the library.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ZqDevice.h"
#include "ZqDriverAbi.h"
#include "ZqWire.h"

namespace zqtest {

using namespace QZR0400;

// A connection of the broker's wire by hand to its abstract address
// (kZqBrokerAddress, kZqAdminAddress), blocking; -1 when there is none.
inline int ConnectTo(const char* address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const size_t length = std::strlen(address);
    std::memcpy(where.sun_path + 1, address, length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&where), size) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

const uint32_t kBinder = ZQBINDER_TYPE_BINDER;
const uint32_t kHandle = ZQBINDER_TYPE_HANDLE;
const uint32_t kFd = ZQBINDER_TYPE_FD;
typedef flat_zqbinder_object Flat;

inline std::string Bytes(const void* data, size_t size) {
    return std::string(static_cast<const char*>(data), size);
}
inline std::string Int(int32_t value) {
    return Bytes(&value, 4);
}
inline std::string Str(const std::string& text) {
    std::string out = Int(static_cast<int32_t>(text.size())) + text + '\0';
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    return out;
}
inline std::string Object(uint32_t type, uint32_t binder, uint32_t cookie = 0) {
    Flat flat{type, ZQBINDER_FLAT_FLAGS, binder, cookie};
    return Bytes(&flat, sizeof flat);
}
inline const char* Descriptor() {
    return "zqbinder.os.IServiceManager";
}

struct Returned {
    uint32_t word = 0;  // 0: no return came (error says why)
    int error = 0;      // the failed exchange's errno, 0 when none failed
    zqbinder_transaction_data record{};
    std::string data;
    std::vector<uint32_t> offsets;
    std::string payload;
};

// One open of the device: a process as the broker sees it.
class Process {
public:
    Process() {
        fd = ZqDeviceOpen("/dev/zqbinder", O_RDWR);
        if (fd >= 0)
            area = ZqDeviceMmap(nullptr, ZQBINDER_VM_SIZE, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
    }
    ~Process() { Close(); }
    void Close() {
        if (fd >= 0) ZqDeviceClose(fd);
        fd = -1;
    }
    int fd = -1;
    void* area = MAP_FAILED;
};

// The commands of one thread on one process's device.
class Thread {
public:
    // copyOut false: delivered buffers are handed back unread, for threads
    // that must not touch the receive area after a call returns.
    explicit Thread(const Process& process, bool copyOut = true) : m_fd(process.fd), m_copyOut(copyOut) {}

    void Command(uint32_t word) { m_out += Bytes(&word, 4); }
    void Command(uint32_t word, uint32_t argument) {
        Command(word);
        m_out += Bytes(&argument, 4);
    }
    void Transaction(uint32_t command, uint32_t target, uint32_t code, uint32_t flags,
                     const std::string& data, const std::vector<uint32_t>& offsets = {},
                     int32_t claimedPid = 0) {
        m_keep.push_back(data);
        m_keep.push_back(Bytes(offsets.data(), offsets.size() * 4));
        zqbinder_transaction_data record{};
        record.target = target;
        record.code = code;
        record.flags = flags | ZQBINDER_FLAG_ACCEPT_FDS;
        record.sender_pid = claimedPid;
        record.sender_euid = static_cast<uint32_t>(claimedPid);
        record.data_size = data.size();
        record.offsets_size = offsets.size() * 4;
        record.code_word = code & 0x0fffffff;
        record.data = reinterpret_cast<uintptr_t>(m_keep[m_keep.size() - 2].data());
        record.offsets = reinterpret_cast<uintptr_t>(m_keep.back().data());
        Command(command);
        m_out += Bytes(&record, sizeof record);
    }
    // One exchange; delivered buffers are copied out and given back with
    // the next one. The ioctl's result (0 or -1 with errno).
    int Talk(std::vector<Returned>* got, size_t readSize = 256) {
        std::string in(readSize, '\0');
        zqbinder_write_read exchange{m_out.size(), 0, reinterpret_cast<uintptr_t>(m_out.data()),
                                     readSize,     0, reinterpret_cast<uintptr_t>(&in[0])};
        const int result = ZqDeviceIoctl(m_fd, ZQBINDER_WRITE_READ, &exchange);
        m_out.clear();
        m_keep.clear();
        if (result != 0) return result;
        size_t at = 0;
        while (at + 4 <= exchange.read_consumed) {
            Returned one;
            std::memcpy(&one.word, in.data() + at, 4);
            at += 4;
            const size_t size = ZqPayloadSize(one.word);
            if (one.word == RET_TRANSACTION || one.word == RET_REPLY) {
                std::memcpy(&one.record, in.data() + at, sizeof one.record);
                if (!m_copyOut) one.record.data_size = one.record.offsets_size = 0;
                one.data = Bytes(reinterpret_cast<const void*>(one.record.data), one.record.data_size);
                one.offsets.resize(one.record.offsets_size / 4);
                if (!one.offsets.empty())
                    std::memcpy(one.offsets.data(), reinterpret_cast<const void*>(one.record.offsets),
                                one.record.offsets_size);
                uintptr_t address = one.record.data;
                Command(CMD_FREE_BUFFER);
                m_out += Bytes(&address, sizeof address);
            } else {
                one.payload = in.substr(at, size);
            }
            at += size;
            got->push_back(one);
        }
        return 0;
    }
    // Talks until a return with that word came; the returns seen, that one
    // last. Empty when an exchange fails.
    std::vector<Returned> Until(uint32_t word) {
        std::vector<Returned> seen;
        for (int rounds = 0; rounds < 16; ++rounds) {
            const size_t before = seen.size();
            if (Talk(&seen) != 0) return {};
            for (size_t i = before; i < seen.size(); ++i)
                if (seen[i].word == word) {
                    seen.resize(i + 1);
                    return seen;
                }
        }
        return {};
    }
    // A synchronous call: its reply, or the failure return that ended it.
    Returned Call(uint32_t target, uint32_t code, const std::string& data,
                  const std::vector<uint32_t>& offsets = {}, uint32_t command = CMD_TRANSACTION) {
        Transaction(command, target, code, 0, data, offsets);
        for (int rounds = 0; rounds < 16; ++rounds) {
            std::vector<Returned> got;
            if (Talk(&got) != 0) {
                Returned failed;
                failed.error = errno;
                return failed;
            }
            for (const Returned& one : got)
                if (one.word == RET_REPLY || one.word == RET_DEAD_REPLY || one.word == RET_FAILED_REPLY ||
                    one.word == RET_FAILED_REPLY_NO_MEM || one.word == RET_ERROR)
                    return one;
        }
        return Returned{};
    }
    // The handle (or own binder id) of a service, 0 when unknown.
    uint32_t GetService(const std::string& name, uint32_t code = 1) {
        const Returned reply = Call(0, code, Str(Descriptor()) + Str(name), {},
                                    code == 1 ? CMD_TRANSACTION : CMD_TRANSACTION_WAIT);
        Flat flat{};
        if (reply.word != RET_REPLY || reply.data.size() != sizeof flat) return 0;
        std::memcpy(&flat, reply.data.data(), sizeof flat);
        return flat.binder;
    }
    // The service manager's Int32 answer, or -1.
    int32_t AddService(const std::string& name, uint32_t localId) {
        const std::string head = Str(Descriptor()) + Str(name);
        const Returned reply =
            Call(0, 3, head + Object(kBinder, localId, localId), {static_cast<uint32_t>(head.size())});
        int32_t value = -1;
        if (reply.word == RET_REPLY && reply.data.size() == 4) std::memcpy(&value, reply.data.data(), 4);
        return value;
    }

private:
    int m_fd;
    bool m_copyOut;
    std::string m_out;
    std::deque<std::string> m_keep;
};

}  // namespace zqtest

#endif
