#include "MediaBridge.h"

#include "ContentProfiles.h"
#include "IManifestCache.h"
#include "IZokLib.h"
#include "Instrumentation.h"
#include "Log.h"
#include "Manifest.h"
#include "ManifestCache.h"
#include "MediaControl.h"
#include "MediaControlInternal.h"
#include "PlaybackReporter.h"
#include "PlaybackXid.h"
#include "ScriptNumbers.h"
#include "SystemData.h"
#include "Time.h"
#include "ZEQ.h"
#include "ZEQZelpHandler.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {

namespace {
using Args = std::vector<const char*>;

// The runtime's media control over the core library's shared player and
// manifest cache.
std::shared_ptr<mediacontrol::IMediaControl> makeRuntimeMediaControl(
    const std::shared_ptr<IZokLib>& library) {
    const auto core = std::dynamic_pointer_cast<ZokLib>(library);
    if (!core) return nullptr;
    return std::make_shared<mediacontrol::MediaControl>(core->mediaControlCore(), core->getManifestCache());
}

ZokLib* coreLibrary(const std::shared_ptr<IZokLib>& library) {
    return dynamic_cast<ZokLib*>(library.get());
}
}  // namespace

const ZvObject::PropertyInfo MediaBridge::propertyTable[] = {
    {"audioTrackList", ReadOnly},
    {"bufferPoolSize", ReadOnly},
    {"currentAudioTrack", ReadWrite},
    {"currentSubtitleTrack", ReadWrite},
    {"currentTrickplayTrack", ReadWrite},
    {"defaultTrackOrderList", ReadOnly},
    {"displayAspectRatio", ReadOnly},
    {"duration", ReadOnly},
    {"gopSize", ReadOnly},
    {"movieID", ReadOnly},
    {"networkProfile", ReadWrite},
    {"state", ReadOnly},
    {"subtitleOutputMode", ReadWrite},
    {"subtitleProfile", ReadWrite},
    {"subtitleTrackList", ReadOnly},
    {"throttled", ReadWrite},
    {"trickplayList", ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo MediaBridge::methodTable[] = {
    {"bringToFront", Args()},
    {"cacheFlush", Args()},
    {"cachePause", Args()},
    {"cacheResume", Args()},
    {"cacheSchedule", argumentNames("ids")},
    {"close", Args()},
    {"getBufferRange", Args()},
    {"obtainPlaybackStat", Args()},
    {"obtainStreamingStat", Args()},
    {"open", argumentNames("movieId", "trackerId", "manifest", "params", "playbackType", "videoType",
                           "audioTrack", "subtitleTrack", "pts", "manifestComplete")},
    {"pause", Args()},
    {"play", argumentNames("ms")},
    {"restart", argumentNames("movieId")},
    {"selectTracks", argumentNames("audio", "subtitle")},
    {"sendToBack", Args()},
    {"setAudioBitrateRange", argumentNames("minBitrate", "maxBitrate")},
    {"setCacheManifestType", argumentNames("type")},
    {"setMaxCacheByteSize", argumentNames("size")},
    {"setMaxCacheSize", argumentNames("size")},
    {"setStreamingBuffer", argumentNames("powerSaving", "minBufferLen", "maxBufferLen")},
    {"setVideoBitrateRanges", argumentNames("ranges")},
    {"setVideoOutputMode", argumentNames("mode")},
    {"setVideoResolutionRange", argumentNames("minWidth", "maxWidth", "minHeight", "maxHeight")},
    {"setVideoWindow", argumentNames("x", "y", "width", "height", "transitionDuration")},
    {"skip", argumentNames("pts")},
    {"stop", Args()},
    {"swim", argumentNames("pts", "absolute", "fuzz", "allowRebuffer")},
    {"transitionPlaybackType", Args()},
    {"unpause", Args()},
    {nullptr, Args()},
};

MediaBridge::MediaBridge()
    : ZvObject("media", propertyTable, methodTable), m_maker(&makeRuntimeMediaControl) {}

MediaBridge::~MediaBridge() {
    std::shared_ptr<mediacontrol::IMediaControl> media;
    std::shared_ptr<MCListener> forwarder;
    {
        base::ScopedMutex lock(mutex);
        media = control;
        forwarder = listener;
    }
    if (forwarder) forwarder->clear();
    if (media && forwarder) media->removeListener(forwarder);
    // The transaction-id holders are counted for the whole process: an object
    // gone with a title still open would keep every later title on its id.
    base::ScopedMutex lock(xidMutex);
    if (xidHeld) zoklog::releasePlaybackXid(library().get());
}

void MediaBridge::setMediaControlMaker(MediaControlMaker maker) {
    base::ScopedMutex lock(mutex);
    m_maker = std::move(maker);
}

std::shared_ptr<mediacontrol::IMediaControl> MediaBridge::mediaControl() {
    base::ScopedMutex lock(mutex);
    return control;
}

void MediaBridge::ensureMediaControl() {
    // Media control calls its listeners under its own locks, and they read
    // `mutex`: so `mutex` is never held while media control is made or
    // called; the creation lock keeps the making to one thread.
    base::ScopedMutex creation(creationMutex);
    std::shared_ptr<zelp::IZelpHandler> cacheHandler;
    MediaControlMaker maker;
    {
        base::ScopedMutex lock(mutex);
        if (control) return;
        cacheHandler = cacheZelpHandler;
        maker = m_maker;
    }
    const std::shared_ptr<IZokLib> library = this->library();
    if (ZokLib* core = coreLibrary(library)) {
        if (const auto cache = core->manifestCache()) cache->setZelpHandler(cacheHandler);
    }
    const std::shared_ptr<mediacontrol::IMediaControl> made = maker ? maker(library) : nullptr;
    if (!made) return;
    const auto forwarder = std::make_shared<MCListener>(
        std::weak_ptr<MediaBridge>(std::static_pointer_cast<MediaBridge>(shared_from_this())));
    {
        base::ScopedMutex lock(mutex);
        control = made;
        listener = forwarder;
    }
    made->addListener(forwarder);
    sendPropertyUpdate({AudioTrackList, BufferPoolSize, CurrentAudioTrack, CurrentSubtitleTrack,
                        CurrentTrickplayTrack, DefaultTrackOrderList, DisplayAspectRatio, Duration, GopSize,
                        MovieID, NetworkProfile, State, SubtitleOutputMode, SubtitleProfile,
                        SubtitleTrackList, TrickplayList, Throttled});
}

void MediaBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    ZvObject::libraryChanged(library);
    const std::weak_ptr<ZvObject> self = weak_from_this();
    IZelpLib* zelpLib = coreLibrary(library);
    auto handler = std::make_shared<ZEQZelpHandler>(zelpLib, self, "Zelp");
    auto cacheHandler = std::make_shared<ZEQZelpHandler>(zelpLib, self, "cache.zelp");
    base::ScopedMutex lock(mutex);
    zelpHandler = std::move(handler);
    cacheZelpHandler = std::move(cacheHandler);
}

void MediaBridge::abort() {
    if (const auto media = mediaControl()) media->shutdown();
}

bool MediaBridge::handlesSynchronously(const Request& request) {
    const auto media = mediaControl();
    if (!media || media->getState() != StateStopped) return false;
    return request.memberText("property") == "currentAudioTrack" ||
           request.memberText("method") == "selectTracks";
}

namespace {

const char* audioTrackType(int32_t type) {
    switch (type) {
        case 0:
            return "PRIMARY";
        case 1:
            return "COMMENTARY";
        case 2:
            return "ASSISTIVE";
        case -1:
            return "UNKNOWN";
        default:
            return "";
    }
}

const char* audioCodecName(int32_t codec) {
    static const char* const kNames[] = {"WMA", "OGG_VORBIS", "AAC", "DDPLUS", "DD", "WAV", "MP3"};
    return codec >= 0 && codec < 7 ? kNames[codec] : "";
}

const char* subtitleTrackType(int32_t type) {
    switch (type) {
        case 0:
            return "PRIMARY";
        case 1:
            return "ASSISTIVE";
        case 2:
            return "FORCEDNARRATIVE";
        default:
            return "UNKNOWN";
    }
}

base::Variant audioTrackList(mediacontrol::IMediaControl& media) {
    base::Variant::Array list;
    const auto tracks = media.getAudioTrackList();
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        base::Variant::StringMap map;
        map["id"] = track.id;
        map["language"] = track.language;
        map["languageDescription"] = track.languageDescription;
        map["rawTrackType"] = track.rawTrackType;
        map["trackType"] = audioTrackType(track.trackType);
        map["codecName"] = audioCodecName(track.codec);
        map["channels"] = unsigned32(track.channels);
        map["isNative"] = track.isNative;
        if (!track.disallowedSubtitleTracks.empty()) {
            base::Variant::Array ids;
            for (const auto& id : track.disallowedSubtitleTracks) ids.emplace_back(id);
            map["disallowedSubtitleTracks"] = std::move(ids);
        }
        map["url"] = "quorvex://audioTrack/index=" + std::to_string(i);
        list.emplace_back(std::move(map));
    }
    return list;
}

base::Variant subtitleTrackList(mediacontrol::IMediaControl& media) {
    base::Variant::Array list;
    const auto tracks = media.getSubtitleTrackList();
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        base::Variant::StringMap map;
        map["id"] = track.id;
        map["language"] = track.language;
        map["languageDescription"] = track.languageDescription;
        map["rawTrackType"] = track.rawTrackType;
        map["trackType"] = subtitleTrackType(track.trackType);
        map["url"] = "quorvex://timedText/index=" + std::to_string(i);
        list.emplace_back(std::move(map));
    }
    return list;
}

