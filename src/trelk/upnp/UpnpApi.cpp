#include "UpnpApi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <upnp/ixml.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Thread.h"
#include "UpnpInternal.h"
#include "UpnpUuid.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {

std::atomic<int> UpnpSdkInit{SDK_IDLE};
std::atomic<int> UpnpSdkDeviceRegisteredV4{0};
std::atomic<int> UpnpSdkClientRegistered{0};
std::mutex GlobalHndRWLock;
CoreInterface gIF = {};
std::atomic<unsigned short> gSSDP_PORT{1900};
std::atomic<unsigned char> gSSDP_TTL{4};
char gUpnpSdkNLSuuid[44] = {};
std::atomic<int> gSsdpReqSocket4{-1};
ThreadPool gSendThreadPool;
ThreadPool gRecvThreadPool;
ThreadPool gMiniServerThreadPool;
TimerThread gTimerThread;

namespace {

base::ThreadConfig THREAD_UPNP_SEND("UPNP_SEND", 0, 32768);
base::ThreadConfig THREAD_UPNP_RECV("UPNP_RECV", 0, 32768);
base::ThreadConfig THREAD_UPNP_MINISERVER("UPNP_MINISERVER", 0, 32768);

// How long unregistering the control point waits for callbacks under way.
constexpr auto CALLBACK_DRAIN_WAIT = std::chrono::seconds(5);

// Serialises UpnpInit and UpnpFinish.
std::mutex gSDKInitMutex;
std::unique_ptr<UpnpHandleRecord> HandleTable[NUM_HANDLE];
// The address text handed out by UpnpGetServerIpAddress; written only while
// no other thread of the core runs.
char gServerIp[22];

// Callbacks under way, by registration.
std::mutex gCallbackMutex;
std::condition_variable gCallbackDone;
int gCallbacksInFlight = 0;
unsigned long gClientGeneration = 0;
thread_local int t_inCallback = 0;

bool running() {
    return UpnpSdkInit.load() == SDK_RUNNING;
}

ThreadPoolAttr poolAttr() {
    ThreadPoolAttr attr;
    TPAttrInit(&attr);
    attr.minThreads = 2;
    attr.maxThreads = 12;
    attr.stackSize = 32768;
    attr.jobsPerThread = 10;
    attr.maxIdleTime = 5000;
    attr.maxJobsTotal = 100;
    return attr;
}

// Fills gIF from the interface that holds the address, or from the first
// up, non-loopback, multicast interface with an IPv4 address when hostIP is
// null. UPNP_E_INVALID_INTERFACE when there is none: the core must not run
// on the unspecified address.
int findInterface(const char* hostIP) {
    struct in_addr wanted = {};
    if (hostIP && inet_pton(AF_INET, hostIP, &wanted) != 1) return UPNP_E_INVALID_INTERFACE;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return UPNP_E_INIT;
    int result = UPNP_E_INVALID_INTERFACE;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
        const struct in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (hostIP) {
            if (address.s_addr != wanted.s_addr) continue;
        } else if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) ||
                   !(entry->ifa_flags & IFF_MULTICAST)) {
            continue;
        }
        gIF.address = address;
        gIF.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
        gIF.index = if_nametoindex(entry->ifa_name);
        inet_ntop(AF_INET, &address, gIF.ipv4, sizeof(gIF.ipv4));
        result = UPNP_E_SUCCESS;
        break;
    }
    freeifaddrs(list);
    return result;
}

int lowestEmptySlot() {
    for (int i = 1; i < NUM_HANDLE; ++i)
        if (!HandleTable[i]) return i;
    return -1;
}

void freeDescription(UpnpHandleRecord& record) {
    if (record.DeviceList) ixmlNodeList_free(record.DeviceList);
    if (record.ServiceList) ixmlNodeList_free(record.ServiceList);
    if (record.DescDocument) ixmlDocument_free(record.DescDocument);
    record.DeviceList = record.ServiceList = nullptr;
    record.DescDocument = nullptr;
}

// With GlobalHndRWLock held: withdraws a scheduled event and frees its data.
void withdrawTimerEvent(int& eventId) {
    if (eventId == 0) return;
    ThreadPoolJob job;
    if (TimerThreadRemove(&gTimerThread, eventId, &job) == 0 && job.free_func) job.free_func(job.arg);
    eventId = 0;
}

