#ifndef BRASTLE_HTTPDELEGATOR_H
#define BRASTLE_HTTPDELEGATOR_H

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace W {

class HttpRequest;

// The framework's HTTP queue: one worker thread runs every queued request on
// one libcurl multi handle (connections are reused between requests to the
// same server) and calls each request's callback from that thread.
class HttpDelegator {
public:
    // The process's delegator; its thread starts with the first request.
    static HttpDelegator* getInstance();
    // libcurl's process-wide set-up, done once; any thread.
    static void initLibrary();

    // Queues the request (any thread, also a callback): 0, then its callback
    // follows exactly once unless it is flushed; -1 for a null or unusable
    // request, -2 once the delegator is shut down (no callback then).
    int addRequest(HttpRequest* request);
    // Drops every queued or running request whose getID() is id: none of
    // their callbacks runs after this returns, and the delegator no longer
    // touches them, so their owner may delete them. Called on another thread
    // it waits until a callback of the delegator's in progress has returned;
    // called in a callback it does not wait for that callback.
    void flushHttpRequests(uint64_t id);
    // Stops the thread (at once, or from a callback once it returns);
    // requests still queued or running are dropped without callbacks. Later
    // requests are refused.
    void shutdown();
    // Any thread: makes the worker look at its requests now (cancels).
    void wake();
    // While set, addRequest refuses every request with -2, as a full or
    // stopped queue does: for tests of the callers' undo paths.
    void setRefusing(bool refusing);

    ~HttpDelegator();
    HttpDelegator(const HttpDelegator&) = delete;
    HttpDelegator& operator=(const HttpDelegator&) = delete;

private:
    HttpDelegator();
    void run();
    // Worker only: takes the requests of the pending flushes off the multi handle.
    void detachFlushed(std::unique_lock<std::mutex>& hold);

    std::mutex m_lock;
    std::condition_variable m_changed;
    CURLM* m_multi = nullptr;
    std::thread m_worker;
    std::thread::id m_workerId;
    bool m_started = false;
    bool m_stopping = false;
    bool m_refusing = false;
    std::vector<HttpRequest*> m_queue;
    std::set<HttpRequest*> m_running;
    std::vector<uint64_t> m_flushes;
    // Passes of the worker's loop; a flush is done once it has advanced.
    uint64_t m_pass = 0;
};

}  // namespace W

#endif