base::Variant trickplayList(mediacontrol::IMediaControl& media) {
    base::Variant::Array list;
    for (const auto& entry : media.getTrickplayList()) {
        base::Variant::StringMap map;
        map["width"] = unsigned32(entry.width);
        map["height"] = unsigned32(entry.height);
        map["pixelAspectX"] = unsigned32(entry.pixelAspectX);
        map["pixelAspectY"] = unsigned32(entry.pixelAspectY);
        base::Variant::Array urls;
        for (const auto& url : entry.urls) urls.emplace_back(url);
        map["urls"] = std::move(urls);
        list.emplace_back(std::move(map));
    }
    return list;
}

base::Variant defaultTrackOrderList(mediacontrol::IMediaControl& media) {
    base::Variant::Array list;
    for (const auto& entry : media.getDefaultTrackOrderList()) {
        base::Variant::StringMap map;
        map["audioTrackId"] = entry.audioTrackId;
        map["subtitleTrackId"] = entry.subtitleTrackId;
        map["preferenceOrder"] = unsigned32(entry.preferenceOrder);
        list.emplace_back(std::move(map));
    }
    return list;
}
}  // namespace

bool MediaBridge::getProperty(int property, base::Variant* value) {
    *value = base::Variant();
    if (!library()) return true;
    const auto media = mediaControl();
    if (!media) {
        switch (property) {
            case CurrentAudioTrack:
            case CurrentSubtitleTrack:
                *value = signed32(-1);
                break;
            case MovieID:
            case NetworkProfile:
                *value = signed32(0);
                break;
            case State:
                *value = signed32(StateClosed);
                break;
            case SubtitleOutputMode:
                *value = signed32(subtitleOutputMode.load());
                break;
            case SubtitleProfile:
                *value = signed32(subtitleProfile.load());
                break;
            case Throttled:
                *value = throttled.load();
                break;
            default:
                break;
        }
        return true;
    }
    switch (property) {
        case AudioTrackList:
            *value = audioTrackList(*media);
            break;
        case BufferPoolSize: {
            int32_t video = 0, audio = 0;
            media->getBufferPoolSize(video, audio);
            base::Variant::StringMap map;
            map["video"] = unsigned32(video);
            map["audio"] = unsigned32(audio);
            *value = std::move(map);
            break;
        }
        case CurrentAudioTrack:
            *value = signed32(media->getCurrentAudioTrack());
            break;
        case CurrentSubtitleTrack:
            *value = signed32(media->getCurrentSubtitleTrack());
            break;
        case CurrentTrickplayTrack:
            *value = signed32(media->getCurrentTrickplayTrack());
            break;
        case DefaultTrackOrderList:
            *value = defaultTrackOrderList(*media);
            break;
        case DisplayAspectRatio: {
            int32_t x = 0, y = 0;
            media->getDisplayAspectRatio(x, y);
            base::Variant::StringMap map;
            map["x"] = unsigned32(x);
            map["y"] = unsigned32(y);
            *value = std::move(map);
            break;
        }
        case Duration:
            *value = scriptTime(media->getDuration());
            break;
        // The shared player reports no group-of-pictures size.
        case GopSize:
            *value = signed32(0);
            break;
        case MovieID:
            *value = unsigned32(static_cast<int32_t>(media->getMovieId()));
            break;
        case NetworkProfile:
            *value = signed32(media->getNetworkProfile());
            break;
        case State:
            *value = signed32(media->getState());
            break;
        case SubtitleOutputMode:
            *value = signed32(subtitleOutputMode.load());
            break;
        case SubtitleProfile:
            *value = signed32(subtitleProfile.load());
            break;
        case SubtitleTrackList:
            *value = subtitleTrackList(*media);
            break;
        case Throttled:
            *value = throttled.load();
            break;
        case TrickplayList:
            *value = trickplayList(*media);
            break;
        default:
            return false;
    }
    return true;
}

