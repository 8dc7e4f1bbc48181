#include "AbrPlayer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace quorvex {
namespace test {

Trace Trace::load(const std::string& path) {
    Trace trace;
    const size_t slash = path.find_last_of('/');
    trace.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = trace.name.rfind(".csv");
    if (dot != std::string::npos) trace.name.resize(dot);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        trace.kbps.push_back(static_cast<uint32_t>(std::stoul(line.substr(comma + 1))));
    }
    return trace;
}

uint32_t Trace::at(uint64_t ms) const {
    if (kbps.empty()) return 0;
    const uint64_t second = ms / 1000;
    return second < kbps.size() ? kbps[second] : kbps.back();
}

std::vector<SimFragment> AbrTitle::fragments(uint32_t kbps) const {
    std::vector<SimFragment> list;
    if (!profile.empty()) {
        for (uint32_t start = 0, i = 0; start < durationMs; ++i) {
            const ProfileEntry& entry = profile[i % profile.size()];
            const uint32_t ms = std::min(entry.durationMs, durationMs - start);
            list.push_back(SimFragment{
                ms, static_cast<uint32_t>(static_cast<double>(kbps) * ms / 8 * entry.relativeSize)});
            start += ms;
        }
        return list;
    }
    std::mt19937 random(seed * 7919 + kbps);
    std::uniform_real_distribution<double> spread(0.8, 1.2);
    for (uint32_t start = 0; start < durationMs; start += fragmentMs) {
        const uint32_t ms = std::min(fragmentMs, durationMs - start);
        list.push_back(SimFragment{ms, static_cast<uint32_t>(kbps * ms / 8 * spread(random))});
    }
    return list;
}

AbrPlayer::AbrPlayer(const AbrTitle& title, const Trace& trace, uint32_t bufferCapMs, uint32_t startMs,
                     uint32_t rttMs)
    : m_title(title),
      m_trace(trace),
      m_bufferCapMs(bufferCapMs),
      m_startMs(startMs),
      m_rttMs(rttMs),
      m_startClockMs(m_clock.monoMs()),
      m_audio(std::make_shared<SimTrack>(1, ase::MEDIA_AUDIO)),
      m_video(std::make_shared<SimTrack>(2, ase::MEDIA_VIDEO)),
      m_audioBuffer(std::make_shared<SimTrackBuffer>(1, ase::MEDIA_AUDIO)),
      m_videoBuffer(std::make_shared<SimTrackBuffer>(2, ase::MEDIA_VIDEO)) {
    m_audio->streams.push_back(
        std::make_shared<SimStream>(100, title.audioKbps, title.fragments(title.audioKbps)));
    for (size_t i = 0; i < title.videoKbps.size(); ++i)
        m_video->streams.push_back(std::make_shared<SimStream>(
            static_cast<uint32_t>(200 + i), title.videoKbps[i], title.fragments(title.videoKbps[i])));
}

uint32_t AbrPlayer::levelMs(bool video) const {
    const uint64_t end = (video ? m_videoBuffer : m_audioBuffer)->endMs();
    return end > m_playMs ? static_cast<uint32_t>(end - m_playMs) : 0;
}

uint64_t AbrPlayer::freeBufferBytes() const {
    const uint64_t total = 33554432;
    uint64_t used = 0;
    for (const auto& fragment : m_videoBuffer->fragments) used += fragment.size;
    return used < total ? total - used : 0;
}

void AbrPlayer::setState(AbrPolicy& policy, int32_t state) {
    if (state == m_state) return;
    m_state = state;
    policy.playbackStateChanged(*this, state);
}

void AbrPlayer::step(AbrPolicy& policy, uint32_t ms) {
    m_clock.advance(ms);
    if (m_state == 2) {
        const uint64_t end = std::min(m_audioBuffer->endMs(), m_videoBuffer->endMs());
        m_playMs = std::min<uint64_t>(m_playMs + ms, std::max(end, m_playMs));
        for (const auto& buffer : {m_audioBuffer, m_videoBuffer}) {
            while (!buffer->fragments.empty() &&
                   buffer->startMs + buffer->fragments.front().durationMs <= m_playMs) {
                buffer->startMs += buffer->fragments.front().durationMs;
                buffer->fragments.erase(buffer->fragments.begin());
            }
        }
        if (m_playMs < m_title.durationMs && (levelMs(true) == 0 || levelMs(false) == 0)) {
            ++m_summary.rebuffers;
            setState(policy, 3);
        }
        return;
    }
    if (m_state == 3) m_summary.rebufferMs += ms;
    const auto ready = [&](bool video) { return levelMs(video) >= m_startMs || finished(video); };
    if (ready(true) && ready(false)) {
        if (m_summary.startupMs == 0 && m_state == 1) m_summary.startupMs = m_clock.monoMs() - m_startClockMs;
        setState(policy, 2);
    }
}

