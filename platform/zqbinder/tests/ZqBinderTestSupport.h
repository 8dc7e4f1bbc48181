#ifndef ZQBINDER_TESTS_ZQBINDERTESTSUPPORT_H
#define ZQBINDER_TESTS_ZQBINDERTESTSUPPORT_H

// A broker of the test's own and raw driver clients that speak the command
// stream by hand, as the library's thread state does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HexText.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "ZqBroker.h"
#include "ZqDevice.h"
#include "ZqDriverAbi.h"
#include "ZqWire.h"

namespace zqtest {

using namespace QZR0400;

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

// The broker, started for one test; every test has the namespace's
// abstract address to itself while it runs.
class Broker {
public:
    bool start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{quorvex::test::programPath("zqbinderd")};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_peer.launch(argv) && m_peer.readLine(10000) == "ready";
    }
    quorvex::test::PeerProcess& peer() { return m_peer; }

private:
    quorvex::test::PeerProcess m_peer;
};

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

// The broker's python client run as another local user (nobody).
inline bool LaunchAsNobody(quorvex::test::PeerProcess* peer, const std::vector<std::string>& args) {
    return peer->launchPythonAsNobody(quorvex::test::sourcePath("tests/peers/zqbinder_client.py"), args);
}

// A device request of the python client's --ioctl: the request number and
// its argument bytes.
inline std::vector<std::string> IoctlArgs(unsigned long request, const std::string& argument) {
    return {"--ioctl", std::to_string(request), quorvex::test::hex(argument)};
}

inline std::string DebugArgument(uint32_t readSize, uint32_t word, const std::string& payload) {
    return Bytes(&readSize, 4) + Bytes(&word, 4) + payload;
}

// A debug exchange: the result (0 or -errno) and the bytes read.
inline std::pair<int, std::string> DebugExchange(int fd, const std::string& write, size_t readSize) {
    std::string read(readSize, '\0');
    zqbinder_dbg_write_read exchange{write.size(), reinterpret_cast<uintptr_t>(write.data()), readSize,
                                     reinterpret_cast<uintptr_t>(&read[0])};
    const int result = ZqDeviceIoctl(fd, ZQBINDER_DBG_WRITE_READ, &exchange) == 0 ? 0 : -errno;
    read.resize(result == 0 ? exchange.read_count : 0);
    return {result, read};
}

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// What one user other than root and the broker's own may hold (the
// broker's defaults): connections, descriptors beside them, bytes.
const int kUserConnections = 256;
const int kUserDescriptors = 1024;
const int64_t kUserBytes = int64_t{32} << 20;

inline int OpenDescriptors(pid_t pid) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
}

// A failed step of one of root's sessions, printed with its errno or the
// return that ended it and how long it had taken; an hour, the mark of a
// failed attempt.
inline Ms RootFailed(const char* who, const char* step, int error, const Returned& reply,
                     Clock::time_point start) {
    const long long ms = std::chrono::duration_cast<Ms>(Clock::now() - start).count();
    if (error)
        std::printf("%s failed at %s after %lld ms: errno %d (%s)\n", who, step, ms, error,
                    std::strerror(error));
    else
        std::printf("%s failed at %s after %lld ms: return 0x%x (%u bytes)\n", who, step, ms, reply.word,
                    static_cast<unsigned>(reply.data.size()));
    std::fflush(stdout);
    return std::chrono::hours(1);
}

// A fresh session of root's, a device request and a call to the service
// manager: how long they took, or an hour when one failed (the step that
// failed is printed).
inline Ms RootSessionTakes() {
    const char* who = "root's session";
    const auto start = Clock::now();
    Process process;
    if (process.fd < 0) return RootFailed(who, "the open", errno, {}, start);
    if (process.area == MAP_FAILED) return RootFailed(who, "the receive area's map", errno, {}, start);
    int version = 0;
    if (ZqDeviceIoctl(process.fd, ZQBINDER_VERSION, &version) != 0)
        return RootFailed(who, "the version request", errno, {}, start);
    if (version != 11) {
        Returned got;
        got.word = static_cast<uint32_t>(version);
        return RootFailed(who, "the version request's answer", 0, got, start);
    }
    Thread thread(process);
    const Returned reply = thread.Call(0, 1, Str(Descriptor()) + Str("no.such.name"));
    if (reply.word != RET_REPLY)
        return RootFailed(who, "the call to the service manager", reply.error, reply, start);
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
}

// The broker as its own process under a descriptor limit, its log on its
// standard output.
inline bool StartLimited(quorvex::test::PeerProcess* broker, int descriptors) {
    const std::string limit = std::to_string(descriptors);
    return broker->launch({"prlimit", "--nofile=" + limit + ":" + limit, "/bin/sh", "-c", "exec \"$0\" 2>&1",
                           quorvex::test::programPath("zqbinderd")}) &&
           broker->readLine(10000) == "ready";
}

// The broker on a thread of this process, so that the sanitizer's
// allocator hooks count the heap it holds.
class BrokerThread {
public:
    explicit BrokerThread(const ZqBroker::Options& options = ZqBroker::Options()) : m_broker(options) {}
    ~BrokerThread() {
        if (m_thread.joinable()) {
            close(m_stop[1]);
            m_thread.join();
            close(m_stop[0]);
        }
    }
    bool Start() {
        if (pipe2(m_stop, O_CLOEXEC) != 0 || !m_broker.Listen(kZqBrokerAddress)) return false;
        m_thread = std::thread([this] { m_broker.Run(m_stop[0]); });
        return true;
    }

private:
    ZqBroker m_broker;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// Load and long runs, opt-in.
inline bool LongRun() {
    const char* value = std::getenv("ZV_LONG_TESTS");
    return value && std::string(value) == "1";
}

inline bool HaveNamespace() {
    return std::getenv("ZV_PRIVATE_NAMESPACES") != nullptr;
}

}  // namespace zqtest

#define ZQ_SKIP_UNLESS_ROOT()                                                                       \
    do {                                                                                            \
        if (geteuid() != 0) GTEST_SKIP() << "running a caller as another user (nobody) needs root"; \
    } while (0)

#define ZQ_SKIP_WITHOUT_NAMESPACE()                                                                       \
    do {                                                                                                  \
        if (!zqtest::HaveNamespace())                                                                     \
            GTEST_SKIP() << "needs a network namespace of its own (root): the broker's address is fixed"; \
    } while (0)

#endif
