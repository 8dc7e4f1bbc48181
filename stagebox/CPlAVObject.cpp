#include "CPlAVObject.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>

#include "CNumberToString.h"
#include "NPNFuncs.h"
#include "StageboxLog.h"

namespace NSPlAVObject {

// Every media object of the process that may receive deliveries, the
// handle numbers they hold, and the deliveries waiting for the plug-in
// thread. Its lock is taken only for these maps, never across a framework
// round trip or a page handler.
struct AVObjectRegistry {
    std::mutex lock;
    uint64_t lastSerial = 0;
    std::map<uint64_t, CPlAVObject*> objects;
    std::map<uint64_t, std::deque<CPlAVObject::Delivery>> pending;
    std::set<int> handles;
    // Objects whose deliveries are being dropped; each drop spell is logged once.
    std::set<uint64_t> dropping;

    static AVObjectRegistry& instance() {
        static AVObjectRegistry registry;
        return registry;
    }

    // The lowest handle number no live object holds, now held.
    int claimHandle() {
        std::lock_guard<std::mutex> guard(lock);
        int handle = 0;
        while (handles.count(handle)) ++handle;
        handles.insert(handle);
        return handle;
    }
};

namespace {

std::string decimal(int value) {
    std::string text;
    CNumberToString::NumberToString(text, value);
    return text;
}

std::string numberText(int value) {
    std::string text;
    CNumberToString::NumberToString(text, static_cast<float>(value));
    return text;
}

int clamp32(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

char* copyText(const char* text) {
    return text ? strdup(text) : nullptr;
}

void releaseObject(NPObject*& object) {
    if (object && NPNFuncs.releaseobject) NPNFuncs.releaseobject(object);
    object = nullptr;
}

bool startsWithScheme(const char* url, const std::string& scheme) {
    return strncasecmp(url, scheme.c_str(), scheme.size()) == 0 && url[scheme.size()] == ':';
}

}  // namespace

CPlAVObject::CPlAVObject()
    : m_serial([] {
          AVObjectRegistry& registry = AVObjectRegistry::instance();
          std::lock_guard<std::mutex> guard(registry.lock);
          return ++registry.lastSerial;
      }()) {}

CPlAVObject::~CPlAVObject() {
    cancelStart();
    // No event reaches this object once the connection is closed.
    Close();
    withdraw();
    releaseHandlers();
    std::free(m_pMediaURL);
}

std::string CPlAVObject::handle() const {
    return decimal(m_nObjId);
}

CQoxBase::Reply CPlAVObject::ask(const char* name, const std::string& p1, const std::string& p2,
                                 const std::string& p3, const std::string& p4) {
    return Call(name, {p1, p2, p3, p4});
}

CQoxBase::Reply CPlAVObject::command(const char* name, const std::string& p1, const std::string& p2,
                                     const std::string& p3, const std::string& p4) {
    Reply reply = ask(name, p1, p2, p3, p4);
    if (!reply.answered) frameworkLost(name);
    return reply;
}

void CPlAVObject::frameworkLost(const char* what) {
    // A start under way cannot end otherwise; its polls fail at once now.
    cancelStart();
    m_nControlState = CONTROL_IDLE;
    m_nError = 3;
    if (m_nPlayState == AVOBJECT_STATE_ERROR) return;
    STAGEBOX_LOG("[%s:%s:%d]\n          the framework is lost (%s): error state", what);
    m_nPlayState = AVOBJECT_STATE_ERROR;
    // The page hears of it as of any change, once the call that met it
    // has returned.
    post(Delivery{AVOBJECT_STATE_ERROR, 0, true});
}

int CPlAVObject::replyInteger(const Reply& reply) {
    int value = 0;
    if (reply.answered) GetInteger(reply.text, &value);
    return value;
}

int CPlAVObject::Init(int16_t argc, char* argn[], char* argv[]) {
    // A second set-up starts afresh: nothing of the first is kept.
    cancelStart();
    withdraw();
    releaseHandlers();
    std::free(m_pMediaURL);
    InitObjMember();
    command("InitVarFirst");

    char* type = getParamAttr("type", argc, argn, argv);
    if (!type) return 0;
    const AVObjectType_t kind = CheckPluginType(type);
    if (kind == AVOBJECT_TYPE_NONE) {
        std::free(type);
        return 0;
    }
    std::strncpy(m_szMimeType, type, sizeof(m_szMimeType) - 1);
    std::free(type);

    if (char* data = getParamAttr("data", argc, argn, argv)) {
        SetMediaURL(nullptr, data);
        std::free(data);
    }
    if (char* dlna = getParamAttr("dlna_res_attr", argc, argn, argv)) {
        if (std::strstr(dlna, "DLNA.ORG_PN=")) m_bDlnaProfile = true;
        std::free(dlna);
    }
    AVObjectRegistry& registry = AVObjectRegistry::instance();
    AllocObjMember(registry.claimHandle(), kind);
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.objects[m_serial] = this;
    }
    return 1;
}

char* CPlAVObject::getParamAttr(const char* name, int16_t argc, char* argn[], char* argv[]) {
    if (!name || argc < 1 || !argn || !argv) return nullptr;
    for (int16_t i = 0; i < argc; ++i)
        if (argn[i] && std::strcmp(argn[i], name) == 0) return copyText(argv[i] ? argv[i] : "");
    return nullptr;
}

AVObjectType_t CPlAVObject::CheckPluginType(const char* mimeType) {
    if (!mimeType) return AVOBJECT_TYPE_NONE;
    if (std::strcmp(mimeType, "video/mpeg") == 0 || std::strcmp(mimeType, "video/vnd.dlna.mpeg-tts") == 0)
        return AVOBJECT_TYPE_VIDEO;
    if (std::strcmp(mimeType, "audio/mpeg") == 0) return AVOBJECT_TYPE_AUDIO;
    return AVOBJECT_TYPE_NONE;
}

void CPlAVObject::AllocObjMember(int objId, AVObjectType_t type) {
    m_nObjId = objId;
    m_nObjType = type;
    command("AllocObjMember", decimal(type), decimal(objId), decimal(objId), m_szMimeType);
}

void CPlAVObject::InitObjMember() {
    m_nObjType = AVOBJECT_TYPE_NONE;
    m_nObjId = -1;
    m_nPlayState = AVOBJECT_STATE_STOPPED;
    m_nError = 0;
    m_nSpeed = 0;
    m_pMediaURL = nullptr;
    std::memset(m_szMimeType, 0, sizeof(m_szMimeType));
    m_bFullScreen = false;
    m_pOnPlayStateChange = nullptr;
    m_pOnPlayStateChangeObj = nullptr;
    m_pOnFullScreenChange = nullptr;
    m_pOnFullScreenChangeObj = nullptr;
    m_pOnPrerollBufferReady = nullptr;
    m_pOnPrerollBufferReadyObj = nullptr;
    m_rcWindow = {0, 0, 0, 0};
    m_nNrTracks = 0;
    m_nCurTrackId = 0;
    m_bPersist = false;
    m_bDlnaProfile = false;
    m_nStartOffset = 0;
    m_bTrickMode = 0;
    m_nControlState = CONTROL_IDLE;
    m_nPausedSpeed = 0;
}

bool CPlAVObject::GetUnsignedLong(const Reply& reply, unsigned long* out) {
    return reply.answered && GetUnsignedLong(reply.text, out);
}

bool CPlAVObject::GetUnsignedLong(const std::string& reply, unsigned long* out) {
    int value = 0;
    if (!out || !GetInteger(reply, &value)) return false;
    // A negative time is no time.
    *out = value < 0 ? 0 : static_cast<unsigned long>(value);
    return true;
}

// Playback ------------------------------------------------------------------

int CPlAVObject::Play(_NPPluginObjInfo*, int speed) {
    m_stCommand.nCommand = AVOBJECT_COMMAND_PLAY;
    m_stCommand.nSpeed = speed;
    const int outcome = PlayControl(&m_stCommand);
    m_nNrTracks = 1;
    m_nCurTrackId = 1;
    return outcome;
}

int CPlAVObject::Seek(_NPPluginObjInfo*, int position) {
    m_stCommand.nCommand = AVOBJECT_COMMAND_SEEK;
    m_stCommand.nPosition = position;
    return PlayControl(&m_stCommand);
}

bool CPlAVObject::closingStep(int speed) {
    return command("SetSpeed", handle(), numberText(speed)).answered;
}

int CPlAVObject::PlayControl(AVObjectCommand_t* cmd) {
    if (!cmd) return 0;
    const int speed = cmd->nSpeed;
    const int seconds = cmd->nPosition / 1000;
    const bool play = cmd->nCommand == AVOBJECT_COMMAND_PLAY;
    const bool seek = cmd->nCommand == AVOBJECT_COMMAND_SEEK;

    switch (m_nControlState) {
        case CONTROL_IDLE:
            if (play && speed == 1) return startPlayback();
            if (seek) {
                const Reply reply = command("InitPlayerInterface", handle());
                if (!reply.answered) return 0;
                const bool ready = !IsError(reply.text) && replyInteger(reply) == 0;
                if (!command("SetStartOffset", handle(), decimal(seconds)).answered) return 0;
                m_nStartOffset = seconds;
                return ready && closingStep(speed) ? 1 : 0;
            }
            break;
        case CONTROL_RUNNING:
            if (play) {
                const Reply asked = command("GetSpeed", handle());
                if (!asked.answered) return 0;
                const int current = replyInteger(asked);
                if (speed == current) return 0;
                if (speed == 0) {
                    const Reply reply = command("Pause", handle());
                    if (!reply.answered) return 0;
                    const bool paused = replyInteger(reply) != 0;
                    m_nControlState = CONTROL_PAUSED;
                    m_nPausedSpeed = current;
                    return paused && closingStep(speed) ? 1 : 0;
                }
                if (!command("TrickPlay", handle(), numberText(speed)).answered) return 0;
                m_bTrickMode = speed != 1 && speed != -1;
                m_nControlState = CONTROL_RUNNING;
                break;
            }
            if (seek && !command("Seek", handle(), decimal(seconds)).answered) return 0;
            break;
        case CONTROL_PAUSED:
            if (play) {
                if (speed == 0) return 0;
                if (speed == m_nPausedSpeed || (speed == 1 && !m_bTrickMode)) {
                    if (!command("Resume", handle()).answered) return 0;
                    m_nControlState = CONTROL_RUNNING;
                    break;
                }
                const Reply reply = command("Resume", handle());
                if (!reply.answered) return 0;
                const bool resumed = replyInteger(reply) != 0;
                if (!command("TrickPlay", handle(), decimal(speed)).answered) return 0;
                m_bTrickMode = speed != 1;
                m_nControlState = CONTROL_RUNNING;
                return resumed && closingStep(speed) ? 1 : 0;
            }
            if (seek && !command("Seek", handle(), decimal(seconds)).answered) return 0;
            break;
        case CONTROL_STARTING:
            // The start under way ends as a play-state change; until then a
            // second start is the same start and anything else waits.
            return play && speed == 1 ? 1 : 0;
        default:
            break;
    }
    return closingStep(speed) ? 1 : 0;
}

int CPlAVObject::startPlayback() {
    const Reply ready = command("InitPlayerInterface", handle());
    if (!ready.answered || IsError(ready.text)) return 0;
    const Reply state = command("GetPlayState", handle());
    if (!state.answered) return 0;
    if (replyInteger(state) == AVOBJECT_STATE_ERROR && !command("SetPlayState", "0", handle()).answered)
        return 0;
    if (m_bFullScreen)
        setDisplayRect(0, 0, 960, 540);
    else
        setDisplayRect(m_rcWindow.x, m_rcWindow.y, m_rcWindow.width, m_rcWindow.height);
    const Reply played = command("Play", handle());
    if (!played.answered || IsError(played.text) || replyInteger(played) != 0) return 0;

    // The polling leaves the plug-in thread; its end comes back through
    // deliver().
    cancelStart();
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        generation = ++m_startGeneration;
        m_startCancelled = false;
        m_startPollNow = false;
        m_startPollsBegun = m_startPollsAnswered = 0;
        m_startPolled = AVOBJECT_STATE_STOPPED;
        m_startOver = false;
    }
    m_nControlState = CONTROL_STARTING;
    m_startThread = std::thread(&CPlAVObject::pollStart, this, generation, handle());
    return 1;
}

