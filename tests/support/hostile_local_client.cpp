// zqhostile: the hostile local clients of the IPC broker and of the
// library's IPC, built on the library (its own client, as a program of
// another local user would use it) and, where only the broker's wire can do
// it, on that wire by hand. HostileLocalClients (tests/support) runs it as
// other users against a root service that calls its callers back, beside
// root's own well-behaved client, which is this program too.
//
//   zqhostile -zqbinder root-calls PROFILE SERVICE
//       root's client: prints "ready", then answers each line "measure N
//       GAP" with N echo calls GAP ms apart and the line "measured N
//       answered A failed F p50 P p99 Q max M spin S base B"
//       (microseconds; a call not answered within 2 s is given up and
//       counted as failed; spin: the median time of a fixed piece of work
//       done beside each call, base: the same with nobody attacking).
//   zqhostile -zqbinder SHAPE PROFILE SERVICE COUNT [ARG]
//       an attacker: prints "ready ..." once what it holds is in place,
//       keeps it topped up until its standard input ends or says "stop",
//       then prints "done ..." with its counts and ends.
//
// PROFILE says how SERVICE calls back: "demo" (qzr-ipc-demo's demo.echo:
// code 5 calls the binder of the request, code 3 holds Int32 ms) or "peer"
// (zqpeer: code 14 sends the handler whose binder is in the request a
// synchronous event, code 15 holds Int32 ms). Code 1 of both answers what
// it was sent.
//
// Shapes (COUNT: threads, sessions, connections or names of this process):
//   nested-flood COUNT N   each thread calls SERVICE back into a binder of
//                          its own which, on the service's waiting thread,
//                          sends N one-way calls to SERVICE in one write
//   nested-long COUNT MS   the callback calls SERVICE's hold (MS ms) from
//                          the chain, with a one-way call queued behind it
//   nested-never COUNT     the callback never returns while this lives
//   nested-deep COUNT N    the callback calls SERVICE back again from the
//                          chain, N links deep at most: the service's
//                          thread runs a call within a call for each
//   deaths COUNT           COUNT processes at a time whose callback ends the
//                          process (with requests of death notifications
//                          written first)
//   deep-deaths COUNT      the same, each ending where its chain of
//                          nested-deep links was cut short
//   unread-replies COUNT SIZE
//                          threads that call SERVICE with SIZE bytes (a
//                          memory region past 10240) and never read
//   dead-returns COUNT N   threads that call a handle that does not exist N
//                          times in one write and never read the failures
//   parked-waits COUNT     threads that wait for names that never come
//   names COUNT            adds COUNT names
//   handles COUNT OBJECTS MODE
//                          COUNT sessions each take handles to the same
//                          OBJECTS objects of this process's session:
//                          MODE counted (referenced, as the library's
//                          proxies do), uncounted (never read), dropped
//                          (referenced and released)
//   storms COUNT           threads that open sessions and threads, call the
//                          service manager and close, as fast as they can
//   unread-answers COUNT SIZE
//                          connections whose answers (SIZE-byte replies)
//                          wait in the socket unread
//   slow-readers COUNT SIZE
//                          the same, each taking one packet a second
//   begun COUNT FILES      connections that each hold the first packet of a
//                          4 MiB message with FILES memory files of 1 MiB,
//                          opened again when the broker ends them
//   one-write COUNT CALLS  threads that each send SERVICE CALLS one-way
//                          calls in one write, once
//   growing COUNT SIZE MODE
//                          COUNT one-way calls, each with a memory file of
//                          SIZE bytes, to an object of a session of this
//                          process that never takes them; each file grown
//                          to 8 MiB once sent, then closed here. MODE plain
//                          (a file that cannot be sealed) or sealable
//   every-bound COUNT      all of unread replies, dead returns, parked
//                          waits (8 times COUNT connections), begun messages
//                          and unread answers at once
//   spin COUNT             no attack: COUNT busy threads, the load root's
//                          calls are measured beside for comparison
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PCBinder.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCServiceManager.h"
#include "QZRMain.h"
#include "SayLine.h"
#include "ZqRawClient.h"

using namespace QZR0400;

