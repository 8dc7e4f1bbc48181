#ifndef QUORVEX_NET_POLLSET_H
#define QUORVEX_NET_POLLSET_H

#include <poll.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "MicroTime.h"

namespace quorvex {
namespace net {

// The descriptors of one wait of a poll() loop: each party adds what it
// waits for, the loop waits once, and each party then asks what came of its
// own. poll() rather than select(): a process with many files open hands out
// descriptors beyond what an fd_set can hold.
class PollSet {
public:
    void clear();
    // Watches the descriptor for the events (POLLIN, POLLOUT); what is asked
    // of one descriptor twice is merged. Negative descriptors are ignored.
    void add(int fd, short events);

    // Waits until something came or the time-out passed (INFINITE: no
    // limit), cut to whole milliseconds; an interrupted wait reads as one
    // that saw nothing. poll()'s result.
    int wait(const MicroTime& timeout);

    // After the wait, as select() would tell it: a descriptor watched for
    // reading (writing) whose read (write) would not block. A hang-up or an
    // error counts for both, so that the read or write finds out what
    // happened.
    bool readable(int fd) const;
    bool writable(int fd) const;
    // What came of the descriptor; 0 when it is not watched.
    short events(int fd) const;

private:
    const pollfd* find(int fd) const;

    std::vector<pollfd> m_descriptors;
    std::unordered_map<int, size_t> m_index;
};

}  // namespace net
}  // namespace quorvex

#endif
