// The presentation's track list and its changes: tracks made at open,
// rebuilt while stopped, an audio switch while streaming, bitrate ranges and
// track indexes handed over by the player, the move to the next manifest,
// and the check of stream durations against the start position.
#include <algorithm>
#include <sstream>

#include "MediaPresentation.h"

namespace quorvex {
namespace ase {

// ---- Player's hand-overs ----

int32_t MediaPresentation::switchTracks(const std::vector<uint32_t>& trackIndexes) {
    base::ScopedMutex lock(m_cmdMutex);
    m_selectedTracks = trackIndexes;
    const uint32_t state = m_state;
    if (state == STOPPED || state == CLOSED)
        m_handOver.rebuild = true;
    else
        m_trackSwitchState = m_pauseEnabled ? 0 : 1;
    return 0;
}

void MediaPresentation::holdRequests() {
    base::ScopedMutex lock(m_cmdMutex);
    m_handOver.holdRequests = true;
}

void MediaPresentation::setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges) {
    base::ScopedMutex lock(m_cmdMutex);
    m_handOver.bitrateRanges = ranges;
    m_handOver.bitrateRangesPending = true;
}

void MediaPresentation::setTrackIndexes(int32_t videoIndex, int32_t audioIndex) {
    base::ScopedMutex lock(m_cmdMutex);
    m_handOver.videoTrackIndex = videoIndex;
    m_handOver.audioTrackIndex = audioIndex;
    m_handOver.trackIndexesPending = true;
}

// ---- Track list ----

int32_t MediaPresentation::createTrack(const std::shared_ptr<Manifest>& manifest, uint32_t index,
                                       std::shared_ptr<MediaTrack>& out) {
    out.reset();
    if (!manifest || index >= manifest->tracks.size()) return -3;
    return MediaTrack::create(std::weak_ptr<IPresentationLink>(shared_from_this()), manifest->tracks[index],
                              m_sink, manifest->manifestIndex, int32_t(index), m_pool, m_reporter,
                              m_locationSelector, m_config, out);
}

void MediaPresentation::rebuildViews() {
    m_trackInfos.clear();
    m_trackBufferInfos.clear();
    for (const auto& track : m_tracks) {
        m_trackInfos.push_back(track);
        m_trackBufferInfos.push_back(track->getTrackBufferInfo());
    }
}

int32_t MediaPresentation::createTracks(const std::vector<uint32_t>& indexes) {
    m_tracks.clear();
    std::shared_ptr<Manifest> front = frontManifest();
    for (uint32_t index : indexes) {
        std::shared_ptr<MediaTrack> track;
        const int32_t r = createTrack(front, index, track);
        if (r != 0) return r;
        m_tracks.push_back(track);
    }
    rebuildViews();
    return 0;
}

int32_t MediaPresentation::rebuildTracks(const std::vector<uint32_t>& indexes) {
    std::shared_ptr<Manifest> front = frontManifest();
    std::vector<std::shared_ptr<MediaTrack>> old;
    old.swap(m_tracks);
    for (uint32_t index : indexes) {
        auto kept = std::find_if(old.begin(), old.end(), [index](const std::shared_ptr<MediaTrack>& t) {
            return t->getTrackIndex() == int32_t(index);
        });
        if (kept != old.end()) {
            m_tracks.push_back(*kept);
            continue;
        }
        std::shared_ptr<MediaTrack> track;
        const int32_t r = createTrack(front, index, track);
        if (r != 0) return r;
        m_tracks.push_back(track);
    }
    rebuildViews();
    return 0;
}

int32_t MediaPresentation::trackSwitchStep() {
    switch (m_trackSwitchState.load()) {
        case 1: {
            std::vector<uint32_t> selected;
            {
                base::ScopedMutex lock(m_cmdMutex);
                selected = m_selectedTracks;
                // The announced switch starts now: requests flow again.
                m_handOver.holdRequests = false;
            }
            const int32_t r = rebuildTracks(selected);
            std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
            std::shared_ptr<MediaTrack> audio = firstTrackOfType(MEDIA_AUDIO);
            TimeValue t = video ? video->getPlaybackPosition() : TimeValue::ZERO;
            const TimeValue back(2000, 1000);
            t = t <= back ? TimeValue::ZERO : t - back;
            if (audio) {
                audio->seek(t);
                audio->setPlaybackPosition(t);
            }
            m_sink->flush(MEDIA_AUDIO);
            m_reporter->trackSwitchNotice(false);
            m_requestsHeld = false;
            m_bufferFullLatch = 0;
            m_trackSwitchState = 2;
            if (m_requestTrack && m_requestTrack->getMediaType() == MEDIA_VIDEO &&
                m_requestTrack->isSelectedStreamPending())
                m_deferredTrack = m_requestTrack;
            m_requestTrack.reset();
            m_nextMediaType = MEDIA_AUDIO;
            return r;
        }
        case 2: {
            std::shared_ptr<MediaTrack> audio = firstTrackOfType(MEDIA_AUDIO);
            if (!audio || audio->getDeliveredFragmentCount() > 2 || audio->isEndOfTrack()) {
                m_trackSwitchState = 3;
                if (m_deferredTrack) {
                    m_requestTrack = m_deferredTrack;
                    m_deferredTrack.reset();
                }
                m_reporter->audioTrackChangeCompleted();
            }
            return 0;
        }
        default:
            return 0;
    }
}

void MediaPresentation::applyBitrateRanges() {
    if (m_bitrateRangesPending == 1) {
        if (auto video = firstTrackOfType(MEDIA_VIDEO)) video->setBitrateRanges(m_bitrateRanges);
    }
    m_reporter->videoBitrateSelectionCompleted();
    m_bitrateRangesPending = 0;
}

// ---- Manifests ----

bool MediaPresentation::firstManifestGuard() {
    std::shared_ptr<Manifest> front = frontManifest();
    if (!front) return false;
    const int64_t p = int64_t(m_startPosition.ms());
    if (p != 0 && p + m_guardDurationForFirstManifest >= int64_t(front->duration.ms()) && !front->isFinal) {
        m_switchNow = true;
        return true;
    }
    return false;
}

bool MediaPresentation::maybeSwitchManifest(bool force) {
    if (m_requestTrack && m_requestTrack->isSelectedStreamPending()) return true;
    std::shared_ptr<Manifest> current;
    {
        base::ScopedMutex lock(m_cmdMutex);
        if (m_manifests.size() < 2) return true;
        if (!force) {
            if (m_manifests[1]->isReplacement && !m_switchNow) return true;
            for (const auto& track : m_tracks)
                if (track->isLastFragmentIncomplete()) return false;
        }
        m_manifests.pop_front();
        current = m_manifests.front();
    }
    const int32_t r = switchToManifest(current);
    if (r != 0) {
        if (m_activity != IDLE && !m_failed) {
            m_failed = true;
            m_reporter->streamingFailure(
                0, uint32_t(m_selectedTrackIndex),
                uint32_t(m_requestTrack ? m_requestTrack->getFailedStreamIndex() : -1), r, 200,
                "manifest switch failure");
        }
        return false;
    }
    m_manifestSwitching = false;
    if (std::shared_ptr<Owner> owner = m_owner.lock())
        owner->setCurrentManifest(uint32_t(current->manifestIndex));
    m_reporter->manifestSelected(uint32_t(current->manifestIndex));
    return false;
}

int32_t MediaPresentation::switchToManifest(const std::shared_ptr<Manifest>& manifest) {
    std::shared_ptr<MediaTrack> video = firstTrackOfType(MEDIA_VIDEO);
    std::shared_ptr<MediaTrack> audio = firstTrackOfType(MEDIA_AUDIO);
    uint32_t index = 0;
    for (const auto& entry :
         {std::make_pair(video, int32_t(MEDIA_VIDEO)), std::make_pair(audio, int32_t(MEDIA_AUDIO))}) {
        if (!entry.first) return -3;
        std::shared_ptr<ManifestTrack> match =
            findMatchingTrack(entry.second, manifest->tracks, entry.first->getManifestTrack(), index);
        if (!match) return -3;
        const int32_t r = entry.first->switchManifest(match, manifest->manifestIndex, int32_t(index));
        if (r != 0) return r;
    }
    m_requestTrack.reset();
    m_deferredTrack.reset();
    applyBitrateRanges();
    base::ScopedMutex lock(m_cmdMutex);
    m_streamDurations.clear();
    return 0;
}

std::shared_ptr<ManifestTrack> MediaPresentation::findMatchingTrack(
    int32_t mediaType, const std::vector<std::shared_ptr<ManifestTrack>>& list,
    const std::shared_ptr<ManifestTrack>& current, uint32_t& index) {
    if (!current) return nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::shared_ptr<ManifestTrack>& candidate = list[i];
        if (candidate->type == mediaType && candidate->trackId == current->trackId &&
            isCompatibleTrack(*candidate, *current)) {
            index = uint32_t(i);
            return candidate;
        }
    }
    return nullptr;
}

