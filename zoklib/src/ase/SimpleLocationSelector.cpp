#include "SimpleLocationSelector.h"

#include <atomic>
#include <list>

#include "AseConfig.h"
#include "AseParameterReader.h"
#include "AseSimpleJsonArraySerializer.h"
#include "ILocationSetMonitor.h"
#include "INetworkMonitor.h"
#include "ServingStream.h"
#include "StreamingLocationLevel.h"

namespace quorvex {
namespace ase {

namespace {

static bool s_locationSelectorLog = true;
static ConfigLogger s_locationSelectorLogger("LocationSelectorLog", s_locationSelectorLog);

net::MicroTime afterMs(const net::MicroTime& start, uint32_t ms) {
    return start + net::MicroTime(static_cast<int64_t>(ms) * 1000);
}

}  // namespace

int32_t SimpleLocationSelector::create(const std::shared_ptr<Manifest>& manifest,
                                       const std::shared_ptr<IAseConfigParameter>& config,
                                       const std::shared_ptr<IStreamingReporter>& reporter,
                                       const std::shared_ptr<INetworkMonitor>& networkMonitor,
                                       std::shared_ptr<ILocationSelector>& selector) {
    std::shared_ptr<SimpleLocationSelector> created(
        new SimpleLocationSelector(config, reporter, networkMonitor));
    selector = created;
    if (manifest) created->updateLocations(manifest);
    return 0;
}

SimpleLocationSelector::SimpleLocationSelector(const std::shared_ptr<IAseConfigParameter>& config,
                                               const std::shared_ptr<IStreamingReporter>& reporter,
                                               const std::shared_ptr<INetworkMonitor>& networkMonitor)
    : m_config(config), m_networkMonitor(networkMonitor), m_reporter(reporter) {
    m_lowGradeModeEnterThreshold =
        readBoundedParameter(*config, "lowGradeModeEnterThreshold", 45000, 10000, 36000000);
    m_lowGradeModeExitThreshold =
        readBoundedParameter(*config, "lowGradeModeExitThreshold", 30000, 10000, 36000000);
    m_maxDomainFailureWaitDuration =
        readBoundedParameter(*config, "maxDomainFailureWaitDuration", 30000, 1000, 3600000);
    m_maxAttemptsOnFailure = readBoundedParameter(*config, "maxAttemptsOnFailure", 100, 2, 1000);
    m_exhaustAllLocationsForFailure = getConfigBool(*config, "exhaustAllLocationsForFailure", true);
    m_maxNetworkErrorsDuringBuffering = readUnsignedParameter(*config, "maxNetworkErrorsDuringBuffering", 20);
    m_maxBufferingTimeAllowedWithNetworkError =
        readUnsignedParameter(*config, "maxBufferingTimeAllowedWithNetworkError", 60000);
    if (m_lowGradeModeEnterThreshold <= m_lowGradeModeExitThreshold) {
        m_lowGradeModeEnterThreshold = 45000;
        m_lowGradeModeExitThreshold = 30000;
    }
}

void SimpleLocationSelector::updateLocations(const std::shared_ptr<Manifest>& manifest) {
    const ServingStream::ServerTable servers = manifest->servers;
    m_networkMonitor->addServingLocations(manifest->servingLocations);
    for (const auto& location : manifest->servingLocations)
        if (location) m_locationRecords[location->id] = std::make_shared<LocationRecord>();
    const std::shared_ptr<SimpleLocationSelector> self = shared_from_this();
    for (const auto& track : manifest->tracks) {
        if (!track || (track->type != ManifestTrack::AUDIO && track->type != ManifestTrack::VIDEO)) continue;
        for (const auto& stream : track->streams) {
            if (!stream) continue;
            std::shared_ptr<ServingStream> serving;
            ServingStream::create(self, track->type, stream, manifest->servingLocations, servers,
                                  m_networkMonitor, m_config, serving);
            m_servingStreams[stream->streamKey] = serving;
        }
    }
}

void SimpleLocationSelector::addManifest(const std::shared_ptr<Manifest>& manifest) {
    std::atomic_store(&m_pendingManifest, manifest);
}

int32_t SimpleLocationSelector::selectLocation(const std::string& streamKey,
                                               std::shared_ptr<IStreamingLocationSet>& locationSet,
                                               uint32_t audio) {
    if (const std::shared_ptr<Manifest> pending =
            std::atomic_exchange(&m_pendingManifest, std::shared_ptr<Manifest>()))
        updateLocations(pending);
    if (m_failed) return m_failureCode;
    const auto found = m_servingStreams.find(streamKey);
    if (found == m_servingStreams.end()) {
        m_failed = true;
        m_failureCode = LOCATION_UNKNOWN_STREAM;
        return LOCATION_UNKNOWN_STREAM;
    }
    const std::shared_ptr<ServingStream> stream = found->second;
    if (checkFailure(*stream) != 0) return m_failureCode;

    std::shared_ptr<ServerSelectionRecord> record;
    locationSet = getCachedSelection(streamKey, record);
    const uint32_t previousServerId = record ? static_cast<uint32_t>(record->serverId) : 0;
    const bool silent = audio > 1;
    if (locationSet && !m_reselectPending) {
        if (silent) return 0;
        const uint32_t serverId = locationSet->currentServerId();
        if (serverId != previousServerId) {
            reportServerChange(*stream, locationSet, serverId, SWITCH_SERVER_CHANGED);
            m_serverSelections[streamKey] = std::make_shared<ServerSelectionRecord>(
                ServerSelectionRecord{locationSet, static_cast<int32_t>(serverId), net::MicroTime::now()});
        }
        m_networkMonitor->setCurrentMonitor(locationSet->monitor());
        return 0;
    }

    m_reselectPending = false;
    m_selectionChangeCount = m_locationChangeCount;
    const int32_t result = stream->selectLocation(locationSet, audio != 0);
    if (result != 0) {
        m_reporter->networkError(stream->lastError(), stream->lastHttpStatus());
        return result;
    }
    if (silent || !locationSet) return 0;
    m_networkMonitor->setCurrentMonitor(locationSet->monitor());
    const uint32_t serverId = locationSet->currentServerId();
    m_serverSelections[streamKey] = std::make_shared<ServerSelectionRecord>(
        ServerSelectionRecord{locationSet, static_cast<int32_t>(serverId), net::MicroTime::now()});
    bool keyChanged = false;
    if (stream->mediaType() == ManifestTrack::VIDEO) {
        keyChanged = streamKey != m_lastVideoStreamKey;
        m_lastVideoStreamKey = streamKey;
    } else if (stream->mediaType() == ManifestTrack::AUDIO) {
        keyChanged = streamKey != m_lastAudioStreamKey;
        m_lastAudioStreamKey = streamKey;
    }
    if (serverId != previousServerId)
        reportServerChange(*stream, locationSet, serverId,
                           keyChanged ? SWITCH_KEY_CHANGED : m_lastSelectionReason);
    std::list<std::shared_ptr<const ManifestUrl>> servers;
    return locationSet->currentServers(servers);
}

void SimpleLocationSelector::reportServerChange(const ServingStream& stream,
                                                const std::shared_ptr<IStreamingLocationSet>& set,
                                                uint32_t serverId, int32_t reason) {
    m_reporter->serverSelected(serverId, set->monitor(), reason, stream.stream()->nominalBitrate);
}

std::shared_ptr<IStreamingLocationSet> SimpleLocationSelector::getCachedSelection(
    const std::string& streamKey, std::shared_ptr<ServerSelectionRecord>& record) {
    const auto found = m_serverSelections.find(streamKey);
    if (found == m_serverSelections.end()) return nullptr;
    record = found->second;
    if (m_selectionChangeCount != m_locationChangeCount) return nullptr;
    const bool fresh =
        record->time.isInfinite() || !(afterMs(record->time, m_selectionReuseWindow) < net::MicroTime::now());
    return fresh ? record->locationSet : nullptr;
}

int32_t SimpleLocationSelector::fail(int32_t code, const ServingStream& stream) {
    m_failureCode = code;
    m_failed = true;
    m_reporter->networkError(stream.lastError(), stream.lastHttpStatus());
    return code;
}

int32_t SimpleLocationSelector::checkFailure(const ServingStream& stream) {
    bool exhaustedSeen = false;
    for (const auto& entry : m_networkErrors)
        if (entry.second->exhausted) exhaustedSeen = true;
    if (m_playbackState != PLAYBACK_BUFFERING && m_playbackState != PLAYBACK_REBUFFERING) return 0;
    const net::MicroTime now = net::MicroTime::now();
    if (m_exhaustAllLocationsForFailure && !exhaustedSeen) return 0;
    const uint32_t wait = m_maxDomainFailureWaitDuration * (m_playbackState == PLAYBACK_BUFFERING ? 2 : 1);
    if (m_failureCount >= m_maxAttemptsOnFailure) return fail(LOCATION_TOO_MANY_ERRORS, stream);
    for (const auto& entry : m_networkErrors) {
        const net::MicroTime& first = entry.second->firstErrorTime;
        if (!first.isInfinite() && afterMs(first, wait) < now)
            return fail(LOCATION_DOMAIN_FAILURE_WAIT, stream);
    }
    if (m_bufferingStartTime.isInfinite() ||
        !(afterMs(m_bufferingStartTime, m_maxBufferingTimeAllowedWithNetworkError) < now))
        return 0;
    if (m_networkErrorsDuringBuffering <= m_maxNetworkErrorsDuringBuffering) return 0;
    return fail(LOCATION_BUFFERING_ERRORS, stream);
}

void SimpleLocationSelector::setImmediateSelection(int32_t flag) {
    for (const auto& entry : m_servingStreams) entry.second->setImmediateSelection(flag != 0);
}

void SimpleLocationSelector::setPlaybackState(int32_t state) {
    if (state == m_playbackState) return;
    m_previousPlaybackState = m_playbackState;
    m_playbackState = state;
    m_reselectPending = true;
    for (const auto& entry : m_servingStreams) entry.second->playbackStateChanged();
    if (state == PLAYBACK_BUFFERING || state == PLAYBACK_REBUFFERING) {
        m_selectionReported = false;
        const net::MicroTime now = net::MicroTime::now();
        for (const auto& entry : m_networkErrors) entry.second->firstErrorTime = now;
        m_bufferingStartTime = now;
    } else {
        m_bufferingStartTime = net::MicroTime::INFINITE;
    }
    m_networkErrorsDuringBuffering = 0;
}

void SimpleLocationSelector::updateBufferLevel(uint32_t bufferLevel, bool flag) {
    if (!isLowGradeMode() && bufferLevel > m_lowGradeModeEnterThreshold && flag) {
        for (const auto& entry : m_servingStreams) entry.second->enterLowGradeMode();
        m_lowGradeMode = true;
    }
    if (isLowGradeMode() && bufferLevel <= m_lowGradeModeExitThreshold) {
        for (const auto& entry : m_servingStreams) entry.second->exitLowGradeMode();
        m_lowGradeMode = false;
    }
    m_bufferLevel = bufferLevel;
    m_bufferFlag = flag;
}

void SimpleLocationSelector::getPlaybackStates(int32_t& previous, int32_t& current) const {
    previous = m_previousPlaybackState;
    current = m_playbackState;
}

void SimpleLocationSelector::reportLocationStatus(const std::string& locationKey, int32_t status) {
    ++m_locationChangeCount;
    if (status == LOCATION_FAILED) {
        auto record = std::make_shared<LocationRecord>();
        record->failed = true;
        m_locationRecords[locationKey] = record;
    }
}

std::shared_ptr<LocationRecord> SimpleLocationSelector::getLocationRecord(const std::string& locationKey) {
    return m_locationRecords[locationKey];
}

void SimpleLocationSelector::recordNetworkError(const std::string& streamKey, int32_t error) {
    std::shared_ptr<NetworkErrorRecord>& record = m_networkErrors[streamKey];
    if (!record) record = std::make_shared<NetworkErrorRecord>();
    if (m_playbackState == PLAYBACK_BUFFERING || m_playbackState == PLAYBACK_REBUFFERING) {
        if (!record->active) record->firstErrorTime = net::MicroTime::now();
        ++m_networkErrorsDuringBuffering;
    }
    ++m_failureCount;
    record->lastError = error;
    record->active = true;
}

void SimpleLocationSelector::clearNetworkErrors(const std::string& streamKey) {
    m_networkErrors.erase(streamKey);
    m_failureCount = 0;
}

void SimpleLocationSelector::markStreamExhausted(const std::string& streamKey) {
    ++m_locationChangeCount;
    std::shared_ptr<NetworkErrorRecord>& record = m_networkErrors[streamKey];
    if (!record) record = std::make_shared<NetworkErrorRecord>();
    record->exhausted = true;
}

void SimpleLocationSelector::reportLocationSelection(uint32_t serverId, const std::string& serverName,
                                                     int32_t rtt, int32_t bandwidth,
                                                     const std::string& testReason,
                                                     const std::string& selectionReason, int32_t threshold) {
    m_selectionReported = true;
    ++m_locationChangeCount;
    typedef AseSimpleJsonArraySerializer::SimpleObj Obj;
    AseSimpleJsonArraySerializer locations;
    for (const auto& entry : m_locationRecords) {
        const std::shared_ptr<ILocationSetMonitor> monitor =
            m_networkMonitor->locationSetMonitor(entry.first);
        if (!monitor) continue;
        int32_t source = 0;
        double confidence = 0;
        const uint32_t bandwidthOfKey = m_networkMonitor->predictThroughput(monitor, source, confidence);
        uint32_t mean = 0;
        uint32_t variance = 0;
        monitor->connectTimeStats(mean, variance);
        const std::string ip = monitor->lastServerIp();
        if (bandwidthOfKey == 0 || ip.empty()) continue;
        locations.add({Obj::text("id", entry.first), Obj::text("ip", ip),
                       Obj::number("rtt", static_cast<int32_t>(mean)),
                       Obj::number("bw", static_cast<int32_t>(bandwidthOfKey))});
    }
    m_reporter->cdnSelected(static_cast<int32_t>(serverId), serverName, rtt, bandwidth, locations.serialize(),
                            testReason, selectionReason, threshold);
    m_reporter->startupEvent("domainselected");
}

}  // namespace ase
}  // namespace quorvex
