// The IPC broker's decoders as its clients reach them: packets, messages,
// device requests, command streams with transactions, objects and offsets,
// service-manager parcels, the debug exchange and the admin address. The
// broker runs on a thread of this process on a private address; each input
// is one fresh process (session and thread connection) whose messages come
// from the input, beside a long-lived process that serves "fuzz.svc".
//
// Input: records of [selector u8][length u16][bytes]:
//   selector % 4 == 0  the bytes as one raw packet (framing)
//   1                  a message: op = first byte % 8, payload the rest
//   2                  a write/read: read size (u32) and command stream
//   3                  an admin message (pid of this process, command)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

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

bool Ask(int fd, uint32_t op, const std::string& bytes, ZqMessage* answer, int waitMs = 1000) {
    answer->bytes.clear();
    const bool ok =
        ZqSendMessage(fd, op, bytes, {}, 1000) && ZqReceiveMessage(fd, answer, waitMs, waitMs) == 0;
    ZqCloseFds(&answer->fds);
    return ok;
}

// A process and one thread of it; -1s when the broker refused.
struct Client {
    int process = -1, thread = -1;
    Client() {
        process = Connect(s_address);
        ZqMessage answer;
        uint64_t session = 0;
        if (process < 0 || !Ask(process, ZQ_OP_OPEN_PROCESS, "", &answer) || answer.bytes.size() != 8) return;
        std::memcpy(&session, answer.bytes.data(), 8);
        thread = Connect(s_address);
        std::string hello;
        ZqPut(&hello, session);
        if (thread >= 0 && !Ask(thread, ZQ_OP_OPEN_THREAD, hello, &answer)) {
            close(thread);
            thread = -1;
        }
    }
    ~Client() {
        if (thread >= 0) close(thread);
        if (process >= 0) close(process);
    }
};

std::string Parcelled(const std::string& text) {
    std::string out;
    ZqPut(&out, static_cast<int32_t>(text.size()));
    out += text;
    out.resize(out.size() + 4 - text.size() % 4, '\0');
    return out;
}

// The long-lived server: registers "fuzz.svc" and never reads its work.
void StartServer() {
    static Client server;
    const std::string head = Parcelled("zqbinder.os.IServiceManager") + Parcelled("fuzz.svc");
    std::string data = head;
    const flat_zqbinder_object object{ZQBINDER_TYPE_BINDER, ZQBINDER_FLAT_FLAGS, 5, 5};
    ZqPut(&data, object);
    const uint32_t offset = static_cast<uint32_t>(head.size());
    zqbinder_transaction_data record{};
    record.code = 3;
    record.data_size = data.size();
    record.offsets_size = 4;
    std::string request;
    ZqPut(&request, uint32_t{256});
    ZqPut(&request, CMD_TRANSACTION);
    ZqPut(&request, record);
    request += data;
    ZqPut(&request, offset);
    ZqMessage answer;
    Ask(server.thread, ZQ_OP_WRITE_READ, request, &answer);
}

void Start() {
    s_address = "zqbinder.fuzz." + std::to_string(getpid());
    // Never destroyed: its thread serves until the process has gone.
    static ZqBroker* broker = [] {
        ZqBroker::Options options;
        options.debugVersion = 2;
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
    Client client;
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
        switch (selector % 4) {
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
        }
        // Whatever the broker answers now; a request that waits stays open.
        if (ZqReceiveMessage(client.thread, &answer, 2, 2) == -ECONNRESET) break;
        ZqCloseFds(&answer.fds);
    }
    return 0;
}
