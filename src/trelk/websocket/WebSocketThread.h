#ifndef QUORVEX_WEBSOCKET_WEBSOCKETTHREAD_H
#define QUORVEX_WEBSOCKET_WEBSOCKETTHREAD_H

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"
#include "WebSocketConnection.h"

namespace quorvex {

// The one thread that serves every WebSocket connection: it sleeps in poll
// on their sockets and a wake pipe, reads what arrives, writes queued output
// when a socket has room, and carries out closes asked from other threads
// and the connections' deadlines. No call of it waits for a peer: a
// connection holds the output its socket does not take, and one whose held
// output is full is read no more until the peer takes some. With no open
// connection it sleeps on its condition.
class WebSocketThread : public base::Thread {
public:
    explicit WebSocketThread(const std::string& name);
    ~WebSocketThread() override;

    // Returns once the thread serves (addHandler accepts), or could not be
    // started.
    void Start() override;
    void Run() override;

    // Any thread, before the handler is known to others: from here on a
    // close of its connection asked on another thread is carried out by
    // this thread. addHandler does the same for a handler not prepared.
    void prepare(const std::shared_ptr<WebSocket::IWebSocketHandler>& handler);
    // Any thread. False (and not served) unless the thread runs.
    bool addHandler(const std::shared_ptr<WebSocket::IWebSocketHandler>& handler);
    // Any thread. Removes the first entry of that handler; false when none.
    // From another thread it returns once the thread is done with the
    // handler (at most 5 s): the caller may then free its connection.
    bool removeHandler(const std::shared_ptr<WebSocket::IWebSocketHandler>& handler);
    // Any thread; does not wait. The owner joins with Wait.
    void stop();
    // Any thread, before or after Start: from then on the thread itself
    // lets go of a handler whose connection has closed, and calls this with
    // it, once, on the serving thread (at the latest when the thread ends);
    // removeHandler is then not needed.
    void setClosedCallback(std::function<void(const std::shared_ptr<WebSocket::IWebSocketHandler>&)> closed);
    // Any thread: makes the current or next poll return, for output queued
    // or a close asked.
    void wake();

private:
    void drainWake();
    // Under the mutex: takes out the handlers whose connections have closed,
    // with the callback to tell them to (called without the mutex).
    void takeClosed(std::vector<std::shared_ptr<WebSocket::IWebSocketHandler>>& closed,
                    std::function<void(const std::shared_ptr<WebSocket::IWebSocketHandler>&)>& tell);

    base::Mutex m_mutex{MutexRank_WebSocketThread, "WebSocketThread"};
    base::ConditionVariable m_condition;
    // Passes over a snapshot of the handlers: a removal waits for the next
    // one to begin while a pass is under way.
    base::ConditionVariable m_passBegun;
    uint64_t m_passes = 0;
    bool m_inPass = false;
    std::vector<std::shared_ptr<WebSocket::IWebSocketHandler>> m_handlers;
    bool m_running = false;
    bool m_stopRequested = false;
    std::thread::id m_self;
    int m_wakePipe[2] = {-1, -1};
    std::function<void(const std::shared_ptr<WebSocket::IWebSocketHandler>&)> m_closed;
};

}  // namespace quorvex

#endif
