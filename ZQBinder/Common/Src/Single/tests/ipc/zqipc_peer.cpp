// zqpeer -zqbinder NAME: a process built on the library that registers
// an object under NAME with the broker's service manager, prints "ready"
// and serves until its standard input ends.
// zqpeer [-zqbinder NAME] menu: the interactive debug menu on standard
// input instead, until it is left.
//   code 1: answers the request's bytes, then the caller's pid and uid
//   code 2: fails with 12345
//   code 3: one-way, counted; code 6 answers the count
//   code 7: answers the process's epoch time
//   code 4: prints "in call" and never answers while the process lives
//   code 8: answers the binder log's module, level, verbosity and failure
//           flag, and the registry id of a live handler
//   code 9: hands Int32 n to the process's task in a synchronous event and
//           answers the sum the task has counted
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "PCBinder.h"
#include "PCBinderLog.h"
#include "PCHandler.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCRealDebug.h"
#include "PCServiceManager.h"
#include "PCTask.h"
#include "PCTime.h"
#include "QZRMain.h"

using namespace QZR0400;

namespace {

std::atomic<int> s_oneWay{0};
PCHandler* s_handler = nullptr;

// Counts on its own thread what the pool threads hand it.
class Counter : public PCTask {
public:
    int t_OnUser(const PTEvent* event) override {
        sum += event->param2;
        // Into the sender's slot while still on this thread: other pool
        // threads' events may follow at once.
        *reinterpret_cast<long*>(event->param3) = sum;
        return 1;
    }
    long sum = 0;
};
Counter* s_counter = nullptr;

class Echo : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        PCIPCThreadState* state = PCIPCThreadState::Self();
        switch (code) {
            case 1:
                reply->Write(data->Data(), static_cast<int>(data->DataSize()));
                reply->WriteInt32(state->getCallingPid());
                reply->WriteInt32(state->getCallingUid());
                return 0;
            case 2:
                return 12345;
            case 3:
                ++s_oneWay;
                return 0;
            case 4:
                std::printf("in call\n");
                std::fflush(stdout);
                pause();
                return 0;
            case 6:
                reply->WriteInt32(s_oneWay.load());
                return 0;
            case 7:
                reply->WriteInt64(PCTime::EpochTime());
                return 0;
            case 8: {
                uint32_t module = 0, level = 0, verbosity = 0;
                bool flag = false;
                PCBinderLog::GetLevel(&module, &level, &verbosity);
                PCBinderLog::GetZQBinderFailFlag(&flag);
                reply->WriteInt32(static_cast<int>(module));
                reply->WriteInt32(static_cast<int>(level));
                reply->WriteInt32(static_cast<int>(verbosity));
                reply->WriteInt32(flag ? 1 : 0);
                reply->WriteInt32(
                    static_cast<int>(static_cast<PCHandlerNative*>(s_handler->m_pImpl)->LocalId()));
                return 0;
            }
            case 9: {
                PTEvent event{};
                event.handler = s_counter;
                event.type = PCTask::EVENT_USER;
                event.param2 = data->ReadInt32();
                long sum = 0;
                event.param3 = reinterpret_cast<long>(&sum);
                if (PCTask::Send(&event, true, false) != 1) return DEAD_OBJECT;
                return reply->WriteInt32(static_cast<int>(sum));
            }
            default:
                return UNKNOWN_TRANSACTION;
        }
    }
};

}  // namespace

int Main() {
    if (std::strcmp(gArgv[gArgc - 1], "menu") == 0) {
        PCRealDebug::StartDebug();
        return 0;
    }
    if (gArgc < 3) return 2;
    // Never destroyed: pool threads and the task still run while the
    // process ends.
    s_handler = new PCHandler;
    s_counter = new Counter;
    if (!s_counter->Create("peertask", 0xFFFFFFFF, 0)) return 1;
    Echo* echo = new Echo;
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (!manager || manager->AddService(gArgv[2], PCBinder_SP<PCBinder>(echo)) != 0) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
