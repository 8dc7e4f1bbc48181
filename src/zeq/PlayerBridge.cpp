#include "PlayerBridge.h"

#include <cstdlib>

#include "ASPListener.h"
#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "BitrateRange.h"
#include "ContentProfiles.h"
#include "IZokApplication.h"
#include "Manifest.h"
#include "PlaybackReporter.h"
#include "ScriptNumbers.h"
#include "SystemData.h"
#include "Time.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {

using base::Variant;
using mediacontrol::IAdaptiveStreamingPlayer;

namespace {

const char kPlayerEventName[] = "IASPlayer";

// A position the script gives, in milliseconds. A negative count has no
// place on the player's unsigned time line: it means the start.
ScaledTime scriptPosition(int32_t ms) {
    return ScaledTime(ms < 0 ? 0 : static_cast<uint64_t>(ms), 1);
}

// An integer argument: the entry converted, low 32 bits; false when absent
// or not convertible.
bool intArgument(const Request& request, const char* name, int32_t* out) {
    bool ok = true;
    *out = request.request.mapInt(name, &ok);
    return ok;
}

// The track list of a "currentTracks" text: its non-empty pieces between
// commas, each read as strtol reads it.
std::vector<int32_t> trackList(const std::string& text) {
    std::vector<int32_t> tracks;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            const std::string piece = text.substr(start, end - start);
            tracks.push_back(static_cast<int32_t>(std::strtol(piece.c_str(), nullptr, 10)));
        }
        start = end + 1;
    }
    return tracks;
}

}  // namespace

const ZvObject::PropertyInfo PlayerBridge::propertyTable[] = {
    {"algorithms", ReadOnly}, {"bufferPoolSize", ReadOnly},      {"currentTracks", ReadWrite},
    {"duration", ReadOnly},   {"maxStreamingBuffer", ReadWrite}, {"networkProfile", ReadWrite},
    {"state", ReadOnly},      {"throttled", ReadWrite},          {nullptr, 0},
};

const ZvObject::MethodInfo* PlayerBridge::methodTable() {
    static const MethodInfo table[] = {
        {"bringVideoToFront", {}},
        {"close", {}},
        {"fail", argumentNames("movieId", "zverr", "zelpErr", "msg")},
        {"getBufferRange", {}},
        {"open", argumentNames("movieId", "manifest", "cdninfo", "authtime", "videoType")},
        {"pause", {}},
        {"play", argumentNames("pts", "track")},
        {"sendVideoToBack", {}},
        {"setAlgorithm", argumentNames("algorithm", "config")},
        {"setVideoBitrateRanges", argumentNames("ranges")},
        {"setVideoWindow", argumentNames("x", "y", "width", "height", "transitionDuration")},
        {"skip", argumentNames("pts")},
        {"stop", {}},
        {"unpause", {}},
        {nullptr, {}},
    };
    return table;
}

PlayerBridge::PlayerBridge()
    : ZvObject("player", propertyTable, methodTable()), m_listener(std::make_shared<ASPListener>(this)) {}

PlayerBridge::~PlayerBridge() {
    m_listener->detach();
    if (const std::shared_ptr<IAdaptiveStreamingPlayer> current = player())
        current->removeListener(m_listener);
}

void PlayerBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    const auto core = std::dynamic_pointer_cast<ZokLib>(library);
    if (!core) return;
    std::shared_ptr<IAdaptiveStreamingPlayer>& shared = core->sharedStreamingPlayer();
    if (!shared)
        shared =
            std::make_shared<mediacontrol::ASPlayer>(std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(
                *core, mediacontrol::AdaptiveStreamingPlayer::defaultEnvironment(*core)));
    setPlayer(shared);
}

void PlayerBridge::setPlayer(const std::shared_ptr<IAdaptiveStreamingPlayer>& player) {
    base::ScopedMutex lock(m_membersMutex);
    m_player = player;
}

std::shared_ptr<IAdaptiveStreamingPlayer> PlayerBridge::player() const {
    base::ScopedMutex lock(m_membersMutex);
    return m_player;
}

std::shared_ptr<zoklog::PlaybackReporter> PlayerBridge::playbackReporter() const {
    base::ScopedMutex lock(m_membersMutex);
    return m_playbackReporter;
}

std::shared_ptr<zoklog::PlaybackReporter> PlayerBridge::startReporter(int32_t movieId) {
    auto reporter = std::make_shared<zoklog::PlaybackReporter>(library().get(), movieId);
    reporter->playRequested(ase::TimeValue(0, 1));
    base::ScopedMutex lock(m_membersMutex);
    m_playbackReporter = reporter;
    return reporter;
}