void CPlAVObject::pollStart(uint64_t generation, std::string h) {
    bool playing = false;
    for (int poll = 0; poll < kStartPolls; ++poll) {
        {
            std::unique_lock<std::mutex> lock(m_startMutex);
            // A poll asked for now (a framework event that needs it) does
            // not wait for its turn.
            if (m_startWake.wait_for(lock, std::chrono::milliseconds(kStartPollMs),
                                     [&] { return m_startCancelled || m_startPollNow; }) &&
                m_startCancelled)
                return;
            m_startPollNow = false;
            ++m_startPollsBegun;
        }
        // Not on the plug-in thread: a framework that did not answer ends
        // the start below, as an error state.
        const int state = replyInteger(ask("GetPlayState", h));
        playing = state == AVOBJECT_STATE_PLAYING;
        // An error state, or a framework that is gone, ends the start now.
        const bool over = playing || state == AVOBJECT_STATE_ERROR || IsLost() || poll + 1 == kStartPolls;
        {
            std::lock_guard<std::mutex> guard(m_startMutex);
            m_startPolled = state;
            m_startPollsAnswered = m_startPollsBegun;
            m_startOver = over;
        }
        m_startWake.notify_all();
        if (over) break;
    }
    post(Delivery{playing ? AVOBJECT_STATE_PLAYING : AVOBJECT_STATE_ERROR, generation, false});
}

