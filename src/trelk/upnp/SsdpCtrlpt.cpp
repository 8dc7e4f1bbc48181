// The control point of SSDP: searches with their time limits, and the
// events made of peers' notifications and search answers.

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UpnpInternal.h"

namespace quorvex {
namespace upnp {

namespace {

// How long a search waits for its socket to take the request.
constexpr int SEND_WAIT_MS = 1000;

struct SearchTimeout {
    int eventId;
};

struct ResultData {
    UpnpDiscoveryRecord record;
    void* cookie;
    ClientCallback client;
};

void freeResultData(void* arg) {
    delete static_cast<ResultData*>(arg);
}
void freeTimeout(void* arg) {
    delete static_cast<SearchTimeout*>(arg);
}

void send_search_result(void* arg) {
    std::unique_ptr<ResultData> data(static_cast<ResultData*>(arg));
    deliverClientEvent(data->client, UPNP_DISCOVERY_RESULT, &data->record, data->cookie);
}

void searchExpired(void* arg) {
    std::unique_ptr<SearchTimeout> data(static_cast<SearchTimeout*>(arg));
    ClientCallback client;
    void* cookie = nullptr;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        int handle;
        if (GetClientHandleInfo(&handle, &record) != HANDLE_CLIENT) return;
        for (auto it = record->SsdpSearchList.begin(); it != record->SsdpSearchList.end(); ++it) {
            if (it->timeoutEventId != data->eventId) continue;
            cookie = it->cookie;
            record->SsdpSearchList.erase(it);
            found = true;
            break;
        }
        client = currentClientCallback();
    }
    if (found) deliverClientEvent(client, UPNP_DISCOVERY_TIMEOUT, nullptr, cookie);
}

void copyHeader(httpmsg* msg, int id, char* out) {
    memptr value;
    out[0] = 0;
    if (httpmsg_find_hdr(msg, id, &value)) linecopylen(out, value.buf, value.length);
}

// Whether an answer with this ST answers the search: equal targets only, so
// that a short target does not match every longer one.
bool matches(const SsdpSearchEntry& entry, const std::string& st, int stKind) {
    switch (entry.requestType) {
        case SSDP_ALL:
            return true;
        case SSDP_ROOTDEVICE:
            return stKind == SSDP_ROOTDEVICE;
        case SSDP_DEVICEUDN:
        case SSDP_DEVICETYPE:
        case SSDP_SERVICE:
            return entry.searchTarget == st;
        default:
            return false;
    }
}

}  // namespace

int SearchByTarget(int Mx, const char* St, void* Cookie, int copies) {
    const int kind = ssdp_request_type1(St);
    if (kind == SSDP_SERROR) return UPNP_E_INVALID_PARAM;
    const int mx = Mx < 2 ? 2 : (Mx > 80 ? 80 : Mx);
    char request[1024];
    const int length =
        snprintf(request, sizeof(request),
                 "M-SEARCH * HTTP/1.1\r\nHOST: %s:%d\r\nMAN: \"ssdp:discover\"\r\nMX: %d\r\nST: %s\r\n\r\n",
                 SSDP_IP, gSSDP_PORT.load(), mx, St);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(request)) return UPNP_E_INVALID_PARAM;
    struct sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(gSSDP_PORT.load());
    inet_pton(AF_INET, SSDP_IP, &dest.sin_addr);
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        int handle;
        if (GetClientHandleInfo(&handle, &record) != HANDLE_CLIENT) return UPNP_E_INTERNAL_ERROR;
        std::unique_ptr<SearchTimeout> timeout(new SearchTimeout{0});
        ThreadPoolJob job;
        TPJobInit(&job, searchExpired, timeout.get());
        TPJobSetFreeFunction(&job, freeTimeout);
        TPJobSetPriority(&job, MED_PRIORITY);
        int eventId = 0;
        if (TimerThreadSchedule(&gTimerThread, mx, REL_SEC, &job, SHORT_TERM, &eventId) != 0)
            return UPNP_E_OUTOF_MEMORY;
        timeout.release()->eventId = eventId;
        record->SsdpSearchList.push_back(SsdpSearchEntry{eventId, St, Cookie, kind});
    }
    const int fd = gSsdpReqSocket4.load();
    if (fd == -1) return 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &gIF.address, sizeof(gIF.address));
    struct pollfd writable = {fd, POLLOUT, 0};
    if (poll(&writable, 1, SEND_WAIT_MS) != 1) return UPNP_E_INTERNAL_ERROR;
    for (int i = 0; i < copies; ++i) {
        sendto(fd, request, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&dest),
               sizeof(dest));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

