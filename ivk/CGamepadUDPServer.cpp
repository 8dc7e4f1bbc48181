#include "CGamepadUDPServer.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "IVKLog.h"

static_assert(sizeof(_RemoteConnectionEvent::deviceName) + sizeof(_RemoteConnectionEvent::address) ==
                  CGamepadUDPServer::kMessageText,
              "the queue's message text");

CGamepadUDPServer* CGamepadUDPServer::m_this = nullptr;
std::mutex CGamepadUDPServer::s_instanceLock;
std::atomic<bool> CGamepadUDPServer::s_listening{false};

namespace {

const int kRecordSize = 16;
// How long the event thread waits for a datagram before it looks whether
// refusals are due in the log.
const time_t kReceiveWaitSeconds = 1;
const int kReceiveBuffer = 1024 * 1024;
const int kStopTries = 200;
const useconds_t kStopRetryUs = 10000;
const int kJoinSeconds = 2;
// At most so many waiting messages are dropped from a queue that others
// could write (its limit in bytes holds far fewer).
const int kMaxDropped = 4096;

// A text field of another process's message: at most size - 1 bytes, up
// to its first zero.
std::string BoundedText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size - 1));
}

// Joins a thread within the deadline; one that does not end (blocked on a
// queue nothing can post to) is cancelled.
void JoinWithin(pthread_t thread) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kJoinSeconds;
    if (pthread_timedjoin_np(thread, nullptr, &deadline) == 0) return;
    IVK_LOG(IVK_LOG_ERROR, "ERROR: gamepad server thread did not stop; cancelled.");
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
}

}  // namespace

// A line of the server's start, left out of a quiet one.
#define GAMEPAD_LOG(level, ...)                    \
    do {                                           \
        if (!m_quiet) IVK_LOG(level, __VA_ARGS__); \
    } while (0)

CGamepadUDPServer::CGamepadUDPServer()
    : m_socket(-1),
      m_nextId(0),
      m_msgKey(-1),
      m_msgQueue(-1),
      m_eventThread(),
      m_monitoringThread(),
      m_eventRunning(false),
      m_monitoringRunning(false),
      m_monitor(nullptr),
      m_received(0),
      m_quiet(false),
      m_refusals(kRefusalInterval) {}

// Whether the queue may carry gamepad notices: made and owned by this
// process's user. A queue another user made or owns is theirs to write (any
// address announced as a pad) and to stop the monitor with. One of ours
// that others may write is closed to them first, and what waits in it is
// dropped, since anyone may have written it.
bool CGamepadUDPServer::m_IsOwnQueue(int queue, key_t key) {
    msqid_ds state{};
    if (msgctl(queue, IPC_STAT, &state) != 0) {
        GAMEPAD_LOG(IVK_LOG_ERROR, "ERROR: gamepad queue (key 0x%x) cannot be examined, errno=%d: not used.",
                    static_cast<unsigned>(key), errno);
        return false;
    }
    const uid_t self = geteuid();
    const unsigned mode = state.msg_perm.mode & 0777;
    if (state.msg_perm.uid != self || state.msg_perm.cuid != self) {
        GAMEPAD_LOG(
            IVK_LOG_ERROR,
            "ERROR: gamepad queue (key 0x%x) belongs to another user (owner %u, creator %u, mode %03o), "
            "not to %u: refused, no Wi-Fi gamepads.",
            static_cast<unsigned>(key), static_cast<unsigned>(state.msg_perm.uid),
            static_cast<unsigned>(state.msg_perm.cuid), mode, static_cast<unsigned>(self));
        return false;
    }
    if ((mode & 0077) == 0) return true;
    state.msg_perm.mode = 0600;
    if (msgctl(queue, IPC_SET, &state) != 0) {
        GAMEPAD_LOG(IVK_LOG_ERROR,
                    "ERROR: gamepad queue (key 0x%x, mode %03o) cannot be closed to others, errno=%d.",
                    static_cast<unsigned>(key), mode, errno);
        return false;
    }
    _RemoteConnectionEvent message{};
    int dropped = 0;
    while (dropped < kMaxDropped && msgrcv(queue, &message, kMessageText, 0, IPC_NOWAIT | MSG_NOERROR) >= 0)
        ++dropped;
    GAMEPAD_LOG(IVK_LOG_WARNING,
                "gamepad queue (key 0x%x) was open to other users (mode %03o): closed to them, %d waiting "
                "messages dropped.",
                static_cast<unsigned>(key), mode, dropped);
    return true;
}

CGamepadUDPServer::~CGamepadUDPServer() {
    m_Destory();
}

