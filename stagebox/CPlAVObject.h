#ifndef STAGEBOX_CPLAVOBJECT_H
#define STAGEBOX_CPLAVOBJECT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "CQoxBase.h"
#include "npruntime.h"

struct _NCDdeEvent;

namespace NSPlAVObject {

// The play states of the page's A/V object.
enum AVObjectState_t {
    AVOBJECT_STATE_STOPPED = 0,
    AVOBJECT_STATE_PLAYING = 1,
    AVOBJECT_STATE_PAUSED = 2,
    AVOBJECT_STATE_CONNECTING = 3,
    AVOBJECT_STATE_BUFFERING = 4,
    AVOBJECT_STATE_FINISHED = 5,
    AVOBJECT_STATE_ERROR = 6
};

// The framework's error codes; 3 is the one the object sets itself.
typedef int32_t AVObjectErrorState_t;

enum AVObjectType_t { AVOBJECT_TYPE_VIDEO = 0, AVOBJECT_TYPE_AUDIO = 1, AVOBJECT_TYPE_NONE = 2 };

enum { AVOBJECT_COMMAND_PLAY = 0, AVOBJECT_COMMAND_SEEK = 1 };

// What PlayControl is asked to do; fields keep their last values.
struct AVObjectCommand_t {
    int32_t nCommand;
    int32_t nSpeed;     // 1 normal, 0 pause
    int32_t nPosition;  // milliseconds
};

// Page coordinates (a 960 x 540 screen).
struct AVObjectRect_t {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The selector of GetPluginInfo.
typedef uint32_t _PL_CMN_INFO;

// The media object behind one embedded video or audio object: every action
// is a command to the framework's "AVObject" (CQoxBase), and the
// framework's play-state events come back as runs of the page's handlers.
//
// Threads: everything runs on the browser's plug-in thread except the
// framework's events, which arrive on the link's thread and are handed to
// the plug-in thread (NPN_PluginThreadAsyncCall), and the polling of a
// start, which runs on a thread of the object's own. Each object registers
// under a handle number of its own (the lowest free one) and withdraws at
// shutdown; events for an object that is gone are dropped.
//
// The framework may send an event after its answer to a later command, so
// an event may be older than the object's last command. The control state
// follows the commands; an event moves it (stopped, finished or error to
// idle, playing to running, a start under way included) only when the
// framework's present play state, asked when the event arrives, calls for
// the same move, and it moves before the page's handler runs, so that the
// page's commands meet the state the page is told of. An event that
// arrives once the link is lost is older than the loss: the error state
// stands.
class CPlAVObject : public CQoxBase {
public:
    CPlAVObject();
    ~CPlAVObject() override;

    // Set by the plug-in instance right after construction.
    NPObject* m_pWindowObj = nullptr;
    NPP m_pInstance = nullptr;

    // Set-up from the embedding attributes; 1 when registered.
    int Init(int16_t argc, char* argn[], char* argv[]);
    // A copy (malloc) of the value of the first attribute of exactly that
    // name, or null.
    static char* getParamAttr(const char* name, int16_t argc, char* argn[], char* argv[]);
    static AVObjectType_t CheckPluginType(const char* mimeType);
    void AllocObjMember(int objId, AVObjectType_t type);
    void InitObjMember();
    static bool GetUnsignedLong(const std::string& reply, unsigned long* out);
    static bool GetUnsignedLong(const Reply& reply, unsigned long* out);

    // Playback. Each answers what its commands answered (1 done, 0 refused,
    // unanswered or nothing to do). A start from idle answers once the
    // framework took "Play"; the polling runs on, and its end reaches the
    // page as a play-state change (an error state when the start fails).
    //
    // A command the framework does not answer (it is gone, or stopped for
    // longer than the link's call time-out) fails whatever it was, and puts
    // the object in its error state (play state 6, error 3), which reaches
    // the page as a play-state change; "playState" and "error" then read
    // that state.
    int Play(_NPPluginObjInfo* info, int speed);
    int Seek(_NPPluginObjInfo* info, int position);
    int PlayControl(AVObjectCommand_t* command);
    int Stop(_NPPluginObjInfo* info);
    int next(_NPPluginObjInfo* info);
    int previous(_NPPluginObjInfo* info);
    void AVObject_Shutdown();
    void OnNew(_NCDdeEvent* event);
    void OnShutdown(_NCDdeEvent* event);

