// The IPC broker's decoders as its clients reach them: packets, messages,
// device requests, command streams with transactions, objects and offsets,
// descriptors, service-manager parcels, the debug exchange and the admin
// address. The broker runs on a thread of this process on a private
// address, with small bounds for what one user may hold; each input is one
// fresh process (session and thread connection, which has looked up
// "fuzz.svc" as handle 1) whose messages come from the input, beside a
// long-lived process whose pool thread serves "fuzz.svc": it answers each
// two-way call with its data, objects and descriptors.
//
// Input: records of [selector u8][length u16][bytes]; bit 7 of the first
// selector makes the process another user's (nobody's, when this runs as
// root), whose bounds apply. (selector & 0x7f) % 6:
//   0  the bytes as one raw packet (framing)
//   1  a message: op = first byte % 8, payload the rest
//   2  a write/read: read size (u32) and command stream
//   3  an admin message (pid of this process, command)
//   4  a write/read with descriptors: first byte % 65 of them (/dev/null),
//      then read size and command stream
//   5  a call of objects: first byte flags (bit 0 one-way, bit 1 a reply
//      instead), then per 5 bytes an object: kind (% 4: local binder,
//      handle, descriptor, another type) and u32 binder word; the data is a
//      u32 count and the objects, each in the offsets
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZqBroker.h"
#include "ZqDriverAbi.h"
#include "ZqWire.h"

using namespace QZR0400;

namespace {

std::string s_address;

int Connect(const std::string& address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, address.data(), address.size());
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&where), size) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Sends a message and takes its answer, whose descriptors stay in answer
// (closed by default).
bool Ask(int fd, uint32_t op, const std::string& bytes, ZqMessage* answer, int waitMs = 1000,
         bool keepFds = false) {
    answer->bytes.clear();
    const bool ok =
        ZqSendMessage(fd, op, bytes, {}, 1000) && ZqReceiveMessage(fd, answer, waitMs, waitMs) == 0;
    if (!keepFds) ZqCloseFds(&answer->fds);
    return ok;
}

// The calling thread's effective user while it lives (a raw call: only
// this thread's, as the broker sees it in the credentials of the sockets
// it connects).
class ThreadUser {
public:
    explicit ThreadUser(uid_t uid)
        : m_before(geteuid()), m_changed(uid != m_before && syscall(SYS_setresuid, -1, uid, -1) == 0) {}
    ~ThreadUser() {
        if (m_changed && syscall(SYS_setresuid, -1, m_before, -1) != 0) __builtin_trap();
    }

private:
    const uid_t m_before;
    const bool m_changed;
};

std::string Parcelled(const std::string& text) {
    std::string out;
    ZqPut(&out, static_cast<int32_t>(text.size()));
    out += text;
    out.resize(out.size() + 4 - text.size() % 4, '\0');
    return out;
}

// A transaction command with its data and offsets.
std::string Transaction(uint32_t command, uint32_t target, uint32_t code, uint32_t flags,
                        const std::string& data, const std::vector<uint32_t>& offsets) {
    zqbinder_transaction_data record{};
    record.target = target;
    record.code = code;
    record.flags = flags | ZQBINDER_FLAG_ACCEPT_FDS;
    record.data_size = data.size();
    record.offsets_size = offsets.size() * 4;
    std::string out;
    ZqPut(&out, command);
    ZqPut(&out, record);
    out += data;
    for (uint32_t offset : offsets) ZqPut(&out, offset);
    return out;
}

std::string WriteRead(uint32_t readSize, const std::string& commands) {
    std::string out;
    ZqPut(&out, readSize);
    return out + commands;
}

const std::string kManager = Parcelled("zqbinder.os.IServiceManager");