void PlayerBridge::sendPlayerEvent(Variant data) {
    sendEvent(kPlayerEventName, std::move(data), messageTime());
}

bool PlayerBridge::invoke(int method, const Request& request) {
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    switch (method) {
        case BringVideoToFront:
            if (current) current->bringVideoToFront();
            return true;
        case SendVideoToBack:
            if (current) current->sendVideoToBack();
            return true;
        case Close:
            if (current) current->close();
            return true;
        case Pause:
            // The reporter has no record of a user's pause or resume.
            if (current) current->pause();
            return true;
        case Unpause:
            if (current) current->unpause();
            return true;
        case Stop:
            if (const std::shared_ptr<zoklog::PlaybackReporter> reporter = playbackReporter())
                reporter->userStateChanged(mediacontrol::IUserPlaybackReporter::USER_REPOSITIONING);
            if (current) current->stop();
            return true;
        case Play:
            return play(request);
        case Skip:
            return skip(request);
        case GetBufferRange: {
            Variant data;
            data["type"] = "bufferrange";
            ScaledTime start = ScaledTime::invalid(), end = ScaledTime::invalid();
            data["currentPts"] = current ? scriptTime(current->getCurrentPts()) : Variant();
            if (current) current->getBufferRange(start, end);
            data["startPts"] = scriptTime(start);
            data["endPts"] = scriptTime(end);
            data["rebuffer"] = unsigned32(current ? current->getRebuffer() : 0);
            sendPlayerEvent(std::move(data));
            return true;
        }
        case SetVideoWindow:
            return setVideoWindow(request);
        case SetVideoBitrateRanges:
            return setVideoBitrateRanges(request);
        case SetAlgorithm: {
            bool ok = true;
            request.request.mapString("algorithm", &ok);
            if (!ok) {
                missingArgumentAt(method, "algorithm");
                return false;
            }
            return true;
        }
        case Fail:
            return fail(request);
        case Open:
            return open(request);
        default:
            return ZvObject::invoke(method, request);
    }
}

bool PlayerBridge::play(const Request& request) {
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    int32_t pts = 0, track = 0;
    const ScaledTime position =
        intArgument(request, "pts", &pts) ? scriptPosition(pts) : ScaledTime::invalid();
    if (!current) return true;
    if (intArgument(request, "track", &track)) {
        std::vector<int32_t> tracks;
        current->getCurrentTracks(tracks);
        if (tracks.size() >= 2 && tracks[1] != track) current->setCurrentTracks(tracks[0], track);
    }
    current->play(position);
    return true;
}

bool PlayerBridge::skip(const Request& request) {
    int32_t pts = 0;
    if (!intArgument(request, "pts", &pts)) {
        missingArgumentAt(Skip, "pts");
        return false;
    }
    if (const std::shared_ptr<zoklog::PlaybackReporter> reporter = playbackReporter())
        reporter->userStateChanged(mediacontrol::IUserPlaybackReporter::USER_SKIP);
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    const ZVErr result = current ? current->skip(scriptPosition(pts)) : ZVErr(ZVErr_Uninitialized);
    Variant data;
    data["type"] = "skip";
    data["pts"] = pts;
    if (result.code() != ZVErr_OK) data["error"] = true;
    sendPlayerEvent(std::move(data));
    return true;
}

bool PlayerBridge::setVideoWindow(const Request& request) {
    static const char* const kNames[] = {"x", "y", "width", "height", "transitionDuration"};
    int32_t values[5];
    for (int i = 0; i < 5; ++i) {
        if (!intArgument(request, kNames[i], &values[i])) {
            missingArgumentAt(SetVideoWindow, kNames[i]);
            return false;
        }
    }
    if (const std::shared_ptr<IAdaptiveStreamingPlayer> current = player())
        current->setVideoWindow(values[0], values[1], values[2], values[3], values[4]);
    return true;
}

bool PlayerBridge::setVideoBitrateRanges(const Request& request) {
    std::vector<std::shared_ptr<ase::BitrateRange>> ranges;
    const Variant& list = request.request["ranges"];
    if (list.type() == Variant::Type::Array) {
        for (const Variant& element : list.array()) {
            if (element.type() != Variant::Type::StringMap) continue;
            // Bounds count only when given as numbers, the profile only as a name.
            const Variant& min = element["min"];
            const Variant& max = element["max"];
            const Variant& profile = element["profile"];
            ranges.push_back(std::make_shared<ase::BitrateRange>(
                min.type() == Variant::Type::Integer ? static_cast<uint32_t>(min.integer()) : 0,
                max.type() == Variant::Type::Integer ? static_cast<uint32_t>(max.integer()) : 0,
                profile.type() == Variant::Type::String ? contentProfileFromName(profile.string()) : -1));
        }
    }
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    const ZVErr result = current ? current->setVideoBitrateRanges(ranges) : ZVErr(ZVErr_Uninitialized);
    if (result.code() != ZVErr_OK) {
        Variant data;
        data["error"] = true;
        sendPlayerEvent(std::move(data));
    }
    return true;
}

