#ifndef ZQBINDER_ZQWIRE_H
#define ZQBINDER_ZQWIRE_H

// Messages between the device layer and the broker over SOCK_SEQPACKET:
// each message travels as chunks of at most kZqChunk bytes, each opened by
// a ZqChunkHeader; descriptors ride on the first chunk.
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QZR0400 {

const char kZqBrokerAddress[] = "zqbinder";       // abstract UNIX address
const char kZqAdminAddress[] = "zqbinder.admin";  // tests' debug-channel injection

enum ZqOp : uint32_t {
    ZQ_OP_OPEN_PROCESS = 1,  // no payload; answer: session (u64)
    ZQ_OP_OPEN_THREAD = 2,   // session (u64); answer: result (i32)
    ZQ_OP_IOCTL = 3,         // request (u32), argument bytes; answer: result (i32), argument bytes
    ZQ_OP_WRITE_READ = 4,    // read size (u32), commands; answer: result, consumed (u32), returns
    ZQ_OP_ANSWER = 5,
    ZQ_OP_DEBUG_COMMAND = 6,  // admin: pid (i32), command word and payload; answer: result (i32), reply
};

struct ZqChunkHeader {
    uint32_t op;
    uint32_t more;   // 1 while further chunks of the message follow
    uint32_t total;  // bytes of the whole message
};

const uint32_t kZqChunk = 60 * 1024;
const uint32_t kZqMaxMessage = 4 * 1024 * 1024;
const uint32_t kZqMaxFds = 64;
// In a write/read's read size: the thread's call completions may come
// with what follows them (the library's layer always asks so).
const uint32_t kZqCombineCompletions = 0x80000000u;
// In a write/read's read size: a u32 follows, milliseconds after which a
// two-way call the write sends ends with RET_ERROR -ETIMEDOUT when its
// reply has not come (the reply is then dropped).
const uint32_t kZqCallTimeout = 0x40000000u;
// Either side of one debug-channel exchange.
const uint32_t kZqDebugBytes = 0x80000;

struct ZqMessage {
    uint32_t op = 0;
    std::string bytes;
    std::vector<int> fds;  // owned by the message's receiver
};

// One message put together from its packets as they come, for readers that
// never wait for a peer (the broker's event loop) as well as for those that
// do. Every packet but the last carries a whole chunk, so each one the
// assembler takes is progress.
class ZqAssembler {
public:
    enum Result { MORE, DONE, BAD };
    ZqAssembler() = default;
    ZqAssembler(const ZqAssembler&) = delete;
    ZqAssembler& operator=(const ZqAssembler&) = delete;
    ~ZqAssembler() { Reset(); }
    // One packet as received (chunk header and bytes; truncated when the
    // system cut it or its descriptors) with the descriptors that came
    // with it, which the assembler takes. BAD (everything taken is
    // closed) for a malformed or oversized message.
    Result Add(const char* packet, size_t length, bool truncated, std::vector<int>* fds);
    // A message is begun and not finished.
    bool Partial() const { return m_started; }
    // The memory the message holds so far (room for all of it is taken
    // at its first packet), and the descriptors that came with it.
    size_t Reserved() const { return m_message.bytes.capacity(); }
    size_t Descriptors() const { return m_message.fds.size(); }
    const std::vector<int>& DescriptorsHeld() const { return m_message.fds; }
    // The finished message; the assembler is empty again.
    void Take(ZqMessage* out);
    // Forgets a begun message and closes its descriptors.
    void Reset();

private:
    ZqMessage m_message;
    uint32_t m_total = 0;
    bool m_started = false;
};

// False when the peer is gone or took no chunk within timeoutMs.
bool ZqSendMessage(int socket, uint32_t op, const std::string& bytes, const std::vector<int>& fds,
                   int timeoutMs);
// Sends the packets of a message from byte *sent on without waiting (the
// descriptors with the first packet, when *sent is 0), advancing *sent: 1
// when the last packet went, 0 when the socket takes no more now, -errno
// when the peer is gone.
int ZqSendPackets(int socket, uint32_t op, const std::string& bytes, const std::vector<int>& fds,
                  size_t* sent);
// One packet: header, length bytes of data and fds with them (at most
// kZqMaxFds), sent once with sendmsg's flags: what sendmsg returned.
ssize_t ZqSendPacket(int socket, const ZqChunkHeader& header, const char* data, size_t length,
                     const std::vector<int>& fds, int flags);
// One packet into buffer (room bytes), its descriptors appended to fds (or
// not taken in at all without fds): its length, or -errno: -EAGAIN when
// none waits (without block), -ECONNRESET at the peer's end, -EMSGSIZE
// when the packet or its descriptors were cut.
ssize_t ZqReceivePacket(int socket, char* buffer, size_t room, bool block, std::vector<int>* fds);
// 0, or -ECONNRESET (peer closed), -ETIMEDOUT (nothing within firstWaitMs,
// -1 waiting for ever, or a later chunk late by more than chunkWaitMs),
// -EPROTO (a malformed or oversized message). Descriptors of a refused
// message are closed.
int ZqReceiveMessage(int socket, ZqMessage* message, int firstWaitMs, int chunkWaitMs);
// Closes every descriptor but those taken out (-1), and empties the list.
void ZqCloseFds(std::vector<int>* fds);

template <typename T>
void ZqPut(std::string* out, const T& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads sequentially from bytes; every Get fails once past the end.
class ZqReader {
public:
    ZqReader(const char* data, size_t size) : m_data(data), m_size(size) {}
    explicit ZqReader(const std::string& bytes) : ZqReader(bytes.data(), bytes.size()) {}
    template <typename T>
    bool Get(T* value) {
        return GetBytes(value, sizeof *value);
    }
    bool GetBytes(void* out, size_t length) {
        if (length > m_size - m_at) return false;
        std::memcpy(out, m_data + m_at, length);
        m_at += length;
        return true;
    }
    // A view of the next length bytes, or null.
    const char* Take(size_t length) {
        if (length > m_size - m_at) return nullptr;
        const char* at = m_data + m_at;
        m_at += length;
        return at;
    }
    size_t Left() const { return m_size - m_at; }
    size_t At() const { return m_at; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace QZR0400

#endif