int CGamepadUDPServer::CreateInstance(IVKControllerMonitorCallback* monitor, bool quiet) {
    std::lock_guard<std::mutex> hold(s_instanceLock);
    if (m_this) return 1;
    m_this = new CGamepadUDPServer();
    if (!m_this) return 0;
    m_this->m_monitor = monitor;
    m_this->m_quiet = quiet;
    if (m_this->m_Create()) {
        m_this->m_quiet = false;
        s_listening = true;
        return 1;
    }
    // A server that could not listen is no server: a later call tries
    // again instead of being handed one that never hears a pad.
    m_this->m_Destory();
    delete m_this;
    m_this = nullptr;
    return 0;
}

CGamepadUDPServer* CGamepadUDPServer::GetInstance() {
    {
        std::lock_guard<std::mutex> hold(s_instanceLock);
        if (m_this) return m_this;
    }
    if (!CreateInstance()) return nullptr;
    std::lock_guard<std::mutex> hold(s_instanceLock);
    return m_this;
}

CGamepadUDPServer* CGamepadUDPServer::Existing() {
    std::lock_guard<std::mutex> hold(s_instanceLock);
    return m_this;
}

bool CGamepadUDPServer::Listening() {
    return s_listening;
}

void CGamepadUDPServer::DestroyInstance() {
    std::lock_guard<std::mutex> hold(s_instanceLock);
    if (!m_this) return;
    s_listening = false;
    m_this->m_Destory();
    delete m_this;
    m_this = nullptr;
}

void CGamepadUDPServer::RegisterMonitorCallback(IVKControllerMonitorCallback* callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_monitor = callback;
}

void CGamepadUDPServer::RegisterEventCallback(IVKControllerEventCallback* callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& client : m_clients) {
        if (client.second.id == callback->m_padId) {
            client.second.callback = callback;
            return;
        }
    }
}

void CGamepadUDPServer::UnregisterEventCallback(IVKControllerEventCallback* callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto client = m_clients.begin(); client != m_clients.end(); ++client) {
        if (client->second.id == callback->m_padId) {
            m_clients.erase(client);
            return;
        }
    }
}

int CGamepadUDPServer::m_Create() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_clients.clear();
    }
    return m_StartServer(kPort);
}

void CGamepadUDPServer::m_Destory() {
    m_StopServer();
    std::lock_guard<std::mutex> hold(m_lock);
    m_clients.clear();
}

int CGamepadUDPServer::m_StartServer(int port) {
    GAMEPAD_LOG(IVK_LOG_INFO, "\n\nGAMEPAD UDP SERVER : START SERVER\n\n");
    const char* root = getenv("IVK_FS_ROOT");
    const std::string keyPath = std::string(root && strlen(root) < 4096 ? root : "") + "/mtd_rwarea/";
    m_msgKey = ftok(keyPath.c_str(), kProjectId);
    if (m_msgKey == -1) {
        GAMEPAD_LOG(IVK_LOG_ERROR, "\nmessage key is invalid\n");
        return 0;
    }
    // Only this user's processes may announce gamepads or stop the monitor.
    m_msgQueue = msgget(m_msgKey, IPC_CREAT | 0600);
    if (m_msgQueue == -1) {
        GAMEPAD_LOG(IVK_LOG_ERROR, "\nmessage id is invalid\n");
        return 0;
    }
    if (!m_IsOwnQueue(m_msgQueue, m_msgKey)) {
        m_msgQueue = -1;
        return 0;
    }
    GAMEPAD_LOG(IVK_LOG_INFO, "Msg key and id %d, %d", m_msgKey, m_msgQueue);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    m_socket = fd;
    // Room for a burst of a few hundred records while the event thread is
    // busy delivering: the connector's ring, not the kernel, decides what
    // is dropped.
    const int receiveBuffer = kReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const timeval receiveWait{kReceiveWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveWait, sizeof receiveWait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        GAMEPAD_LOG(IVK_LOG_ERROR, "ERROR: bind to port %d failed, errno=%d.", port, errno);
        return 0;
    }
    int result = pthread_create(&m_monitoringThread, nullptr, m_MonitoringThread, this);
    if (result != 0) {
        GAMEPAD_LOG(IVK_LOG_ERROR, "ERROR: pthread_create failed. MonThread. ret=[%d].\n", result);
        return 0;
    }
    m_monitoringRunning = true;
    result = pthread_create(&m_eventThread, nullptr, m_EventThread, this);
    if (result != 0) {
        m_StopMonitoringThread();
        GAMEPAD_LOG(IVK_LOG_ERROR, "ERROR: pthread_create failed. EventThread. ret=[%d].\n", result);
        return 0;
    }
    m_eventRunning = true;
    return 1;
}