bool PlayerBridge::fail(const Request& request) {
    int32_t movieId = 0, code = 0;
    if (!intArgument(request, "movieId", &movieId)) {
        missingArgumentAt(Fail, "movieId");
        return false;
    }
    if (!intArgument(request, "zverr", &code)) {
        missingArgumentAt(Fail, "zverr");
        return false;
    }
    startReporter(movieId)->playbackFailure(ZVErr(static_cast<uint32_t>(code)));
    return true;
}

bool PlayerBridge::open(const Request& request) {
    int32_t movieId = 0;
    if (!intArgument(request, "movieId", &movieId)) {
        missingArgumentAt(Open, "movieId");
        return false;
    }
    const std::shared_ptr<zoklog::PlaybackReporter> reporter = startReporter(movieId);
    if (request.request["cdninfo"].type() != Variant::Type::Array) {
        missingArgumentAt(Open, "cdninfo");
        return false;
    }
    std::shared_ptr<ase::Manifest> manifest;
    if (buildManifest(request.request, &manifest).code() != ZVErr_OK) {
        missingArgumentAt(Open, "manifest");
        return false;
    }
    reporter->addManifest(manifest);
    int32_t authTime = 0;
    if (!intArgument(request, "authtime", &authTime)) {
        missingArgumentAt(Open, "authtime");
        return false;
    }
    reporter->setAuthorizationTime(static_cast<uint64_t>(static_cast<int64_t>(authTime)));
    reporter->startupEvent("zelpauthcomplete");
    uint64_t sessionId = 0;
    if (const std::shared_ptr<IZokLib> core = library())
        if (const std::shared_ptr<config::SystemData> data = core->getSystemData())
            sessionId = data->getXid();
    const int32_t videoType = videoTypeFromString(request.request.mapString("videoType", nullptr, "default"));
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    if (!current) return true;
    current->addListener(m_listener);
    // An empty audio track id: the player takes the first native one.
    const std::string audioTrack;
    current->open(manifest, reporter, nullptr, sessionId, videoType, &audioTrack, false);
    return true;
}

bool PlayerBridge::getProperty(int property, Variant* value) {
    if (property < 0 || property >= PropertyCount) return false;
    *value = Variant();
    if (property == Throttled) {
        *value = m_throttled.load();
        return true;
    }
    const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
    if (!current) return true;
    switch (property) {
        case Algorithms: {
            Variant::Array names;
            for (const std::string& name : current->getAlgorithms()) names.emplace_back(name);
            *value = Variant(std::move(names));
            break;
        }
        case BufferPoolSize: {
            int32_t video = 0, audio = 0;
            current->getBufferPoolSize(video, audio);
            (*value)["video"] = unsigned32(video);
            (*value)["audio"] = unsigned32(audio);
            break;
        }
        case CurrentTracks: {
            std::vector<int32_t> tracks;
            current->getCurrentTracks(tracks);
            Variant::Array list;
            for (int32_t track : tracks) list.emplace_back(track);
            *value = Variant(std::move(list));
            break;
        }
        case Duration:
            *value = scriptTime(current->getDuration());
            break;
        case MaxStreamingBuffer:
            *value = unsigned32(current->getMaxStreamingBuffer());
            break;
        case NetworkProfile:
            *value = current->getNetworkProfile();
            break;
        case State:
            *value = current->getState();
            break;
    }
    return true;
}

bool PlayerBridge::setProperty(int property, const Variant& value) {
    bool ok = true;
    switch (property) {
        case CurrentTracks: {
            const std::string text = value.stringValue(&ok);
            const std::shared_ptr<IAdaptiveStreamingPlayer> current = player();
            if (!ok || !current) break;
            std::vector<int32_t> tracks = trackList(text);
            if (tracks.empty()) break;
            // A list of one keeps the other selection as it is.
            if (tracks.size() < 2) {
                std::vector<int32_t> selected;
                current->getCurrentTracks(selected);
                tracks.push_back(selected.size() >= 2 ? selected[1] : -1);
            }
            current->setCurrentTracks(tracks[0], tracks[1]);
            break;
        }
        case NetworkProfile: {
            const int32_t profile = value.integerValue(&ok);
            if (!ok) break;
            if (const std::shared_ptr<IAdaptiveStreamingPlayer> current = player())
                current->setNetworkProfile(profile);
            sendPropertyUpdate({NetworkProfile});
            break;
        }
        case Throttled: {
            const bool throttled = value.boolValue(&ok);
            if (!ok) break;
            m_throttled.store(throttled);
            sendPropertyUpdate({Throttled});
            break;
        }
        default:
            break;
    }
    return true;
}

