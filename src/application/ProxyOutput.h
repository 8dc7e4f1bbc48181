#ifndef QUORVEX_APPLICATION_PROXYOUTPUT_H
#define QUORVEX_APPLICATION_PROXYOUTPUT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ProxyConnection.h"

namespace quorvex {
namespace application {
namespace http {

class ProxyOutput;

// The answer bytes the proxy holds for clients that have not taken them
// yet, counted to each client's local user and in all. When a user's bytes
// or all of them pass their bound, the answer holding most (of that user,
// or of anyone) gives way: its queue is dropped and its transfer ends.
class ProxyOutputBudget {
public:
    ProxyOutputBudget(size_t perUser, size_t total) : m_perUser(perUser), m_total(total) {}
    ProxyOutputBudget(const ProxyOutputBudget&) = delete;
    ProxyOutputBudget& operator=(const ProxyOutputBudget&) = delete;

    // Bytes held now, of every user.
    size_t held() const;

private:
    friend class ProxyOutput;
    // Under m_mutex: the answer holding most, of the user or of anyone.
    ProxyOutput* holdingMost(bool ofUser, int64_t user) const;
    // Under m_mutex: adds to (or takes from) the output's count.
    void charge(ProxyOutput& output, size_t bytes);
    void release(ProxyOutput& output, size_t bytes);

    const size_t m_perUser;
    const size_t m_total;
    mutable std::mutex m_mutex;
    std::set<ProxyOutput*> m_outputs;
    std::map<int64_t, size_t> m_byUser;
    size_t m_held = 0;
};

// The bounded queue of one proxied answer on its way to the client. The
// transfer thread appends what the upstream sends and never waits: with the
// queue full it pauses the transfer instead. The thread that writes the
// answer out takes the bytes as the client's socket takes them, and lets
// the transfer go on once the queue has drained. Bytes taken out count
// until they are written. Any thread; a wake-up descriptor becomes readable
// whenever bytes come, the queue ends or the transfer is over.
class ProxyOutput {
public:
    enum Append { Taken, Full, Ended };

    ProxyOutput(ProxyOutputBudget& budget, int64_t user, size_t capacity);
    ~ProxyOutput();
    ProxyOutput(const ProxyOutput&) = delete;
    ProxyOutput& operator=(const ProxyOutput&) = delete;

    // All of it, or Full (nothing taken: the transfer pauses, and
    // pausedByFull() is set), or Ended when the queue was ended (now, to
    // make room, or before).
    Append append(const std::string& bytes);
    // All of it whatever the queue holds (an answer's last bytes, an error
    // page), within the budget; false when the queue was ended.
    bool put(const std::string& bytes);
    // Moves up to size queued bytes into piece (empty when none wait).
    // True when the transfer paused on a full queue and the queue is now
    // half empty: the caller lets the transfer go on.
    bool take(std::string& piece, size_t size);
    // Bytes of a taken piece the client took.
    void written(size_t bytes);
    // Drops what waits and refuses more; what was taken is let go with
    // written().
    void end();
    bool ended() const;
    // Readable when something changed; read with consumeWake().
    int wakeDescriptor() const { return m_wake; }
    void consumeWake();
    void wake();

private:
    friend class ProxyOutputBudget;
    // Under the budget's lock.
    void endLocked();
    // Queues and charges the bytes, the one holding most giving way past a
    // bound; false when that was this queue.
    Append queue(const std::string& bytes, bool whole);

    ProxyOutputBudget& m_budget;
    const int64_t m_user;
    const size_t m_capacity;
    int m_wake = -1;
    // Under the budget's lock.
    std::string m_queue;
    size_t m_charged = 0;
    bool m_paused = false;
    bool m_ended = false;
};

// What a handler writes to a client, put into the client's answer queue
// instead of onto its socket: the handler never waits on the client, and
// the queue is written out as the client takes it.
class ProxyOutputConnection : public net::ProxyConnection {
public:
    // descriptor: the client's, for who it is; never read or written here.
    ProxyOutputConnection(ProxyOutput& output, int descriptor) : m_output(output), m_descriptor(descriptor) {}

    using net::ProxyConnection::write;
    // Nothing is read: the request came whole.
    long read(char*, size_t, uint64_t) override { return -1; }
    bool write(const char* data, size_t length) override;
    long writeSome(const char* data, size_t length, short& wants) override;
    int descriptor() const override { return m_descriptor; }

private:
    ProxyOutput& m_output;
    const int m_descriptor;
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