int CPlAVObject::pollStartNow() {
    std::unique_lock<std::mutex> lock(m_startMutex);
    // The answer must be to a poll sent from now on: one under way may
    // have been answered before the framework's change.
    const uint64_t wanted = m_startPollsBegun + 1;
    m_startPollNow = true;
    m_startWake.notify_all();
    m_startWake.wait_for(lock, std::chrono::milliseconds(kStartPollAnswerMs),
                         [&] { return m_startOver || m_startPollsAnswered >= wanted; });
    return m_startPolled;
}

void CPlAVObject::startFinished(uint64_t generation, bool playing) {
    if (m_nControlState != CONTROL_STARTING || generation != m_startGeneration) return;
    if (m_startThread.joinable()) m_startThread.join();
    if (playing) {
        startSucceeded();
        return;
    }
    m_nControlState = CONTROL_IDLE;
    // The framework's own error event may have told the page already.
    if (m_nPlayState != AVOBJECT_STATE_ERROR) setErrorState(nullptr);
}

void CPlAVObject::startSucceeded() {
    m_bTrickMode = 0;
    m_nControlState = CONTROL_RUNNING;
    closingStep(m_stCommand.nSpeed);
}

void CPlAVObject::cancelStart() {
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        m_startCancelled = true;
        ++m_startGeneration;
    }
    m_startWake.notify_all();
    if (m_startThread.joinable()) m_startThread.join();
    if (m_nControlState == CONTROL_STARTING) m_nControlState = CONTROL_IDLE;
}

