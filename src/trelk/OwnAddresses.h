#ifndef QUORVEX_TRELK_OWNADDRESSES_H
#define QUORVEX_TRELK_OWNADDRESSES_H

#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvex {
namespace trelk {

// The machine's own addresses, read again at most once an interval: a
// request asks, and addresses change with the network. A reading that
// fails (the list is read over a socket, and the process may have no
// descriptor left) keeps the last list known, and the next ask reads
// again. Any thread.
class OwnAddresses {
public:
    explicit OwnAddresses(uint64_t refreshMs = 1000) : m_refreshMs(refreshMs) {}
    OwnAddresses(const OwnAddresses&) = delete;
    OwnAddresses& operator=(const OwnAddresses&) = delete;

    // The process's own list, which the REST port asks.
    static OwnAddresses& machine();

    bool contains(const in6_addr& address);
    // An IPv4 address in its mapped IPv6 form.
    static in6_addr mapped(const in_addr& v4);

private:
    // Under the mutex: the list read anew, or the last one kept when the
    // reading fails.
    void refresh(uint64_t now);

    const uint64_t m_refreshMs;
    std::mutex m_mutex;
    std::vector<in6_addr> m_addresses;
    bool m_read = false;
    uint64_t m_readAt = 0;
};

}  // namespace trelk
}  // namespace quorvex

#endif
