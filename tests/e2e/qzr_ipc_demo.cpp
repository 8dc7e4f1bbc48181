// qzr-ipc-demo: two processes on the common platform library talking
// through the IPC broker (zqbinderd). Not shipped; driven by
// qzr_ipc_demo_check.py.
//
//   qzr-ipc-demo -zqbinder serve
//       registers "demo.echo", prints "ready" and serves until its standard
//       input ends; the line "release" opens the gate of code 4.
//   qzr-ipc-demo -zqbinder client wait|kill|pool N|nested N
//       prints one result line per step (below).
//
// Codes of "demo.echo":
//   1 answers the request's bytes unchanged
//   2 answers the caller's pid and euid as the broker gave them
//   3 prints "in call" and holds the call the request's Int32 ms (30 s
//     when it has none, and at most)
//   4 counts itself in, waits for the gate (10 s at most), answers the
//     largest number of calls that were inside at once
//   5 Int32 depth and a binder: calls the binder's code 5 with depth - 1
//     while depth > 0; answers the depth the chain reached
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/SayLine.h"
#include "PCBinder.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCServiceManager.h"
#include "QZRMain.h"

using namespace QZR0400;

namespace {

const int kEcho = 1, kWho = 2, kHold = 3, kGate = 4, kNested = 5;

std::mutex s_lock;
std::condition_variable s_changed;
bool s_open = false;
int s_inside = 0;
int s_most = 0;

using quorvex::test::sayLine;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One more link of a nested chain: the other side's code 5 with depth - 1.
int Nest(PCParcel* data, PCParcel* reply, const PCBinder_SP<PCBinder>& self) {
    const int depth = data->ReadInt32();
    PCBinder_SP<PCBinder> other = data->ReadBinder();
    if (depth <= 0 || !other.ptr) return reply->WriteInt32(0);
    PCParcel next, answer;
    next.WriteInt32(depth - 1);
    next.WriteBinder(self);
    const int error = other.ptr->Transact(kNested, &next, &answer);
    if (error != 0) return error;
    return reply->WriteInt32(answer.ReadInt32() + 1);
}

class Echo : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        PCIPCThreadState* state = PCIPCThreadState::Self();
        switch (code) {
            case kEcho:
                return reply->Write(data->Data(), static_cast<int>(data->DataSize()));
            case kWho:
                reply->WriteInt32(state->getCallingPid());
                return reply->WriteInt32(state->getCallingUid());
            case kHold: {
                int ms = 30000;
                if (data->ReadInt32(&ms) != 0 || ms < 0 || ms > 30000) ms = 30000;
                sayLine("in call");
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return reply->WriteInt32(0);
            }
            case kGate: {
                std::unique_lock<std::mutex> hold(s_lock);
                s_most = std::max(s_most, ++s_inside);
                // Each new most inside at once, for the check to wait on.
                if (s_inside == s_most && !s_open) {
                    std::printf("inside %d\n", s_inside);
                    std::fflush(stdout);
                }
                s_changed.wait_for(hold, std::chrono::seconds(10), [] { return s_open; });
                --s_inside;
                return reply->WriteInt32(s_most);
            }
            case kNested:
                return Nest(data, reply, PCBinder_SP<PCBinder>(this));
            default:
                return UNKNOWN_TRANSACTION;
        }
    }
};

// The client's end of a nested chain.
class Callback : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        if (code != kNested) return UNKNOWN_TRANSACTION;
        return Nest(data, reply, PCBinder_SP<PCBinder>(this));
    }
};

int Serve() {
    // Never destroyed: the pool threads may still run its calls while the
    // process ends.
    static Echo& echo = *new Echo;
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (!manager || manager->AddService("demo.echo", PCBinder_SP<PCBinder>(&echo)) != 0) {
        sayLine("failed");
        return 1;
    }
    sayLine("ready");
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "release", 7) != 0) continue;
        std::lock_guard<std::mutex> hold(s_lock);
        s_open = true;
        s_changed.notify_all();
    }
    return 0;
}

int Client(const std::string& scenario, int count) {
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (!manager) return 1;
    sayLine("waiting");
    // Issued before the service exists: it returns once the name is added.
    PCBinder_SP<PCBinder> echo = manager->GetServiceWait("demo.echo");
    if (!echo.ptr) {
        sayLine("no service");
        return 1;
    }
    sayLine("found");
    if (scenario == "wait") {
        PCParcel data, reply;
        data.WriteInt32(0x5a5a5a5a);
        data.WriteString("demo", 5);
        const int error = echo.ptr->Transact(kEcho, &data, &reply);
        const bool same = error == 0 && reply.DataSize() == data.DataSize() &&
                          !std::memcmp(reply.Data(), data.Data(), data.DataSize());
        sayLine("echo %d %s", error, same ? "same" : "different");
        return 0;
    }
    if (scenario == "kill") {
        PCParcel data, reply;
        const int error = echo.ptr->Transact(kHold, &data, &reply);
        sayLine("ended %d at %lld", error, static_cast<long long>(NowMs()));
        return 0;
    }
    if (scenario == "pool") {
        std::vector<std::thread> callers;
        std::atomic<int> most{0}, failed{0};
        for (int i = 0; i < count; ++i)
            callers.emplace_back([&] {
                PCParcel data, reply;
                if (echo.ptr->Transact(kGate, &data, &reply) != 0) ++failed;
                const int seen = reply.ReadInt32();
                for (int now = most.load(); seen > now && !most.compare_exchange_weak(now, seen);) {
                }
            });
        sayLine("calling %d", count);
        for (std::thread& caller : callers) caller.join();
        sayLine("pool %d failed %d", most.load(), failed.load());
        return 0;
    }
    if (scenario == "nested") {
        static Callback callback;
        PCParcel data, reply;
        data.WriteInt32(count);
        data.WriteBinder(PCBinder_SP<PCBinder>(&callback));
        const int error = echo.ptr->Transact(kNested, &data, &reply);
        sayLine("nested %d depth %d", error, error == 0 ? reply.ReadInt32() : -1);
        return 0;
    }
    return 2;
}

}  // namespace

int Main() {
    if (gArgc >= 3 && std::strcmp(gArgv[2], "serve") == 0) return Serve();
    if (gArgc >= 4 && std::strcmp(gArgv[2], "client") == 0)
        return Client(gArgv[3], gArgc >= 5 ? std::atoi(gArgv[4]) : 0);
    std::fprintf(stderr, "usage: qzr-ipc-demo -zqbinder serve | client wait|kill|pool N|nested N\n");
    return 2;
}