namespace {

struct Profile {
    int echo = 1;
    int callback = 0;    // calls back the binder of the request
    int callbackIn = 0;  // the code the callback arrives with
    int hold = 0;        // holds the call Int32 ms
    bool depth = false;  // the callback's request begins with Int32 depth
};

bool ProfileNamed(const std::string& name, Profile* profile) {
    if (name == "demo") {
        *profile = Profile{1, 5, 5, 3, true};
        return true;
    }
    if (name == "peer") {
        *profile = Profile{1, 14, 0, 15, false};
        return true;
    }
    return false;
}

using quorvex::test::sayLine;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Until standard input ends.
std::atomic<bool> s_stop{false};
std::mutex s_stopLock;
std::condition_variable s_stopped;

void WaitForStop() {
    std::unique_lock<std::mutex> hold(s_stopLock);
    s_stopped.wait(hold, [] { return s_stop.load(); });
}

// Sleeps ms, less when the stop comes first; false once stopped.
bool PauseMs(int ms) {
    std::unique_lock<std::mutex> hold(s_stopLock);
    return !s_stopped.wait_for(hold, std::chrono::milliseconds(ms), [] { return s_stop.load(); });
}

// Until standard input ends or says "stop".
void ReadUntilEnd() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin) && std::strncmp(line, "stop", 4) != 0) {
    }
    {
        std::lock_guard<std::mutex> hold(s_stopLock);
        s_stop = true;
    }
    s_stopped.notify_all();
}

// What an attacker counts, printed at its end.
struct Counts {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::atomic<int> lastError{0};
    void Note(int error) {
        if (error == 0) {
            ++done;
        } else {
            ++failed;
            lastError = error;
        }
    }
};
Counts s_counts;

// Counts to a number once, for the line that says a hold is in place.
class Countdown {
public:
    explicit Countdown(int count) : m_count(count), m_left(count) {}
    void Arrive() {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_left > 0 && --m_left == 0) m_done.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_done.wait(hold, [this] { return m_left == 0; });
    }
    // At most ms; how many arrived.
    int WaitAtMost(int ms) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_done.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_left == 0; });
        return m_count - m_left;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    const int m_count;
    int m_left;
};

Profile s_profile;
PCBinder_SP<PCBinder> s_service;
std::string s_serviceName;

int ServiceHandle() {
    return s_service.ptr ? s_service.ptr->handle : -1;
}

// Threads of body(i), stack bytes each (0: the default).
void RunThreads(int count, size_t stack, const std::function<void(int)>& body) {
    struct Start {
        std::function<void(int)> body;
        int i;
    };
    for (int i = 0; i < count; ++i) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (stack) pthread_attr_setstacksize(&attributes, stack);
        pthread_t thread;
        Start* start = new Start{body, i};
        if (pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                    std::unique_ptr<Start> start(static_cast<Start*>(argument));
                    start->body(start->i);
                    return nullptr;
                },
                start) != 0)
            delete start;
        pthread_attr_destroy(&attributes);
    }
}

void RunThreads(int count, const std::function<void(int)>& body) {
    RunThreads(count, 0, body);
}

// Queues a call of the service on the calling thread's state without
// waiting: the write goes with the thread's next exchange (and is taken out
// again by Unqueue when that fails: it names the caller's parcel).
int QueueCall(PCIPCThreadState* state, int code, const PCParcel& data, bool oneWay) {
    return state->writeTransactionData(static_cast<int>(CMD_TRANSACTION),
                                       ZQBINDER_FLAG_ACCEPT_FDS | (oneWay ? ZQBINDER_FLAG_ONE_WAY : 0),
                                       ServiceHandle(), static_cast<uint32_t>(code), data, nullptr);
}

// After a failed exchange, what it did not send is dropped from the state.
int Unqueue(PCIPCThreadState* state, uint32_t queued, int result) {
    if (result != 0 && state->out.DataSize() > queued) state->out.SetDataSize(queued);
    return result;
}

// ---- Nested calls: the service's thread waits on this process's binder.

enum class NestedMode { FLOOD, LONG, NEVER, DEEP, DIE };
NestedMode s_nestedMode = NestedMode::FLOOD;
int s_nestedArg = 0;
Countdown* s_inside = nullptr;

void WriteDeathRequests(PCIPCThreadState* state) {
    // The driver's requests of a death notification and of its end, which
    // the library never sends: the broker keeps nothing for them.
    const uint32_t request = _IOW('c', 14, zqbinder_ptr_cookie);
    const uint32_t clear = _IOW('c', 15, zqbinder_ptr_cookie);
    for (int i = 0; i < 256; ++i) {
        const zqbinder_ptr_cookie words{static_cast<uint32_t>(ServiceHandle()), static_cast<uint32_t>(i)};
        state->out.WriteInt32(static_cast<int>(i % 2 ? clear : request));
        state->out.Write(&words, sizeof words);
    }
    state->talkWithDriver(false);
}

int CallBackInto();
// The links of a deep chain this thread is in.
thread_local int t_links = 0;
thread_local bool t_cut = false;
bool s_deepDies = false;