int CPlAVObject::Stop(_NPPluginObjInfo*) {
    cancelStart();
    const Reply reply = command("Stop", handle());
    if (!reply.answered || IsError(reply.text) || replyInteger(reply) != 0) return 0;
    m_nNrTracks = 0;
    m_nCurTrackId = 0;
    m_nControlState = CONTROL_IDLE;
    return 1;
}

int CPlAVObject::next(_NPPluginObjInfo*) {
    return 0;
}

int CPlAVObject::previous(_NPPluginObjInfo*) {
    return 0;
}

void CPlAVObject::AVObject_Shutdown() {
    cancelStart();
    std::free(m_pMediaURL);
    releaseHandlers();
    // A persistent object keeps its framework object.
    if (!m_bPersist) command("InitObjMemberById", handle(), decimal(m_nObjType));
    withdraw();
    InitObjMember();
}

void CPlAVObject::withdraw() {
    AVObjectRegistry& registry = AVObjectRegistry::instance();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.objects.erase(m_serial);
    registry.pending.erase(m_serial);
    registry.dropping.erase(m_serial);
    if (m_nObjId >= 0) registry.handles.erase(m_nObjId);
}

void CPlAVObject::OnNew(_NCDdeEvent*) {}

void CPlAVObject::OnShutdown(_NCDdeEvent*) {}

