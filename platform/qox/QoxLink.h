#ifndef QOX_QOXLINK_H
#define QOX_QOXLINK_H

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariableAny.h"

namespace qox {

// One client's link to the process that hosts the plug-ins (UNIX stream
// socket). One command is outstanding at a time; the host's events are
// handed to the handler on the link's own event thread, never on the
// caller's, so a handler may send commands itself.
//
// A host that goes away, or that does not take or answer a command within
// the call time-out, breaks the link for good: a late answer could no
// longer be told from the next one's. Every later command fails at once.
class QoxLink {
public:
    typedef std::function<void(int, const std::string&, const std::string&)> EventHandler;

    // Null when the socket cannot be reached.
    static std::unique_ptr<QoxLink> connect(const std::string& socketPath, EventHandler handler);
    ~QoxLink();

    QoxLink(const QoxLink&) = delete;
    QoxLink& operator=(const QoxLink&) = delete;

    // The host's reply text; false (reply empty) when the link is broken,
    // or breaks because the host did not answer within the call time-out.
    bool call(const std::vector<std::string>& fields, std::string& reply);
    std::string call(const std::vector<std::string>& fields) {
        std::string reply;
        call(fields, reply);
        return reply;
    }
    // Ends the link once the host has ended its side (at most the call
    // time-out); no handler call runs after it returns. Never called from
    // the handler.
    void close();
    // The host went away or stopped answering (not by close).
    bool broken();

    // How long a command may take, sending and answer, on links made from
    // now on; 3000 ms unless set.
    static void setCallTimeout(std::chrono::milliseconds timeout);

private:
    QoxLink(int fd, EventHandler handler);
    void readLoop();
    void eventLoop();

    // Marks the link broken and ends the reader; m_mutex held.
    void breakLink();

    int m_fd;
    const std::chrono::milliseconds m_timeout;
    EventHandler m_handler;
    std::mutex m_callMutex;  // one outstanding command
    std::mutex m_mutex;
    quorvex::base::ConditionVariableAny m_changed;
    bool m_replied = false;
    bool m_broken = false;
    bool m_stopping = false;
    std::string m_reply;
    std::deque<std::vector<std::string>> m_events;
    std::thread m_reader;
    std::thread m_eventThread;
};

}  // namespace qox

#endif
