#ifndef QUORVEX_ZOKLOG_INSTRUMENTATIONSENDER_H
#define QUORVEX_ZOKLOG_INSTRUMENTATIONSENDER_H

#include <cstdint>
#include <deque>
#include <string>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"

namespace quorvex {
namespace zoklog {

// Posts instrumentation batches on a thread of its own, so that a slow or
// absent peer never holds up the collector. Batches wait in a short queue;
// each is posted with one HTTP/1.1 POST on a fresh connection of the
// asynchronous client, retried once, and reported when both attempts fail.
class InstrumentationSender : private base::Thread {
public:
    static constexpr size_t kMaxPendingBatches = 4;
    // Limits of one attempt: until the request is issued, then until the
    // answer's status line and headers are in.
    static constexpr double kConnectLimitMs = 5000;
    static constexpr double kAnswerLimitMs = 5000;

    InstrumentationSender();
    // Stops as stop(0) does.
    ~InstrumentationSender() override;

    // Queues the body for the URL; with kMaxPendingBatches waiting, the
    // oldest of them is dropped and reported.
    void send(const std::string& url, const std::string& body);
    // Posts what is queued, giving up on whatever is not done within
    // limitMs, and ends the thread.
    void stop(double limitMs);

    // One POST of the body as "application/json": the HTTP status, or 0
    // when none came, with the reason in why. abortAfterMs bounds the whole
    // exchange (measured on the unscaled clock).
    static int post(const std::string& url, const std::string& body, double abortAfterMs, std::string* why);

private:
    struct Batch {
        std::string url;
        std::string body;
    };

    void Run() override;
    void report(const Batch& batch, const std::string& why);
    // The ms left before stop's limit, or a very large number.
    double remainingMs();

    base::Mutex m_mutex{MutexRank_Default, "InstrumentationSender"};
    base::ConditionVariable m_changed;
    std::deque<Batch> m_batches;
    bool m_started = false;
    bool m_stopping = false;
    base::Stopwatch m_stopWatch;  // runs from stop
    double m_stopLimitMs = 0;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