bool MediaBridge::setProperty(int property, const base::Variant& value) {
    ensureMediaControl();
    const auto media = mediaControl();
    if (property == Throttled) {
        bool ok = true;
        const bool on = value.boolValue(&ok);
        if (ok) throttled.store(on);
        sendPropertyUpdate({Throttled});
        return true;
    }
    bool ok = true;
    const int32_t n = value.integerValue(&ok);
    if (!ok || !media) return true;
    switch (property) {
        case CurrentAudioTrack: {
            if (!media->selectAudioTrack(n).ok()) break;
            const auto tracks = media->getAudioTrackList();
            if (n < 0 || static_cast<size_t>(n) >= tracks.size()) break;
            updateOpenTracks(&tracks[n].id, nullptr);
            break;
        }
        case CurrentSubtitleTrack: {
            if (!media->selectSubtitleTrack(n).ok()) break;
            std::string id = "none";
            if (n != -1) {
                const auto tracks = media->getSubtitleTrackList();
                if (n < 0 || static_cast<size_t>(n) >= tracks.size()) break;
                id = tracks[n].id;
            }
            updateOpenTracks(nullptr, &id);
            break;
        }
        case CurrentTrickplayTrack:
            media->selectTrickplayTrack(n);
            sendPropertyUpdate({CurrentTrickplayTrack});
            break;
        case NetworkProfile:
            media->setNetworkProfile(n);
            sendPropertyUpdate({NetworkProfile});
            break;
        case SubtitleOutputMode:
            subtitleOutputMode.store(n);
            media->setSubtitleOutputMode(n != 0);
            sendPropertyUpdate({SubtitleOutputMode});
            break;
        case SubtitleProfile:
            subtitleProfile.store(n);
            media->setSubtitleProfile(n == 1);
            sendPropertyUpdate({SubtitleProfile});
            break;
        default:
            break;
    }
    return true;
}

