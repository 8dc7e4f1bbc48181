#ifndef QUORVEX_TRELK_MESSAGERATE_H
#define QUORVEX_TRELK_MESSAGERATE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "RateLimitedCount.h"

namespace quorvex {
namespace trelk {

// How fast the second-screen clients may hand the script messages (posted
// to the REST port or sent over a session): at a rate per client address,
// with a burst, and at a rate for all together. When all together are over
// theirs, a client that has used little of its own still comes through (a
// phone beside flooders) until the whole is a burst in debt; the clients
// that flood give way. Refusals are logged as counts. Any thread.
class MessageRate {
public:
    struct Limits {
        // Messages a second and the burst, of one client address and of all.
        double perSource = 20;
        double perSourceBurst = 40;
        double total = 100;
        double totalBurst = 200;
        // Client addresses followed at once; a full table forgets the one
        // that has used least.
        size_t sources = 256;
    };

    MessageRate() : MessageRate(Limits()) {}
    explicit MessageRate(const Limits& limits) : m_limits(limits), m_total{limits.totalBurst, Clock::now()} {}
    MessageRate(const MessageRate&) = delete;
    MessageRate& operator=(const MessageRate&) = delete;

    // Whether a message of the client address may go on now (and counted).
    bool admit(const std::string& source);
    // Messages refused so far.
    uint64_t refused() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };

    // Under the mutex: the bucket of the source, filled up to now.
    Bucket& sourceBucket(const std::string& source, Clock::time_point now);
    static void fill(Bucket& bucket, double rate, double burst, Clock::time_point now);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Bucket> m_sources;
    Bucket m_total;
    uint64_t m_refusedTotal = 0;
    base::RateLimitedCount m_refused{10000};
};

}  // namespace trelk
}  // namespace quorvex

#endif
