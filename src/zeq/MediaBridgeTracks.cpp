#include "MediaBridge.h"

#include <utility>
#include <vector>

#include "BitrateRange.h"
#include "ContentProfiles.h"
#include "IAdaptiveStreamingPlayer.h"
#include "IESPlayerCallback.h"
#include "ManifestCache.h"
#include "ScriptNumbers.h"
#include "StreamingStatReport.h"

// The track, buffer, cache and statistics rows of the media object.

namespace quorvex {
namespace zeq {

namespace {

using device::esplayer::DecoderCounters;

base::Variant countersToVariant(const DecoderCounters& counters) {
    base::Variant::StringMap map;
    map["numDecoded"] = signed32(counters.numDecoded);
    map["numSkipped"] = signed32(counters.numSkipped);
    map["numReducedQualityDecodes"] = signed32(counters.numReducedQualityDecodes);
    map["numDecoderErrors"] = signed32(counters.numDecoderErrors);
    map["numRendered"] = signed32(counters.numRendered);
    map["numDropped"] = signed32(counters.numDropped);
    map["numRendererErrors"] = signed32(counters.numRendererErrors);
    return base::Variant(std::move(map));
}

// Every counter -1: not reported.
DecoderCounters unreportedCounters() {
    DecoderCounters counters;
    counters.numDecoded = counters.numSkipped = counters.numReducedQualityDecodes = -1;
    counters.numDecoderErrors = counters.numRendered = counters.numDropped = -1;
    counters.numRendererErrors = -1;
    return counters;
}

void addStreamingReport(const ase::StreamingStatReport& report, base::Variant::StringMap& event) {
    event["playbackTime"] = static_cast<long long>(report.playbackPositionMs);
    if (!report.mediaStats.empty()) {
        base::Variant::Array stats;
        for (const auto& entry : report.mediaStats) {
            if (!entry) continue;
            base::Variant::StringMap stat;
            stat["type"] = signed32(entry->mediaType);
            stat["playbackBitrate"] = unsigned32(static_cast<uint32_t>(entry->playbackBitrate));
            stat["streamingBitrate"] = unsigned32(static_cast<uint32_t>(entry->currentBitrate));
            stat["streamingTime"] = static_cast<long long>(entry->streamingPositionMs);
            stat["completeBuffer"] = unsigned32(entry->bufferedMs);
            stat["incompleteBuffer"] = unsigned32(entry->pendingMs);
            stat["usedMediaBuffer"] = unsigned32(entry->queuedBytes);
            stat["availableMediaBuffer"] = unsigned32(entry->freeBufferBytes);
            stats.emplace_back(std::move(stat));
        }
        event["stat"] = std::move(stats);
    }
    // A report without a location says nothing of it.
    if (const auto& location = report.locationStat) {
        base::Variant::StringMap map;
        map["bandwidth"] = unsigned32(location->throughput);
        // The confidence travels in thousandths; the key keeps the
        // spelling scripts read.
        map["confidece"] = static_cast<double>(location->throughputValue) / 1000.0;
        map["avgConnectTime"] = unsigned32(location->monitorValue);
        map["name"] = location->locationName;
        event["location"] = std::move(map);
    }
}

// Reads required integers in order; the name of the first one that is
// absent or not convertible, else null.
const char* readIntegers(const base::Variant& args, std::initializer_list<const char*> names, int32_t* out) {
    for (const char* name : names) {
        bool found = true;
        *out++ = args.mapInt(name, &found);
        if (!found) return name;
    }
    return nullptr;
}

}  // namespace

bool MediaBridge::selectTracks(const Request& request) {
    bool found = true;
    const std::string audio = request.request.mapString("audio", &found);
    if (!found) {
        missingArgumentAt(SelectTracks, "audio");
        return false;
    }
    const std::string subtitle = request.request.mapString("subtitle", &found);
    if (!found) {
        missingArgumentAt(SelectTracks, "subtitle");
        return false;
    }
    base::Variant::StringMap data;
    data["audio"] = audio;
    data["subtitle"] = subtitle;
    MethodInterval interval("selectTracks", std::move(data));
    const ZVErr result = mediaControl()->selectTracks(audio, subtitle);
    if (!failed(result)) {
        // A later restart reopens the title with these tracks.
        updateOpenTracks(&audio, &subtitle);
    } else {
        warning(0, result);
        postMarker(interval.name(), result);
    }
    return true;
}

bool MediaBridge::getBufferRange(const Request& /*request*/) {
    const std::shared_ptr<mediacontrol::IMediaControl> media = mediaControl();
    const ScaledTime current = media->getCurrentPts();
    ScaledTime start = ScaledTime::invalid();
    ScaledTime end = ScaledTime::invalid();
    media->getBufferRange(start, end);
    const int32_t rebuffer = media->getRebuffer();
    const int32_t bandwidth = media->getBandwidth();
    base::Variant::StringMap event;
    event["type"] = "bufferrange";
    event["currentPts"] = scriptTime(current);
    event["startPts"] = scriptTime(start);
    event["endPts"] = scriptTime(end);
    event["rebuffer"] = unsigned32(static_cast<uint32_t>(rebuffer));
    event["bandwidth"] = unsigned32(static_cast<uint32_t>(bandwidth));
    sendMethodEvent(std::move(event));
    return true;
}

bool MediaBridge::obtainPlaybackStat(const Request& /*request*/) {
    base::Variant::StringMap event;
    event["type"] = "playbackstat";
    const std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> player = streamingPlayer();
    if (!player) {
        event["error"] = "no player";
    } else {
        // What the device does not report stays -1.
        DecoderCounters audio = unreportedCounters();
        DecoderCounters video = unreportedCounters();
        player->playbackStatistics(audio, video);
        event["audio"] = countersToVariant(audio);
        event["video"] = countersToVariant(video);
    }
    sendMethodEvent(std::move(event));
    return true;
}

bool MediaBridge::obtainStreamingStat(const Request& /*request*/) {
    base::Variant::StringMap event;
    event["type"] = "streamingstat";
    const std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> player = streamingPlayer();
    if (!player) {
        event["error"] = "no player";
    } else if (const auto report = player->streamingReport()) {
        addStreamingReport(*report, event);
    } else {
        event["error"] = "no report";
    }
    sendMethodEvent(std::move(event));
    return true;
}

namespace {
// The core library's manifest cache as the cache rows steer it; empty when
// the library has none.
std::shared_ptr<mediacontrol::ManifestCache> steerableCache(
    const std::shared_ptr<mediacontrol::IManifestCache>& cache) {
    return std::dynamic_pointer_cast<mediacontrol::ManifestCache>(cache);
}
}  // namespace

bool MediaBridge::cacheFlush(const Request& /*request*/) {
    if (const auto cache = steerableCache(manifestCache())) cache->flush();
    return true;
}

bool MediaBridge::cachePause(const Request& /*request*/) {
    if (const auto cache = steerableCache(manifestCache())) cache->pause();
    return true;
}

bool MediaBridge::cacheResume(const Request& /*request*/) {
    if (const auto cache = steerableCache(manifestCache())) cache->resume();
    return true;
}

bool MediaBridge::cacheSchedule(const Request& request) {
    const base::Variant ids = request.request.mapValue("ids");
    if (ids.type() != base::Variant::Type::Array) return true;
    std::vector<std::pair<uint32_t, mediacontrol::IManifestCache::Request>> list;
    for (const base::Variant& element : ids.array()) {
        if (element.type() != base::Variant::Type::StringMap) continue;
        bool movieFound = true;
        bool priorityFound = true;
        const int32_t movieId = element.mapInt("movieId", &movieFound);
        const int32_t priority = element.mapInt("priority", &priorityFound);
        if (!movieFound || !priorityFound) continue;
        mediacontrol::IManifestCache::Request entry;
        entry.movieId = static_cast<uint32_t>(movieId);
        entry.trackId = static_cast<uint32_t>(element.mapInt("trackId"));
        list.emplace_back(static_cast<uint32_t>(priority), entry);
    }
    // Also an empty list: it replaces the schedule.
    if (const auto cache = manifestCache()) cache->schedule(list);
    return true;
}

bool MediaBridge::setCacheManifestType(const Request& request) {
    int32_t type = 0;
    if (const char* missing = readIntegers(request.request, {"type"}, &type)) {
        missingArgumentAt(SetCacheManifestType, missing);
        return false;
    }
    if (const auto cache = steerableCache(manifestCache())) cache->setCacheManifestType(type);
    return true;
}

bool MediaBridge::setMaxCacheByteSize(const Request& request) {
    int32_t size = 0;
    if (const char* missing = readIntegers(request.request, {"size"}, &size)) {
        missingArgumentAt(SetMaxCacheByteSize, missing);
        return false;
    }
    if (const auto cache = steerableCache(manifestCache()))
        cache->setMaxCacheByteSize(static_cast<uint32_t>(size));
    return true;
}

bool MediaBridge::setMaxCacheSize(const Request& request) {
    int32_t size = 0;
    if (const char* missing = readIntegers(request.request, {"size"}, &size)) {
        missingArgumentAt(SetMaxCacheSize, missing);
        return false;
    }
    if (const auto cache = steerableCache(manifestCache()))
        cache->setMaxCacheSize(static_cast<uint32_t>(size));
    return true;
}

bool MediaBridge::setStreamingBuffer(const Request& request) {
    bool found = true;
    const bool powerSaving = request.request.mapBool("powerSaving", &found);
    if (!found) {
        missingArgumentAt(SetStreamingBuffer, "powerSaving");
        return false;
    }
    int32_t lengths[2] = {};
    if (const char* missing = readIntegers(request.request, {"maxBufferLen", "minBufferLen"}, lengths)) {
        missingArgumentAt(SetStreamingBuffer, missing);
        return false;
    }
    const int32_t maxBufferLen = lengths[0];
    const int32_t minBufferLen = lengths[1];
    base::Variant::StringMap data;
    data["powerSaving"] = powerSaving;
    data["max"] = unsigned32(static_cast<uint32_t>(maxBufferLen));
    data["min"] = unsigned32(static_cast<uint32_t>(minBufferLen));
    MethodInterval interval("setStreamingBuffer", std::move(data));
    // Maximum before minimum.
    mediaControl()->setStreamingBuffer(powerSaving, maxBufferLen, minBufferLen);
    return true;
}

bool MediaBridge::setAudioBitrateRange(const Request& request) {
    int32_t range[2] = {};
    if (const char* missing = readIntegers(request.request, {"minBitrate", "maxBitrate"}, range)) {
        missingArgumentAt(SetAudioBitrateRange, missing);
        return false;
    }
    base::Variant::StringMap data;
    data["max"] = signed32(range[1]);
    data["min"] = signed32(range[0]);
    MethodInterval interval("setAudioBitrateRange", std::move(data));
    // The range limits the manifests the cache asks for; media control is not told.
    if (const auto cache = steerableCache(manifestCache()))
        cache->setAudioBitrateRange(static_cast<uint32_t>(range[0]), static_cast<uint32_t>(range[1]));
    base::Variant::StringMap event;
    event["type"] = "setaudiobitraterange";
    sendMethodEvent(std::move(event));
    return true;
}

bool MediaBridge::setVideoBitrateRanges(const Request& request) {
    MethodInterval interval("setVideoBitrateRanges", base::Variant());
    std::vector<std::shared_ptr<ase::BitrateRange>> list;
    const base::Variant ranges = request.request.mapValue("ranges");
    if (ranges.type() == base::Variant::Type::Array) {
        for (const base::Variant& element : ranges.array()) {
            if (element.type() != base::Variant::Type::StringMap) continue;
            // Bounds count only when given as numbers: "100" is no bound.
            const base::Variant& min = element["min"];
            const base::Variant& max = element["max"];
            const base::Variant& profile = element["profile"];
            const uint32_t minimum =
                min.type() == base::Variant::Type::Integer ? static_cast<uint32_t>(min.integer()) : 0;
            const uint32_t maximum =
                max.type() == base::Variant::Type::Integer ? static_cast<uint32_t>(max.integer()) : 0;
            const std::string name = profile.type() == base::Variant::Type::String ? profile.string() : "";
            list.push_back(
                std::make_shared<ase::BitrateRange>(minimum, maximum, contentProfileFromName(name)));
        }
    }
    const ZVErr result = mediaControl()->setVideoBitrateRanges(list);
    base::Variant::StringMap event;
    event["type"] = "setvideobitrateranges";
    if (failed(result)) event["error"] = true;
    sendMethodEvent(std::move(event));
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::setVideoResolutionRange(const Request& request) {
    int32_t v[4] = {};
    if (const char* missing =
            readIntegers(request.request, {"minWidth", "maxWidth", "minHeight", "maxHeight"}, v)) {
        missingArgumentAt(SetVideoResolutionRange, missing);
        return false;
    }
    base::Variant::StringMap data;
    data["minWidth"] = signed32(v[0]);
    data["maxWidth"] = signed32(v[1]);
    data["minHeight"] = signed32(v[2]);
    data["maxHeight"] = signed32(v[3]);
    MethodInterval interval("setVideoResolutionRange", std::move(data));
    if (const auto cache = steerableCache(manifestCache()))
        cache->setVideoResolutionRange(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                                       static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]));
    base::Variant::StringMap event;
    event["type"] = "setvideoresolutionrange";
    sendMethodEvent(std::move(event));
    return true;
}

}  // namespace zeq
}  // namespace quorvex