void MediaBridge::updateOpenTracks(const std::string* audioTrack, const std::string* subtitleTrack) {
    base::ScopedMutex lock(mutex);
    if (openArguments.type() != base::Variant::Type::StringMap) openArguments = base::Variant::StringMap();
    if (audioTrack) openArguments["audioTrack"] = *audioTrack;
    if (subtitleTrack) openArguments["subtitleTrack"] = *subtitleTrack;
}

void MediaBridge::sendMediaEvent(const base::Variant& map) {
    const int32_t mode = m_eventMode.load();
    if (mode == EventModeRestarted) {
        if (map["type"] != base::Variant("error")) return;
    } else if (mode != EventModeAll) {
        return;
    }
    sendEvent("IMediaControl", map, messageTime());
}

void MediaBridge::sendMediaEventType(const std::string& type) {
    if (m_eventMode.load() != EventModeAll) return;
    base::Variant::StringMap map;
    map["type"] = type;
    sendEvent("IMediaControl", std::move(map), messageTime());
}

void MediaBridge::sendMethodEvent(base::Variant::StringMap map) {
    sendEvent("IMediaControl", std::move(map), messageTime());
}

void MediaBridge::postSelfRequest(const std::string& method, const base::Variant::StringMap& arguments) {
    ZEQ* const zeq = hub();
    if (!zeq) return;
    base::Variant::StringMap map = arguments;
    map["object"] = identifier();
    map["method"] = method;
    zeq->postRequest(Request(base::Variant(std::move(map)), 0));
}

