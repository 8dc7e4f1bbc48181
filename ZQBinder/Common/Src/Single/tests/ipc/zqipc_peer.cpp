// zqpeer -zqbinder NAME [--allow-uid=UID]: a process built on the library
// that registers an object under NAME with the broker's service manager, and
// a handler of its task under NAME.events (which also takes events from
// UID's processes when given), prints "ready" and serves until its
// standard input ends. With ZQIPC_SECRET set it shares that key.
// zqpeer [-zqbinder NAME] menu: the interactive debug menu on standard
// input instead, until it is left.
//   code 1: answers the request's bytes, then the caller's pid and uid
//   code 2: fails with 12345
//   code 3: counted (one-way or not); code 6 answers the count
//   code 7: answers the process's epoch time
//   code 4: prints "in call" and never answers while the process lives
//   code 8: answers the request as it came, objects included, encrypted
//   code 9: answers whether the request came through a region, and its size
//   code 10: answers how many cipher failures the process queued
//   code 11: lets a held event go on
//   code 12: answers the binder log's module, level, verbosity and failure
//            flag, and the registry id of a live handler
//   code 13: hands Int32 n to a task of its own in a synchronous event and
//            answers the sum the task has counted
//   code 14: sends the handler whose binder is in the request a synchronous
//            event (type 0x20001) from the calling pool thread, which waits
//            for it, and answers what the send returned
//   code 15: holds the call Int32 ms (at most 60 s) and answers 0
// Each event the handler gets prints "event TYPE FORM P1 P2 P3 P4 TEXT pid
// PID uid UID", with the caller the broker named; an event of type 0x2FFFE
// then holds the task until code 11.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IpcText.h"
#include "PCBinder.h"
#include "PCBinderLog.h"
#include "PCCryptography.h"
#include "PCHandler.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCRealDebug.h"
#include "PCSemaphore.h"
#include "PCServiceManager.h"
#include "PCTask.h"
#include "PCTime.h"
#include "QZRMain.h"

using namespace QZR0400;

namespace {

std::atomic<int> s_oneWay{0};
std::atomic<int> s_callerPid{0};
std::atomic<int> s_callerUid{-1};
PCSemaphore s_hold;
const unsigned long kHoldingEvent = 0x2FFFE;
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

// The answer of code 8: the request's bytes with its records, descriptors
// duplicated for the reply to own.
void EchoWithObjects(const PCParcel& data, PCParcel* reply) {
    reply->Write(data.Data(), static_cast<int>(data.DataSize()));
    for (uint32_t i = 0; i < data.objectsCount(); ++i) {
        flat_zqbinder_object record;
        std::memcpy(&record, data.Data() + data.objects()[i], sizeof record);
        if (record.type == ZQBINDER_TYPE_FD) {
            record.binder = static_cast<uint32_t>(fcntl(static_cast<int>(record.binder), F_DUPFD_CLOEXEC, 0));
            record.cookie = 1;
        }
        reply->SetDataPosition(data.objects()[i]);
        reply->WriteObject(record, true);
    }
    reply->SetDataPosition(reply->DataSize());
    reply->SetSecure();
}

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
            case 8:
                EchoWithObjects(*data, reply);
                return 0;
            case 9:
                reply->WriteBool(data->IsSharedMem());
                reply->WriteInt32(static_cast<int>(data->DataSize()));
                return 0;
            case 10:
                reply->WriteInt32(PCCryptography::GetErrorCount());
                return 0;
            case 11:
                s_hold.Give();
                return 0;
            case 12: {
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
            case 13: {
                PTEvent event{};
                event.handler = s_counter;
                event.type = PCTask::EVENT_USER;
                event.param2 = data->ReadInt32();
                long sum = 0;
                event.param3 = reinterpret_cast<long>(&sum);
                if (PCTask::Send(&event, true, false) != 1) return DEAD_OBJECT;
                return reply->WriteInt32(static_cast<int>(sum));
            }
            case 14: {
                PCHandler remote(data->ReadBinder());
                PTEvent event{};
                event.handler = &remote;
                event.type = 0x20001;
                return reply->WriteInt32(PCTask::Send(&event, true, false));
            }
            case 15: {
                const int ms = data->ReadInt32();
                PCTime::Sleep(static_cast<unsigned int>(std::max(0, std::min(ms, 60000))));
                return reply->WriteInt32(0);
            }
            default:
                return UNKNOWN_TRANSACTION;
        }
    }
};

// Notes who the broker said called, then delivers as the library does.
class RecordingNative : public PCHandlerNative {
public:
    explicit RecordingNative(PCHandler* owner) : PCHandlerNative(owner) {}
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        s_callerPid = PCIPCThreadState::Self()->getCallingPid();
        s_callerUid = PCIPCThreadState::Self()->getCallingUid();
        return PCHandlerNative::t_OnTransact(code, data, reply);
    }
};

class Printer : public PCHandler {
public:
    Printer() {
        delete m_pImpl;
        m_pImpl = new RecordingNative(this);
    }
    int t_OnEvent(const PTEvent* event) override {
        PTEvent copy = *event;
        IpcText text("-");
        long p2 = copy.param2, p3 = copy.param3, p4 = copy.param4;
        if (copy.paramForm == 1) copy.ReadSerializable(&text, &p2, &p3, &p4);
        std::printf("event %lu %lu %ld %ld %ld %ld %s pid %d uid %d\n", copy.type, copy.paramForm,
                    copy.paramForm == 1 ? 0L : static_cast<long>(copy.param1), p2, p3, p4, text.text.c_str(),
                    s_callerPid.load(), s_callerUid.load());
        std::fflush(stdout);
        if (copy.type == kHoldingEvent) s_hold.Take();
        return 1;
    }
};

class EventTask : public PCTask {};

}  // namespace

int Main() {
    if (std::strcmp(gArgv[gArgc - 1], "menu") == 0) {
        PCRealDebug::StartDebug();
        return 0;
    }
    if (gArgc < 3) return 2;
    // --allow-uid=UID: that user's processes may send the handler events.
    const char kAllow[] = "--allow-uid=";
    if (gArgc > 3 && std::strncmp(gArgv[3], kAllow, sizeof kAllow - 1) == 0)
        PCHandlerNative::AllowUser(
            static_cast<uid_t>(std::strtoul(gArgv[3] + sizeof kAllow - 1, nullptr, 10)));
    if (const char* secret = std::getenv("ZQIPC_SECRET"))
        PCCryptography::SetSharedKey(secret, static_cast<int>(std::strlen(secret)));
    static Echo echo;
    s_hold.Create(0);
    static EventTask task;
    static Printer printer;
    static PCHandler handler;
    s_handler = &handler;
    static Counter counter;
    s_counter = &counter;
    const std::string events = std::string(gArgv[2]) + ".events";
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (!task.Create("zqpeer.events", 0xFFFFFFFF, 0) || !printer.Create(&task) ||
        !counter.Create("zqpeer.count", 0xFFFFFFFF, 0) || !manager ||
        manager->AddService(gArgv[2], PCBinder_SP<PCBinder>(&echo)) != 0 ||
        manager->AddService(events.c_str(), printer.AsBinder()) != 0) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    // The task's thread still runs: end here rather than under it.
    std::fflush(stdout);
    _exit(0);
}
