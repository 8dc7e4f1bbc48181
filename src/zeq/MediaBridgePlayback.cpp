#include "MediaBridge.h"

#include <limits>

#include "ContentProfiles.h"
#include "IUserPlaybackReporter.h"
#include "Log.h"
#include "PlaybackReporter.h"

// The playback rows of the media object: play, pause, seeking and the video plane.

namespace quorvex {
namespace zeq {

namespace {

using mediacontrol::IUserPlaybackReporter;

// a + b without wrapping: a sum beyond the 64-bit range saturates.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// ms milliseconds in the unit of a position (0 for a unit above 3).
int64_t millisecondsIn(int64_t ms, uint32_t unit) {
    if (unit > 3) return 0;
    return ScaledTime::convert(ms, 1, unit);
}

// A known position of that value in that unit.
ScaledTime positionAt(int64_t value, uint32_t unit) {
    return ScaledTime(static_cast<uint64_t>(value), unit);
}

// Where playback stood when a move could not stay in the buffer.
void addPositions(base::Variant::StringMap& event, const ScaledTime& current, const ScaledTime& start,
                  const ScaledTime& end) {
    event["error"] = true;
    event["currentPts"] = scriptTime(current);
    event["startPts"] = scriptTime(start);
    event["endPts"] = scriptTime(end);
}

}  // namespace

bool MediaBridge::play(const Request& request) {
    bool found = true;
    const int32_t ms = request.request.mapInt("ms", &found);
    base::Variant::StringMap data;
    data["ms"] = static_cast<long long>(found ? ms : 0);
    MethodInterval interval("play", std::move(data));
    ScaledTime position = ScaledTime::fromMilliseconds(found ? ms : 0);
    position.valid = found;
    const ZVErr result = mediaControl()->play(position);
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::pause(const Request& /*request*/) {
    MethodInterval interval("pause", base::Variant());
    // The reporter of this runtime keeps no user-pause time: media control
    // reports the pause itself when the player stops moving.
    const ZVErr result = mediaControl()->pause();
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::unpause(const Request& /*request*/) {
    MethodInterval interval("unpause", base::Variant());
    const ZVErr result = mediaControl()->unpause();
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::stop(const Request& /*request*/) {
    MethodInterval interval("stop", base::Variant());
    withReporter(
        [](zoklog::PlaybackReporter& r) { r.userStateChanged(IUserPlaybackReporter::USER_REPOSITIONING); });
    const ZVErr result = mediaControl()->stop();
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::skip(const Request& request) {
    bool found = true;
    const int32_t pts = request.request.mapInt("pts", &found);
    if (!found) {
        missingArgumentAt(Skip, "pts");
        return false;
    }
    base::Variant::StringMap data;
    data["pts"] = static_cast<long long>(pts);
    MethodInterval interval("skip", std::move(data));
    const ScaledTime target = ScaledTime::fromMilliseconds(pts);
    withReporter([](zoklog::PlaybackReporter& r) { r.userStateChanged(IUserPlaybackReporter::USER_SKIP); });
    const ZVErr result = mediaControl()->skip(target);
    resetPtsAnchor();
    base::Variant::StringMap event;
    event["type"] = "skip";
    event["pts"] = scriptTime(target);
    if (failed(result)) event["error"] = true;
    sendMethodEvent(std::move(event));
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::swim(const Request& request) {
    const base::Variant& args = request.request;
    bool found = true;
    const int32_t pts = args.mapInt("pts", &found);
    if (!found) {
        missingArgumentAt(Swim, "pts");
        return false;
    }
    const bool absolute = args.mapBool("absolute");
    const int32_t fuzz = args.mapInt("fuzz");
    const bool allowRebuffer = args.mapBool("allowRebuffer");
    base::Variant::StringMap data;
    data["pts"] = static_cast<long long>(pts);
    data["absolute"] = absolute;
    data["fuzz"] = static_cast<long long>(fuzz);
    MethodInterval interval("swim", std::move(data));

    const std::shared_ptr<mediacontrol::IMediaControl> media = mediaControl();
    ScaledTime target = ScaledTime::fromMilliseconds(pts);
    ZVErr result;
    base::Variant::StringMap event;
    event["type"] = "swim";
    event["pts"] = static_cast<long long>(pts);

    const int32_t state = media->getState();
    if (state == StateClosed || state == StateOpening) {
        event["error"] = true;
        sendMethodEvent(std::move(event));
        return true;
    }
    withReporter([](zoklog::PlaybackReporter& r) { r.userStateChanged(IUserPlaybackReporter::USER_SKIP); });
    const ScaledTime current = media->getCurrentPts();

    if (!absolute) {
        const int64_t here = current.valueIn(target.unit);
        target.valid = current.valid;
        if (pts >= 0) {
            target.count = static_cast<uint64_t>(saturatingAdd(here, millisecondsIn(pts, target.unit)));
        } else {
            // A backward move never goes below the start. -pts in 64 bits:
            // the lowest 32-bit value has no 32-bit negation.
            const ScaledTime delta = ScaledTime::fromMilliseconds(-static_cast<int64_t>(pts));
            const ScaledTime here0 = positionAt(here, target.unit);
            if (here0 < delta)
                target = ScaledTime::fromMilliseconds(0);
            else
                target.count = static_cast<uint64_t>(here - delta.valueIn(target.unit));
        }
    }

    ScaledTime start = ScaledTime::invalid();
    ScaledTime end = ScaledTime::invalid();
    media->getBufferRange(start, end);

    bool inBuffer = false;
    if (state != StateStopped) {
        const ScaledTime targetPlusFuzz =
            positionAt(saturatingAdd(target.value(), millisecondsIn(fuzz, target.unit)), target.unit);
        const ScaledTime endPlusFuzz =
            positionAt(saturatingAdd(end.value(), millisecondsIn(fuzz, end.unit)), end.unit);
        inBuffer = start <= targetPlusFuzz && target <= endPlusFuzz && start < end;
    }

    if (inBuffer) {
        media->pause();
        if (start <= target && target <= end)
            result = media->skip(target);
        else if (target < start)
            result = media->skip(start);
        else
            result = media->skip(end);
        if (!failed(result)) result = media->unpause();
    } else if (state == StateStopped || allowRebuffer) {
        media->stop();
        result = media->play(target);
    } else {
        addPositions(event, current, start, end);
    }
    resetPtsAnchor();

    if (failed(result)) {
        base::Log::error(TRACE_ZEQ, "IMediaControl::swim returned %s", result.toString().c_str());
        addPositions(event, current, start, end);
        postMarker(interval.name(), result);
    }
    sendMethodEvent(std::move(event));
    return true;
}

bool MediaBridge::bringToFront(const Request& /*request*/) {
    MethodInterval interval("bringToFront", base::Variant());
    const ZVErr result = mediaControl()->bringToFront();
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::sendToBack(const Request& /*request*/) {
    MethodInterval interval("sendToBack", base::Variant());
    const ZVErr result = mediaControl()->sendToBack();
    if (failed(result)) postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::setVideoWindow(const Request& request) {
    MethodInterval interval("setVideoWindow", base::Variant());
    static const char* const kNames[] = {"x", "y", "width", "height", "transitionDuration"};
    int32_t values[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool found = true;
        values[i] = request.request.mapInt(kNames[i], &found);
        if (!found) {
            missingArgumentAt(SetVideoWindow, kNames[i]);
            return false;
        }
    }
    mediacontrol::VideoWindow window;
    window.x = values[0];
    window.y = values[1];
    window.width = values[2];
    window.height = values[3];
    // The video plane takes only even x and widths.
    if (window.x % 2 != 0 || window.width % 2 != 0) {
        base::Variant::StringMap event;
        event["type"] = "videowindowchanged";
        event["error"] = true;
        sendMediaEvent(base::Variant(std::move(event)));
        return true;
    }
    mediaControl()->setVideoWindow(window, values[4]);
    return true;
}

bool MediaBridge::setVideoOutputMode(const Request& request) {
    const std::string mode = request.request.mapString("mode");
    base::Variant::StringMap data;
    data["mode"] = mode;
    MethodInterval interval("setVideoOutputMode", std::move(data));
    int32_t number = -1;
    if (mode == "internal")
        number = 0;
    else if (mode == "external")
        number = 1;
    if (number < 0) {
        missingArgumentAt(SetVideoOutputMode, "mode");
        return false;
    }
    mediaControl()->setVideoOutputMode(number);
    return true;
}

}  // namespace zeq
}  // namespace quorvex
