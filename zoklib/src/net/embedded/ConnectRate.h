#ifndef QUORVEX_NET_CONNECTRATE_H
#define QUORVEX_NET_CONNECTRATE_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace quorvex {
namespace net {

// Connects a server takes over time, per source and in total: a bucket of
// tokens per source address and one for all, each filled at its rate up to
// its burst; a connect takes one token of each. When the total is spent, a
// source whose own bucket is full (one that has rested) is still taken: the
// sources that spent it give way. The table of sources is
// bounded: sources whose bucket has filled again are forgotten, and while
// the table is full a source not in it is charged to the total alone.
// Not thread-safe (the server's loop owns it).
class ConnectRate {
public:
    struct Limits {
        // Connects per second, and how many may come at once after a rest;
        // 0 per second: no limit.
        uint32_t perSource = 0;
        uint32_t burstPerSource = 0;
        uint32_t inTotal = 0;
        uint32_t burstInTotal = 0;
        size_t maxSources = 4096;
    };

    ConnectRate() : ConnectRate(Limits()) {}
    explicit ConnectRate(const Limits& limits);

    // A connect of source at nowMs (a monotonic ms time): true when it is
    // within the rates, and its tokens are taken.
    bool take(uint32_t source, uint64_t nowMs);
    // Sources remembered now.
    size_t sources() const { return m_sources.size(); }

private:
    // Tokens in thousandths, to fill at rates below one per ms exactly.
    struct Bucket {
        uint64_t milliTokens = 0;
        uint64_t filledMs = 0;
    };
    static void fill(Bucket& bucket, uint32_t rate, uint32_t burst, uint64_t nowMs);
    void forgetFull(uint64_t nowMs);

    Limits m_limits;
    Bucket m_total;
    std::unordered_map<uint32_t, Bucket> m_sources;
    uint64_t m_forgottenMs = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