class Callback : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        if (code != s_profile.callbackIn) return UNKNOWN_TRANSACTION;
        (void)data;
        PCIPCThreadState* state = PCIPCThreadState::Self();
        switch (s_nestedMode) {
            case NestedMode::FLOOD: {
                // All in one write, from the thread the service waits on.
                PCParcel call;
                call.WriteInt32(0x600d);
                const uint32_t queued = state->out.DataSize();
                for (int i = 0; i < s_nestedArg; ++i) QueueCall(state, s_profile.echo, call, true);
                // Their completions, one by one; the first wait sends them.
                if (Unqueue(state, queued, state->waitForResponse(nullptr, nullptr)) == 0)
                    for (int i = 1; i < s_nestedArg && state->waitForResponse(nullptr, nullptr) == 0; ++i) {
                    }
                s_inside->Arrive();
                break;
            }
            case NestedMode::LONG: {
                // The hold runs on the service's waiting thread; the one-way
                // call comes behind it in the same write.
                PCParcel hold, call, answer;
                hold.WriteInt32(s_nestedArg);
                call.WriteInt32(0x600d);
                s_inside->Arrive();
                const uint32_t queued = state->out.DataSize();
                QueueCall(state, s_profile.hold, hold, false);
                QueueCall(state, s_profile.echo, call, true);
                s_counts.Note(Unqueue(state, queued, state->waitForResponse(&answer, nullptr)));
                break;
            }
            case NestedMode::NEVER:
                s_inside->Arrive();
                WaitForStop();
                break;
            case NestedMode::DEEP:
                // One more link, until the chain is as deep as asked or a
                // call fails: a chain counts once, done when it went as
                // deep as asked, else failed with the innermost failure.
                if (++t_links == 1) s_inside->Arrive();
                if (t_links < s_nestedArg && !s_stop) {
                    const int error = CallBackInto();
                    // A process that ends where its chain was cut short
                    // leaves every link above it owed.
                    if (error != 0 && s_deepDies) {
                        std::fflush(stdout);
                        _exit(0);
                    }
                    if (error != 0 && !t_cut) s_counts.Note(error);
                    t_cut = t_cut || error != 0;
                }
                if (--t_links == 0) {
                    if (!t_cut) s_counts.Note(0);
                    t_cut = false;
                }
                break;
            case NestedMode::DIE:
                std::fflush(stdout);
                _exit(0);
        }
        // What each service reads of a callback's answer: the depth reached,
        // or that the event was handled.
        return s_profile.depth ? reply->WriteInt32(0) : reply->WriteBool(true);
    }
};
Callback s_callback;

int CallBackInto() {
    PCParcel data, reply;
    if (s_profile.depth) data.WriteInt32(1);
    data.WriteBinder(PCBinder_SP<PCBinder>(&s_callback));
    return s_service.ptr->Transact(s_profile.callback, &data, &reply);
}

std::string Nested(int count) {
    s_inside = new Countdown(count);
    // A deep chain runs a call within a call on this side too: room for
    // every link it asks for.
    const size_t stack = s_nestedMode == NestedMode::DEEP ? size_t{1} << 30 : 0;
    RunThreads(count, stack, [](int) {
        while (!s_stop) {
            const int error = CallBackInto();
            if (s_nestedMode != NestedMode::LONG && s_nestedMode != NestedMode::DEEP) s_counts.Note(error);
            // A refused call must not spin.
            if (error != 0 || s_nestedMode == NestedMode::DEEP) PauseMs(50);
        }
    });
    // The broker may keep calls of this user back (its share of the
    // service's pool): those that got in within a few seconds are in place.
    const int inside = s_inside->WaitAtMost(3000);
    return "nested " + std::to_string(inside) + " of " + std::to_string(count);
}

// A child of deaths: calls back once and ends in the callback.
int DeathChild(bool deep) {
    WriteDeathRequests(PCIPCThreadState::Self());
    s_nestedMode = deep ? NestedMode::DEEP : NestedMode::DIE;
    s_nestedArg = 100000;
    s_deepDies = deep;
    s_inside = new Countdown(1);
    CallBackInto();
    return 1;  // the callback never came
}

std::string Deaths(int count, const char* profile, const char* where) {
    static std::atomic<int> first{0};
    RunThreads(count, [profile, where](int) {
        bool counted = false;
        while (!s_stop) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int quiet = open("/dev/null", O_WRONLY);
                if (quiet >= 0) dup2(quiet, 1);
                execl("/proc/self/exe", gArgv[0], "-zqbinder", "death-child", profile, s_serviceName.c_str(),
                      "1", where, static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) {
                s_counts.Note(-1);
                PauseMs(50);
                continue;
            }
            s_counts.Note(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : status);
            if (!counted) ++first;
            counted = true;
        }
    });
    while (first < count && !s_stop) SleepMs(10);
    return "deaths " + std::to_string(count);
}