// The player's reports.

void PlayerBridge::stateChanged(uint64_t sessionId, int32_t state) {
    IZokApplication* application = IZokApplication::instance();
    if (state == mediacontrol::PLAYER_CLOSED) {
        if (application) application->playbackStopped(sessionId);
        if (const std::shared_ptr<IAdaptiveStreamingPlayer> current = player())
            current->removeListener(m_listener);
    } else if (state == mediacontrol::PLAYER_OPENING && application) {
        application->playbackStarted(sessionId);
    }
    sendPropertyUpdate({BufferPoolSize, State});
    Variant data;
    data["type"] = "statechanged";
    data["state"] = state;
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::openComplete(uint64_t) {
    sendPropertyUpdate({BufferPoolSize, CurrentTracks, Duration});
    Variant data;
    data["type"] = "opencomplete";
    sendPlayerEvent(std::move(data));
}

// The player gives -1 for a start position it does not know.
static Variant startPosition(int32_t startMs) {
    return startMs < 0 ? Variant() : Variant(startMs);
}

void PlayerBridge::streamSelected(uint64_t, int32_t manifest, int32_t track, int32_t stream, int32_t startMs,
                                  int32_t rebuffer) {
    Variant data;
    data["type"] = "streamselected";
    data["manifestIndex"] = manifest;
    data["trackIndex"] = track;
    data["streamIndex"] = stream;
    data["startPts"] = startPosition(startMs);
    data["rebuffer"] = unsigned32(rebuffer);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::buffering(uint64_t, int32_t percentage) {
    Variant data;
    data["type"] = "buffering";
    data["percentage"] = unsigned32(percentage);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::bufferingComplete(uint64_t, bool fastStart) {
    Variant data;
    data["type"] = "bufferingcomplete";
    data["faststart"] = fastStart;
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::streamPresenting(uint64_t, int32_t manifest, int32_t track, int32_t stream,
                                    int32_t startMs) {
    Variant data;
    data["type"] = "streampresenting";
    data["manifestIndex"] = manifest;
    data["trackIndex"] = track;
    data["streamIndex"] = stream;
    data["startPts"] = startPosition(startMs);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::endOfStream(uint64_t) {
    Variant data;
    data["type"] = "endofstream";
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::underflow(uint64_t) {
    Variant data;
    data["type"] = "underflow";
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::updatePts(uint64_t, const ScaledTime& position) {
    if (m_throttled.load()) return;
    Variant data;
    data["type"] = "updatepts";
    data["pts"] = scriptTime(position);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::updateVideoBitrate(uint64_t, int32_t bitsPerSecond) {
    Variant data;
    data["type"] = "updatevideobitrate";
    data["bitsPerSecond"] = unsigned32(bitsPerSecond);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::tracksChanged(uint64_t, const std::vector<int32_t>&) {
    sendPropertyUpdate({CurrentTracks});
    Variant data;
    data["type"] = "trackschanged";
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::videoBitrateSelectionCompleted(uint64_t) {
    Variant data;
    data["type"] = "videobitraterangechanged";
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::videoWindowChanged(uint64_t, const mediacontrol::VideoWindow& window) {
    Variant data;
    data["type"] = "videowindowchanged";
    data["x"] = unsigned32(window.x);
    data["y"] = unsigned32(window.y);
    data["width"] = unsigned32(window.width);
    data["height"] = unsigned32(window.height);
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::error(uint64_t, const ZVErr& error) {
    Variant data;
    data["type"] = "error";
    data["error"] = static_cast<int32_t>(error.code());
    sendPlayerEvent(std::move(data));
}

void PlayerBridge::updateContentDuration(uint64_t, int32_t) {
    sendPropertyUpdate({Duration});
}

void PlayerBridge::restartPlayback(uint64_t, const ZVErr&, const ScaledTime&) {}

void PlayerBridge::manifestSelected(uint64_t, int32_t) {}

}  // namespace zeq
}  // namespace quorvex