// The data of one re-advertisement.
struct AdvertiseCycle {
    UpnpDevice_Handle handle;
    int maxAge;
    int eventId;
};

void freeCycle(void* arg) {
    delete static_cast<AdvertiseCycle*>(arg);
}

int sendAdvertisement(UpnpDevice_Handle Hnd, int Exp, int firedEventId);

void AutoAdvertise(void* arg) {
    std::unique_ptr<AdvertiseCycle> cycle(static_cast<AdvertiseCycle*>(arg));
    if (!running()) return;
    int eventId;
    {
        // Written under this lock once the timer had taken the event.
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        eventId = cycle->eventId;
    }
    sendAdvertisement(cycle->handle, cycle->maxAge, eventId);
}

// firedEventId: the cycle event that runs this pass, 0 for a call of the
// caller's. A cycle that was replaced or withdrawn meanwhile ends here.
int sendAdvertisement(UpnpDevice_Handle Hnd, int Exp, int firedEventId) {
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
        if (firedEventId != 0) {
            if (record->AdvertiseEventId != firedEventId) return UPNP_E_SUCCESS;
            record->AdvertiseEventId = 0;
        }
        if (Exp <= 0) Exp = DEFAULT_MAXAGE;
        record->MaxAge = Exp;
    }
    const int result = AdvertiseAndReply(1, Hnd, 0, nullptr, nullptr, nullptr, nullptr, Exp);
    if (result != UPNP_E_SUCCESS) return result;
    std::unique_ptr<AdvertiseCycle> cycle(new AdvertiseCycle{Hnd, Exp, 0});
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    UpnpHandleRecord* record;
    if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
    // One cycle per device, refreshed at half the announced age so that
    // peers never see the device expire between two passes.
    withdrawTimerEvent(record->AdvertiseEventId);
    ThreadPoolJob job;
    TPJobInit(&job, AutoAdvertise, cycle.get());
    TPJobSetFreeFunction(&job, freeCycle);
    TPJobSetPriority(&job, MED_PRIORITY);
    int eventId = 0;
    const int scheduled =
        TimerThreadSchedule(&gTimerThread, Exp / 2 > 0 ? Exp / 2 : 1, REL_SEC, &job, SHORT_TERM, &eventId);
    if (scheduled != 0) return scheduled;
    cycle.release()->eventId = eventId;
    record->AdvertiseEventId = eventId;
    return UPNP_E_SUCCESS;
}

int unregisterRootDevice(UpnpDevice_Handle Hnd) {
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
        withdrawTimerEvent(record->AdvertiseEventId);
    }
    const int result = AdvertiseAndReply(-1, Hnd, 0, nullptr, nullptr, nullptr, nullptr, 0);
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    UpnpHandleRecord* record;
    if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
    withdrawTimerEvent(record->AdvertiseEventId);
    freeDescription(*record);
    HandleTable[Hnd].reset();
    UpnpSdkDeviceRegisteredV4 = 0;
    return result;
}

int unregisterClient(UpnpClient_Handle Hnd) {
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        int client;
        if (!UpnpSdkClientRegistered || GetClientHandleInfo(&client, &record) != HANDLE_CLIENT ||
            client != Hnd)
            return UPNP_E_INVALID_HANDLE;
        for (SsdpSearchEntry& entry : record->SsdpSearchList) withdrawTimerEvent(entry.timeoutEventId);
        HandleTable[Hnd].reset();
        UpnpSdkClientRegistered = 0;
        std::lock_guard<std::mutex> calls(gCallbackMutex);
        ++gClientGeneration;
    }
    // A callback that unregisters from inside waits for no one but itself.
    if (t_inCallback == 0) {
        std::unique_lock<std::mutex> calls(gCallbackMutex);
        gCallbackDone.wait_for(calls, CALLBACK_DRAIN_WAIT, [] { return gCallbacksInFlight == 0; });
    }
    return UPNP_E_SUCCESS;
}

void shutDownThreads() {
    TimerThreadShutdown(&gTimerThread);
    StopMiniServer();
    ThreadPoolShutdown(&gMiniServerThreadPool);
    ThreadPoolShutdown(&gRecvThreadPool);
    ThreadPoolShutdown(&gSendThreadPool);
}

}  // namespace