// ---- What the broker keeps for this process's threads.

std::string UnreadReplies(int count, int size) {
    Countdown* written = new Countdown(count);  // the threads keep it for the process's life
    RunThreads(count, [written, size](int) {
        PCIPCThreadState* state = PCIPCThreadState::Self();
        std::string bytes(static_cast<size_t>(size), 'u');
        bool first = true;
        do {
            // As the library sends it (a region past the direct limit), never
            // read: the reply waits in the broker, and the next call on the
            // same thread is a refusal that waits there too, until the
            // broker ends the connection and the next write opens another.
            PCParcel data, header;
            data.Write(bytes.data(), size);
            const PCParcel* wire = &data;
            int error = PCBinder::PrepareOutgoing(data, header, &wire);
            const uint32_t queued = state->out.DataSize();
            if (error == 0)
                error = state->writeTransactionData(static_cast<int>(CMD_TRANSACTION),
                                                    ZQBINDER_FLAG_ACCEPT_FDS, ServiceHandle(),
                                                    static_cast<uint32_t>(s_profile.echo), *wire, nullptr);
            if (error == 0) error = Unqueue(state, queued, state->talkWithDriver(false));
            s_counts.Note(error);
            if (first) written->Arrive();
            first = false;
        } while (PauseMs(1000));
    });
    written->Wait();
    return "unread " + std::to_string(count);
}

std::string DeadReturns(int count, int calls) {
    Countdown* written = new Countdown(count);
    RunThreads(count, [written, calls](int) {
        PCIPCThreadState* state = PCIPCThreadState::Self();
        bool first = true;
        do {
            PCParcel data;
            data.WriteInt32(0);
            const uint32_t queued = state->out.DataSize();
            for (int i = 0; i < calls; ++i)
                state->writeTransactionData(static_cast<int>(CMD_TRANSACTION), ZQBINDER_FLAG_ACCEPT_FDS,
                                            0x7ffffff0, 1, data, nullptr);
            s_counts.Note(Unqueue(state, queued, state->talkWithDriver(false)));
            if (first) written->Arrive();
            first = false;
        } while (PauseMs(1000));
    });
    written->Wait();
    return "dead " + std::to_string(count);
}

std::string ParkedWaits(int count) {
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    RunThreads(count, [manager](int i) {
        const std::string name = "hostile.absent." + std::to_string(getuid()) + "." + std::to_string(i);
        while (!s_stop) {
            PCBinder_SP<PCBinder> none = manager->GetServiceWait(name.c_str());
            s_counts.Note(none.ptr ? 0 : -1);
        }
    });
    // The waits are sent; the broker parks them as they come.
    SleepMs(200);
    return "parked " + std::to_string(count);
}

std::string Names(int count) {
    static PCBinder named;
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    long added = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = "hostile.name." + std::to_string(getuid()) + "." + std::to_string(i);
        const int result = manager->AddService(name.c_str(), PCBinder_SP<PCBinder>(&named));
        ++(result == 0 ? added : refused);
        s_counts.Note(result);
    }
    return "names added " + std::to_string(added) + " refused " + std::to_string(refused);
}

// ---- Handles of many sessions to the same objects.

class Objects : public PCBinder {
public:
    explicit Objects(int count) : m_objects(static_cast<size_t>(count)) {}
    int t_OnTransact(int code, PCParcel*, PCParcel* reply) override {
        if (code != 1) return UNKNOWN_TRANSACTION;
        for (PCBinder& object : m_objects) reply->WriteBinder(PCBinder_SP<PCBinder>(&object));
        return 0;
    }

private:
    std::vector<PCBinder> m_objects;
};

// The handles a reply (or the region header that carried it) holds, its
// region's descriptor closed.
std::vector<uint32_t> HandlesOf(const zqtest::Returned& reply) {
    std::vector<uint32_t> handles;
    for (uint32_t offset : reply.offsets) {
        zqtest::Flat flat;
        if (uint64_t{offset} + sizeof flat > reply.data.size()) continue;
        std::memcpy(&flat, reply.data.data() + offset, sizeof flat);
        if (flat.type == zqtest::kHandle) handles.push_back(flat.binder);
        if (flat.type == zqtest::kFd) close(static_cast<int>(flat.binder));
    }
    return handles;
}

