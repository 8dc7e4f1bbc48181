#include "HeuristicPolicy.h"

#include <algorithm>

#include "ILocationSelector.h"
#include "INetworkMonitor.h"
#include "IPersistentStore.h"
#include "IStreamSelector.h"
#include "IStreamingLocationSet.h"
#include "RecordingStreamingReporter.h"
#include "SimpleStreamingHeuristic.h"

namespace quorvex {
namespace test {

namespace {

class TableConfig : public ase::IAseConfigParameter {
public:
    explicit TableConfig(const std::map<std::string, std::string>& values) : m_values(values) {}
    std::string getParameter(const std::string& name) const override {
        const auto found = m_values.find(name);
        return found == m_values.end() ? std::string() : found->second;
    }
    void setParameter(const std::string& name, const std::string& value) override { m_values[name] = value; }

private:
    std::map<std::string, std::string> m_values;
};

// Every playback of the simulation starts without history.
class EmptyStore : public ase::IPersistentStore {
public:
    std::string loadString(PersistentStoreKey) override { return std::string(); }
    base::Variant loadVariant(PersistentStoreKey) override { return base::Variant(); }
    int32_t saveString(PersistentStoreKey, const std::string&) override { return OK; }
    int32_t saveVariant(PersistentStoreKey, const base::Variant&) override { return OK; }
};

std::string streamKey(const SimTrack& track, const SimStream& stream) {
    return (track.type == ase::MEDIA_VIDEO ? "v" : "a") + std::to_string(stream.getStreamId());
}

}  // namespace

HeuristicPolicy::HeuristicPolicy(const AbrPlayer& player,
                                 const std::map<std::string, std::string>& parameters)
    : m_manifest(std::make_shared<ase::Manifest>(ase::TimeValue(player.title().durationMs, 1000))),
      m_config(std::make_shared<TableConfig>(parameters)) {
    auto location = std::make_shared<ase::ManifestServingLocation>();
    location->id = "cdn-a";
    location->rank = 1;
    location->level = 1;
    location->weight = 1;
    m_manifest->servingLocations.push_back(location);
    auto server = std::make_shared<ase::ManifestServer>();
    server->id = 1;
    server->name = "edge-1";
    m_manifest->servers[1] = server;
    for (const auto& simTrack : {player.audio(), player.video()}) {
        auto track = std::make_shared<ase::ManifestTrack>(m_manifest);
        track->type = simTrack->type;
        for (const auto& simStream : simTrack->streams) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = streamKey(*simTrack, *simStream);
            stream->nominalBitrate = static_cast<int32_t>(simStream->nominalBitrate);
            auto url = std::make_shared<ase::ManifestUrl>();
            url->stream = stream;
            url->url = net::AseUrl("http://edge-1.test/" + stream->streamKey);
            url->locationId = "cdn-a";
            url->serverId = 1;
            stream->urls.push_back(url);
            track->streams.push_back(stream);
        }
        m_manifest->tracks.push_back(track);
    }
    ase::SimpleStreamingHeuristic::create(m_manifest, m_config, std::make_shared<EmptyStore>(),
                                          std::make_shared<RecordingStreamingReporter>(), nullptr, "wifi",
                                          m_heuristic);
    m_networkMonitor = m_heuristic->getNetworkMonitor();
    m_streamSelector = m_heuristic->getStreamSelector();
    m_locationSelector = m_heuristic->getLocationSelector();
    const auto selector = m_locationSelector;
    for (const auto& simTrack : {player.audio(), player.video()})
        for (const auto& simStream : simTrack->streams) {
            const std::string key = streamKey(*simTrack, *simStream);
            simStream->locationSource = [selector, key](std::shared_ptr<ase::IStreamingLocationSet>& set) {
                return selector->selectLocation(key, set, 2);
            };
        }
}

void HeuristicPolicy::playbackStateChanged(AbrPlayer&, int32_t state) {
    // Falling back to buffering restarts the selector's start-up.
    if (state == 3) m_streamSelector->reset();
    m_locationSelector->setPlaybackState(state);
}

bool HeuristicPolicy::next(AbrPlayer& player, Request& request) {
    const auto locationSelector = m_locationSelector;
    const auto streamSelector = m_streamSelector;
    locationSelector->setPlaybackState(player.playbackState());
    bool blocked = false;
    streamSelector->isUpswitchBlocked(blocked);
    locationSelector->updateBufferLevel(std::min(player.levelMs(true), player.levelMs(false)), blocked);

    int32_t sustainability = 0;
    int32_t trackId = -1;
    int32_t streamId = -1;
    int32_t requestEnabled = 0;
    int32_t probeFragmentTime = 0;
    uint32_t expectedRebuffers = 0;
    streamSelector->select(locationSelector->isLowGradeOrProbing() ? 1 : 0, -1, player.playing() ? 1.0 : 0.0,
                           ase::TimeValue(player.playMs(), 1000),
                           {player.audioBuffer(), player.videoBuffer()}, player.freeBufferBytes(),
                           {player.audio(), player.video()}, sustainability, trackId, streamId,
                           requestEnabled, probeFragmentTime, expectedRebuffers);
    if (trackId < 0) return false;
    const bool video = trackId == static_cast<int32_t>(player.video()->getTrackId());
    const SimTrack& track = video ? *player.video() : *player.audio();
    request.video = video;
    request.streamIndex = std::max(track.indexOf(static_cast<uint32_t>(streamId)), 0);
    m_lastKey = streamKey(track, *track.streams[request.streamIndex]);
    std::shared_ptr<ase::IStreamingLocationSet> set;
    if (locationSelector->selectLocation(m_lastKey, set, video ? 0 : 1) != 0 || !set) return false;
    request.monitor = set->monitor();
    if (request.monitor) {
        int32_t source = 0;
        double confidence = 0;
        request.predictedKbps = m_networkMonitor->predictThroughput(request.monitor, source, confidence);
    }
    return true;
}

void HeuristicPolicy::downloaded(AbrPlayer&, const Request&) {
    std::shared_ptr<ase::IStreamingLocationSet> set;
    if (m_locationSelector->selectLocation(m_lastKey, set, 2) == 0 && set) set->downloadSucceeded(nullptr);
}

}  // namespace test
}  // namespace quorvex