ClientCallback currentClientCallback() {
    ClientCallback client;
    UpnpHandleRecord* record;
    int handle;
    if (GetClientHandleInfo(&handle, &record) != HANDLE_CLIENT) return client;
    client.callback = record->Callback;
    client.cookie = record->Cookie;
    std::lock_guard<std::mutex> calls(gCallbackMutex);
    client.generation = gClientGeneration;
    return client;
}

void deliverClientEvent(const ClientCallback& client, int eventType, const UpnpDiscoveryRecord* record,
                        void* cookie) {
    if (!client.callback) return;
    {
        std::lock_guard<std::mutex> calls(gCallbackMutex);
        if (client.generation != gClientGeneration || !UpnpSdkClientRegistered) return;
        ++gCallbacksInFlight;
    }
    ++t_inCallback;
    client.callback(eventType, record, cookie);
    --t_inCallback;
    std::lock_guard<std::mutex> calls(gCallbackMutex);
    --gCallbacksInFlight;
    gCallbackDone.notify_all();
}

Upnp_Handle_Type GetHandleInfo(int Hnd, UpnpHandleRecord** HndInfo) {
    if (Hnd < 1 || Hnd >= NUM_HANDLE || !HandleTable[Hnd]) return HANDLE_INVALID;
    *HndInfo = HandleTable[Hnd].get();
    return HandleTable[Hnd]->HType;
}

Upnp_Handle_Type GetDeviceHandleInfo(int AddressFamily, int* device_handle_out, UpnpHandleRecord** HndInfo) {
    *device_handle_out = -1;
    if (AddressFamily != AF_INET || !UpnpSdkDeviceRegisteredV4) return HANDLE_INVALID;
    for (int i = 1; i < NUM_HANDLE; ++i) {
        if (!HandleTable[i] || HandleTable[i]->HType != HANDLE_DEVICE ||
            HandleTable[i]->DeviceAf != AddressFamily)
            continue;
        *device_handle_out = i;
        *HndInfo = HandleTable[i].get();
        return HANDLE_DEVICE;
    }
    return HANDLE_INVALID;
}

Upnp_Handle_Type GetClientHandleInfo(int* client_handle_out, UpnpHandleRecord** HndInfo) {
    for (int i : {1, 2}) {
        if (!HandleTable[i] || HandleTable[i]->HType != HANDLE_CLIENT) continue;
        *client_handle_out = i;
        *HndInfo = HandleTable[i].get();
        return HANDLE_CLIENT;
    }
    *client_handle_out = -1;
    return HANDLE_INVALID;
}

int UpnpInit(const char* hostIP, unsigned short destPort, unsigned char ttl) {
    std::lock_guard<std::mutex> init(gSDKInitMutex);
    if (UpnpSdkInit.load() != SDK_IDLE) return UPNP_E_INIT;
    UpnpUuid nls;
    uuid_create(&nls);
    uuid_unpack(&nls, gUpnpSdkNLSuuid);
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        for (auto& slot : HandleTable) slot.reset();
        UpnpSdkDeviceRegisteredV4 = 0;
        UpnpSdkClientRegistered = 0;
    }
    int result = findInterface(hostIP);
    if (result != UPNP_E_SUCCESS) return result;
    strcpy(gServerIp, gIF.ipv4);
    const ThreadPoolAttr attr = poolAttr();
    if (ThreadPoolInit(&gSendThreadPool, &attr, &THREAD_UPNP_SEND) != 0 ||
        ThreadPoolInit(&gRecvThreadPool, &attr, &THREAD_UPNP_RECV) != 0 ||
        ThreadPoolInit(&gMiniServerThreadPool, &attr, &THREAD_UPNP_MINISERVER) != 0) {
        shutDownThreads();
        return UPNP_E_INIT_FAILED;
    }
    result = TimerThreadInit(&gTimerThread, &gSendThreadPool);
    if (result != 0) {
        shutDownThreads();
        return result;
    }
    UpnpSdkInit = SDK_RUNNING;
    result = StartMiniServer(destPort, ttl);
    if (result != UPNP_E_SUCCESS) {
        UpnpSdkInit = SDK_FINISHING;
        shutDownThreads();
        UpnpSdkInit = SDK_IDLE;
        return result;
    }
    return UPNP_E_SUCCESS;
}

