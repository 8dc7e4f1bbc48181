#ifndef QUORVEX_TESTS_ABRPLAYER_H
#define QUORVEX_TESTS_ABRPLAYER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ILocationSetMonitor.h"
#include "SimulatedTitle.h"
#include "VirtualClock.h"

namespace quorvex {
namespace test {

// A throughput trace: kbit/s per second of virtual time; the last value
// holds after the end.
struct Trace {
    std::string name;
    std::vector<uint32_t> kbps;

    // "second,kbps" CSV lines after a header; an empty trace when unreadable.
    static Trace load(const std::string& path);
    uint32_t at(uint64_t ms) const;
    // "3g", "broadband", "lte", "step": the name up to its first '-'.
    std::string kind() const { return name.substr(0, name.find('-')); }
};

// The title a simulated player fetches: one audio stream and a video ladder.
// Its fragments follow a profile (durations and sizes relative to the mean
// rate) taken from a real title when there is one, else they last
// `fragmentMs` with sizes spread around the nominal rate.
struct AbrTitle {
    struct ProfileEntry {
        uint32_t durationMs;
        double relativeSize;
    };

    std::vector<uint32_t> videoKbps{375, 560, 1050, 1750, 2350, 3000, 4300, 5800};
    uint32_t audioKbps = 128;
    uint32_t fragmentMs = 2000;
    uint32_t durationMs = 600000;
    uint32_t seed = 7;
    std::vector<ProfileEntry> profile;
    std::string profileName;

    std::vector<SimFragment> fragments(uint32_t kbps) const;
};

// One request as the player made it.
struct FragmentRecord {
    uint64_t requestMs;  // virtual time the request started
    uint64_t mediaMs;    // media time of the fragment
    bool video;
    uint32_t bitrate;       // nominal kbit/s
    uint32_t levelMs;       // the track's buffer ahead of playback when requested
    uint32_t predicted;     // what the policy expected, kbit/s (0 unknown)
    uint32_t actual;        // what the download reached, kbit/s
    int32_t playbackState;  // 1 buffering, 2 playing, 3 rebuffering
};

struct QoeSummary {
    double averageKbps = 0;  // over the played video
    uint32_t rebuffers = 0;
    uint64_t rebufferMs = 0;
    uint32_t switches = 0;
    uint64_t startupMs = 0;
    // Sum of per-fragment Mbit/s, less 4.3 per rebuffer second and the
    // sum of bitrate changes in Mbit/s.
    double linearQoe = 0;
};

class AbrPlayer;

// Decides each next request of the player.
class AbrPolicy {
public:
    virtual ~AbrPolicy() = default;
    struct Request {
        bool video = true;
        int32_t streamIndex = 0;  // index in the track's streams
        uint32_t predictedKbps = 0;
        // Told of the download's bytes; may be empty.
        std::shared_ptr<ase::ILocationSetMonitor> monitor;
    };
    // False when nothing is left to request.
    virtual bool next(AbrPlayer& player, Request& request) = 0;
    // The player changed its state: 1 buffering, 2 playing, 3 rebuffering.
    virtual void playbackStateChanged(AbrPlayer&, int32_t) {}
    // The download of the request ended.
    virtual void downloaded(AbrPlayer&, const Request&) {}
};

// A player on virtual time: downloads fragments at the trace's rate in
// 100 ms steps, reporting the bytes to the request's monitor, keeps at most
// `bufferCapMs` of each track ahead, starts and resumes playback once both
// tracks hold `startMs`, and drains at 1x.
class AbrPlayer {
public:
    static const uint32_t STEP_MS = 100;

    AbrPlayer(const AbrTitle& title, const Trace& trace, uint32_t bufferCapMs = 60000,
              uint32_t startMs = 4000, uint32_t rttMs = 40);

    QoeSummary run(AbrPolicy& policy);

    const std::vector<FragmentRecord>& records() const { return m_records; }
    const AbrTitle& title() const { return m_title; }
    const std::shared_ptr<SimTrack>& audio() const { return m_audio; }
    const std::shared_ptr<SimTrack>& video() const { return m_video; }
    const std::shared_ptr<SimTrackBuffer>& audioBuffer() const { return m_audioBuffer; }
    const std::shared_ptr<SimTrackBuffer>& videoBuffer() const { return m_videoBuffer; }
    uint64_t playMs() const { return m_playMs; }
    int32_t playbackState() const { return m_state; }
    bool playing() const { return m_state == 2; }
    uint32_t levelMs(bool video) const;
    uint64_t freeBufferBytes() const;
    // Media time of a track's next fragment to request.
    uint64_t nextFragmentMs(bool video) const { return video ? m_nextVideoMs : m_nextAudioMs; }
    bool finished(bool video) const { return nextFragmentMs(video) >= m_title.durationMs; }
    VirtualClock& clock() { return m_clock; }

private:
    void step(AbrPolicy& policy, uint32_t ms);
    void setState(AbrPolicy& policy, int32_t state);

    AbrTitle m_title;
    Trace m_trace;
    uint32_t m_bufferCapMs;
    uint32_t m_startMs;
    uint32_t m_rttMs;
    VirtualClock m_clock;
    uint64_t m_startClockMs;
    std::shared_ptr<SimTrack> m_audio;
    std::shared_ptr<SimTrack> m_video;
    std::shared_ptr<SimTrackBuffer> m_audioBuffer;
    std::shared_ptr<SimTrackBuffer> m_videoBuffer;
    uint64_t m_playMs = 0;
    uint64_t m_nextAudioMs = 0;
    uint64_t m_nextVideoMs = 0;
    size_t m_nextAudioIndex = 0;
    size_t m_nextVideoIndex = 0;
    int32_t m_state = 1;
    // The monitor of the downloads in progress; told when they stop.
    std::shared_ptr<ase::ILocationSetMonitor> m_activeMonitor;
    std::vector<FragmentRecord> m_records;
    std::vector<std::pair<uint32_t, uint32_t>> m_playedVideo;  // (kbps, ms)
    QoeSummary m_summary;
};

}  // namespace test
}  // namespace quorvex

#endif