std::string Handles(int sessions, int objects, const std::string& mode) {
    static Objects* served = new Objects(objects);
    const std::string name = "hostile.objects." + std::to_string(getuid());
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (manager->AddService(name.c_str(), PCBinder_SP<PCBinder>(served)) != 0)
        return "handles 0 sessions " + std::to_string(sessions) + " refused " + std::to_string(sessions);
    // The sessions stay open, with what they hold, while this lives; each
    // session's calls go on a thread of their own (a thread's connections
    // end with it, the session's handles stay).
    static std::vector<std::unique_ptr<zqtest::Process>> held;
    long handles = 0, refused = 0;
    for (int i = 0; i < sessions; ++i) {
        held.push_back(std::make_unique<zqtest::Process>());
        std::thread([&, session = held.back().get()] {
            zqtest::Thread thread(*session);
            const uint32_t object = thread.GetService(name);
            const zqtest::Returned reply =
                object ? thread.Call(object, 1, std::string()) : zqtest::Returned{};
            const std::vector<uint32_t> got = HandlesOf(reply);
            s_counts.Note(reply.word == RET_REPLY && !got.empty() ? 0 : static_cast<int>(reply.word));
            if (got.empty()) ++refused;
            handles += static_cast<long>(got.size());
            if (mode == "uncounted") return;
            for (uint32_t handle : got) thread.Command(CMD_INCREFS, handle);
            if (mode == "dropped")
                for (uint32_t handle : got) thread.Command(CMD_DECREFS, handle);
            std::vector<zqtest::Returned> none;
            thread.Talk(&none, 0);
        }).join();
    }
    return "handles " + std::to_string(handles) + " sessions " + std::to_string(sessions) + " refused " +
           std::to_string(refused);
}

std::string Storms(int count) {
    static std::atomic<long> opened{0};
    RunThreads(count, [](int) {
        while (!s_stop) {
            zqtest::Process process;
            zqtest::Thread thread(process);
            s_counts.Note(process.fd >= 0 && thread.GetService("hostile.none") == 0 ? 0 : -1);
            ++opened;
        }
    });
    while (opened < 50 * count && !s_stop) SleepMs(10);
    return "storms " + std::to_string(count);
}

// ---- The broker's wire by hand: what the library never does.

bool Ask(int fd, uint32_t op, const std::string& bytes, ZqMessage* answer, const std::vector<int>& fds = {}) {
    return ZqSendMessage(fd, op, bytes, fds, 5000) && ZqReceiveMessage(fd, answer, 5000, 1000) == 0;
}

// A session of the wire with one thread connection.
struct WireThread {
    int process = -1;
    int thread = -1;
    ~WireThread() {
        for (int fd : {process, thread})
            if (fd >= 0) close(fd);
    }
    bool Open() {
        ZqMessage answer;
        uint64_t session = 0;
        process = zqtest::ConnectTo(kZqBrokerAddress);
        if (process < 0 || !Ask(process, ZQ_OP_OPEN_PROCESS, std::string(), &answer) ||
            answer.bytes.size() != 8)
            return false;
        std::memcpy(&session, answer.bytes.data(), 8);
        std::string hello;
        ZqPut(&hello, session);
        thread = zqtest::ConnectTo(kZqBrokerAddress);
        answer = ZqMessage();
        return thread >= 0 && Ask(thread, ZQ_OP_OPEN_THREAD, hello, &answer) &&
               answer.bytes == std::string(4, '\0');
    }
};

// A write/read of one call whose completion comes with its reply.
std::string CallMessage(uint32_t target, uint32_t code, const std::string& data,
                        const std::vector<uint32_t>& offsets, bool region, uint32_t readSize) {
    std::string message;
    ZqPut(&message, readSize | kZqCombineCompletions);
    zqbinder_transaction_data record{};
    record.target = target;
    record.code = code;
    record.flags = ZQBINDER_FLAG_ACCEPT_FDS;
    record.code_word = code & 0x0fffffff;
    record.data_size = data.size();
    record.offsets_size = offsets.size() * 4;
    record.shared_mem = region ? 1 : 0;
    ZqPut(&message, CMD_TRANSACTION);
    ZqPut(&message, record);
    message += data;
    message.append(reinterpret_cast<const char*>(offsets.data()), offsets.size() * 4);
    return message;
}

// The service's handle in this wire session, 0 when it cannot be had.
uint32_t WireService(WireThread* wire) {
    const std::string request = zqtest::Str(zqtest::Descriptor()) + zqtest::Str(s_serviceName);
    ZqMessage answer;
    if (!Ask(wire->thread, ZQ_OP_WRITE_READ, CallMessage(0, 1, request, {}, false, 4096), &answer)) return 0;
    ZqCloseFds(&answer.fds);
    ZqReader in(answer.bytes);
    int32_t result;
    uint32_t length, word;
    if (!in.Get(&result) || !in.Get(&length) || result != 0) return 0;
    while (in.Get(&word)) {
        if (word != RET_REPLY) {
            in.Take(ZqPayloadSize(word));
            continue;
        }
        zqbinder_transaction_data record;
        zqtest::Flat flat{};
        if (!in.Get(&record) || record.data_size != sizeof flat || !in.Get(&flat)) return 0;
        return flat.binder;
    }
    return 0;
}

