#include "StreamingManager.h"

#include <algorithm>

#include "AseConfig.h"
#include "HttpRequestManager.h"
#include "ILocationSelector.h"
#include "INetworkMonitor.h"
#include "PipeliningDecision.h"

namespace quorvex {
namespace ase {

namespace {

constexpr int32_t kNoRequestManager = -5;
constexpr int32_t kStreamTooShort = -201;
constexpr int32_t kStreamingFailed = -18;
constexpr int32_t kOpenAborted = PipeliningDecision::ABORTED;

}  // namespace

int32_t StreamingManager::create(const std::shared_ptr<Manifest>& firstManifest, const Services& services,
                                 bool manifestSwitching, const PresentationFactory& factory,
                                 std::shared_ptr<StreamingManager>& out) {
    if (services.config) setLoggerLevels(*services.config);
    std::shared_ptr<StreamingManager> manager(
        new StreamingManager(firstManifest, services, manifestSwitching));
    if (firstManifest) {
        firstManifest->isFinal = !manifestSwitching;
        manager->m_manifests.push_back(firstManifest);
    }
    out = manager;
    if (factory)
        factory(manager, firstManifest, manager->m_services, manifestSwitching, manager->m_presentation);
    return 0;
}

StreamingManager::StreamingManager(const std::shared_ptr<Manifest>& firstManifest, const Services& services,
                                   bool manifestSwitching)
    : m_manifestMutex("StreamingManager"),
      m_currentManifest(firstManifest),
      m_services(services),
      m_manifestSwitching(manifestSwitching) {}

StreamingManager::~StreamingManager() {
    close();
}

int32_t StreamingManager::report(int32_t code) {
    if (code == 0 || code == kNoRequestManager || !m_services.streamingReporter) return code;
    const std::shared_ptr<Manifest> manifest = currentManifest();
    const uint32_t manifestIndex = manifest ? static_cast<uint32_t>(manifest->manifestIndex) : 0;
    m_services.streamingReporter->streamingFailure(
        manifestIndex, uint32_t(-1), uint32_t(-1),
        code == kStreamTooShort ? kStreamTooShort : kStreamingFailed, 0, std::string());
    return code;
}

// Manifests.

std::shared_ptr<Manifest> StreamingManager::currentManifest() {
    base::ScopedMutex lock(m_manifestMutex);
    return m_currentManifest;
}

size_t StreamingManager::manifestCount() {
    base::ScopedMutex lock(m_manifestMutex);
    return m_manifests.size();
}

int32_t StreamingManager::addManifest(const std::shared_ptr<Manifest>& manifest) {
    if (!manifest) return -1;
    manifest->isFinal = true;
    manifest->isReplacement = true;
    {
        base::ScopedMutex lock(m_manifestMutex);
        m_manifests.push_back(manifest);
    }
    if (m_services.heuristic)
        if (const auto selector = m_services.heuristic->getLocationSelector())
            selector->addManifest(manifest);
    return m_presentation ? m_presentation->addManifest(manifest) : kNoRequestManager;
}

void StreamingManager::setCurrentManifest(uint32_t manifestIndex) {
    base::ScopedMutex lock(m_manifestMutex);
    for (const auto& manifest : m_manifests)
        if (static_cast<uint32_t>(manifest->manifestIndex) == manifestIndex) {
            m_currentManifest = manifest;
            break;
        }
    m_manifestSwitched = true;
}

// Headers, ranges and levels.

void StreamingManager::addRequestHeader(const std::string& name, const std::string& value) {
    m_headerNames.push_back(name);
    m_headerValues.push_back(value);
}

net::HttpHeaderMap StreamingManager::headerMap() const {
    net::HttpHeaderMap map;
    for (size_t i = 0; i < m_headerNames.size(); ++i) map[m_headerNames[i]] = m_headerValues[i];
    return map;
}

void StreamingManager::setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges) {
    if (m_presentation) m_presentation->setBitrateRanges(ranges);
}

void StreamingManager::setBufferLevels(bool pause, uint32_t level, uint32_t resumeLevel) {
    if (m_presentation) m_presentation->setBufferLevels(pause, level, resumeLevel);
}

uint32_t StreamingManager::bufferLevel() {
    return m_presentation ? m_presentation->getTargetBufferLevel() : 0;
}

// Tracks.

std::shared_ptr<ManifestTrack> StreamingManager::trackOf(const std::shared_ptr<Manifest>& manifest,
                                                         uint32_t index) const {
    if (!manifest || index >= manifest->tracks.size()) return nullptr;
    return manifest->tracks[index];
}

bool StreamingManager::equivalent(const ManifestTrack& a, const ManifestTrack& b) {
    if (a.type != b.type) return false;
    if (a.type == ManifestTrack::AUDIO) return a.trackId == b.trackId;
    if (a.type == ManifestTrack::VIDEO) return a.stereo3d == b.stereo3d;
    return false;
}

bool StreamingManager::isSelected(uint32_t index) const {
    return std::find(m_selectedTracks.begin(), m_selectedTracks.end(), index) != m_selectedTracks.end();
}

int32_t StreamingManager::createRequestManager() {
    const auto& heuristic = m_services.heuristic;
    std::shared_ptr<HttpRequestManager> manager;
    int32_t r = HttpRequestManager::create(
        m_presentation ? m_presentation->consumer() : nullptr,
        heuristic ? heuristic->getLocationSelector() : nullptr, m_services.config,
        m_services.transportReporter, heuristic ? heuristic->getConnectionConfiguration() : nullptr, manager);
    if (r != 0 || !manager) return r != 0 ? r : -2;
    manager->setRequestHeaders(headerMap());
    // Set before the thread runs: the player answers a finished track switch
    // on the download thread, through notifyTrackDownloader.
    m_requestManager = manager;
    r = manager->start();
    if (r != 0) {
        manager->stop();
        m_requestManager.reset();
    }
    return r;
}

int32_t StreamingManager::open(const std::vector<uint32_t>& trackIndexes, const net::MicroTime& deadline) {
    m_selectedTracks = trackIndexes;
    if (!m_presentation) return kNoRequestManager;
    m_presentation->setOpenDeadline(deadline);
    int32_t r = m_presentation->open(trackIndexes, m_manifestSwitching);
    // An open given up on request failed nothing of the title's.
    if (r == kOpenAborted) return r;
    r = report(r);
    if (r != 0) return r;
    r = report(createRequestManager());
    if (r != 0) return r;
    const std::shared_ptr<Manifest> manifest = currentManifest();
    for (uint32_t index : m_selectedTracks) {
        const auto track = trackOf(manifest, index);
        if (!track || track->type != ManifestTrack::VIDEO) continue;
        m_videoTrackIndex = index;
        r = report(m_requestManager->addTrack(ManifestTrack::VIDEO, index));
        m_activeTracks.emplace_back(index, manifest);
        if (r != 0) close();
        break;
    }
    return r;
}

void StreamingManager::abortOpen() {
    // The presentation goes only with close, which never runs meanwhile.
    if (m_presentation) m_presentation->abortOpen();
}

int32_t StreamingManager::syncTracks() {
    if (!m_requestManager) return kNoRequestManager;
    std::vector<std::pair<uint32_t, std::shared_ptr<Manifest>>> taken;
    taken.swap(m_activeTracks);
    for (auto& entry : taken) {
        if (isSelected(entry.first)) {
            m_activeTracks.push_back(std::move(entry));
            continue;
        }
        const int32_t r = m_requestManager->removeTrack(entry.first);
        if (r != 0) return r;
    }
    const std::shared_ptr<Manifest> manifest = currentManifest();
    int32_t video = 0, other = 0;
    for (uint32_t index : m_selectedTracks) {
        const auto track = trackOf(manifest, index);
        if (!track) continue;
        const bool isVideo = track->type == ManifestTrack::VIDEO;
        (isVideo ? video : other) = static_cast<int32_t>(index);
        const bool active = std::any_of(m_activeTracks.begin(), m_activeTracks.end(), [&](const auto& entry) {
            const auto activeTrack = trackOf(entry.second, entry.first);
            return activeTrack && equivalent(*track, *activeTrack);
        });
        if (active) continue;
        if (isVideo) m_videoTrackIndex = index;
        const int32_t r = m_requestManager->addTrack(track->type, index);
        m_activeTracks.emplace_back(index, manifest);
        if (r != 0) {
            m_presentation->setTrackIndexes(video, other);
            return r;
        }
    }
    m_presentation->setTrackIndexes(video, other);
    return 0;
}

int32_t StreamingManager::start(const TimeValue& position) {
    if (!m_presentation) return kNoRequestManager;
    int32_t r = 0;
    if (!m_requestManager) {
        r = report(createRequestManager());
        if (r != 0) return r;
    }
    r = report(syncTracks());
    if (r != 0) {
        close();
        return r;
    }
    m_state = STARTED;
    r = report(m_presentation->start(position));
    // The downloaders found nothing to fetch before the start: they ask
    // again now rather than at their poll interval.
    if (r == 0) m_requestManager->askDownloadersNow();
    return r;
}

int32_t StreamingManager::switchOtherTracks() {
    if (!m_requestManager) return kNoRequestManager;
    std::vector<std::pair<uint32_t, std::shared_ptr<Manifest>>> taken;
    taken.swap(m_activeTracks);
    for (auto& entry : taken) {
        const auto track = trackOf(entry.second, entry.first);
        if (!track || track->type != ManifestTrack::AUDIO) {
            m_videoTrackIndex = entry.first;
            m_activeTracks.push_back(std::move(entry));
            continue;
        }
        const int32_t r = m_requestManager->removeTrack(entry.first);
        if (r != 0) return r;
    }
    const std::shared_ptr<Manifest> manifest = currentManifest();
    for (uint32_t index : m_selectedTracks) {
        const auto track = trackOf(manifest, index);
        if (!track || track->type == ManifestTrack::VIDEO) continue;
        const int32_t r = m_requestManager->addTrack(track->type, index);
        m_activeTracks.emplace_back(index, manifest);
        if (r != 0) return r;
    }
    return 0;
}

int32_t StreamingManager::switchTracks(const std::vector<uint32_t>& trackIndexes) {
    m_selectedTracks = trackIndexes;
    if (!m_presentation) return kNoRequestManager;
    if (m_state != STARTED) return report(m_presentation->switchTracks(trackIndexes));
    m_presentation->holdRequests();
    int32_t r = report(switchOtherTracks());
    if (r != 0) return r;
    r = report(m_requestManager->pauseTrack(m_videoTrackIndex));
    if (r != 0) return r;
    return report(m_presentation->switchTracks(trackIndexes));
}

int32_t StreamingManager::startPresentation() {
    return m_presentation ? m_presentation->startPresentation() : kNoRequestManager;
}

int32_t StreamingManager::notifyTrackDownloader() {
    if (!m_requestManager) return kNoRequestManager;
    return m_requestManager->notifyTrackDownloader(m_videoTrackIndex);
}

void StreamingManager::stop() {
    m_state = STOPPING;
    if (m_requestManager) {
        m_requestManager->stop();
        m_requestManager.reset();
    }
    if (m_presentation) m_presentation->stop();
    m_activeTracks.clear();
    base::ScopedMutex lock(m_manifestMutex);
    if (m_manifestSwitched) m_manifestSwitching = false;
    m_state = STOPPED;
}

void StreamingManager::close() {
    stop();
    if (m_presentation) {
        m_presentation->close();
        m_presentation.reset();
    }
    if (!m_services.heuristic || !m_services.transportReporter) return;
    if (const auto monitor = m_services.heuristic->getNetworkMonitor())
        m_services.transportReporter->networkMonitorState(monitor->state());
}

}  // namespace ase
}  // namespace quorvex