int64_t MediaBridge::monotonicMs() const {
    return messageTime();
}

bool MediaBridge::failed(const ZVErr& result) {
    return !result.ok();
}

MediaBridge::MethodInterval::MethodInterval(const char* method, base::Variant data)
    : m_name(std::string("media.") + method), m_data(std::move(data)) {
    zoklog::Instrumentation::intervalStart(m_name, m_data, 0, false, base::Time::monoMS());
}

MediaBridge::MethodInterval::~MethodInterval() {
    zoklog::Instrumentation::intervalEnd(m_name, m_data);
}

void MediaBridge::postMarker(const std::string& name, const ZVErr& result) {
    base::Variant::StringMap data;
    data["result"] = result.toVariant();
    zoklog::Instrumentation::event(name, base::Variant(std::move(data)));
}

void MediaBridge::withReporter(const std::function<void(zoklog::PlaybackReporter&)>& call) {
    base::ScopedMutex lock(reporterMutex);
    if (reporter) call(*reporter);
}

std::shared_ptr<zoklog::PlaybackReporter> MediaBridge::currentReporter() {
    base::ScopedMutex lock(reporterMutex);
    return reporter;
}

std::shared_ptr<mediacontrol::IManifestCache> MediaBridge::manifestCache() {
    ZokLib* core = coreLibrary(library());
    return core ? core->getManifestCache() : nullptr;
}

std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> MediaBridge::streamingPlayer() {
    const auto library = this->library();
    ZokLib* core = coreLibrary(library);
    return core ? core->sharedStreamingPlayer() : nullptr;
}

bool MediaBridge::invoke(int method, const Request& request) {
    if (method < 0 || method >= MethodCount) return false;
    ensureMediaControl();
    if (!mediaControl()) return false;
    switch (method) {
        case BringToFront:
            return bringToFront(request);
        case CacheFlush:
            return cacheFlush(request);
        case CachePause:
            return cachePause(request);
        case CacheResume:
            return cacheResume(request);
        case CacheSchedule:
            return cacheSchedule(request);
        case Close:
            return close(request);
        case GetBufferRange:
            return getBufferRange(request);
        case ObtainPlaybackStat:
            return obtainPlaybackStat(request);
        case ObtainStreamingStat:
            return obtainStreamingStat(request);
        case Open:
            return open(request);
        case Pause:
            return pause(request);
        case Play:
            return play(request);
        case Restart:
            return restart(request);
        case SelectTracks:
            return selectTracks(request);
        case SendToBack:
            return sendToBack(request);
        case SetAudioBitrateRange:
            return setAudioBitrateRange(request);
        case SetCacheManifestType:
            return setCacheManifestType(request);
        case SetMaxCacheByteSize:
            return setMaxCacheByteSize(request);
        case SetMaxCacheSize:
            return setMaxCacheSize(request);
        case SetStreamingBuffer:
            return setStreamingBuffer(request);
        case SetVideoBitrateRanges:
            return setVideoBitrateRanges(request);
        case SetVideoOutputMode:
            return setVideoOutputMode(request);
        case SetVideoResolutionRange:
            return setVideoResolutionRange(request);
        case SetVideoWindow:
            return setVideoWindow(request);
        case Skip:
            return skip(request);
        case Stop:
            return stop(request);
        case Swim:
            return swim(request);
        case TransitionPlaybackType:
            return transitionPlaybackType(request);
        case Unpause:
            return unpause(request);
        default:
            return false;
    }
}

