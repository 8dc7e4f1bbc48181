// The device side of SSDP: alive and byebye passes over the description's
// devices and services, and the delayed replies to searches.

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>
#include <upnp/ixml.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HttpMessage.h"
#include "UpnpInternal.h"

namespace quorvex {
namespace upnp {

namespace {

enum SsdpMessageKind { SSDP_BYEBYE = 0, SSDP_ALIVE = 1, SSDP_REPLY = 2 };
constexpr const char* OPT_VALUE = "\"http://schemas.upnp.org/upnp/1/0/\"; ns=01";
constexpr size_t TYPE_SIZE = 100;

// A message text, or the empty text when it could not be built.
std::string BuildSsdpMessage(int kind, const char* ntOrSt, const char* usn, const char* location,
                             const char* friendlyName, const std::vector<std::string>* replyHeaders,
                             int maxAge) {
    membuffer buf;
    membuffer_init(&buf);
    buf.size_inc = 30;
    int result;
    // Status or request line, then the headers in the order peers expect.
    if (kind == SSDP_REPLY) {
        result = http_MakeMessage(
            &buf, 1, 1, "RsdcDscsscsscsscSXcssc", 200, "CACHE-CONTROL: max-age=", static_cast<size_t>(maxAge),
            "EXT:", "LOCATION: ", location, "OPT: ", OPT_VALUE, "01-NLS: ", gUpnpSdkNLSuuid, "ZOKA TRELK",
            "X-Friendly-Name: ", friendlyName);
    } else {
        result = http_MakeMessage(&buf, 1, 1, "QsssdcsdcsscsscsscsscsscSXcssc", HTTPMETHOD_NOTIFY, "*",
                                  size_t(1), "HOST: ", SSDP_IP, ":", static_cast<size_t>(gSSDP_PORT.load()),
                                  "CACHE-CONTROL: max-age=", static_cast<size_t>(maxAge),
                                  "LOCATION: ", location, "OPT: ", OPT_VALUE, "01-NLS: ", gUpnpSdkNLSuuid,
                                  "NT: ", ntOrSt, "NTS: ", kind == SSDP_ALIVE ? "ssdp:alive" : "ssdp:byebye",
                                  "ZOKA TRELK", "X-Friendly-Name: ", friendlyName);
    }
    if (result == 0 && replyHeaders && kind != SSDP_BYEBYE)
        for (const std::string& line : *replyHeaders)
            if ((result = http_MakeMessage(&buf, 1, 1, "sc", line.c_str())) != 0) break;
    if (result == 0 && kind == SSDP_REPLY) result = http_MakeMessage(&buf, 1, 1, "ssc", "ST: ", ntOrSt);
    if (result == 0)
        result = http_MakeMessage(&buf, 1, 1,
                                  "ssc"
                                  "c",
                                  "USN: ", usn);
    std::string text;
    if (result == 0 && buf.buf) text.assign(buf.buf, buf.length);
    membuffer_destroy(&buf);
    return text;
}

// Sends the messages in order from one fresh socket.
int NewRequestHandler(const struct sockaddr_in& dest, const std::vector<std::string>& messages) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return UPNP_E_OUTOF_SOCKET;
    const int ttl = gSSDP_TTL.load();
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &gIF.address, sizeof(gIF.address));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    int result = UPNP_E_SUCCESS;
    for (const std::string& message : messages) {
        if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&dest),
                   sizeof(dest)) < 0) {
            result = UPNP_E_SOCKET_WRITE;
            break;
        }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return result;
}

struct sockaddr_in groupAddress() {
    struct sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(gSSDP_PORT.load());
    inet_pton(AF_INET, SSDP_IP, &group.sin_addr);
    return group;
}

std::string usnOf(const char* udn, const char* type) {
    return std::string(udn) + "::" + type;
}

int sendGroup(const struct sockaddr_in& dest, const std::vector<std::string>& messages) {
    for (const std::string& m : messages)
        if (m.empty()) return UPNP_E_OUTOF_MEMORY;
    return NewRequestHandler(dest, messages);
}

struct Target {
    const char* location;
    const char* friendlyName;
    const std::vector<std::string>* replyHeaders;
    int maxAge;
};

int deviceMessages(int kind, const struct sockaddr_in& dest, const char* devType, bool root, const char* udn,
                   const Target& t) {
    std::vector<std::string> messages;
    const std::vector<std::string>* headers = kind == SSDP_BYEBYE ? nullptr : t.replyHeaders;
    if (root)
        messages.push_back(BuildSsdpMessage(kind, "upnp:rootdevice", usnOf(udn, "upnp:rootdevice").c_str(),
                                            t.location, t.friendlyName, headers, t.maxAge));
    messages.push_back(BuildSsdpMessage(kind, udn, udn, t.location, t.friendlyName, headers, t.maxAge));
    messages.push_back(BuildSsdpMessage(kind, devType, usnOf(udn, devType).c_str(), t.location,
                                        t.friendlyName, headers, t.maxAge));
    return sendGroup(dest, messages);
}