void CGamepadUDPServer::m_StopServer() {
    m_StopMonitoringThread();
    m_StopEventThread();
    GAMEPAD_LOG(IVK_LOG_INFO, "\nServer is stopped\n");
}

void CGamepadUDPServer::m_StopMonitoringThread() {
    if (m_msgQueue == -1) return;
    if (m_monitoringRunning) {
        struct {
            long type;
            char text[kMessageText];
        } exit{3, {}};
        // Never blocks: on a full queue the monitor is draining it anyway.
        for (int tries = 0; tries < kStopTries; ++tries) {
            if (msgsnd(m_msgQueue, &exit, kMessageText, IPC_NOWAIT) == 0) break;
            if (errno != EAGAIN && errno != EINTR) break;
            usleep(kStopRetryUs);
        }
        JoinWithin(m_monitoringThread);
        m_monitoringRunning = false;
    }
    m_msgQueue = -1;
}

void CGamepadUDPServer::m_StopEventThread() {
    const int fd = m_socket.exchange(-1);
    if (fd == -1) return;
    // Shutting the socket down ends the thread's blocked receive.
    shutdown(fd, SHUT_RDWR);
    if (m_eventRunning) {
        JoinWithin(m_eventThread);
        m_eventRunning = false;
    }
    close(fd);
    m_refusals.Flush(IVKRefusalLog::Clock::now(), true);
}

void* CGamepadUDPServer::m_EventThread(void* server) {
    pthread_setname_np(pthread_self(), "ivk_gp_event");
    static_cast<CGamepadUDPServer*>(server)->m_EventProcess();
    return nullptr;
}

void* CGamepadUDPServer::m_MonitoringThread(void* server) {
    pthread_setname_np(pthread_self(), "ivk_gp_monitor");
    static_cast<CGamepadUDPServer*>(server)->m_MonitoringProcess();
    return nullptr;
}

_IVKControllerEvent CGamepadUDPServer::DecodeRecord(const unsigned char* bytes, size_t size) {
    unsigned char record[kRecordSize] = {};
    memcpy(record, bytes, size < sizeof record ? size : sizeof record);
    uint32_t fields[4];
    memcpy(fields, record, sizeof fields);
    _IVKControllerEvent event{};
    event.time = 0;
    event.type = static_cast<int32_t>(le32toh(fields[1]));
    event.code = static_cast<int32_t>(le32toh(fields[2]));
    event.value = static_cast<int32_t>(le32toh(fields[3]));
    return event;
}

IVKRefusalLog::Reason CGamepadUDPServer::CheckRecord(size_t size, const _IVKControllerEvent& event) {
    if (size != kRecordSize) return IVKRefusalLog::kBadLength;
    if (event.type != IVK_CONTROLLER_EVENT_BUTTON && event.type != IVK_CONTROLLER_EVENT_AXIS)
        return IVKRefusalLog::kBadType;
    return IVKRefusalLog::kReasonCount;
}

void CGamepadUDPServer::m_EventProcess() {
    const int fd = m_socket;
    IVK_LOG(IVK_LOG_INFO, "\nEventProcess started\n");
    while (m_socket != -1) {
        unsigned char bytes[kRecordSize] = {};
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        // MSG_TRUNC gives a longer datagram's whole length, so that it is
        // refused rather than read as its first 16 bytes.
        const ssize_t got =
            recvfrom(fd, bytes, sizeof bytes, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_refusals.Flush();
                continue;
            }
            IVK_LOG(IVK_LOG_ERROR, "\nError reading from socket socket=%d, errno=%d\n", fd, errno);
            m_Lost();
            return;
        }
        // The socket was shut down: its end, not an empty datagram.
        if (m_socket == -1) return;
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
        const uint16_t port = ntohs(sender.sin_port);
        const _IVKControllerEvent event = DecodeRecord(bytes, static_cast<size_t>(got));
        std::lock_guard<std::mutex> hold(m_lock);
        const auto client = m_clients.find(address);
        IVKRefusalLog::Reason refused = CheckRecord(static_cast<size_t>(got), event);
        if (client == m_clients.end())
            refused = IVKRefusalLog::kUnknownSender;
        else if (client->second.port != 0 && client->second.port != port)
            refused = IVKRefusalLog::kOtherPort;
        if (refused != IVKRefusalLog::kReasonCount) {
            m_refusals.Count(address, refused);
            continue;
        }
        if (client->second.port == 0) {
            client->second.port = port;
            IVK_LOG(IVK_LOG_INFO, "INFO: pad %d sends from %s port %u", client->second.id, address, port);
        }
        ++m_received;
        IVK_TRACE("\nRecv %zd, from %s, data = %d, %d, %d, Count = %lu", got, address, event.code, event.type,
                  event.value, m_received);
        if (IVKControllerEventCallback* callback = client->second.callback) {
            pthread_mutex_lock(&callback->m_mutex);
            callback->t_OnReceived(&event);
            pthread_mutex_unlock(&callback->m_mutex);
        }
    }
}

