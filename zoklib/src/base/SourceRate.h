#ifndef QUORVEX_BASE_SOURCERATE_H
#define QUORVEX_BASE_SOURCERATE_H

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace quorvex {
namespace base {

// What peers may do over time (messages, connects): at a rate per source
// (a client address), with a burst, and at a rate for all together. When all
// together are over theirs, a source that asks for less than half its own
// rate (tries refused counted: a flooder, or one held to its rate before it
// gets here, is no light source) still comes through (a phone beside
// flooders) until the whole is a burst in debt; the sources that flood give
// way. A source the caller knows (a paired phone) is held to its own rate
// only; what it takes counts in the total, down to the same debt, and is no
// ask of it (the source stays light). The table of sources is bounded:
// when it is full, the one that has used least is forgotten. Not
// thread-safe.
class SourceRate {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // Events a second and the burst, of one source and of all.
        double perSource = 20;
        double perSourceBurst = 40;
        double total = 100;
        double totalBurst = 200;
        // Sources followed at once.
        size_t sources = 256;
    };

    SourceRate() : SourceRate(Limits()) {}
    explicit SourceRate(const Limits& limits) : m_limits(limits), m_total{limits.totalBurst, Clock::now()} {}

    // Whether an event of source may go on at now (and counted); known:
    // the source is one the caller knows (the total does not refuse it, nor
    // does the event count as the source's ask of the total).
    bool admit(const std::string& source, Clock::time_point now, bool known = false);
    // Sources followed now.
    size_t sources() const { return m_sources.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    // What a source may still use, and what it has asked for of late: the
    // same burst, the second at half the rate, every try taking one of it
    // (down to 0).
    struct Source {
        Bucket allowed;
        Bucket asked;
    };

    // The buckets of the source, filled up to now.
    Source& sourceBuckets(const std::string& source, Clock::time_point now);
    static void fill(Bucket& bucket, double rate, double burst, Clock::time_point now);

    Limits m_limits;
    std::map<std::string, Source> m_sources;
    Bucket m_total;
};

}  // namespace base
}  // namespace quorvex

#endif