// A process and one thread of it, which has looked up "fuzz.svc"; -1s
// when the broker refused.
struct Client {
    int process = -1, thread = -1;
    uint64_t session = 0;
    explicit Client(bool stranger = false) {
        ThreadUser user(stranger && geteuid() == 0 ? 65534 : geteuid());
        process = Connect(s_address);
        ZqMessage answer;
        if (process < 0 || !Ask(process, ZQ_OP_OPEN_PROCESS, "", &answer) || answer.bytes.size() != 8) return;
        std::memcpy(&session, answer.bytes.data(), 8);
        thread = Connect(s_address);
        std::string hello;
        ZqPut(&hello, session);
        if (thread >= 0 && !Ask(thread, ZQ_OP_OPEN_THREAD, hello, &answer)) {
            close(thread);
            thread = -1;
        }
        if (thread >= 0)
            Ask(thread, ZQ_OP_WRITE_READ,
                WriteRead(256, Transaction(CMD_TRANSACTION, 0, 1, 0, kManager + Parcelled("fuzz.svc"), {})),
                &answer);
    }
    ~Client() {
        if (thread >= 0) close(thread);
        if (process >= 0) close(process);
    }
};

// The returns of one answer of the broker with their data and offsets.
struct Return {
    uint32_t word = 0;
    zqbinder_transaction_data record{};
    std::string data;
    std::vector<uint32_t> offsets;
};
std::vector<Return> Returns(const ZqMessage& answer) {
    std::vector<Return> returns;
    ZqReader in(answer.bytes);
    int32_t result = 0;
    uint32_t length = 0;
    if (!in.Get(&result) || !in.Get(&length) || result != 0) return returns;
    while (in.Left() >= 4) {
        Return one;
        in.Get(&one.word);
        if (one.word == RET_TRANSACTION || one.word == RET_REPLY) {
            const char* data = in.Get(&one.record) ? in.Take(one.record.data_size) : nullptr;
            const char* offsets = data ? in.Take(one.record.offsets_size) : nullptr;
            if (!offsets) break;
            one.data.assign(data, one.record.data_size);
            one.offsets.resize(one.record.offsets_size / 4);
            if (!one.offsets.empty()) std::memcpy(one.offsets.data(), offsets, one.offsets.size() * 4);
        } else if (!in.Take(ZqPayloadSize(one.word))) {
            break;
        }
        returns.push_back(one);
    }
    return returns;
}

// The long-lived server: registers "fuzz.svc", then its pool thread takes
// the calls (one per answer) and answers two-way ones with what they
// carried, descriptors included.
void StartServer() {
    static Client server;
    const std::string head = kManager + Parcelled("fuzz.svc");
    std::string data = head;
    const flat_zqbinder_object object{ZQBINDER_TYPE_BINDER, ZQBINDER_FLAT_FLAGS, 5, 5};
    ZqPut(&data, object);
    ZqMessage answer;
    Ask(server.thread, ZQ_OP_WRITE_READ,
        WriteRead(256, Transaction(CMD_TRANSACTION, 0, 3, 0, data, {static_cast<uint32_t>(head.size())})),
        &answer);
    std::thread([] {
        const int pool = Connect(s_address);
        std::string hello;
        ZqPut(&hello, server.session);
        ZqMessage answer;
        if (pool < 0 || !Ask(pool, ZQ_OP_OPEN_THREAD, hello, &answer)) return;
        std::string commands;
        ZqPut(&commands, CMD_ENTER_THREAD);
        std::vector<int> fds;
        for (;;) {
            const bool ok = ZqSendMessage(pool, ZQ_OP_WRITE_READ, WriteRead(0x10000, commands), fds, 1000) &&
                            ZqReceiveMessage(pool, &answer, -1, 1000) == 0;
            ZqCloseFds(&fds);
            if (!ok) return;
            commands.clear();
            fds.swap(answer.fds);
            bool replied = false;
            for (const Return& one : Returns(answer)) {
                if (one.word != RET_TRANSACTION) continue;
                ZqPut(&commands, CMD_FREE_BUFFER);
                ZqPut(&commands, uintptr_t{one.data.size() + one.offsets.size() * 4});
                if (one.record.flags & ZQBINDER_FLAG_ONE_WAY) continue;
                commands += Transaction(CMD_REPLY, 0xffffffffu, 0, 0, one.data, one.offsets);
                replied = true;
            }
            if (!replied) ZqCloseFds(&fds);
        }
    }).detach();
}

// count descriptors of /dev/null, the caller's to close.
std::vector<int> NullDescriptors(size_t count) {
    static const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) fds.push_back(fcntl(null, F_DUPFD_CLOEXEC, 0));
    return fds;
}