int serviceMessage(int kind, const struct sockaddr_in& dest, const char* udn, const char* servType,
                   const Target& t) {
    const std::vector<std::string>* headers = kind == SSDP_BYEBYE ? nullptr : t.replyHeaders;
    return sendGroup(dest, {BuildSsdpMessage(kind, servType, usnOf(udn, servType).c_str(), t.location,
                                             t.friendlyName, headers, t.maxAge)});
}

int SendReply(const struct sockaddr_in& dest, const char* type, bool root, const char* udn, const Target& t,
              bool byType) {
    std::string message;
    if (root)
        message = BuildSsdpMessage(SSDP_REPLY, "upnp:rootdevice", usnOf(udn, "upnp:rootdevice").c_str(),
                                   t.location, t.friendlyName, t.replyHeaders, t.maxAge);
    else if (byType)
        message = BuildSsdpMessage(SSDP_REPLY, type, usnOf(udn, type).c_str(), t.location, t.friendlyName,
                                   t.replyHeaders, t.maxAge);
    else
        message =
            BuildSsdpMessage(SSDP_REPLY, udn, udn, t.location, t.friendlyName, t.replyHeaders, t.maxAge);
    return sendGroup(dest, {message});
}

// The text of the first element of that name inside node, cut to 99.
std::string firstText(IXML_Node* node, const char* name) {
    IXML_NodeList* list = ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(node), name);
    std::string text;
    if (list && ixmlNodeList_length(list) > 0) {
        IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
        const char* value = child ? ixmlNode_getNodeValue(child) : nullptr;
        if (value) text.assign(value, strnlen(value, TYPE_SIZE - 1));
    }
    if (list) ixmlNodeList_free(list);
    return text;
}

std::vector<std::string> serviceTypesOf(IXML_Node* device) {
    std::vector<std::string> types;
    for (IXML_Node* child = ixmlNode_getFirstChild(device); child; child = ixmlNode_getNextSibling(child)) {
        if (ixmlNode_getNodeType(child) != eELEMENT_NODE ||
            strcmp(ixmlNode_getNodeName(child), "serviceList") != 0)
            continue;
        IXML_NodeList* services =
            ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(child), "service");
        const unsigned long count = services ? ixmlNodeList_length(services) : 0;
        for (unsigned long i = 0; i < count; ++i) {
            const std::string type = firstText(ixmlNodeList_item(services, i), "serviceType");
            if (!type.empty()) types.push_back(type);
        }
        if (services) ixmlNodeList_free(services);
        break;
    }
    return types;
}

// The version rule of a type search: the searched type without its version
// must start this type; a lower searched version is answered with the
// lower description URL, an equal one with the description URL, a higher
// one not at all. Null: no reply.
const char* locationForVersion(const char* searched, const std::string& own, const UpnpHandleRecord& record) {
    const size_t length = strlen(searched);
    if (length < 2 || strncasecmp(searched, own.c_str(), length - 2) != 0 || own.empty()) return nullptr;
    const char* colon = strrchr(searched, ':');
    const int wanted = colon ? atoi(colon + 1) : 0;
    const int have = own.back() - '0';
    if (wanted < have) return record.LowerDescURL;
    if (wanted == have) return record.DescURL;
    return nullptr;
}

struct ReplyData {
    int maxAge;
    UpnpDevice_Handle handle;
    struct sockaddr_in dest;
    SsdpEvent event;
};

void freeReplyData(void* arg) {
    delete static_cast<ReplyData*>(arg);
}

void advertiseAndReplyThread(void* arg) {
    std::unique_ptr<ReplyData> data(static_cast<ReplyData*>(arg));
    AdvertiseAndReply(0, data->handle, data->event.RequestType,
                      reinterpret_cast<const sockaddr*>(&data->dest), data->event.DeviceType, data->event.UDN,
                      data->event.ServiceType, data->maxAge);
}

// Reply delays need no shared generator state between threads.
int randomBelow(int bound) {
    thread_local std::mt19937 random{std::random_device{}()};
    return static_cast<int>(random() % static_cast<unsigned>(bound));
}

}  // namespace