    // Properties and queries.
    int GetVolume(_NPPluginObjInfo* info);
    int SetVolume(_NPPluginObjInfo* info, int volume);
    int GetPlayState(_NPPluginObjInfo* info);
    int GetError(_NPPluginObjInfo* info);
    int GetSpeed(_NPPluginObjInfo* info);
    unsigned long GetPlayTime(_NPPluginObjInfo* info);
    unsigned long GetPlayPosition(_NPPluginObjInfo* info);
    int SetPersist(_NPPluginObjInfo* info, bool persist);
    int GetPersist(_NPPluginObjInfo* info);
    int setPlayerBufferSize(_NPPluginObjInfo* info, int size);
    // A new text (new[], at least 1024 bytes, the reply's text up to
    // kMaxTextReply bytes) the caller deletes; null when none could be made.
    char* GetSinkProtocolInfo(_NPPluginObjInfo* info);
    char* GetMediaURL(_NPPluginObjInfo* info);
    // Takes http, https and the TV's own schemes (IsAcceptedMediaURL), at
    // most kMaxMediaURL bytes, no control characters; 1 when the framework
    // took it, 0 otherwise (a URL refused here changes nothing).
    int SetMediaURL(_NPPluginObjInfo* info, const char* url);
    int GetSAP(_NPPluginObjInfo* info);
    int GetCurrentSAP(_NPPluginObjInfo* info);
    int GetSAPLan(_NPPluginObjInfo* info, int index);
    int SetSAP(_NPPluginObjInfo* info, int index);
    int GetNrTracks(_NPPluginObjInfo* info);
    int GetCurTrackId(_NPPluginObjInfo* info);
    int SetCurTrackId(_NPPluginObjInfo* info, int track);
    int getWidth(_NPPluginObjInfo* info);
    int getHeight(_NPPluginObjInfo* info);
    int setWidth(_NPPluginObjInfo* info, int width);
    int setHeight(_NPPluginObjInfo* info, int height);
    const char* getDataType(_NPPluginObjInfo* info);
    int getMaxPrerollBufferSize(_NPPluginObjInfo* info);
    int setMaxPrerollBufferSize(int size);
    int setPrerollBufferSize(_NPPluginObjInfo* info, int size);
    static int isFullSize(int x, int y, int width, int height);
    int setDisplayRect(int x, int y, int width, int height);
    int GetPluginInfo(_NPPluginObjInfo* info, _PL_CMN_INFO selector, char* out);

    // Events and page handlers.
    void checkStateChange(int state);
    int SetonPlayStateChange(_NPPluginObjInfo* info, const char* script, NPObject* func);
    int SetonFullScreenChange(_NPPluginObjInfo* info, const char* script, NPObject* func);
    int SetonPrerollBufferReady(_NPPluginObjInfo* info, const char* script, NPObject* func);
    int PlayStateChangeCallback(_NPPluginObjInfo* info);
    int FullScreenChangeCallback(_NPPluginObjInfo* info);
    void AVObject_AsyncEvent(const char* script, NPObject* func);
    int setErrorState(_NPPluginObjInfo* info);
    // 1 switched (or nothing to switch), 0 for an object that is no video
    // or a framework that did not answer (nothing changes then).
    int SetFullScreen(_NPPluginObjInfo* info, bool on);
    int isFullScreen(_NPPluginObjInfo* info);

    // Whether SetMediaURL takes url: http, https or one of the TV's own
    // schemes ("dvb", unless the environment's STAGEBOX_TV_SCHEMES lists
    // others, comma-separated), at most kMaxMediaURL bytes, no control
    // characters.
    static bool IsAcceptedMediaURL(const char* url);
    static constexpr size_t kMaxMediaURL = 2048;
    // The longest text reply read back, room for any URL the object took.
    static constexpr size_t kMaxTextReply = kMaxMediaURL;

    // At most this many framework events wait for the plug-in thread; later
    // ones are dropped (and logged) until it catches up.
    static constexpr size_t kMaxPendingEvents = 64;
    // The polls of a start and the wait before each.
    static constexpr int kStartPolls = 150;
    static constexpr int kStartPollMs = 150;
    // The longest the plug-in thread waits for a poll asked for at once: one
    // answer, the link's call time-out. A poll under way whose answer cannot
    // tell comes first, so the fresh one may not be in by then: the start
    // then ends on its own thread, as when no event had come.
    static constexpr int kStartPollAnswerMs = 3000;

