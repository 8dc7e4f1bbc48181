#include "ZqWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace QZR0400 {

namespace {

bool WaitFor(int socket, short events, int timeoutMs) {
    pollfd entry{socket, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

void ZqCloseFds(std::vector<int>* fds) {
    for (int fd : *fds)
        if (fd >= 0) close(fd);
    fds->clear();
}

ssize_t ZqSendPacket(int socket, const ZqChunkHeader& header, const char* data, size_t length,
                     const std::vector<int>& fds, int flags) {
    if (fds.size() > kZqMaxFds) {
        errno = EMSGSIZE;
        return -1;
    }
    iovec parts[2] = {{const_cast<ZqChunkHeader*>(&header), sizeof header},
                      {const_cast<char*>(data), length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kZqMaxFds)];
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
    }
    return sendmsg(socket, &message, flags);
}

int ZqSendPackets(int socket, uint32_t op, const std::string& bytes, const std::vector<int>& fds,
                  size_t* sent) {
    if (bytes.size() > kZqMaxMessage || fds.size() > kZqMaxFds) return -EMSGSIZE;
    const std::vector<int> none;
    do {
        const size_t length = std::min<size_t>(kZqChunk, bytes.size() - *sent);
        const ZqChunkHeader header{op, *sent + length < bytes.size() ? 1u : 0u,
                                   static_cast<uint32_t>(bytes.size())};
        while (ZqSendPacket(socket, header, bytes.data() + *sent, length, *sent == 0 ? fds : none,
                            MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
        }
        *sent += length;
    } while (*sent < bytes.size());
    return 1;
}

bool ZqSendMessage(int socket, uint32_t op, const std::string& bytes, const std::vector<int>& fds,
                   int timeoutMs) {
    size_t sent = 0;
    for (;;) {
        const int result = ZqSendPackets(socket, op, bytes, fds, &sent);
        if (result != 0) return result > 0;
        if (!WaitFor(socket, POLLOUT, timeoutMs)) return false;
    }
}

ZqAssembler::Result ZqAssembler::Add(const char* packet, size_t length, bool truncated,
                                     std::vector<int>* fds) {
    const bool first = !m_started;
    const bool descriptors = !fds->empty();
    m_message.fds.insert(m_message.fds.end(), fds->begin(), fds->end());
    fds->clear();
    ZqChunkHeader head;
    if (truncated || length < sizeof head) {
        Reset();
        return BAD;
    }
    std::memcpy(&head, packet, sizeof head);
    const size_t bytes = length - sizeof head;
    const size_t have = m_message.bytes.size();
    // Descriptors ride on the first packet only; the head may not change
    // within a message; a packet before the last is a whole chunk.
    if (head.total > kZqMaxMessage || head.more > 1 ||
        (!first && (head.op != m_message.op || head.total != m_total)) || (!first && descriptors) ||
        m_message.fds.size() > kZqMaxFds || have + bytes > head.total || (head.more && bytes != kZqChunk) ||
        (!head.more && have + bytes != head.total)) {
        Reset();
        return BAD;
    }
    if (first) {
        m_message.op = head.op;
        m_total = head.total;
        m_message.bytes.reserve(head.total);
    }
    m_message.bytes.append(packet + sizeof head, bytes);
    m_started = head.more != 0;
    return m_started ? MORE : DONE;
}

void ZqAssembler::Take(ZqMessage* out) {
    out->op = m_message.op;
    out->bytes.swap(m_message.bytes);
    out->fds.swap(m_message.fds);
    m_message.bytes.clear();
    m_message.fds.clear();
    m_started = false;
}

void ZqAssembler::Reset() {
    ZqCloseFds(&m_message.fds);
    m_message.bytes.clear();
    m_message.bytes.shrink_to_fit();
    m_started = false;
}

int ZqReceiveMessage(int socket, ZqMessage* message, int firstWaitMs, int chunkWaitMs) {
    message->bytes.clear();
    message->fds.clear();
    // One packet's room, left uncleared: every exchange passes here.
    const size_t room = sizeof(ZqChunkHeader) + kZqChunk;
    std::unique_ptr<char[]> chunk(new char[room]);
    ZqAssembler assembler;
    // A packet is usually there already when the caller knows the socket
    // is readable (no first wait) and for every packet after the first:
    // then the wait comes only when the read finds nothing.
    bool wait = firstWaitMs > 0;
    // A wait without end on the first packet is the read itself: on a
    // blocking socket it sleeps in the kernel until the packet comes, one
    // call instead of a poll and a read.
    bool block = firstWaitMs < 0;
    for (;;) {
        if (wait && !WaitFor(socket, POLLIN, assembler.Partial() ? chunkWaitMs : firstWaitMs))
            return -ETIMEDOUT;
        wait = true;
        std::vector<int> fds;
        const ssize_t got = ZqReceivePacket(socket, chunk.get(), room, block, &fds);
        block = false;
        if (got == -EINTR) {
            wait = false;
            continue;
        }
        if (got == -EAGAIN) continue;
        if (got < 0 && got != -EMSGSIZE) {
            ZqCloseFds(&fds);
            return static_cast<int>(got);
        }
        const ZqAssembler::Result result =
            assembler.Add(chunk.get(), got < 0 ? 0 : static_cast<size_t>(got), got < 0, &fds);
        if (result == ZqAssembler::BAD) return -EPROTO;
        if (result == ZqAssembler::DONE) {
            assembler.Take(message);
            return 0;
        }
        wait = false;
    }
}

ssize_t ZqReceivePacket(int socket, char* buffer, size_t room, bool block, std::vector<int>* fds) {
    iovec part{buffer, room};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kZqMaxFds)];
    header.msg_control = fds ? control : nullptr;
    header.msg_controllen = fds ? sizeof control : 0;
    const ssize_t got = recvmsg(socket, &header, (block ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
    if (got < 0) return -errno;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds->push_back(fd);
        }
    }
    if (got == 0) return -ECONNRESET;
    if (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return -EMSGSIZE;
    return got;
}

}  // namespace QZR0400