void ssdp_handle_ctrlpt_msg(httpmsg* hmsg, const struct sockaddr_in* dest_addr, int timeout, void* cookie) {
    ClientCallback client;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        client = currentClientCallback();
    }
    if (!client.callback) return;
    if (timeout) {
        deliverClientEvent(client, UPNP_DISCOVERY_TIMEOUT, nullptr, cookie);
        return;
    }
    std::unique_ptr<UpnpDiscoveryRecord> record(new UpnpDiscoveryRecord());
    record->ErrCode = 0;
    record->Expires = -1;
    memptr value;
    if (httpmsg_find_hdr(hmsg, HDR_CACHE_CONTROL, &value)) {
        int age = -1;
        if (matchstr(value.buf, value.length, "%imax-age = %d%0", &age) != PARSE_OK) return;
        record->Expires = age;
    }
    copyHeader(hmsg, HDR_DATE, record->Date);
    record->DestAddr = *dest_addr;
    copyHeader(hmsg, HDR_EXT, record->Ext);
    copyHeader(hmsg, HDR_LOCATION, record->Location);
    if (httpmsg_find_hdr(hmsg, HDR_SERVER, nullptr))
        copyHeader(hmsg, HDR_SERVER, record->Os);
    else
        copyHeader(hmsg, HDR_USER_AGENT, record->Os);
    copyHeader(hmsg, HDR_X_FRIENDLY_NAME, record->FriendlyName);
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* client_record;
        int handle;
        if (GetClientHandleInfo(&handle, &client_record) != HANDLE_CLIENT) return;
        int filled = 0;
        for (const std::string& prefix : client_record->HeaderNames) {
            for (httpheader* h = hmsg->headers; h && filled < UPNP_DISCOVERY_EXTRA_HEADERS; h = h->next) {
                if (h->name.length < prefix.size() ||
                    strncasecmp(h->name.buf, prefix.c_str(), prefix.size()) != 0)
                    continue;
                linecopylen(record->Headers[filled].name, h->name.buf, h->name.length);
                linecopylen(record->Headers[filled].value, h->value.buf, h->value.length);
                ++filled;
            }
            if (filled == UPNP_DISCOVERY_EXTRA_HEADERS) break;
        }
    }
    SsdpEvent event;
    memset(&event, 0, sizeof(event));
    bool ntFound = false;
    bool usnFound = false;
    if (httpmsg_find_hdr(hmsg, HDR_NT, &value)) {
        const std::string nt(value.buf, value.length);
        ntFound = ssdp_request_type(nt.c_str(), &event) == 0;
    }
    if (httpmsg_find_hdr(hmsg, HDR_USN, &value)) {
        const std::string usn(value.buf, value.length);
        usnFound = unique_service_name(usn.c_str(), &event) == 0;
    }
    if (ntFound || usnFound) {
        linecopy(record->DeviceId, event.UDN);
        linecopy(record->DeviceType, event.DeviceType);
        linecopy(record->ServiceType, event.ServiceType);
    }
    if (hmsg->is_request) {
        if (!httpmsg_find_hdr(hmsg, HDR_NTS, &value)) return;
        const std::string nts(value.buf, value.length);
        if (nts == "ssdp:alive") {
            if (ntFound && usnFound && record->Location[0] && record->Expires > 0)
                deliverClientEvent(client, UPNP_DISCOVERY_ALIVE, record.get(), client.cookie);
        } else if (nts == "ssdp:byebye") {
            if (ntFound && usnFound)
                deliverClientEvent(client, UPNP_DISCOVERY_BYEBYE, record.get(), client.cookie);
        }
        return;
    }
    if (!httpmsg_find_hdr(hmsg, HDR_ST, &value)) return;
    const std::string st(value.buf, value.length);
    SsdpEvent stEvent;
    const bool stFound = ssdp_request_type(st.c_str(), &stEvent) == 0;
    if (hmsg->status_code != 200 || record->Expires <= 0 || !record->Location[0] || !usnFound || !stFound)
        return;
    std::vector<std::unique_ptr<ResultData>> results;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* client_record;
        int handle;
        if (GetClientHandleInfo(&handle, &client_record) != HANDLE_CLIENT) return;
        const ClientCallback current = currentClientCallback();
        for (const SsdpSearchEntry& entry : client_record->SsdpSearchList) {
            if (!matches(entry, st, stEvent.RequestType)) continue;
            results.emplace_back(new ResultData{*record, entry.cookie, current});
        }
    }
    for (auto& result : results) {
        ThreadPoolJob job;
        TPJobInit(&job, send_search_result, result.get());
        TPJobSetFreeFunction(&job, freeResultData);
        TPJobSetPriority(&job, MED_PRIORITY);
        if (ThreadPoolAdd(&gRecvThreadPool, &job, nullptr) == 0) result.release();
    }
}

}  // namespace upnp
}  // namespace quorvex