namespace {
// The session parameters of open's "params": each entry as text, a string
// as it is, another kind as its JSON text, null as the empty text.
std::vector<config::SystemData::TextPair> sessionParams(const base::Variant& params) {
    std::vector<config::SystemData::TextPair> list;
    if (params.type() != base::Variant::Type::StringMap) return list;
    for (const auto& entry : params.map()) {
        std::string text;
        if (entry.second.type() == base::Variant::Type::String)
            text = entry.second.string();
        else if (!entry.second.isNull())
            text = entry.second.toString();
        list.emplace_back(entry.first, std::move(text));
    }
    return list;
}

uint64_t currentXid(IZokLib* library) {
    const auto systemData = library ? library->getSystemData() : nullptr;
    return systemData ? systemData->getXid() : 0;
}
}  // namespace

bool MediaBridge::open(const Request& request) {
    const base::Variant& args = request.request;
    bool found = true;
    const int32_t movieId = args.mapInt("movieId", &found);
    if (!found) {
        missingArgumentAt(Open, "movieId");
        return false;
    }
    const int32_t trackerId = args.mapInt("trackerId", &found);
    if (!found) {
        missingArgumentAt(Open, "trackerId");
        return false;
    }
    base::Variant::StringMap intervalData;
    intervalData["movieID"] = movieId;
    intervalData["trackerID"] = trackerId;
    MethodInterval interval("open", base::Variant(std::move(intervalData)));

    const int32_t playbackType = args.mapInt("playbackType", nullptr, 1);
    const std::string videoType = args.mapString("videoType", nullptr, "default");
    const std::string audioTrack = args.mapString("audioTrack");
    const std::string subtitleTrack = args.mapString("subtitleTrack");

    const std::shared_ptr<IZokLib> library = this->library();
    if (const auto systemData = library ? library->getSystemData() : nullptr)
        systemData->setSessionParams(sessionParams(args["params"]));

    const bool manifestComplete = args.mapBool("manifestComplete");
    std::shared_ptr<ase::Manifest> manifest;
    const base::Variant& description = args["manifest"];
    if (!description.isNull()) {
        manifest = scriptManifestToManifest(description, movieId);
        if (!manifest) {
            base::Log::warn(TRACE_ZEQ, "Unable to build manifest from passed in data");
            if (manifestComplete) {
                error(0, ZVErr(ZVErr_Bad));
                return true;
            }
        }
    }

    const auto media = mediaControl();
    base::ScopedMutex xidLock(xidMutex);
    if (media->getState() == StateClosed) {
        // A holder left from a title that media control closed on its own
        // goes first, so that the new title gets a new id.
        if (xidHeld) zoklog::releasePlaybackXid(library.get());
        zoklog::acquirePlaybackXid(library.get());
        xidHeld = true;
        xidTakenByOpen = true;
        xid = currentXid(library.get());
    } else {
        xidTakenByOpen = false;
    }

    std::shared_ptr<zoklog::PlaybackReporter> titleReporter;
    {
        base::ScopedMutex lock(reporterMutex);
        reporter = std::make_shared<zoklog::PlaybackReporter>(library.get(), movieId);
        reporter->playRequested(ase::TimeValue(0, 1));
        reporter->setTrackerId(trackerId);
        titleReporter = reporter;
    }
    openCompleteSent.store(false);
    ptsSeen.store(false);

    const int32_t pts = args.mapInt("pts", &found);
    const bool ptsFound = found;
    const bool fastStart = ptsFound && pts <= kFastStartMaxMs;

    // openComplete may run on media control's thread before open returns:
    // the start fields are in place before the call and undone on failure.
    ScaledTime previousStart;
    std::string previousAudio, previousSubtitle;
    const bool previousManifestFromScript = manifestFromScript.load();
    {
        base::ScopedMutex lock(mutex);
        previousStart = startPosition;
        previousAudio = startAudioTrack;
        previousSubtitle = startSubtitleTrack;
        if (ptsFound) {
            startPosition = ScaledTime(static_cast<uint64_t>(ScaledTime::convert(pts, 1, startPosition.unit)),
                                       startPosition.unit);
            startAudioTrack = audioTrack;
            startSubtitleTrack = subtitleTrack;
        } else {
            startPosition = ScaledTime::invalid();
            startPosition.unit = previousStart.unit;
        }
    }
    manifestFromScript.store(manifest != nullptr);

    std::shared_ptr<zelp::IZelpHandler> handler;
    {
        base::ScopedMutex lock(mutex);
        handler = zelpHandler;
    }
    const ZVErr result =
        media->open(static_cast<uint32_t>(movieId), static_cast<uint32_t>(trackerId), playbackType,
                    titleReporter, handler, currentXid(library.get()), videoTypeFromString(videoType),
                    fastStart, audioTrack, subtitleTrack, manifest, manifestComplete);
    if (!failed(result)) {
        base::ScopedMutex lock(mutex);
        openArguments = args;
    } else {
        {
            base::ScopedMutex lock(mutex);
            startPosition = previousStart;
            startAudioTrack = previousAudio;
            startSubtitleTrack = previousSubtitle;
        }
        manifestFromScript.store(previousManifestFromScript);
        // The holder this open took goes back: the next title gets a new id.
        if (xidTakenByOpen) {
            zoklog::releasePlaybackXid(library.get());
            xidHeld = false;
            xidTakenByOpen = false;
        }
        postMarker(interval.name(), result);
    }
    return true;
}

