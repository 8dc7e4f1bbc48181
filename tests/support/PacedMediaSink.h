#ifndef QUORVEX_TEST_PACEDMEDIASINK_H
#define QUORVEX_TEST_PACEDMEDIASINK_H

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariableAny.h"
#include "IMediaSink.h"

namespace quorvex {
namespace test {

// The playback device as the engine's sink meets it, for sessions without
// media control: it keeps each track's blocks in arrival order and, once
// played, drains them at media rate (1x, or the multiple given) on a thread
// of its own, hashing every fragment (sha256 of its blocks joined) and
// dropping the blocks, so a ring pool gets its space back as on the device.
// A track that runs dry before its end stops the clock: one rebuffer, until
// every dry track holds a whole fragment again. Header only.
class PacedMediaSink : public ase::IMediaSink {
public:
    struct Fragment {
        int32_t manifest = 0;
        int32_t stream = 0;
        uint64_t timeMs = 0;
        uint64_t bytes = 0;
        std::string sha256;
    };
    struct Header {
        int32_t manifest = 0;
        int32_t stream = 0;
        uint64_t bytes = 0;
        std::string sha256;
        // Fragments of the track played before this header arrived.
        size_t fragmentsBefore = 0;
    };

    // fragmentMs: how long a fragment plays, for telling when a track that
    // got nothing new has run dry.
    explicit PacedMediaSink(double rate = 1.0, uint32_t fragmentMs = 2000)
        : m_rate(rate), m_fragmentMs(fragmentMs), m_thread([this] { run(); }) {}
    ~PacedMediaSink() override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The device starts (or resumes) playing from position.
    void play(uint64_t fromMs) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_positionMs = fromMs;
        m_playing = true;
        m_rebuffering = false;
        m_lastClock = std::chrono::steady_clock::now();
    }
    void pause() {
        std::lock_guard<std::mutex> guard(m_lock);
        advance();
        m_playing = false;
    }
    // Hashes what is left of the fragments being played, whether or not
    // their time has come; for the end of a session.
    void finish() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& entry : m_tracks) {
            Track& t = entry.second;
            for (const Queued& q : t.queue) consume(t, q);
            t.queue.clear();
            close(t);
        }
    }
    void setTrackType(int32_t track, int32_t mediaType) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tracks[track].mediaType = mediaType;
    }

    // Results, safe while the thread runs.
    std::vector<Fragment> fragments(int32_t track) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_tracks[track].played;
    }
    std::vector<Header> headers(int32_t track) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_tracks[track].headers;
    }
    bool ended(int32_t track) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_tracks[track].ended;
    }
    std::vector<int32_t> trackIndexes() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int32_t> out;
        for (const auto& entry : m_tracks) out.push_back(entry.first);
        return out;
    }
    uint32_t rebuffers() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rebuffers;
    }
    bool isRebuffering() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_rebuffering;
    }
    uint64_t positionMs() {
        std::lock_guard<std::mutex> guard(m_lock);
        advance();
        return m_positionMs;
    }
    uint32_t flushes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_flushes;
    }

    // The engine's side.
    bool isAvailable() override { return true; }
    void deliverMediaBlock(const std::shared_ptr<ase::AseBuffer>& buffer, int32_t manifestIndex,
                           int32_t trackIndex, int32_t streamIndex, bool first,
                           const ase::TimeValue& mediaTime) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tracks[trackIndex].queue.push_back({buffer, manifestIndex, streamIndex, first, mediaTime.ms()});
    }
    void deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifestIndex, int32_t trackIndex,
                             int32_t streamIndex) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Track& t = m_tracks[trackIndex];
        t.headers.push_back({manifestIndex, streamIndex, length, sha256(data, length), t.played.size()});
    }
    void getPlaybackPosition(double& rate, ase::TimeValue& position) override {
        std::lock_guard<std::mutex> guard(m_lock);
        advance();
        rate = m_playing && !m_rebuffering ? 1.0 : 0.0;
        position = ase::TimeValue(m_positionMs, 1000);
    }
    void endOfTrack(int32_t, int32_t trackIndex) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tracks[trackIndex].ended = true;
    }
    void flush(int32_t mediaType) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_flushes;
        for (auto& entry : m_tracks)
            if (entry.second.mediaType == mediaType) {
                entry.second.queue.clear();
                entry.second.hashing.reset();
            }
    }

