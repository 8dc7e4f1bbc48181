#include "MediaBridge.h"

// The track, buffer, cache and statistics rows of the media object.

namespace quorvex {
namespace zeq {

bool MediaBridge::selectTracks(const Request& /*request*/) {
    return true;
}

bool MediaBridge::getBufferRange(const Request& /*request*/) {
    return true;
}

bool MediaBridge::obtainPlaybackStat(const Request& /*request*/) {
    return true;
}

bool MediaBridge::obtainStreamingStat(const Request& /*request*/) {
    return true;
}

bool MediaBridge::cacheFlush(const Request& /*request*/) {
    return true;
}

bool MediaBridge::cachePause(const Request& /*request*/) {
    return true;
}

bool MediaBridge::cacheResume(const Request& /*request*/) {
    return true;
}

bool MediaBridge::cacheSchedule(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setCacheManifestType(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setMaxCacheByteSize(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setMaxCacheSize(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setStreamingBuffer(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setAudioBitrateRange(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setVideoBitrateRanges(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setVideoResolutionRange(const Request& /*request*/) {
    return true;
}

}  // namespace zeq
}  // namespace quorvex
