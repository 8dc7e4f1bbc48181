#ifndef QUORVEX_APPLICATION_PROXYOUTPUTLOOP_H
#define QUORVEX_APPLICATION_PROXYOUTPUTLOOP_H

#include <poll.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvex {
namespace application {
namespace http {

// The one thread that writes the proxy's answers out to their clients, so
// that no worker waits on a client that takes its answer slowly or never:
// a worker sets an answer up and hands it here, and the loop drives every
// answer as far as its client and its upstream allow, waiting on all of
// them at once.
class ProxyOutputLoop {
public:
    // One answer on its way out.
    class Writer {
    public:
        virtual ~Writer() = default;
        // Goes as far as it can without waiting. False when it is over (the
        // loop then drops it); else waits holds what it waits for and
        // deadlineMs when it must be stepped again anyway (0: never).
        virtual bool step(std::vector<pollfd>& waits, uint64_t& deadlineMs) = 0;
        // The loop stops: the writer ends at once, without its client.
        virtual void abandon() = 0;
    };

    ProxyOutputLoop();
    ~ProxyOutputLoop();
    ProxyOutputLoop(const ProxyOutputLoop&) = delete;
    ProxyOutputLoop& operator=(const ProxyOutputLoop&) = delete;

    bool start();
    // Any thread but the loop's: abandons every writer.
    void stop();
    // Any thread: the loop takes the writer over; false (the writer given
    // back) when it is stopped.
    bool add(std::unique_ptr<Writer>& writer);
    // Answers being written now.
    size_t writing() const;

private:
    struct Entry {
        std::unique_ptr<Writer> writer;
        std::vector<pollfd> waits;
        uint64_t deadlineMs = 0;
    };

    void loop();
    void wakeLoop();
    // Steps the entry; false when it is over.
    static bool step(Entry& entry);

    int m_wake[2] = {-1, -1};
    std::thread m_loop;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Writer>> m_added;
    bool m_running = false;
    bool m_stopping = false;
    size_t m_writing = 0;
    // The loop's own.
    std::map<uint64_t, Entry> m_entries;
    uint64_t m_nextId = 1;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