void CGamepadUDPServer::m_MonitoringProcess() {
    IVK_LOG(IVK_LOG_INFO, "\nMonitoringProcess is started\n");
    const int queue = m_msgQueue;
    while (true) {
        _RemoteConnectionEvent message{};
        // A longer message is cut to the text we know rather than left at the
        // head of the queue, where it would fail every receive.
        const ssize_t got = msgrcv(queue, &message, kMessageText, 0, MSG_NOERROR);
        if (got < 0) {
            if (errno == EINTR) continue;
            IVK_LOG(IVK_LOG_ERROR, "\nmessage queue is gone, errno=%d\n", errno);
            m_Lost();
            break;
        }
        IVK_TRACE("\nRet val = %zd, msgsize = %zu\n", got, kMessageText);
        if (static_cast<size_t>(got) != kMessageText) continue;
        if (message.msgType == 1) {
            IVK_LOG(IVK_LOG_INFO, "\nEvent connect\n");
            m_OnConnected(&message);
        } else if (message.msgType == 2) {
            IVK_LOG(IVK_LOG_INFO, "\nEvent disconnect\n");
            m_OnDisconnected(&message);
        } else if (message.msgType == 3) {
            break;
        }
    }
    IVK_LOG(IVK_LOG_INFO, "\nExit from msg loop\n");
}

void CGamepadUDPServer::MessageFields(const _RemoteConnectionEvent& message, std::string& name,
                                      std::string& address) {
    name = BoundedText(message.deviceName, sizeof message.deviceName);
    address = BoundedText(message.address, sizeof message.address);
}

void CGamepadUDPServer::m_OnConnected(const _RemoteConnectionEvent* message) {
    std::string name, key;
    MessageFields(*message, name, key);
    int id;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_clients.count(key)) {
            IVK_LOG(IVK_LOG_INFO, "\nThe device is already connected\n");
            return;
        }
        id = m_nextId++;
        m_clients[key] = {id, name, nullptr, 0};
    }
    IVK_LOG(IVK_LOG_INFO, "\nDevice is connected : %d, %s, %s\n", id, key.c_str(), name.c_str());
    m_Notify(name, id, true);
}

void CGamepadUDPServer::m_OnDisconnected(const _RemoteConnectionEvent* message) {
    std::string name, key;
    MessageFields(*message, name, key);
    int id;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto client = m_clients.find(key);
        if (client == m_clients.end()) {
            IVK_LOG(IVK_LOG_INFO, "\nThe device is not connected\n");
            return;
        }
        id = client->second.id;
    }
    m_Notify(name, id, false);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto client = m_clients.find(key);
    if (client != m_clients.end() && client->second.id == id) m_clients.erase(client);
}

void CGamepadUDPServer::m_Lost() {
    std::map<std::string, Client> gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        gone.swap(m_clients);
    }
    IVK_LOG(IVK_LOG_ERROR, "ERROR: the Wi-Fi gamepad server hears no pad any more; pads gone: %zu.",
            gone.size());
    for (const auto& client : gone) m_Notify(client.second.name, client.second.id, false);
    // Only now may the watcher end this server and make another: it waits
    // for the server's threads, and this one tells the pads gone.
    s_listening = false;
}

void CGamepadUDPServer::m_Notify(const std::string& name, int id, bool connected) {
    IVKControllerMonitorCallback* monitor;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        monitor = m_monitor;
    }
    // Outside the server lock: the notice waits for the whole chain, whose
    // callbacks may register event callbacks.
    if (!monitor) return;
    _IVKControllerDevInfo info{};
    memcpy(info.name, name.data(), name.size() < 127 ? name.size() : 127);
    info.id = id;
    info.kind = IVK_CONTROLLER_KIND_GAMEPAD;
    pthread_mutex_lock(&monitor->m_mutex);
    if (connected)
        monitor->t_OnConnected(&info);
    else
        monitor->t_OnDisconnected(&info);
    pthread_mutex_unlock(&monitor->m_mutex);
}

#undef GAMEPAD_LOG
