#ifndef ZQBINDER_TESTS_ZQBINDERTESTSUPPORT_H
#define ZQBINDER_TESTS_ZQBINDERTESTSUPPORT_H

// A broker of the test's own, and the raw driver clients of ZqRawClient.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "ZqRawClient.h"
#include "ZqWire.h"

namespace zqtest {

using namespace QZR0400;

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