// Properties and queries ----------------------------------------------------

int CPlAVObject::GetVolume(_NPPluginObjInfo*) {
    return replyInteger(command("GetVolume", handle())) & 0xFF;
}

int CPlAVObject::SetVolume(_NPPluginObjInfo*, int volume) {
    if (static_cast<unsigned>(volume) > 100) return 0;
    return replyInteger(command("SetVolume", decimal(volume), handle())) != 0;
}

int CPlAVObject::GetPlayState(_NPPluginObjInfo*) {
    // Without an answer the object is in its error state.
    const Reply reply = command("GetPlayState", handle());
    return reply.answered ? replyInteger(reply) : m_nPlayState;
}

int CPlAVObject::GetError(_NPPluginObjInfo*) {
    const Reply reply = command("GetError", handle());
    if (reply.answered) m_nError = replyInteger(reply);
    return m_nError;
}

int CPlAVObject::GetSpeed(_NPPluginObjInfo*) {
    m_nSpeed = replyInteger(command("GetSpeed", handle()));
    return m_nSpeed;
}

unsigned long CPlAVObject::GetPlayTime(_NPPluginObjInfo*) {
    unsigned long time = 0;
    GetUnsignedLong(command("GetTotalPlayTime", handle()), &time);
    return time;
}

unsigned long CPlAVObject::GetPlayPosition(_NPPluginObjInfo*) {
    unsigned long time = 0;
    GetUnsignedLong(command("GetCurrentPlayTime", handle()), &time);
    return time;
}

int CPlAVObject::SetPersist(_NPPluginObjInfo*, bool persist) {
    m_bPersist = persist;
    return replyInteger(command("SetPersist", handle(), persist ? "1" : "0")) != 0;
}

int CPlAVObject::GetPersist(_NPPluginObjInfo*) {
    return m_bPersist ? 1 : 0;
}

int CPlAVObject::setPlayerBufferSize(_NPPluginObjInfo*, int size) {
    return replyInteger(command("setPlayerBufferSize", decimal(size), handle())) != 0;
}

char* CPlAVObject::textReply(const char* name) {
    // Room for the longest media URL the object takes, so that "data" reads
    // back whole what was accepted; at least the 1024 bytes callers know.
    const Reply reply = command(name, handle());
    std::string value;
    if (reply.answered) GetASCII(reply.text, value);
    const size_t length = std::min(value.size(), kMaxTextReply);
    char* text = new (std::nothrow) char[std::max<size_t>(length + 1, 1024)]();
    if (text) std::memcpy(text, value.data(), length);
    return text;
}

char* CPlAVObject::GetSinkProtocolInfo(_NPPluginObjInfo*) {
    return textReply("GetSinkProtocolInfo");
}

char* CPlAVObject::GetMediaURL(_NPPluginObjInfo*) {
    return textReply("GetData");
}

bool CPlAVObject::IsAcceptedMediaURL(const char* url) {
    if (!url) return false;
    const size_t length = strnlen(url, kMaxMediaURL + 1);
    if (length == 0 || length > kMaxMediaURL) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    if (startsWithScheme(url, "http") || startsWithScheme(url, "https")) return true;
    const char* configured = std::getenv("STAGEBOX_TV_SCHEMES");
    std::istringstream schemes(configured ? configured : "dvb");
    std::string scheme;
    while (std::getline(schemes, scheme, ','))
        if (!scheme.empty() && startsWithScheme(url, scheme)) return true;
    return false;
}

int CPlAVObject::SetMediaURL(_NPPluginObjInfo* info, const char* url) {
    if (!IsAcceptedMediaURL(url)) {
        if (url) STAGEBOX_LOG("[%s:%s:%d]\n          refused media URL (scheme, length or characters)");
        return 0;
    }
    std::free(m_pMediaURL);
    m_pMediaURL = copyText(url);
    Stop(info);
    const Reply reply = command("SetMediaURL", url, handle(), m_bDlnaProfile ? "1" : "0");
    if (replyInteger(reply) == 0) return 0;
    return command("SetTrickPlayMode", "0").answered ? 1 : 0;
}