bool MediaBridge::close(const Request& /*request*/) {
    MethodInterval interval("close", base::Variant());
    m_eventMode.store(EventModeAll);
    const auto media = mediaControl();
    if (media->getState() == StateClosed) return true;
    // No lock here: an open waiting in its transaction must return, and it
    // holds xidMutex until it does.
    media->abort();
    withReporter([](zoklog::PlaybackReporter& title) { title.userStateChanged(0); });
    {
        base::ScopedMutex lock(xidMutex);
        media->close();
        if (xidHeld) zoklog::releasePlaybackXid(library().get());
        xidHeld = false;
    }
    sendPropertyUpdate({AudioTrackList, BufferPoolSize, CurrentAudioTrack, CurrentSubtitleTrack,
                        DefaultTrackOrderList, DisplayAspectRatio, Duration, GopSize, MovieID,
                        SubtitleOutputMode, SubtitleProfile, SubtitleTrackList, TrickplayList});
    return true;
}

bool MediaBridge::restart(const Request& request) {
    const base::Variant& args = request.request;
    bool found = true;
    const int32_t movieId = args.mapInt("movieId", &found);
    if (!found) {
        missingArgumentAt(Restart, "movieId");
        return false;
    }
    base::Variant::StringMap intervalData;
    intervalData["movieID"] = movieId;
    MethodInterval interval("restart", base::Variant(std::move(intervalData)));
    if (m_eventMode.load() != EventModeRestartPending) return true;

    const auto media = mediaControl();
    media->close();
    int32_t trackerId = 0, playbackType = 1;
    std::string videoType, audioTrack, subtitleTrack;
    std::shared_ptr<zelp::IZelpHandler> handler;
    {
        base::ScopedMutex lock(mutex);
        trackerId = openArguments.mapInt("trackerId", nullptr, 0);
        playbackType = openArguments.mapInt("playbackType", nullptr, 1);
        videoType = openArguments.mapString("videoType", nullptr, "default");
        audioTrack = openArguments.mapString("audioTrack");
        subtitleTrack = openArguments.mapString("subtitleTrack");
        handler = zelpHandler;
    }
    const ZVErr result =
        media->open(static_cast<uint32_t>(movieId), static_cast<uint32_t>(trackerId), playbackType,
                    currentReporter(), handler, currentXid(library().get()), videoTypeFromString(videoType),
                    false, audioTrack, subtitleTrack, nullptr, false);
    if (!failed(result)) {
        m_eventMode.store(EventModeRestarted);
        return true;
    }
    m_eventMode.store(EventModeAll);
    base::Variant::StringMap map;
    map["error"] = args.mapValue("error");
    map["stack"] = args.mapValue("stack");
    map["type"] = "error";
    sendMediaEvent(base::Variant(std::move(map)));
    postMarker(interval.name(), result);
    return true;
}

bool MediaBridge::transitionPlaybackType(const Request& /*request*/) {
    MethodInterval interval("transitionPlaybackType", base::Variant());
    mediaControl()->transitionPlaybackType();
    return true;
}

}  // namespace zeq
}  // namespace quorvex
