#ifndef QUORVEX_NET_PROXYLISTENER_H
#define QUORVEX_NET_PROXYLISTENER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ProxyConnection.h"

namespace quorvex {
namespace net {

// The proxy port: a TCP listener on the loopback address with an accept
// thread and a fixed number of workers. Each accepted connection runs the
// handler on one worker until the handler returns; then the connection is
// closed. Connections beyond the workers wait in a short queue; beyond that
// they are closed at once, so no client can make the port hold more.
//
// Use: construct, start, and stop (the destructor stops too). stop ends the
// streams of every connection, so handlers blocked on their client return,
// and waits for the workers.
class ProxyListener {
public:
    typedef std::function<void(ProxyConnection&)> Handler;

    static constexpr size_t kDefaultWorkers = 10;
    static constexpr size_t kQueueLimit = 32;

    explicit ProxyListener(Handler handler, size_t workers = kDefaultWorkers);
    ~ProxyListener();
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;

    // Listens on 127.0.0.1 at the port (0: one the system picks) and starts
    // the threads; false when the port cannot be had or it was started.
    bool start(uint16_t port);
    // The port listened on; 0 before start.
    uint16_t port() const { return m_port; }
    // Any thread but a worker; a second call does nothing.
    void stop();

private:
    void acceptLoop();
    void work();

    const Handler m_handler;
    const size_t m_workerCount;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopping = false;
    std::deque<int> m_queue;
    // Descriptors that workers serve now, so stop can end their streams.
    std::set<int> m_active;
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
};

}  // namespace net
}  // namespace quorvex

#endif