// The request of an echo of size bytes as the library sends it: in a
// sealed memory region past the direct limit.
struct EchoRequest {
    std::string data;
    std::vector<uint32_t> offsets;
    std::vector<int> fds;
    ~EchoRequest() { ZqCloseFds(&fds); }
};
bool MakeEcho(size_t size, EchoRequest* request) {
    if (size <= PCParcel::DIRECT_LIMIT) {
        request->data.assign(size, 'a');
        return true;
    }
    const int region = memfd_create("ZQ_BINDER_SHM", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (region < 0) return false;
    request->fds.push_back(region);
    const std::string bytes(size, 'a');
    if (pwrite(region, bytes.data(), size, 0) != static_cast<ssize_t>(size) ||
        fcntl(region, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE) != 0)
        return false;
    request->data = zqtest::Object(zqtest::kFd, static_cast<uint32_t>(region)) +
                    zqtest::Int(static_cast<int32_t>(size)) + zqtest::Int(0);
    request->offsets = {0};
    return true;
}

// Calls whose answers wait in the socket: each call goes once the answer
// of the one before has come, unread; with readEveryMs one packet is taken
// that often.
// Threads that each send the service calls one-way calls of 1 KiB in one
// write, once, and wait for the stop.
std::string OneWrite(int count, int calls) {
    Countdown* written = new Countdown(count);
    RunThreads(count, [written, calls](int) {
        PCIPCThreadState* state = PCIPCThreadState::Self();
        PCParcel call;
        call.WriteInt32(0x600d);
        const std::string bytes(1024, 'w');
        call.Write(bytes.data(), static_cast<int>(bytes.size()));
        const uint32_t queued = state->out.DataSize();
        for (int i = 0; i < calls; ++i) QueueCall(state, s_profile.echo, call, true);
        s_counts.Note(Unqueue(state, queued, state->talkWithDriver(false)));
        written->Arrive();
    });
    written->Wait();
    return "one-write " + std::to_string(count);
}

std::string UnreadAnswers(int count, size_t size, int readEveryMs) {
    Countdown* sent = new Countdown(count);
    RunThreads(count, [sent, size, readEveryMs](int) {
        bool first = true;
        while (!s_stop) {
            WireThread wire;
            EchoRequest echo;
            const uint32_t handle = wire.Open() ? WireService(&wire) : 0;
            if (!handle || !MakeEcho(size, &echo)) {
                s_counts.Note(-1);
                if (first) sent->Arrive();
                first = false;
                PauseMs(200);
                continue;
            }
            const std::string message = CallMessage(handle, static_cast<uint32_t>(s_profile.echo), echo.data,
                                                    echo.offsets, !echo.fds.empty(), 64 * 1024);
            int64_t lastRead = NowUs();
            // Until the broker ends the connection.
            while (!s_stop && ZqSendMessage(wire.thread, ZQ_OP_WRITE_READ, message, echo.fds, 2000)) {
                s_counts.Note(0);
                if (first) sent->Arrive();
                first = false;
                pollfd answered{wire.thread, POLLIN, 0};
                if (poll(&answered, 1, 2000) <= 0 || (answered.revents & (POLLHUP | POLLERR))) break;
                if (readEveryMs > 0 && NowUs() - lastRead >= readEveryMs * 1000) {
                    char packet[kZqChunk + 64];
                    recv(wire.thread, packet, sizeof packet, MSG_DONTWAIT);
                    lastRead = NowUs();
                }
                PauseMs(readEveryMs > 0 ? 50 : 20);
            }
        }
    });
    sent->Wait();
    return "answers " + std::to_string(count);
}

// A memory file of size bytes, written (its pages exist), or -1; sealed
// against growing unless it is to grow (plain: one that cannot be sealed).
int MemoryFile(size_t size, bool sealed = true, bool plain = false) {
    const int file = memfd_create("hostile", MFD_CLOEXEC | (plain ? 0 : MFD_ALLOW_SEALING));
    const std::string bytes(size, 'm');
    if (file >= 0 && pwrite(file, bytes.data(), size, 0) == static_cast<ssize_t>(size) &&
        (!sealed || fcntl(file, F_ADD_SEALS, F_SEAL_GROW) == 0))
        return file;
    if (file >= 0) close(file);
    return -1;
}

// Calls that wait in a queue nobody takes, each with a memory file that
// grows once the broker has taken it: only the broker's copies keep them.
std::string Growing(int count, size_t size, bool plain) {
    static zqtest::Process sink, sender;
    zqtest::Thread sinkMain(sink), senderMain(sender);
    const std::string name = "hostile.sink." + std::to_string(getuid());
    if (sinkMain.AddService(name, 7) != 0) return "growing 0 no name";
    const uint32_t handle = senderMain.GetService(name);
    if (!handle) return "growing 0 no handle";
    const size_t grown = size_t{8} << 20;
    long taken = 0, refused = 0, grew = 0;
    for (int i = 0; i < count; ++i) {
        const int file = MemoryFile(size, false, plain);
        if (file < 0) {
            s_counts.Note(-1);
            continue;
        }
        senderMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY,
                               zqtest::Int(i) + zqtest::Object(zqtest::kFd, static_cast<uint32_t>(file)),
                               {4});
        std::vector<zqtest::Returned> got;
        const int error = senderMain.Talk(&got);
        const bool ok = error == 0 && !got.empty() && got.back().word == RET_TRANSACTION_COMPLETE;
        s_counts.Note(ok ? 0 : error != 0 ? -errno : got.empty() ? -1 : static_cast<int>(got.back().word));
        ++(ok ? taken : refused);
        // Its pages exist: whoever holds the file keeps them.
        const std::string page(4096, 'g');
        bool grown8 = ftruncate(file, static_cast<off_t>(grown)) == 0;
        for (size_t at = 0; grown8 && at < grown; at += page.size())
            grown8 = pwrite(file, page.data(), page.size(), static_cast<off_t>(at)) == 4096;
        grew += grown8;
        close(file);
    }
    return "growing taken " + std::to_string(taken) + " refused " + std::to_string(refused) + " grew " +
           std::to_string(grew);
}