QoeSummary AbrPlayer::run(AbrPolicy& policy) {
    policy.playbackStateChanged(*this, m_state);
    while (m_playMs < m_title.durationMs) {
        const bool wantVideo = !finished(true) && levelMs(true) < m_bufferCapMs;
        const bool wantAudio = !finished(false) && levelMs(false) < m_bufferCapMs;
        AbrPolicy::Request request;
        if ((!wantVideo && !wantAudio) || !policy.next(*this, request) ||
            (request.video ? !wantVideo : !wantAudio)) {
            if (m_state != 2 && finished(true) && finished(false)) setState(policy, 2);
            // Idle: the downloads of both tracks have stopped.
            if (m_activeMonitor) {
                m_activeMonitor->downloadStopped(ase::MEDIA_AUDIO);
                m_activeMonitor->downloadStopped(ase::MEDIA_VIDEO);
                m_activeMonitor.reset();
            }
            step(policy, STEP_MS);
            continue;
        }
        SimTrack& track = request.video ? *m_video : *m_audio;
        SimStream& stream = *track.streams[request.streamIndex];
        uint64_t& next = request.video ? m_nextVideoMs : m_nextAudioMs;
        size_t& index = request.video ? m_nextVideoIndex : m_nextAudioIndex;
        const SimFragment fragment = stream.fragments[index];
        FragmentRecord record{m_clock.monoMs() - m_startClockMs,
                              next,
                              request.video,
                              stream.nominalBitrate,
                              levelMs(request.video),
                              request.predictedKbps,
                              0,
                              m_state};
        const uint64_t started = m_clock.monoMs();
        step(policy, m_rttMs);
        uint64_t remaining = fragment.size;
        const ase::MediaType type = request.video ? ase::MEDIA_VIDEO : ase::MEDIA_AUDIO;
        while (remaining > 0) {
            const uint64_t perStep =
                static_cast<uint64_t>(m_trace.at(m_clock.monoMs() - m_startClockMs)) * STEP_MS / 8;
            const uint64_t chunk = std::min(remaining, perStep);
            const uint32_t ms =
                chunk < perStep ? static_cast<uint32_t>((chunk * STEP_MS + perStep - 1) / perStep) : STEP_MS;
            step(policy, std::max<uint32_t>(ms, 1));
            if (chunk == 0) continue;
            if (request.monitor) request.monitor->dataReceived(type, static_cast<uint32_t>(chunk), false);
            remaining -= chunk;
        }
        const uint64_t elapsed = std::max<uint64_t>(m_clock.monoMs() - started, 1);
        record.actual = static_cast<uint32_t>(fragment.size * 8 / elapsed);
        m_records.push_back(record);
        SimTrackBuffer& buffer = request.video ? *m_videoBuffer : *m_audioBuffer;
        if (buffer.fragments.empty()) buffer.startMs = next;
        buffer.fragments.push_back(SimBufferedFragment{fragment.durationMs, fragment.size, fragment.size});
        track.current = request.streamIndex;
        next += fragment.durationMs;
        ++index;
        for (const auto& s : track.streams) s->nextFragmentMs = next;
        track.endOfTrack = next >= m_title.durationMs;
        if (request.video) m_playedVideo.emplace_back(stream.nominalBitrate, fragment.durationMs);
        if (m_activeMonitor && m_activeMonitor != request.monitor) {
            m_activeMonitor->downloadStopped(ase::MEDIA_AUDIO);
            m_activeMonitor->downloadStopped(ase::MEDIA_VIDEO);
        }
        m_activeMonitor = request.monitor;
        policy.downloaded(*this, request);
    }

    double weighted = 0;
    uint64_t total = 0;
    double qoe = 0;
    for (size_t i = 0; i < m_playedVideo.size(); ++i) {
        weighted += static_cast<double>(m_playedVideo[i].first) * m_playedVideo[i].second;
        total += m_playedVideo[i].second;
        qoe += m_playedVideo[i].first / 1000.0;
        if (i && m_playedVideo[i].first != m_playedVideo[i - 1].first) {
            ++m_summary.switches;
            qoe -=
                std::fabs(static_cast<double>(m_playedVideo[i].first) - m_playedVideo[i - 1].first) / 1000.0;
        }
    }
    m_summary.averageKbps = total ? weighted / static_cast<double>(total) : 0;
    m_summary.linearQoe = qoe - 4.3 * static_cast<double>(m_summary.rebufferMs) / 1000.0;
    return m_summary;
}

}  // namespace test
}  // namespace quorvex
