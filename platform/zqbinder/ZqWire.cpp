#include "ZqWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    for (int fd : *fds) close(fd);
    fds->clear();
}

bool ZqSendMessage(int socket, uint32_t op, const std::string& bytes, const std::vector<int>& fds,
                   int timeoutMs) {
    if (bytes.size() > kZqMaxMessage || fds.size() > kZqMaxFds) return false;
    size_t sent = 0;
    bool first = true;
    do {
        const size_t length = std::min<size_t>(kZqChunk, bytes.size() - sent);
        ZqChunkHeader header{op, sent + length < bytes.size() ? 1u : 0u, static_cast<uint32_t>(bytes.size())};
        iovec parts[2] = {{&header, sizeof header}, {const_cast<char*>(bytes.data() + sent), length}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kZqMaxFds)];
        if (first && !fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
        }
        for (;;) {
            if (sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) break;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(socket, POLLOUT, timeoutMs))
                return false;
        }
        sent += length;
        first = false;
    } while (sent < bytes.size());
    return true;
}

int ZqReceiveMessage(int socket, ZqMessage* message, int firstWaitMs, int chunkWaitMs) {
    message->bytes.clear();
    message->fds.clear();
    // One packet's room, left uncleared: every exchange passes here.
    const size_t room = sizeof(ZqChunkHeader) + kZqChunk;
    std::unique_ptr<char[]> chunk(new char[room]);
    bool first = true;
    // A packet is usually there already when the caller knows the socket
    // is readable (no first wait) and for every packet after the first:
    // then the wait comes only when the read finds nothing.
    bool wait = firstWaitMs > 0;
    // A wait without end on the first packet is the read itself: on a
    // blocking socket it sleeps in the kernel until the packet comes, one
    // call instead of a poll and a read.
    bool block = firstWaitMs < 0;
    int failure = 0;
    for (;;) {
        if (wait && !WaitFor(socket, POLLIN, first ? firstWaitMs : chunkWaitMs)) {
            failure = -ETIMEDOUT;
            break;
        }
        wait = true;
        iovec part{chunk.get(), room};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kZqMaxFds)];
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(socket, &header, (block ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
        block = false;
        if (got < 0 && errno == EINTR) {
            wait = false;
            continue;
        }
        if (got < 0 && errno == EAGAIN) continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                message->fds.push_back(fd);
            }
        }
        if (got <= 0) {
            failure = got == 0 ? -ECONNRESET : -errno;
            break;
        }
        ZqChunkHeader head;
        if (static_cast<size_t>(got) < sizeof head || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
            failure = -EPROTO;
            break;
        }
        std::memcpy(&head, chunk.get(), sizeof head);
        const size_t length = static_cast<size_t>(got) - sizeof head;
        if (head.total > kZqMaxMessage || (!first && head.op != message->op) ||
            message->bytes.size() + length > head.total ||
            (!head.more && message->bytes.size() + length != head.total) || message->fds.size() > kZqMaxFds ||
            (!first && !message->fds.empty() && header.msg_controllen)) {
            failure = -EPROTO;
            break;
        }
        message->op = head.op;
        message->bytes.append(chunk.get() + sizeof head, length);
        first = false;
        wait = false;
        if (!head.more) return 0;
    }
    ZqCloseFds(&message->fds);
    message->bytes.clear();
    return failure;
}

}  // namespace QZR0400
