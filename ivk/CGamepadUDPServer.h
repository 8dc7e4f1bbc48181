#ifndef IVK_CGAMEPADUDPSERVER_H
#define IVK_CGAMEPADUDPSERVER_H

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "IVKControllerEventCallback.h"
#include "IVKControllerTypes.h"
#include "IVKRefusalLog.h"

// A connection notice on the gamepad queue: the message text after the
// native message type.
struct _RemoteConnectionEvent {
    long msgType;  // 1 connect, 2 disconnect, 3 exit (the server's own)
    char deviceName[128];
    char address[260];  // dotted-decimal IPv4 text
};

// The process's receiver of Wi-Fi gamepads: connection notices arrive on a
// System V message queue (key from "/mtd_rwarea/" and 71), events as
// 16-byte little-endian UDP records on port 55000, accepted only from the
// IPv4 addresses of connected gamepads. Phones send bare records, so the
// sender's address is the only check there is; a pad is held to the source
// port of its first record after its connect, and records from other ports
// of its address are dropped. Datagrams that are refused (unknown senders,
// other ports, other lengths than 16 bytes, types other than buttons and
// axes) are counted and logged as one line per source and interval.
class CGamepadUDPServer {
public:
    static const int kPort = 55000;
    static const int kProjectId = 71;
    static const size_t kMessageText = 388;

    // 1 when the server runs (also when it ran already), 0 when starting
    // failed (no server is left: a later call tries again). IVK_FS_ROOT
    // prefixes the key path. The queue must be this user's own: one that
    // another user made or owns is refused (with an error line), one of ours
    // open to others is closed to them and emptied. monitor, when given, is
    // the monitor callback from before the first notice is read; quiet
    // leaves out the start's own lines (for a caller that tries again and
    // tells the failure itself).
    static int CreateInstance(IVKControllerMonitorCallback* monitor = nullptr, bool quiet = false);
    // The server, made when there is none; null when making it failed now.
    static CGamepadUDPServer* GetInstance();
    // Stops both threads (joined) and deletes the server.
    static void DestroyInstance();
    // The server when there is one; never makes one (for users that only
    // withdraw, such as a connector going away after the server).
    static CGamepadUDPServer* Existing();
    // Whether there is a server and it still hears pads: one whose queue
    // went (its owner removed it) or whose socket failed hears none any
    // more once its pads were told gone. Takes no lock: a callback of a
    // notice may ask while the server stops.
    static bool Listening();

    ~CGamepadUDPServer();
    void RegisterMonitorCallback(IVKControllerMonitorCallback* callback);
    // Ties the callback to the connected gamepad of its pad id.
    void RegisterEventCallback(IVKControllerEventCallback* callback);
    // Also withdraws that gamepad's authorisation. Once it returned, no
    // delivery to the callback is running.
    void UnregisterEventCallback(IVKControllerEventCallback* callback);

    // The name and address texts of a queue message, each cut at its field's
    // end: the sending process need not terminate them.
    static void MessageFields(const _RemoteConnectionEvent& message, std::string& name, std::string& address);
    // Parses a datagram's bytes (at most 16, the rest zero) as an event.
    static _IVKControllerEvent DecodeRecord(const unsigned char* bytes, size_t size);
    // Why a datagram of that size decoded as event is refused, or
    // IVKRefusalLog::kReasonCount when it is a record to deliver.
    static IVKRefusalLog::Reason CheckRecord(size_t size, const _IVKControllerEvent& event);
    // How long refusals are counted before their lines are written.
    static constexpr std::chrono::seconds kRefusalInterval{10};

private:
    struct Client {
        int id;
        std::string name;
        IVKControllerEventCallback* callback;
        // The source port of the pad's first record; 0 until it came.
        uint16_t port;
    };

    CGamepadUDPServer();
    int m_Create();
    void m_Destory();
    int m_StartServer(int port);
    // Whether the queue may carry gamepad notices (Algorithms of the .cpp).
    bool m_IsOwnQueue(int queue, key_t key);
    void m_StopServer();
    void m_StopMonitoringThread();
    void m_StopEventThread();
    static void* m_EventThread(void* server);
    static void* m_MonitoringThread(void* server);
    void m_EventProcess();
    void m_MonitoringProcess();
    void m_OnConnected(const _RemoteConnectionEvent* message);
    void m_OnDisconnected(const _RemoteConnectionEvent* message);
    void m_Notify(const std::string& name, int id, bool connected);
    // The server hears no pad any more (what it read from went): its pads
    // are told gone.
    void m_Lost();

    static CGamepadUDPServer* m_this;
    static std::mutex s_instanceLock;
    static std::atomic<bool> s_listening;

    std::atomic<int> m_socket;
    int m_nextId;
    std::map<std::string, Client> m_clients;
    int m_msgKey;
    int m_msgQueue;
    pthread_t m_eventThread;
    pthread_t m_monitoringThread;
    bool m_eventRunning;
    bool m_monitoringRunning;
    IVKControllerMonitorCallback* m_monitor;
    std::mutex m_lock;
    unsigned long m_received;
    // Set while a quiet start runs: its lines are left out.
    std::atomic<bool> m_quiet;
    // The event thread's (and, once it ended, the stopping thread's).
    IVKRefusalLog m_refusals;
};

#endif
