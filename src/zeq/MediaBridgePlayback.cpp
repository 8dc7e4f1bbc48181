#include "MediaBridge.h"

// The playback rows of the media object: play, pause, seeking and the video plane.

namespace quorvex {
namespace zeq {

bool MediaBridge::play(const Request& /*request*/) {
    return true;
}

bool MediaBridge::pause(const Request& /*request*/) {
    return true;
}

bool MediaBridge::unpause(const Request& /*request*/) {
    return true;
}

bool MediaBridge::stop(const Request& /*request*/) {
    return true;
}

bool MediaBridge::skip(const Request& /*request*/) {
    return true;
}

bool MediaBridge::swim(const Request& /*request*/) {
    return true;
}

bool MediaBridge::bringToFront(const Request& /*request*/) {
    return true;
}

bool MediaBridge::sendToBack(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setVideoWindow(const Request& /*request*/) {
    return true;
}

bool MediaBridge::setVideoOutputMode(const Request& /*request*/) {
    return true;
}

}  // namespace zeq
}  // namespace quorvex