// Connections that each hold the first chunk of a 4 MiB message, with
// files memory files of 1 MiB on it, until the broker ends them.
std::string Begun(int count, int files) {
    Countdown* begun = new Countdown(count);
    RunThreads(count, [begun, files](int) {
        bool first = true;
        while (!s_stop) {
            WireThread wire;
            std::vector<int> fds;
            for (int i = 0; i < files; ++i) fds.push_back(MemoryFile(1 << 20));
            if (wire.Open() && std::count(fds.begin(), fds.end(), -1) == 0) {
                // The first chunk of a 4 MiB message whose rest never comes.
                ZqChunkHeader head{ZQ_OP_WRITE_READ, 1, kZqMaxMessage};
                const std::string chunk(kZqChunk, 'b');
                s_counts.Note(
                    ZqSendPacket(wire.thread, head, chunk.data(), chunk.size(), fds, MSG_NOSIGNAL) < 0 ? errno
                                                                                                       : 0);
                // Only the broker's copies keep the files.
                ZqCloseFds(&fds);
                if (first) begun->Arrive();
                first = false;
                // Held until the broker ends it.
                pollfd ended{wire.thread, POLLIN, 0};
                while (!s_stop && poll(&ended, 1, 100) == 0) {
                }
            } else {
                ZqCloseFds(&fds);
                s_counts.Note(-1);
                if (first) begun->Arrive();
                first = false;
            }
            PauseMs(50);
        }
    });
    begun->Wait();
    return "begun " + std::to_string(count);
}

// ---- Root's client.

// The value at share of the sorted times, -1 when there are none.
int64_t Percentile(const std::vector<int64_t>& sorted, double share) {
    return sorted.empty() ? -1
                          : sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * sorted.size()))];
}

// Spins through rounds of a little arithmetic; the result keeps the
// compiler from dropping it.
uint64_t Spin(uint64_t rounds) {
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < rounds; ++i) sum = sum + i * i;
    return sum;
}

// No attack: busy threads that never call the broker, the load of the
// cores that root's calls are judged beside.
std::string Spinning(int count) {
    RunThreads(count, [](int) {
        while (!s_stop) Spin(1 << 16);
    });
    return "spin " + std::to_string(count);
}

