#ifndef QUORVEX_UPNP_UPNPINTERNAL_H
#define QUORVEX_UPNP_UPNPINTERNAL_H

// The core's process-wide state, shared by its API, the SSDP sockets, the
// device side and the control point.

#include <netinet/in.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "HttpParser.h"
#include "ThreadPool.h"
#include "TimerThread.h"
#include "UpnpApi.h"

typedef struct _IXML_Document IXML_Document;
typedef struct _IXML_NodeList IXML_NodeList;

namespace quorvex {
namespace upnp {

enum Upnp_Handle_Type { HANDLE_INVALID = -1, HANDLE_CLIENT = 0, HANDLE_DEVICE = 1 };

constexpr int NUM_HANDLE = 200;
constexpr int DEFAULT_MAXAGE = 1800;

struct SsdpSearchEntry {
    int timeoutEventId;
    std::string searchTarget;
    void* cookie;
    int requestType;
};

struct UpnpHandleRecord {
    Upnp_Handle_Type HType = HANDLE_INVALID;
    Upnp_FunPtr Callback = nullptr;
    void* Cookie = nullptr;
    int aliasInstalled = 0;
    char DescURL[LINE_SIZE] = {};
    char LowerDescURL[LINE_SIZE] = {};
    char FriendlyName[LINE_SIZE] = {};
    int MaxAge = 0;
    IXML_Document* DescDocument = nullptr;
    IXML_NodeList* DeviceList = nullptr;
    IXML_NodeList* ServiceList = nullptr;
    int DeviceAf = AF_INET;
    int NumCopy = 2;
    std::list<SsdpSearchEntry> SsdpSearchList;
    std::vector<std::string> HeaderNames;
    std::vector<std::string> ReplyHeaders;
    // The timer event of the device's advertisement cycle, 0 when none.
    int AdvertiseEventId = 0;
};

// Idle, running and finishing: calls meet UPNP_E_FINISH unless running.
enum { SDK_IDLE = 0, SDK_RUNNING = 1, SDK_FINISHING = 2 };
extern std::atomic<int> UpnpSdkInit;
extern std::atomic<int> UpnpSdkDeviceRegisteredV4;
extern std::atomic<int> UpnpSdkClientRegistered;

// Guards the handle table and every record. Taken before any other lock of
// the core; callbacks are called without it.
extern std::mutex GlobalHndRWLock;

// The interface the core runs on; set by UpnpInit before any thread starts
// and read-only until UpnpFinish has stopped them all.
struct CoreInterface {
    char ipv4[22];
    unsigned int index;
    struct in_addr address;
    struct in_addr netmask;
};
extern CoreInterface gIF;
// The multicast group of discovery, on the port below.
constexpr const char* SSDP_IP = "239.255.255.250";
extern std::atomic<unsigned short> gSSDP_PORT;
extern std::atomic<unsigned char> gSSDP_TTL;
extern char gUpnpSdkNLSuuid[44];
extern std::atomic<int> gSsdpReqSocket4;

extern ThreadPool gSendThreadPool;
extern ThreadPool gRecvThreadPool;
extern ThreadPool gMiniServerThreadPool;
extern TimerThread gTimerThread;

// The control point's callback as taken under GlobalHndRWLock: it is
// called only while that same registration lasts, and unregistering waits
// for the calls under way, so that no call reaches a caller who has let go.
struct ClientCallback {
    Upnp_FunPtr callback = nullptr;
    void* cookie = nullptr;
    unsigned long generation = 0;
};
// With GlobalHndRWLock held: the registered control point's callback, or
// one with a null callback when none is registered.
ClientCallback currentClientCallback();
// Without GlobalHndRWLock held: calls the callback with the cookie when
// its registration still stands.
void deliverClientEvent(const ClientCallback& client, int eventType, const UpnpDiscoveryRecord* record,
                        void* cookie);

// With GlobalHndRWLock held.
Upnp_Handle_Type GetHandleInfo(int Hnd, UpnpHandleRecord** HndInfo);
Upnp_Handle_Type GetDeviceHandleInfo(int AddressFamily, int* device_handle_out, UpnpHandleRecord** HndInfo);
Upnp_Handle_Type GetClientHandleInfo(int* client_handle_out, UpnpHandleRecord** HndInfo);

// The mini-server: the SSDP receive loop's start and stop.
int StartMiniServer(unsigned short ssdpPort, unsigned char ttl);
int StopMiniServer();

// SSDP sockets and intake.
enum SsdpSearchType {
    SSDP_SERROR = -1,
    SSDP_ALL = 0,
    SSDP_ROOTDEVICE = 1,
    SSDP_DEVICEUDN = 2,
    SSDP_DEVICETYPE = 3,
    SSDP_SERVICE = 4,
};
struct SsdpEvent {
    int RequestType;
    int ErrCode;
    char UDN[LINE_SIZE];
    char DeviceType[LINE_SIZE];
    char ServiceType[LINE_SIZE];
};
int ssdp_request_type1(const char* cmd);
int ssdp_request_type(const char* cmd, SsdpEvent* Evt);
int unique_service_name(const char* cmd, SsdpEvent* Evt);

// The socket set of the receive loop.
struct MiniServerSockArray {
    int stopPipe[2];
    int ssdpSock4;
    int ssdpReqSock4;
};
int get_ssdp_sockets(MiniServerSockArray* out);
// The loop: returns when the stop pipe is written to or closed, after
// closing every socket of the set.
void RunSsdpReceiveLoop(MiniServerSockArray* sockets);
// Handles one datagram (from the search socket when fromSearchSocket) as
// the receive pool's job does; for tests and the fuzz target.
void HandleSsdpDatagram(const char* bytes, size_t length, const struct sockaddr_in& from,
                        bool fromSearchSocket);
// Whether a sender may have another search answered now: a few per second
// each, so that one source cannot have the TV flood a third party.
bool ssdp_reply_allowed(const struct sockaddr_in& from);

// The device side.
int AdvertiseAndReply(int AdFlag, UpnpDevice_Handle Hnd, int SearchType, const struct sockaddr* DestAddr,
                      const char* DeviceType, const char* DeviceUDN, const char* ServiceType, int Exp);
void ssdp_handle_device_request(httpmsg* hmsg, const struct sockaddr_in* dest_addr);

// The control point.
int SearchByTarget(int Mx, const char* St, void* Cookie, int copies);
void ssdp_handle_ctrlpt_msg(httpmsg* hmsg, const struct sockaddr_in* dest_addr, int timeout, void* cookie);

}  // namespace upnp
}  // namespace quorvex

#endif