int CPlAVObject::GetSAP(_NPPluginObjInfo*) {
    int value = -1;
    GetInteger(command("GetSAP", handle()).text, &value);
    return value;
}

int CPlAVObject::GetCurrentSAP(_NPPluginObjInfo*) {
    int value = -1;
    GetInteger(command("GetCurrentSAP", handle()).text, &value);
    return value;
}

int CPlAVObject::GetSAPLan(_NPPluginObjInfo*, int index) {
    int value = -1;
    GetInteger(command("GetSAPLan", handle(), decimal(index)).text, &value);
    return value;
}

int CPlAVObject::SetSAP(_NPPluginObjInfo*, int index) {
    return replyInteger(command("GetSAPLan", handle(), decimal(index))) != 0;
}

int CPlAVObject::GetNrTracks(_NPPluginObjInfo*) {
    return m_nNrTracks;
}

int CPlAVObject::GetCurTrackId(_NPPluginObjInfo*) {
    return m_nCurTrackId;
}

int CPlAVObject::SetCurTrackId(_NPPluginObjInfo*, int) {
    m_nCurTrackId = 1;
    return 1;
}

int CPlAVObject::getWidth(_NPPluginObjInfo*) {
    return m_bFullScreen ? 960 : m_rcWindow.width;
}

int CPlAVObject::getHeight(_NPPluginObjInfo*) {
    return m_bFullScreen ? 540 : m_rcWindow.height;
}

int CPlAVObject::setWidth(_NPPluginObjInfo*, int) {
    return 1;
}

int CPlAVObject::setHeight(_NPPluginObjInfo*, int) {
    return 1;
}

const char* CPlAVObject::getDataType(_NPPluginObjInfo*) {
    return "";
}

int CPlAVObject::getMaxPrerollBufferSize(_NPPluginObjInfo*) {
    return 0;
}

int CPlAVObject::setMaxPrerollBufferSize(int) {
    return 1;
}

int CPlAVObject::setPrerollBufferSize(_NPPluginObjInfo*, int) {
    return 0;
}

int CPlAVObject::isFullSize(int x, int y, int width, int height) {
    return x == 0 && y == 0 && width == 1920 && height == 1080;
}

int CPlAVObject::setDisplayRect(int x, int y, int width, int height) {
    if (!m_bFullScreen) m_rcWindow = {x, y, width, height};
    return replyInteger(placeVideo({x, y, width, height})) != 0;
}

CQoxBase::Reply CPlAVObject::placeVideo(const AVObjectRect_t& rect) {
    // The framework places video on a 1920 x 1080 screen.
    const Reply reply =
        Call("SetVideoPosition", {decimal(clamp32(2LL * rect.x)), decimal(clamp32(2LL * rect.y)),
                                  decimal(clamp32(2LL * rect.width)), decimal(clamp32(2LL * rect.height)),
                                  handle(), "", "", "", "", ""});
    if (!reply.answered) frameworkLost("SetVideoPosition");
    return reply;
}

int CPlAVObject::GetPluginInfo(_NPPluginObjInfo*, _PL_CMN_INFO selector, char* out) {
    STAGEBOX_LOG("[%s:%s:%d]\n           \n");
    if (!out) return -3;
    if (selector != 0) return -4;
    std::snprintf(out, 100, "AVOBJECT-0009\n");
    return 1;
}

// Events and page handlers --------------------------------------------------

void CPlAVObject::RuiCallback(int state, int, int) {
    AVObjectRegistry& registry = AVObjectRegistry::instance();
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (!registry.objects.count(m_serial)) return;
        std::deque<Delivery>& waiting = registry.pending[m_serial];
        if (waiting.size() >= kMaxPendingEvents) {
            ++m_droppedEvents;
            if (registry.dropping.insert(m_serial).second)
                STAGEBOX_LOG("[%s:%s:%d]\n          events dropped from state %d on: %d events wait", state,
                             static_cast<int>(waiting.size()));
            return;
        }
        waiting.push_back(Delivery{state, 0, false});
    }
    post(Delivery{state, 0, false});
}

