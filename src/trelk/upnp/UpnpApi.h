#ifndef QUORVEX_UPNP_UPNPAPI_H
#define QUORVEX_UPNP_UPNPAPI_H

#include <netinet/in.h>

#include <cstddef>

#include "MemBuffer.h"
#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

typedef int UpnpClient_Handle;
typedef int UpnpDevice_Handle;

// Events of the control point's callback.
enum Upnp_EventType {
    UPNP_DISCOVERY_ALIVE = 0,
    UPNP_DISCOVERY_BYEBYE = 1,
    UPNP_DISCOVERY_RESULT = 2,
    UPNP_DISCOVERY_TIMEOUT = 3,
};

constexpr int UPNP_DISCOVERY_EXTRA_HEADERS = 8;

// What a discovery event tells; valid only during the callback.
struct UpnpDiscoveryRecord {
    int ErrCode;
    int Expires;  // max-age of CACHE-CONTROL, -1 without one
    char DeviceId[LINE_SIZE];
    char DeviceType[LINE_SIZE];
    char ServiceType[LINE_SIZE];
    char ServiceVer[LINE_SIZE];
    char Location[LINE_SIZE];
    char FriendlyName[LINE_SIZE];
    struct {
        char name[LINE_SIZE];
        char value[LINE_SIZE];
    } Headers[UPNP_DISCOVERY_EXTRA_HEADERS];
    char Os[LINE_SIZE];
    char Date[LINE_SIZE];
    char Ext[LINE_SIZE];
    struct sockaddr_in DestAddr;
};

// The callback's result is ignored. It runs on a core thread without the
// core's locks held, so it may call the core.
typedef int (*Upnp_FunPtr)(int eventType, const void* event, void* cookie);

// Starts the core on an IPv4 address (null: the first up, non-loopback
// interface's). 0, UPNP_E_INIT when already running, UPNP_E_INVALID_INTERFACE
// when no address is found, or the failure of a thread or socket.
int UpnpInit(const char* hostIP, unsigned short destPort, unsigned char ttl);
// Unregisters what is registered, stops every thread of the core and waits
// for them. Calls made meanwhile get UPNP_E_FINISH.
int UpnpFinish();
// The address in use (a copy that stays valid), or null when not running.
const char* UpnpGetServerIpAddress();
unsigned short UpnpGetSSDPPort();

int UpnpRegisterRootDevice(const char* DescUrl, const char* description, size_t bufferLen, int keep,
                           int copies, Upnp_FunPtr Fun, const void* Cookie, UpnpDevice_Handle* Hnd);
// Extra header lines of the device's alive messages and search replies:
// whole "Name: value" lines without line end. A line with CR or LF, or
// without a name before its colon, refuses the call (UPNP_E_INVALID_PARAM).
int UpnpSetDeviceReplyHeaders(UpnpDevice_Handle Hnd, const char* const* lines, int count);
// Advertises now and again every max-age/2 seconds until the device is
// unregistered or advertised anew (one cycle per device).
int UpnpSendAdvertisement(UpnpDevice_Handle Hnd, int Exp);
// Ends the device's advertisement cycle; it stays registered and answers
// searches. 0 or UPNP_E_INVALID_HANDLE.
int UpnpStopAdvertisement(UpnpDevice_Handle Hnd);
int UpnpUnRegisterRootDevice(UpnpDevice_Handle Hnd);
int UpnpRegisterClient2(Upnp_FunPtr Fun, const void* Cookie, const char* const* headerNames, int count,
                        UpnpClient_Handle* Hnd);
int UpnpRegisterClient(Upnp_FunPtr Fun, const void* Cookie, UpnpClient_Handle* Hnd);
int UpnpSearchAsync(UpnpClient_Handle Hnd, int Mx, int copies, const char* TTarget_constarget,
                    const void* Cookie);
int UpnpUnRegisterClient(UpnpClient_Handle Hnd);

// The reference resolved against the base into the caller's buffer (at
// least the length of both), or a malloc'ed copy.
int UpnpResolveURL(const char* BaseURL, const char* RelURL, char* AbsURL);
int UpnpResolveURL2(const char* BaseURL, const char* RelURL, char** AbsURL);

}  // namespace upnp
}  // namespace quorvex

#endif