int RootCalls() {
    PCIPCThreadState::SetCallTimeout(2000);
    // A fixed piece of work beside each call, what about a millisecond of
    // it takes with nobody attacking: how much of the machine a thread of
    // root's gets meanwhile, the reference the calls are judged against.
    uint64_t rounds = 1000;
    for (int64_t start = NowUs(); NowUs() - start < 1000; rounds *= 2) Spin(rounds);
    int64_t base = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const int64_t start = NowUs();
        Spin(rounds);
        base = std::min(base, NowUs() - start);
    }
    sayLine("ready");
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        int calls = 0, gapMs = 0;
        if (std::sscanf(line, "measure %d %d", &calls, &gapMs) != 2 || calls <= 0) continue;
        std::vector<int64_t> times, spins;
        int failed = 0;
        const std::string bytes(64, 'r');
        for (int i = 0; i < calls; ++i) {
            if (i > 0) SleepMs(gapMs);
            PCParcel data, reply;
            data.Write(bytes.data(), static_cast<int>(bytes.size()));
            const int64_t start = NowUs();
            const int error = s_service.ptr->Transact(s_profile.echo, &data, &reply);
            const int64_t took = NowUs() - start;
            if (error != 0 || reply.DataSize() < bytes.size() ||
                std::memcmp(reply.Data(), bytes.data(), bytes.size()))
                ++failed;
            else
                times.push_back(took);
            const int64_t spun = NowUs();
            Spin(rounds);
            spins.push_back(NowUs() - spun);
        }
        std::sort(times.begin(), times.end());
        std::sort(spins.begin(), spins.end());
        sayLine("measured %d answered %zu failed %d p50 %lld p99 %lld max %lld spin %lld base %lld", calls,
                times.size(), failed, static_cast<long long>(Percentile(times, 0.5)),
                static_cast<long long>(Percentile(times, 0.99)),
                static_cast<long long>(times.empty() ? -1 : times.back()),
                static_cast<long long>(Percentile(spins, 0.5)), static_cast<long long>(base));
    }
    std::fflush(stdout);
    _exit(0);
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: zqhostile -zqbinder root-calls PROFILE SERVICE | SHAPE PROFILE SERVICE COUNT [ARG]\n");
    return 2;
}

}  // namespace

int Main() {
    if (gArgc < 5 || !ProfileNamed(gArgv[3], &s_profile)) return Usage();
    const std::string shape = gArgv[2];
    s_serviceName = gArgv[4];
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    if (!manager) return 1;
    s_service = manager->GetServiceWait(s_serviceName.c_str());
    if (!s_service.ptr) {
        sayLine("no service %s", s_serviceName.c_str());
        return 1;
    }
    if (shape == "root-calls") return RootCalls();
    if (gArgc < 6) return Usage();
    const int count = std::atoi(gArgv[5]);
    const char* arg = gArgc > 6 ? gArgv[6] : "0";
    if (shape == "death-child") return DeathChild(std::strcmp(arg, "deep") == 0);
    std::string ready;
    if (shape == "nested-flood" || shape == "nested-long" || shape == "nested-never" ||
        shape == "nested-deep") {
        s_nestedMode = shape == "nested-flood"   ? NestedMode::FLOOD
                       : shape == "nested-long"  ? NestedMode::LONG
                       : shape == "nested-never" ? NestedMode::NEVER
                                                 : NestedMode::DEEP;
        s_nestedArg = std::atoi(arg);
        ready = Nested(count);
    } else if (shape == "deaths") {
        ready = Deaths(count, gArgv[3], "1");
    } else if (shape == "deep-deaths") {
        ready = Deaths(count, gArgv[3], "deep");
    } else if (shape == "unread-replies") {
        ready = UnreadReplies(count, std::atoi(arg));
    } else if (shape == "dead-returns") {
        ready = DeadReturns(count, std::atoi(arg));
    } else if (shape == "parked-waits") {
        ready = ParkedWaits(count);
    } else if (shape == "names") {
        ready = Names(count);
    } else if (shape == "handles") {
        ready = Handles(count, std::atoi(arg), gArgc > 7 ? gArgv[7] : "counted");
    } else if (shape == "storms") {
        ready = Storms(count);
    } else if (shape == "unread-answers" || shape == "slow-readers") {
        ready = UnreadAnswers(count, static_cast<size_t>(std::atol(arg)), shape == "slow-readers" ? 1000 : 0);
    } else if (shape == "one-write") {
        ready = OneWrite(count, std::atoi(arg));
    } else if (shape == "growing") {
        ready = Growing(count, static_cast<size_t>(std::atol(arg)),
                        gArgc > 7 && std::strcmp(gArgv[7], "plain") == 0);
    } else if (shape == "begun") {
        ready = Begun(count, std::atoi(arg));
    } else if (shape == "spin") {
        ready = Spinning(count);
    } else if (shape == "every-bound") {
        // Each bound at once, each about as much as the user may hold.
        ready = UnreadReplies(count, 500000) + ", " + DeadReturns(count, 1000) + ", " +
                ParkedWaits(8 * count) + ", " + Begun(std::max(1, count / 4), 16) + ", " +
                UnreadAnswers(count, 500000, 0);
    } else {
        return Usage();
    }
    sayLine("ready %s", ready.c_str());
    ReadUntilEnd();
    sayLine("done %ld failed %ld last %d", s_counts.done.load(), s_counts.failed.load(),
            s_counts.lastError.load());
    _exit(0);
}