int UpnpFinish() {
    std::lock_guard<std::mutex> init(gSDKInitMutex);
    int expected = SDK_RUNNING;
    if (!UpnpSdkInit.compare_exchange_strong(expected, SDK_FINISHING)) return UPNP_E_FINISH;
    int device = -1;
    int client = -1;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        GetDeviceHandleInfo(AF_INET, &device, &record);
        GetClientHandleInfo(&client, &record);
    }
    if (device != -1) unregisterRootDevice(device);
    if (client != -1) unregisterClient(client);
    // Every thread of the core has ended before its state is cleared.
    shutDownThreads();
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        for (auto& slot : HandleTable)
            if (slot) freeDescription(*slot), slot.reset();
    }
    UpnpSdkInit = SDK_IDLE;
    return UPNP_E_SUCCESS;
}

const char* UpnpGetServerIpAddress() {
    return running() ? gServerIp : nullptr;
}

unsigned short UpnpGetSSDPPort() {
    return gSSDP_PORT.load();
}

int UpnpRegisterRootDevice(const char* DescUrl, const char* description, size_t /*bufferLen*/, int keep,
                           int copies, Upnp_FunPtr Fun, const void* Cookie, UpnpDevice_Handle* Hnd) {
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    if (!running()) return UPNP_E_FINISH;
    if (!Fun || !Hnd || !DescUrl || !description) return UPNP_E_INVALID_PARAM;
    if (UpnpSdkDeviceRegisteredV4) return UPNP_E_ALREADY_REGISTERED;
    const int slot = lowestEmptySlot();
    if (slot < 0) {
        *Hnd = UPNP_E_OUTOF_HANDLE;
        return UPNP_E_OUTOF_MEMORY;
    }
    std::unique_ptr<UpnpHandleRecord> record(new UpnpHandleRecord);
    linecopy(record->DescURL, DescUrl);
    const int parsed = ixmlParseBufferEx(description, &record->DescDocument);
    if (parsed != IXML_SUCCESS)
        return parsed == IXML_INSUFFICIENT_MEMORY ? UPNP_E_OUTOF_MEMORY : UPNP_E_INVALID_DESC;
    linecopy(record->LowerDescURL, record->DescURL);
    record->Callback = Fun;
    record->aliasInstalled = keep != 0;
    record->Cookie = const_cast<void*>(Cookie);
    record->HType = HANDLE_DEVICE;
    record->MaxAge = DEFAULT_MAXAGE;
    record->NumCopy = copies > 0 ? copies : 2;
    record->DeviceAf = AF_INET;
    record->DeviceList = ixmlDocument_getElementsByTagName(record->DescDocument, "device");
    record->ServiceList = ixmlDocument_getElementsByTagName(record->DescDocument, "serviceList");
    bool named = false;
    if (record->DeviceList) {
        IXML_NodeList* names = ixmlDocument_getElementsByTagName(record->DescDocument, "friendlyName");
        const unsigned long count = names ? ixmlNodeList_length(names) : 0;
        for (unsigned long i = 0; i < count && !named; ++i) {
            IXML_Node* text = ixmlNode_getFirstChild(ixmlNodeList_item(names, i));
            if (!text || ixmlNode_getNodeType(text) != eTEXT_NODE) continue;
            const char* value = ixmlNode_getNodeValue(text);
            linecopy(record->FriendlyName, value ? value : "");
            named = true;
        }
        if (names) ixmlNodeList_free(names);
    }
    if (!named) {
        freeDescription(*record);
        return UPNP_E_INVALID_DESC;
    }
    *Hnd = slot;
    HandleTable[slot] = std::move(record);
    UpnpSdkDeviceRegisteredV4 = 1;
    return UPNP_E_SUCCESS;
}

int UpnpSetDeviceReplyHeaders(UpnpDevice_Handle Hnd, const char* const* lines, int count) {
    if (count > 0 && !lines) return UPNP_E_INVALID_PARAM;
    if (!running()) return UPNP_E_FINISH;
    // Each line goes out verbatim between the core's own headers: one with
    // a line end would let its text add headers or end the message.
    for (int i = 0; i < count; ++i) {
        const char* line = lines[i];
        if (!line || strpbrk(line, "\r\n")) return UPNP_E_INVALID_PARAM;
        const char* colon = strchr(line, ':');
        if (!colon || colon == line) return UPNP_E_INVALID_PARAM;
        for (const char* c = line; c < colon; ++c)
            if (*c <= ' ' || *c >= 127) return UPNP_E_INVALID_PARAM;
    }
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    UpnpHandleRecord* record;
    if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
    record->ReplyHeaders.clear();
    for (int i = 0; i < count; ++i) record->ReplyHeaders.emplace_back(lines[i]);
    return UPNP_E_SUCCESS;
}