bool MediaPresentation::isCompatibleTrack(const ManifestTrack& a, const ManifestTrack& b) {
    if (a.type != b.type) return false;
    if (a.type == ManifestTrack::AUDIO) return true;
    if (a.type == ManifestTrack::VIDEO) return a.stereo3d == b.stereo3d;
    return false;
}

void MediaPresentation::checkStreamDuration(const std::string& streamKey, uint32_t ms) {
    std::string message;
    {
        base::ScopedMutex lock(m_cmdMutex);
        const uint64_t p = m_startPosition.ms();
        const uint64_t d = ms;
        for (const auto& entry : m_streamDurations) {
            const uint64_t e = entry.second;
            if (!(p > d || p > e)) continue;
            std::ostringstream text;
            if (e > d + 10000) {
                text << "stream with key: " << streamKey << ", duration: " << d
                     << " ms too short, seek time: " << p << " ms";
            } else if (d > e + 10000) {
                text << "stream with key: " << entry.first << ", duration: " << e
                     << " ms too short, seek time: " << p << " ms";
            } else {
                continue;
            }
            message = text.str();
            break;
        }
        if (message.empty()) {
            m_streamDurations[streamKey] = ms;
            return;
        }
    }
    reportNetworkFailure(-201, message);
}

}  // namespace ase
}  // namespace quorvex