int AdvertiseAndReply(int AdFlag, UpnpDevice_Handle Hnd, int SearchType, const struct sockaddr* DestAddr,
                      const char* DeviceType, const char* DeviceUDN, const char* ServiceType, int Exp) {
    std::lock_guard<std::mutex> lock(GlobalHndRWLock);
    UpnpHandleRecord* record;
    if (GetHandleInfo(Hnd, &record) != HANDLE_DEVICE) return UPNP_E_INVALID_HANDLE;
    const int passes = AdFlag == 0 ? 1 : record->NumCopy;
    const struct sockaddr_in group = groupAddress();
    const struct sockaddr_in dest = DestAddr ? *reinterpret_cast<const sockaddr_in*>(DestAddr) : group;
    const int maxAge = AdFlag == 0 ? record->MaxAge : Exp;
    const unsigned long devices = record->DeviceList ? ixmlNodeList_length(record->DeviceList) : 0;
    // A search for a UDN that names none is one for its device type.
    if (AdFlag == 0 && SearchType == SSDP_DEVICEUDN && (!DeviceUDN || !*DeviceUDN))
        SearchType = SSDP_DEVICETYPE;
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (unsigned long i = 0; i < devices; ++i) {
            IXML_Node* device = ixmlNodeList_item(record->DeviceList, i);
            const std::string devType = firstText(device, "deviceType");
            const std::string udn = firstText(device, "UDN");
            if (devType.empty() || udn.empty()) continue;
            const bool root = i == 0;
            Target t{record->DescURL, record->FriendlyName, &record->ReplyHeaders, maxAge};
            if (AdFlag == 1) {
                deviceMessages(SSDP_ALIVE, group, devType.c_str(), root, udn.c_str(), t);
            } else if (AdFlag == -1) {
                deviceMessages(SSDP_BYEBYE, group, devType.c_str(), root, udn.c_str(), t);
            } else {
                switch (SearchType) {
                    case SSDP_ALL:
                        deviceMessages(SSDP_REPLY, dest, devType.c_str(), root, udn.c_str(), t);
                        break;
                    case SSDP_ROOTDEVICE:
                        if (root) SendReply(dest, nullptr, true, udn.c_str(), t, false);
                        break;
                    case SSDP_DEVICEUDN:
                        if (strcasecmp(DeviceUDN, udn.c_str()) == 0)
                            SendReply(dest, nullptr, false, udn.c_str(), t, false);
                        break;
                    case SSDP_DEVICETYPE:
                        if (DeviceType && *DeviceType) {
                            if (const char* location = locationForVersion(DeviceType, devType, *record)) {
                                Target byVersion = t;
                                byVersion.location = location;
                                SendReply(dest, DeviceType, false, udn.c_str(), byVersion, true);
                            }
                        }
                        break;
                    default:
                        break;
                }
            }
            for (const std::string& servType : serviceTypesOf(device)) {
                if (AdFlag == 1) {
                    serviceMessage(SSDP_ALIVE, group, udn.c_str(), servType.c_str(), t);
                } else if (AdFlag == -1) {
                    serviceMessage(SSDP_BYEBYE, group, udn.c_str(), servType.c_str(), t);
                } else if (SearchType == SSDP_ALL) {
                    SendReply(dest, servType.c_str(), false, udn.c_str(), t, true);
                } else if (SearchType == SSDP_SERVICE && ServiceType && *ServiceType) {
                    if (const char* location = locationForVersion(ServiceType, servType, *record)) {
                        Target byVersion = t;
                        byVersion.location = location;
                        SendReply(dest, ServiceType, false, udn.c_str(), byVersion, true);
                    }
                }
            }
        }
    }
    return UPNP_E_SUCCESS;
}

void ssdp_handle_device_request(httpmsg* hmsg, const struct sockaddr_in* dest_addr) {
    memptr value;
    if (!httpmsg_find_hdr(hmsg, HDR_MAN, &value) ||
        std::string(value.buf, value.length) != "\"ssdp:discover\"")
        return;
    if (!httpmsg_find_hdr(hmsg, HDR_MX, &value)) return;
    const int mx = raw_to_int(&value, 10);
    if (mx < 0) return;
    if (!httpmsg_find_hdr(hmsg, HDR_ST, &value)) return;
    const std::string st(value.buf, value.length);
    std::unique_ptr<ReplyData> data(new ReplyData);
    if (ssdp_request_type(st.c_str(), &data->event) == -1) return;
    {
        std::lock_guard<std::mutex> lock(GlobalHndRWLock);
        UpnpHandleRecord* record;
        int handle;
        if (GetDeviceHandleInfo(AF_INET, &handle, &record) != HANDLE_DEVICE) return;
        data->handle = handle;
        data->maxAge = record->MaxAge;
    }
    // Searches are answered to their sender: a sender that asks too often
    // must not have the TV send its answers at someone else's address.
    if (!ssdp_reply_allowed(*dest_addr)) return;
    data->dest = *dest_addr;
    int m = mx;
    if (m > 1) m -= m <= 9 ? 1 : m / 10;
    const int delay = randomBelow(m < 1 ? 1 : m);
    ThreadPoolJob job;
    TPJobInit(&job, advertiseAndReplyThread, data.get());
    TPJobSetFreeFunction(&job, freeReplyData);
    TPJobSetPriority(&job, MED_PRIORITY);
    if (TimerThreadSchedule(&gTimerThread, delay, REL_SEC, &job, SHORT_TERM, nullptr) == 0) data.release();
}

}  // namespace upnp
}  // namespace quorvex