int UpnpSendAdvertisement(UpnpDevice_Handle Hnd, int Exp) {
    if (!running()) return UPNP_E_FINISH;
    return sendAdvertisement(Hnd, Exp, 0);
}

int UpnpStopAdvertisement(UpnpDevice_Handle Hnd) {
    if (!running()) return UPNP_E_FINISH;
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    UpnpHandleRecord* record;
    if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
    withdrawTimerEvent(record->AdvertiseEventId);
    return UPNP_E_SUCCESS;
}

int UpnpUnRegisterRootDevice(UpnpDevice_Handle Hnd) {
    if (!running()) return UPNP_E_FINISH;
    return unregisterRootDevice(Hnd);
}

int UpnpRegisterClient2(Upnp_FunPtr Fun, const void* Cookie, const char* const* headerNames, int count,
                        UpnpClient_Handle* Hnd) {
    if (!running()) return UPNP_E_FINISH;
    if (!Fun || !Hnd) return UPNP_E_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    if (UpnpSdkClientRegistered) return UPNP_E_ALREADY_REGISTERED;
    if (count < 0 || (count > 0 && !headerNames)) return UPNP_E_INVALID_PARAM;
    for (int i = 0; i < count; ++i)
        if (!headerNames[i]) return UPNP_E_INVALID_PARAM;
    const int slot = lowestEmptySlot();
    if (slot < 0) {
        *Hnd = UPNP_E_OUTOF_HANDLE;
        return UPNP_E_OUTOF_MEMORY;
    }
    std::unique_ptr<UpnpHandleRecord> record(new UpnpHandleRecord);
    record->HType = HANDLE_CLIENT;
    record->Callback = Fun;
    record->Cookie = const_cast<void*>(Cookie);
    record->MaxAge = 0;
    for (int i = 0; i < count; ++i) record->HeaderNames.emplace_back(headerNames[i]);
    *Hnd = slot;
    HandleTable[slot] = std::move(record);
    UpnpSdkClientRegistered = 1;
    return UPNP_E_SUCCESS;
}

int UpnpRegisterClient(Upnp_FunPtr Fun, const void* Cookie, UpnpClient_Handle* Hnd) {
    return UpnpRegisterClient2(Fun, Cookie, nullptr, 0, Hnd);
}

int UpnpUnRegisterClient(UpnpClient_Handle Hnd) {
    if (!running()) return UPNP_E_FINISH;
    return unregisterClient(Hnd);
}

int UpnpSearchAsync(UpnpClient_Handle Hnd, int Mx, int copies, const char* Target, const void* Cookie) {
    if (!running()) return UPNP_E_FINISH;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        if (GetHandleInfo(Hnd, &record) != HANDLE_CLIENT) return UPNP_E_INVALID_HANDLE;
    }
    if (Mx <= 0) Mx = 5;
    if (!Target) return UPNP_E_INVALID_PARAM;
    if (copies <= 0) copies = 2;
    SearchByTarget(Mx, Target, const_cast<void*>(Cookie), copies);
    return UPNP_E_SUCCESS;
}

int UpnpResolveURL(const char* BaseURL, const char* RelURL, char* AbsURL) {
    if (!RelURL) return UPNP_E_INVALID_PARAM;
    char* resolved = resolve_rel_url(BaseURL, RelURL);
    if (!resolved) return UPNP_E_INVALID_URL;
    strcpy(AbsURL, resolved);
    free(resolved);
    return UPNP_E_SUCCESS;
}

int UpnpResolveURL2(const char* BaseURL, const char* RelURL, char** AbsURL) {
    if (!RelURL) return UPNP_E_INVALID_PARAM;
    *AbsURL = resolve_rel_url(BaseURL, RelURL);
    return *AbsURL ? UPNP_E_SUCCESS : UPNP_E_INVALID_URL;
}

}  // namespace upnp
}  // namespace quorvex