private:
    struct Queued {
        std::shared_ptr<ase::AseBuffer> buffer;
        int32_t manifest;
        int32_t stream;
        bool first;
        uint64_t timeMs;
    };
    struct HashContext {
        explicit HashContext(const Queued& q) : context(EVP_MD_CTX_new()) {
            fragment.manifest = q.manifest;
            fragment.stream = q.stream;
            fragment.timeMs = q.timeMs;
            EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        }
        ~HashContext() { EVP_MD_CTX_free(context); }
        EVP_MD_CTX* context;
        Fragment fragment;
    };
    struct Track {
        int32_t mediaType = -1;
        std::deque<Queued> queue;
        std::unique_ptr<HashContext> hashing;
        std::vector<Fragment> played;
        std::vector<Header> headers;
        uint64_t lastStartMs = 0;
        bool started = false;
        bool ended = false;
        bool dry = false;
    };

    static std::string hex(const unsigned char* digest, unsigned length) {
        static const char* const digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }
    static std::string sha256(const uint8_t* data, size_t length) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr);
        return hex(digest, size);
    }

    // Moves the clock on by the wall time since the last look (times the
    // rate) while playing and not rebuffering.
    void advance() {
        const auto now = std::chrono::steady_clock::now();
        if (m_playing && !m_rebuffering) {
            const double ms = std::chrono::duration<double, std::milli>(now - m_lastClock).count() * m_rate;
            m_carry += ms;
            const auto whole = static_cast<uint64_t>(m_carry);
            m_positionMs += whole;
            m_carry -= double(whole);
        }
        m_lastClock = now;
    }
    void close(Track& t) {
        if (!t.hashing) return;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        EVP_DigestFinal_ex(t.hashing->context, digest, &size);
        t.hashing->fragment.sha256 = hex(digest, size);
        t.played.push_back(t.hashing->fragment);
        t.hashing.reset();
    }
    void consume(Track& t, const Queued& q) {
        if (q.first || !t.hashing) {
            close(t);
            t.hashing = std::make_unique<HashContext>(q);
            t.lastStartMs = q.timeMs;
            t.started = true;
        }
        const ase::AseBuffer& b = *q.buffer;
        EVP_DigestUpdate(t.hashing->context, b.data + b.start, b.unread());
        t.hashing->fragment.bytes += b.unread();
    }
    // A whole fragment waits: its first block and the next one's (or the end).
    static bool holdsFragment(const Track& t) {
        int firsts = 0;
        for (const Queued& q : t.queue) firsts += q.first ? 1 : 0;
        return firsts >= 2 || (firsts >= 1 && t.ended);
    }
    void step() {
        advance();
        if (!m_playing) return;
        if (m_rebuffering) {
            for (auto& entry : m_tracks)
                if (entry.second.dry && !entry.second.ended && !holdsFragment(entry.second)) return;
            for (auto& entry : m_tracks) entry.second.dry = false;
            m_rebuffering = false;
            m_lastClock = std::chrono::steady_clock::now();
            return;
        }
        for (auto& entry : m_tracks) {
            Track& t = entry.second;
            while (!t.queue.empty() && t.queue.front().timeMs <= m_positionMs) {
                consume(t, t.queue.front());
                t.queue.pop_front();
            }
            if (t.ended && t.queue.empty()) close(t);
            if (t.started && !t.ended && t.queue.empty() && m_positionMs >= t.lastStartMs + m_fragmentMs)
                t.dry = true;
        }
        for (auto& entry : m_tracks)
            if (entry.second.dry) {
                ++m_rebuffers;
                m_rebuffering = true;
                break;
            }
    }
    void run() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_quit) {
            step();
            m_wake.wait_for(guard, std::chrono::milliseconds(5));
        }
    }

    const double m_rate;
    const uint32_t m_fragmentMs;
    std::mutex m_lock;
    base::ConditionVariableAny m_wake;
    std::map<int32_t, Track> m_tracks;
    bool m_quit = false;
    bool m_playing = false;
    bool m_rebuffering = false;
    uint32_t m_rebuffers = 0;
    uint32_t m_flushes = 0;
    uint64_t m_positionMs = 0;
    double m_carry = 0.0;
    std::chrono::steady_clock::time_point m_lastClock = std::chrono::steady_clock::now();
    std::thread m_thread;
};

}  // namespace test
}  // namespace quorvex

#endif