// A write/read of one call to "fuzz.svc" (or a reply) whose data holds the
// objects the bytes describe, with the descriptors of its descriptor
// objects in fds.
std::string ObjectsCall(const std::string& bytes, std::vector<int>* fds) {
    const uint8_t flags = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]);
    std::string data(4, '\0');
    std::vector<uint32_t> offsets;
    for (size_t at = 1; at + 5 <= bytes.size(); at += 5) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at + 1, 4);
        const uint32_t types[] = {ZQBINDER_TYPE_BINDER, ZQBINDER_TYPE_HANDLE, ZQBINDER_TYPE_FD, word};
        const uint32_t type = types[static_cast<uint8_t>(bytes[at]) % 4];
        if (type == ZQBINDER_TYPE_FD) {
            if (fds->size() == kZqMaxFds) continue;
            fds->push_back(NullDescriptors(1)[0]);
        }
        offsets.push_back(static_cast<uint32_t>(data.size()));
        ZqPut(&data, flat_zqbinder_object{type, ZQBINDER_FLAT_FLAGS, word, word});
    }
    const uint32_t count = static_cast<uint32_t>(offsets.size());
    std::memcpy(&data[0], &count, 4);
    const uint32_t command = flags & 2 ? CMD_REPLY : CMD_TRANSACTION;
    return WriteRead(256, Transaction(command, command == CMD_REPLY ? 0xffffffffu : 1, 1,
                                      flags & 1 ? ZQBINDER_FLAG_ONE_WAY : 0, data, offsets));
}

void Start() {
    s_address = "zqbinder.fuzz." + std::to_string(getpid());
    // Never destroyed: its thread serves until the process has gone.
    static ZqBroker* broker = [] {
        ZqBroker::Options options;
        options.debugVersion = 2;
        // Small enough for inputs to reach them.
        options.limits.perUser[ZqUserLedger::DESCRIPTORS] = 128;
        options.limits.perUser[ZqUserLedger::BYTES] = 1 << 20;
        options.limits.perUser[ZqUserLedger::NODES] = 256;
        return new ZqBroker(options);
    }();
    static int stop[2];
    if (pipe(stop) != 0 || !broker->Listen(s_address.c_str()) ||
        !broker->ListenAdmin((s_address + ".admin").c_str()))
        __builtin_trap();
    std::thread([] { broker->Run(stop[0]); }).detach();
    StartServer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (Start(), true);
    (void)started;
    Client client(size > 0 && (data[0] & 0x80));
    if (client.thread < 0) return 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        const std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;
        ZqMessage answer;
        switch ((selector & 0x7f) % 6) {
            case 0:
                send(client.thread, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                break;
            case 1:
                if (!bytes.empty())
                    ZqSendMessage(client.thread, static_cast<uint8_t>(bytes[0]) % 8, bytes.substr(1), {},
                                  100);
                break;
            case 2:
                ZqSendMessage(client.thread, ZQ_OP_WRITE_READ, bytes, {}, 100);
                break;
            case 3: {
                const int admin = Connect(s_address + ".admin");
                std::string message;
                ZqPut(&message, static_cast<int32_t>(getpid()));
                message += bytes;
                if (admin >= 0) {
                    Ask(admin, ZQ_OP_DEBUG_COMMAND, message, &answer, 5);
                    close(admin);
                }
                continue;
            }
            case 4: {
                std::vector<int> fds =
                    NullDescriptors(bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) % 65);
                ZqSendMessage(client.thread, ZQ_OP_WRITE_READ, bytes.substr(bytes.empty() ? 0 : 1), fds, 100);
                ZqCloseFds(&fds);
                break;
            }
            case 5: {
                std::vector<int> fds;
                const std::string request = ObjectsCall(bytes, &fds);
                ZqSendMessage(client.thread, ZQ_OP_WRITE_READ, request, fds, 100);
                ZqCloseFds(&fds);
                break;
            }
        }
        // Whatever the broker answers now; a request that waits stays open.
        if (ZqReceiveMessage(client.thread, &answer, 2, 2) == -ECONNRESET) break;
        ZqCloseFds(&answer.fds);
    }
    return 0;
}