    // The control states; starting while a start's polling runs.
    enum { CONTROL_IDLE = 0, CONTROL_RUNNING = 1, CONTROL_PAUSED = 2, CONTROL_STARTING = 3 };
    int controlState() const { return m_nControlState; }
    int objectId() const { return m_nObjId; }
    // How many framework events were dropped for want of room; any thread.
    unsigned droppedEvents() const { return m_droppedEvents.load(); }
    // The play state the framework's events (or an error) last gave.
    int lastPlayState() const { return m_nPlayState; }

protected:
    void RuiCallback(int state, int error, int value) override;

private:
    // What reaches the plug-in thread: a framework event (start 0) or the
    // end of the start with that generation.
    struct Delivery {
        int state;
        uint64_t start;
        // The framework stopped answering: the page's handler runs.
        bool lost;
    };
    std::string handle() const;
    // A framework command; any thread.
    Reply ask(const char* name, const std::string& p1 = std::string(), const std::string& p2 = std::string(),
              const std::string& p3 = std::string(), const std::string& p4 = std::string());
    // The same on the plug-in thread, where a command without an answer
    // puts the object in its error state.
    Reply command(const char* name, const std::string& p1 = std::string(),
                  const std::string& p2 = std::string(), const std::string& p3 = std::string(),
                  const std::string& p4 = std::string());
    // The framework did not answer (what names the command) or is gone: the
    // error state, told to the page once.
    void frameworkLost(const char* what);
    // The control state a framework play state calls for (the command
    // table's rows for events), -1 for one that leaves it as it is.
    int controlFor(int state) const;
    static int setHandler(char*& text, NPObject*& object, const char* script, NPObject* func);
    void releaseHandlers();
    // The reply's integer; 0 when it carries none or did not come.
    static int replyInteger(const Reply& reply);
    // A new 1024-byte text holding the 'A' reply to that command (cut to
    // 1023 bytes), empty for any other reply.
    char* textReply(const char* name);
    // False when the framework did not answer.
    bool closingStep(int speed);
    int startPlayback();
    // "SetVideoPosition" of a page rectangle; a command without an answer
    // puts the object in its error state.
    Reply placeVideo(const AVObjectRect_t& rect);
    void pollStart(uint64_t generation, std::string handle);
    void startFinished(uint64_t generation, bool playing);
    // The start ends with the framework playing: running, and its speed.
    void startSucceeded();
    // The play state a poll of the start under way, sent from now on,
    // reads (the last one's when the polling is over).
    int pollStartNow();
    void cancelStart();
    void post(const Delivery& delivery);
    void deliver(const Delivery& delivery);
    void withdraw();
    static void s_AsyncCall(void* number);
    friend struct AVObjectRegistry;

    // Names the object in the process-wide registry, which the framework's
    // and the start's deliveries go through.
    const uint64_t m_serial;
    std::atomic<unsigned> m_droppedEvents{0};

    AVObjectType_t m_nObjType = AVOBJECT_TYPE_NONE;
    int32_t m_nObjId = -1;
    int32_t m_nPlayState = AVOBJECT_STATE_STOPPED;
    AVObjectErrorState_t m_nError = 0;
    int32_t m_nSpeed = 0;
    char* m_pMediaURL = nullptr;
    char m_szMimeType[500] = {};
    bool m_bFullScreen = false;
    char* m_pOnPlayStateChange = nullptr;
    NPObject* m_pOnPlayStateChangeObj = nullptr;
    char* m_pOnFullScreenChange = nullptr;
    NPObject* m_pOnFullScreenChangeObj = nullptr;
    char* m_pOnPrerollBufferReady = nullptr;
    NPObject* m_pOnPrerollBufferReadyObj = nullptr;
    AVObjectRect_t m_rcWindow = {0, 0, 0, 0};
    int32_t m_nNrTracks = 0;
    int32_t m_nCurTrackId = 0;
    bool m_bPersist = false;
    bool m_bDlnaProfile = false;
    int32_t m_nStartOffset = 0;
    int32_t m_bTrickMode = 0;
    int32_t m_nControlState = CONTROL_IDLE;
    AVObjectCommand_t m_stCommand = {0, 0, 0};
    int32_t m_nPausedSpeed = 0;

    // The start's polling thread; the generation tells a finished start
    // from a cancelled one.
    std::thread m_startThread;
    std::mutex m_startMutex;
    std::condition_variable m_startWake;
    uint64_t m_startGeneration = 0;
    bool m_startCancelled = false;
    // A poll wanted at once; the polls begun and answered, the last one's
    // play state, and whether the polling is over.
    bool m_startPollNow = false;
    uint64_t m_startPollsBegun = 0;
    uint64_t m_startPollsAnswered = 0;
    int m_startPolled = AVOBJECT_STATE_STOPPED;
    bool m_startOver = false;
};

}  // namespace NSPlAVObject

#endif