void CPlAVObject::post(const Delivery& delivery) {
    AVObjectRegistry& registry = AVObjectRegistry::instance();
    NPP instance;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (!registry.objects.count(m_serial)) return;
        // Framework events are queued by RuiCallback (bounded); the end of a
        // start is queued here.
        if (delivery.start != 0 || delivery.lost) registry.pending[m_serial].push_back(delivery);
        instance = m_pInstance;
    }
    if (NPNFuncs.pluginthreadasynccall)
        NPNFuncs.pluginthreadasynccall(instance, &CPlAVObject::s_AsyncCall,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(m_serial)));
}

void CPlAVObject::s_AsyncCall(void* number) {
    const uint64_t serial = reinterpret_cast<uintptr_t>(number);
    AVObjectRegistry& registry = AVObjectRegistry::instance();
    CPlAVObject* object = nullptr;
    Delivery delivery = {0, 0, false};
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        auto found = registry.objects.find(serial);
        auto waiting = registry.pending.find(serial);
        if (found == registry.objects.end() || waiting == registry.pending.end() || waiting->second.empty())
            return;
        object = found->second;
        delivery = waiting->second.front();
        waiting->second.pop_front();
        registry.dropping.erase(serial);
    }
    // Objects are destroyed on this thread only, so it is still alive; the
    // page's handler runs outside the registry's lock.
    object->deliver(delivery);
}

void CPlAVObject::deliver(const Delivery& delivery) {
    if (delivery.lost) {
        PlayStateChangeCallback(nullptr);
    } else if (delivery.start != 0) {
        startFinished(delivery.start, delivery.state == AVOBJECT_STATE_PLAYING);
    } else if (IsLost()) {
        // The link is gone for good, so the event was sent before the
        // framework was lost: it brings nothing back. The object is in its
        // error state (or enters it now, when no command has met the loss).
        frameworkLost("its link broke");
    } else {
        checkStateChange(delivery.state);
    }
}

int CPlAVObject::controlFor(int state) const {
    switch (state) {
        case AVOBJECT_STATE_STOPPED:
        case AVOBJECT_STATE_FINISHED:
        case AVOBJECT_STATE_ERROR:
            return CONTROL_IDLE;
        case AVOBJECT_STATE_PLAYING:
            return CONTROL_RUNNING;
        default:
            return -1;
    }
}

void CPlAVObject::checkStateChange(int state) {
    // The control state moves before the page hears of the change, so that
    // what the page's handler asks meets the state it is told of (a seek
    // from the handler of "playing" is a seek of a running player).
    //
    // The event may be older than the object's last command: the framework
    // may send a change after its answer to a later command. It moves the
    // control state only when the framework's present state, asked now
    // (after every answer the object has had), still calls for the same
    // move.
    const int wanted = controlFor(state);
    if (wanted == CONTROL_RUNNING && m_nControlState == CONTROL_STARTING) {
        // A start under way asks the framework itself: its next poll goes
        // now, and when it sees the framework play the start ends here.
        if (pollStartNow() == AVOBJECT_STATE_PLAYING) {
            cancelStart();
            startSucceeded();
        }
    } else if (wanted >= 0 && wanted != m_nControlState) {
        const Reply reply = command("GetPlayState", handle());
        // Without an answer the object is in its error state, and the page
        // has been told: the event brings nothing back.
        if (!reply.answered) return;
        int present = 0;
        if (GetInteger(reply.text, &present) && controlFor(present) == wanted) {
            if (wanted == CONTROL_RUNNING && m_nControlState == CONTROL_STARTING) {
                // The framework plays before the start's next poll saw it.
                cancelStart();
                startSucceeded();
            } else {
                if (wanted == CONTROL_IDLE) cancelStart();
                m_nControlState = wanted;
            }
        }
    }
    if (state != m_nPlayState) PlayStateChangeCallback(nullptr);
    m_nPlayState = state;
    if (state == AVOBJECT_STATE_ERROR) {
        const Reply reply = command("GetError", handle());
        if (reply.answered) m_nError = replyInteger(reply);
    }
}

