#ifndef QUORVEX_TRELK_MESSAGERATE_H
#define QUORVEX_TRELK_MESSAGERATE_H

#include <cstdint>
#include <mutex>
#include <string>

#include "RateLimitedCount.h"
#include "SourceRate.h"

namespace quorvex {
namespace trelk {

// How fast the second-screen clients may hand the script messages (posted
// to the REST port or sent over a session): at a rate per client address,
// with a burst, and at a rate for all together. When all together are over
// theirs, a client that asks for little of its own still comes through (a
// phone beside flooders) until the whole is a burst in debt; the clients
// that flood give way. A paired phone's session is held to its own rate
// only. Refusals are logged as counts. Any thread.
class MessageRate {
public:
    using Limits = base::SourceRate::Limits;

    MessageRate() : MessageRate(Limits()) {}
    explicit MessageRate(const Limits& limits) : m_rate(limits) {}
    MessageRate(const MessageRate&) = delete;
    MessageRate& operator=(const MessageRate&) = delete;

    // Whether a message of the client address may go on now (and counted);
    // paired: it comes over a paired session.
    bool admit(const std::string& source, bool paired = false);
    // Messages refused so far.
    uint64_t refused() const;

private:
    mutable std::mutex m_mutex;
    base::SourceRate m_rate;
    uint64_t m_refusedTotal = 0;
    base::RateLimitedCount m_refused{10000};
};

}  // namespace trelk
}  // namespace quorvex

#endif
