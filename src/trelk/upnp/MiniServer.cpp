// The start and the stop of the SSDP receive loop. The loop is told to end
// through a pipe of its own: no other process can reach it, unlike a
// loopback socket that any local sender could write "ShutDown" to.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "UpnpInternal.h"

namespace quorvex {
namespace upnp {

namespace {

enum { MSERV_IDLE = 0, MSERV_RUNNING = 1, MSERV_STOPPING = 2 };
std::atomic<int> gMServState{MSERV_IDLE};
// The write end of the running loop's stop pipe.
std::atomic<int> gStopPipeWrite{-1};

// How long the start waits for the loop to run, and the stop for it to end.
constexpr auto LOOP_WAIT = std::chrono::seconds(10);

void closeIfOpen(int& fd) {
    if (fd != -1) close(fd);
    fd = -1;
}

// Everything but the pipe's write end, which the stop owns once the loop
// runs: it writes to it and closes it, so no descriptor is used by one
// thread while another closes it.
void closeLoopEnds(MiniServerSockArray* sockets) {
    closeIfOpen(sockets->stopPipe[0]);
    closeIfOpen(sockets->ssdpSock4);
    closeIfOpen(sockets->ssdpReqSock4);
    gSsdpReqSocket4 = -1;
}

// For a set whose loop never ran.
void freeSockets(void* arg) {
    auto* sockets = static_cast<MiniServerSockArray*>(arg);
    closeLoopEnds(sockets);
    closeIfOpen(sockets->stopPipe[1]);
    delete sockets;
}

void RunMiniServer(void* arg) {
    auto* sockets = static_cast<MiniServerSockArray*>(arg);
    gMServState = MSERV_RUNNING;
    RunSsdpReceiveLoop(sockets);
    closeLoopEnds(sockets);
    delete sockets;
    gMServState = MSERV_IDLE;
}

template <typename Done>
bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + LOOP_WAIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

int StartMiniServer(unsigned short ssdpPort, unsigned char ttl) {
    if (gMServState.load() != MSERV_IDLE) return UPNP_E_INTERNAL_ERROR;
    auto* sockets = new MiniServerSockArray{{-1, -1}, -1, -1};
    if (pipe2(sockets->stopPipe, O_CLOEXEC) != 0) {
        delete sockets;
        return UPNP_E_OUTOF_SOCKET;
    }
    gSSDP_PORT = ssdpPort ? ssdpPort : 1900;
    gSSDP_TTL = ttl ? ttl : 4;
    const int opened = get_ssdp_sockets(sockets);
    if (opened != UPNP_E_SUCCESS) {
        freeSockets(sockets);
        return opened;
    }
    const int stopWrite = sockets->stopPipe[1];
    ThreadPoolJob job;
    TPJobInit(&job, RunMiniServer, sockets);
    TPJobSetFreeFunction(&job, freeSockets);
    TPJobSetPriority(&job, MED_PRIORITY);
    if (ThreadPoolAddPersistent(&gMiniServerThreadPool, &job, nullptr) != 0) {
        freeSockets(sockets);
        return UPNP_E_OUTOF_MEMORY;
    }
    gStopPipeWrite = stopWrite;
    if (!waitUntil([] { return gMServState.load() == MSERV_RUNNING; })) {
        // The loop may still start: the stop then finds it and ends it.
        return UPNP_E_INTERNAL_ERROR;
    }
    return UPNP_E_SUCCESS;
}

int StopMiniServer() {
    // A loop still starting counts as running: it sees the byte once it polls.
    if (gStopPipeWrite.load() == -1) return UPNP_E_SUCCESS;
    if (gMServState.load() == MSERV_RUNNING) gMServState = MSERV_STOPPING;
    const int fd = gStopPipeWrite.exchange(-1);
    // Should the byte not go in, closing the write end ends the loop as well.
    const char stop = 1;
    while (write(fd, &stop, 1) == -1 && errno == EINTR) {
    }
    close(fd);
    waitUntil([] { return gMServState.load() == MSERV_IDLE; });
    return UPNP_E_SUCCESS;
}

}  // namespace upnp
}  // namespace quorvex