int CPlAVObject::setHandler(char*& text, NPObject*& object, const char* script, NPObject* func) {
    if (script) {
        std::free(text);
        text = copyText(script);
    } else if (func && func != object) {
        releaseObject(object);
        object = NPNFuncs.retainobject ? NPNFuncs.retainobject(func) : nullptr;
    }
    return 1;
}

void CPlAVObject::releaseHandlers() {
    std::free(m_pOnPlayStateChange);
    std::free(m_pOnFullScreenChange);
    std::free(m_pOnPrerollBufferReady);
    m_pOnPlayStateChange = m_pOnFullScreenChange = m_pOnPrerollBufferReady = nullptr;
    releaseObject(m_pOnPlayStateChangeObj);
    releaseObject(m_pOnFullScreenChangeObj);
    releaseObject(m_pOnPrerollBufferReadyObj);
}

int CPlAVObject::SetonPlayStateChange(_NPPluginObjInfo*, const char* script, NPObject* func) {
    return setHandler(m_pOnPlayStateChange, m_pOnPlayStateChangeObj, script, func);
}

int CPlAVObject::SetonFullScreenChange(_NPPluginObjInfo*, const char* script, NPObject* func) {
    return setHandler(m_pOnFullScreenChange, m_pOnFullScreenChangeObj, script, func);
}

int CPlAVObject::SetonPrerollBufferReady(_NPPluginObjInfo*, const char* script, NPObject* func) {
    return setHandler(m_pOnPrerollBufferReady, m_pOnPrerollBufferReadyObj, script, func);
}

int CPlAVObject::PlayStateChangeCallback(_NPPluginObjInfo*) {
    AVObject_AsyncEvent(m_pOnPlayStateChange, m_pOnPlayStateChangeObj);
    return 1;
}

int CPlAVObject::FullScreenChangeCallback(_NPPluginObjInfo*) {
    AVObject_AsyncEvent(m_pOnFullScreenChange, m_pOnFullScreenChangeObj);
    return 1;
}

void CPlAVObject::AVObject_AsyncEvent(const char* script, NPObject* func) {
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    if (script) {
        if (!NPNFuncs.getvalue || !NPNFuncs.evaluate) return;
        NPObject* window = nullptr;
        if (NPNFuncs.getvalue(m_pInstance, NPNVWindowNPObject, &window) != NPERR_NO_ERROR || !window) return;
        NPString text = {script, static_cast<uint32_t>(std::strlen(script))};
        const bool ran = NPNFuncs.evaluate(m_pInstance, window, &text, &result);
        STAGEBOX_LOG("[%s:%s:%d]\n           NPNFuncs.evaluate ret = %d\n", ran ? 1 : 0);
        if (ran && NPNFuncs.releasevariantvalue) NPNFuncs.releasevariantvalue(&result);
        releaseObject(window);
    } else if (func && NPNFuncs.invokeDefault) {
        if (NPNFuncs.invokeDefault(m_pInstance, func, nullptr, 0, &result) && NPNFuncs.releasevariantvalue)
            NPNFuncs.releasevariantvalue(&result);
    }
}

int CPlAVObject::setErrorState(_NPPluginObjInfo* info) {
    m_nPlayState = AVOBJECT_STATE_ERROR;
    m_nError = 3;
    return PlayStateChangeCallback(info);
}

int CPlAVObject::SetFullScreen(_NPPluginObjInfo* info, bool on) {
    if (m_nObjType != AVOBJECT_TYPE_VIDEO) return 0;
    if (on == m_bFullScreen) return 1;
    // A framework that gave no answer placed nothing: the object stays as
    // it was. One that answered with a refusal still switches.
    if (!placeVideo(on ? AVObjectRect_t{0, 0, 960, 540} : m_rcWindow).answered) return 0;
    m_bFullScreen = on;
    FullScreenChangeCallback(info);
    return 1;
}

int CPlAVObject::isFullScreen(_NPPluginObjInfo*) {
    return m_bFullScreen ? 1 : 0;
}

}  // namespace NSPlAVObject
