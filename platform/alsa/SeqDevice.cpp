#include "SeqDevice.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The sound library, built with its own copy of the kernel interface, tells
// its protocol version with this call; kernel headers older than it (those
// of Debian 12's point releases) lack the name.
#ifndef SNDRV_SEQ_IOCTL_USER_PVERSION
#define SNDRV_SEQ_IOCTL_USER_PVERSION _IOW('S', 0x04, int)
#endif

namespace {

const int kSystemClient = SNDRV_SEQ_CLIENT_SYSTEM;
const int kTimerPort = 0;
const int kAnnouncePort = 1;
const int kFirstUserClient = 128;
const int kLastUserClient = 191;
const int kProtocolVersion = SNDRV_PROTOCOL_VERSION(1, 0, 2);
const auto kReadSlice = std::chrono::milliseconds(100);
// The top bits of a variable length are the kernel's own flags.
const unsigned int kExtFlags = 0xc0000000u;

bool Same(const snd_seq_addr& a, const snd_seq_addr& b) {
    return a.client == b.client && a.port == b.port;
}

void CopyName(char (&out)[64], const char* name) {
    snprintf(out, sizeof out, "%s", name);
}

size_t VariableSize(const snd_seq_event& event) {
    if ((event.flags & SNDRV_SEQ_EVENT_LENGTH_MASK) != SNDRV_SEQ_EVENT_LENGTH_VARIABLE) return 0;
    return event.data.ext.len & ~kExtFlags;
}

}  // namespace

SeqDevice::SeqDevice(std::function<void(int)> wake) : m_wake(std::move(wake)) {
    Client& system = m_clients[kSystemClient];
    memset(&system.info, 0, sizeof system.info);
    system.info.client = kSystemClient;
    system.info.type = KERNEL_CLIENT;
    system.info.card = -1;
    CopyName(system.info.name, "System");
    const struct {
        int number;
        const char* name;
        unsigned int capability;
    } ports[] = {
        {kTimerPort, "Timer",
         SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_WRITE | SNDRV_SEQ_PORT_CAP_SUBS_READ |
             SNDRV_SEQ_PORT_CAP_SUBS_WRITE},
        {kAnnouncePort, "Announce", SNDRV_SEQ_PORT_CAP_READ | SNDRV_SEQ_PORT_CAP_SUBS_READ},
    };
    for (const auto& entry : ports) {
        Port& port = system.ports[entry.number];
        memset(&port.info, 0, sizeof port.info);
        port.info.addr = {static_cast<unsigned char>(kSystemClient),
                          static_cast<unsigned char>(entry.number)};
        CopyName(port.info.name, entry.name);
        port.info.capability = entry.capability;
        port.info.type = 0;
    }
}

void SeqDevice::m_Notify() {
    std::vector<int> woken;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        woken.swap(m_woken);
    }
    m_changed.notify_all();
    std::sort(woken.begin(), woken.end());
    woken.erase(std::unique(woken.begin(), woken.end()), woken.end());
    if (m_wake)
        for (int client : woken) m_wake(client);
}

int SeqDevice::Open(int pid) {
    int number = -EBUSY;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_clients.size() > kMaxClients) return -EBUSY;
        for (int candidate = kFirstUserClient; candidate <= kLastUserClient; ++candidate) {
            if (m_clients.count(candidate)) continue;
            number = candidate;
            break;
        }
        if (number < 0) return number;
        Client& client = m_clients[number];
        memset(&client.info, 0, sizeof client.info);
        client.info.client = number;
        client.info.type = USER_CLIENT;
        client.info.card = -1;
        client.info.pid = pid;
        // The name a client has until it sets its own.
        snprintf(client.info.name, sizeof client.info.name, "Client-%d", number);
        m_Announce(SNDRV_SEQ_EVENT_CLIENT_START, {static_cast<unsigned char>(number), 0});
    }
    m_Notify();
    return number;
}

void SeqDevice::Close(int number) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Client* client = m_Client(number);
        if (!client || number == kSystemClient) return;
        while (!client->ports.empty()) m_RemovePort(number, client->ports.begin()->first);
        client->open = false;
        m_clients.erase(number);
        m_Announce(SNDRV_SEQ_EVENT_CLIENT_EXIT, {static_cast<unsigned char>(number), 0});
        m_woken.push_back(number);
    }
    m_Notify();
}

SeqDevice::Client* SeqDevice::m_Client(int number) {
    const auto found = m_clients.find(number);
    return found == m_clients.end() ? nullptr : &found->second;
}

SeqDevice::Port* SeqDevice::m_Port(const snd_seq_addr& address) {
    Client* client = m_Client(address.client);
    if (!client) return nullptr;
    const auto found = client->ports.find(address.port);
    return found == client->ports.end() ? nullptr : &found->second;
}

int SeqDevice::Control(int client, unsigned int command, void* data) {
    int result = -ENOTTY;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_Client(client)) return -EBADF;
        switch (command) {
            case SNDRV_SEQ_IOCTL_PVERSION:
                *static_cast<int*>(data) = kProtocolVersion;
                result = 0;
                break;
            case SNDRV_SEQ_IOCTL_CLIENT_ID:
                *static_cast<int*>(data) = client;
                result = 0;
                break;
            case SNDRV_SEQ_IOCTL_USER_PVERSION:
                result = 0;
                break;
            case SNDRV_SEQ_IOCTL_SYSTEM_INFO: {
                snd_seq_system_info* info = static_cast<snd_seq_system_info*>(data);
                memset(info, 0, sizeof *info);
                info->queues = 0;
                info->clients = kLastUserClient + 1;
                info->ports = kMaxPorts;
                info->channels = 256;
                info->cur_clients = static_cast<int>(m_clients.size());
                result = 0;
                break;
            }
            case SNDRV_SEQ_IOCTL_RUNNING_MODE: {
                snd_seq_running_info* info = static_cast<snd_seq_running_info*>(data);
                result = info->big_endian == 0 && info->cpu_mode == sizeof(long) ? 0 : -EINVAL;
                break;
            }
            case SNDRV_SEQ_IOCTL_GET_CLIENT_INFO:
                result = m_ClientInfo(static_cast<snd_seq_client_info*>(data), false);
                break;
            case SNDRV_SEQ_IOCTL_QUERY_NEXT_CLIENT:
                result = m_ClientInfo(static_cast<snd_seq_client_info*>(data), true);
                break;
            case SNDRV_SEQ_IOCTL_SET_CLIENT_INFO:
                result = m_SetClientInfo(client, static_cast<const snd_seq_client_info*>(data));
                break;
            case SNDRV_SEQ_IOCTL_CREATE_PORT:
                result = m_CreatePort(client, static_cast<snd_seq_port_info*>(data));
                break;
            case SNDRV_SEQ_IOCTL_DELETE_PORT:
                result = m_DeletePort(client, static_cast<const snd_seq_port_info*>(data));
                break;
            case SNDRV_SEQ_IOCTL_GET_PORT_INFO:
                result = m_PortInfo(static_cast<snd_seq_port_info*>(data), false);
                break;
            case SNDRV_SEQ_IOCTL_QUERY_NEXT_PORT:
                result = m_PortInfo(static_cast<snd_seq_port_info*>(data), true);
                break;
            case SNDRV_SEQ_IOCTL_SET_PORT_INFO:
                result = m_SetPortInfo(client, static_cast<const snd_seq_port_info*>(data));
                break;
            case SNDRV_SEQ_IOCTL_SUBSCRIBE_PORT:
                result = m_Subscribe(client, static_cast<const snd_seq_port_subscribe*>(data), true);
                break;
            case SNDRV_SEQ_IOCTL_UNSUBSCRIBE_PORT:
                result = m_Subscribe(client, static_cast<const snd_seq_port_subscribe*>(data), false);
                break;
            case SNDRV_SEQ_IOCTL_GET_SUBSCRIPTION:
                result = m_GetSubscription(static_cast<snd_seq_port_subscribe*>(data));
                break;
            case SNDRV_SEQ_IOCTL_QUERY_SUBS:
                result = m_QuerySubscriptions(static_cast<snd_seq_query_subs*>(data));
                break;
            case SNDRV_SEQ_IOCTL_GET_CLIENT_POOL: {
                snd_seq_client_pool* pool = static_cast<snd_seq_client_pool*>(data);
                Client* target = m_Client(pool->client);
                if (!target) {
                    result = -ENOENT;
                    break;
                }
                const int number = pool->client;
                memset(pool, 0, sizeof *pool);
                pool->client = number;
                pool->output_pool = pool->output_free = static_cast<int>(kInputEvents);
                pool->input_pool = static_cast<int>(kInputEvents);
                pool->input_free = static_cast<int>(kInputEvents - target->input.size());
                pool->output_room = static_cast<int>(kInputEvents / 2);
                result = 0;
                break;
            }
            case SNDRV_SEQ_IOCTL_SET_CLIENT_POOL:
                // Pool sizes are fixed here; asking for others is not an error.
                result = static_cast<const snd_seq_client_pool*>(data)->client == client ? 0 : -EPERM;
                break;
            case SNDRV_SEQ_IOCTL_REMOVE_EVENTS: {
                const snd_seq_remove_events* remove = static_cast<const snd_seq_remove_events*>(data);
                // Nothing is ever scheduled, so only waiting input can go.
                if (remove->remove_mode & SNDRV_SEQ_REMOVE_INPUT) m_Client(client)->input.clear();
                result = 0;
                break;
            }
            default:
                // Queues and the rest of the kernel's interface are not offered.
                result = _IOC_TYPE(command) == 'S' ? -EINVAL : -ENOTTY;
                break;
        }
    }
    m_Notify();
    return result;
}

int SeqDevice::m_ClientInfo(snd_seq_client_info* info, bool next) {
    Client* client = nullptr;
    if (next) {
        const auto found = m_clients.upper_bound(info->client);
        client = found == m_clients.end() ? nullptr : &found->second;
    } else {
        client = m_Client(info->client);
    }
    if (!client) return -ENOENT;
    *info = client->info;
    info->num_ports = static_cast<int>(client->ports.size());
    return 0;
}

int SeqDevice::m_SetClientInfo(int number, const snd_seq_client_info* info) {
    if (info->client != number) return -EPERM;
    Client* client = m_Client(number);
    if (info->name[0]) {
        char name[64];
        memcpy(name, info->name, sizeof name);
        name[sizeof name - 1] = '\0';
        CopyName(client->info.name, name);
    }
    client->info.filter = info->filter;
    memcpy(client->info.event_filter, info->event_filter, sizeof info->event_filter);
    memcpy(client->info.multicast_filter, info->multicast_filter, sizeof info->multicast_filter);
    return 0;
}

int SeqDevice::m_CreatePort(int number, snd_seq_port_info* info) {
    if (info->addr.client != number) return -EPERM;
    Client* client = m_Client(number);
    if (static_cast<int>(client->ports.size()) >= kMaxPorts) return -ENOMEM;
    int port = -1;
    if (info->flags & SNDRV_SEQ_PORT_FLG_GIVEN_PORT) {
        port = info->addr.port;
        if (port >= kMaxPorts || client->ports.count(port)) return -EBUSY;
    } else {
        for (int candidate = 0; candidate < kMaxPorts && port < 0; ++candidate)
            if (!client->ports.count(candidate)) port = candidate;
    }
    Port& made = client->ports[port];
    made.info = *info;
    made.info.name[sizeof made.info.name - 1] = '\0';
    made.info.addr = {static_cast<unsigned char>(number), static_cast<unsigned char>(port)};
    made.info.kernel = nullptr;
    made.info.read_use = made.info.write_use = 0;
    *info = made.info;
    m_Announce(SNDRV_SEQ_EVENT_PORT_START, made.info.addr);
    return 0;
}

int SeqDevice::m_DeletePort(int number, const snd_seq_port_info* info) {
    if (info->addr.client != number) return -EPERM;
    if (!m_Port(info->addr)) return -ENOENT;
    m_RemovePort(number, info->addr.port);
    return 0;
}

void SeqDevice::m_RemovePort(int number, int port) {
    const snd_seq_addr address{static_cast<unsigned char>(number), static_cast<unsigned char>(port)};
    for (auto entry = m_subscriptions.begin(); entry != m_subscriptions.end();) {
        if (Same(entry->sender, address) || Same(entry->dest, address)) {
            const Subscription gone = *entry;
            entry = m_subscriptions.erase(entry);
            m_AnnounceConnect(SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED, gone.sender, gone.dest);
        } else {
            ++entry;
        }
    }
    m_Client(number)->ports.erase(port);
    m_Announce(SNDRV_SEQ_EVENT_PORT_EXIT, address);
}

void SeqDevice::m_FillPortUse(Port& port) {
    port.info.read_use = port.info.write_use = 0;
    for (const Subscription& entry : m_subscriptions) {
        if (Same(entry.sender, port.info.addr)) ++port.info.read_use;
        if (Same(entry.dest, port.info.addr)) ++port.info.write_use;
    }
}

int SeqDevice::m_PortInfo(snd_seq_port_info* info, bool next) {
    Client* client = m_Client(info->addr.client);
    if (!client) return -ENOENT;
    Port* port = nullptr;
    if (next) {
        // The port numbers are bytes; the walk starts below port 0.
        const int after = info->addr.port == 255 ? -1 : info->addr.port;
        const auto found = client->ports.upper_bound(after);
        port = found == client->ports.end() ? nullptr : &found->second;
    } else {
        port = m_Port(info->addr);
    }
    if (!port) return -ENOENT;
    m_FillPortUse(*port);
    *info = port->info;
    return 0;
}

int SeqDevice::m_SetPortInfo(int number, const snd_seq_port_info* info) {
    if (info->addr.client != number) return -EPERM;
    Port* port = m_Port(info->addr);
    if (!port) return -ENOENT;
    const snd_seq_addr address = port->info.addr;
    port->info = *info;
    port->info.name[sizeof port->info.name - 1] = '\0';
    port->info.addr = address;
    port->info.kernel = nullptr;
    return 0;
}

int SeqDevice::m_Subscribe(int client, const snd_seq_port_subscribe* request, bool subscribe) {
    Port* sender = m_Port(request->sender);
    Port* dest = m_Port(request->dest);
    if (!sender || !dest) return -ENXIO;
    // A third party may connect only ports that allow it, as the kernel
    // checks: the sender for subscribed reading, the destination for
    // subscribed writing.
    if (request->sender.client != client && !(sender->info.capability & SNDRV_SEQ_PORT_CAP_SUBS_READ))
        return -EPERM;
    if (request->dest.client != client && !(dest->info.capability & SNDRV_SEQ_PORT_CAP_SUBS_WRITE))
        return -EPERM;
    if (!(sender->info.capability & SNDRV_SEQ_PORT_CAP_READ) ||
        !(dest->info.capability & SNDRV_SEQ_PORT_CAP_WRITE))
        return -EPERM;
    const auto found =
        std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](const Subscription& entry) {
            return Same(entry.sender, request->sender) && Same(entry.dest, request->dest);
        });
    if (subscribe) {
        if (found != m_subscriptions.end()) return -EBUSY;
        m_subscriptions.push_back({request->sender, request->dest, request->flags, request->queue});
        m_AnnounceConnect(SNDRV_SEQ_EVENT_PORT_SUBSCRIBED, request->sender, request->dest);
    } else {
        if (found == m_subscriptions.end()) return -ENOENT;
        m_subscriptions.erase(found);
        m_AnnounceConnect(SNDRV_SEQ_EVENT_PORT_UNSUBSCRIBED, request->sender, request->dest);
    }
    return 0;
}

int SeqDevice::m_GetSubscription(snd_seq_port_subscribe* request) {
    for (const Subscription& entry : m_subscriptions) {
        if (Same(entry.sender, request->sender) && Same(entry.dest, request->dest)) {
            request->flags = entry.flags;
            request->queue = entry.queue;
            return 0;
        }
    }
    return -ENOENT;
}

int SeqDevice::m_QuerySubscriptions(snd_seq_query_subs* query) {
    if (!m_Port(query->root)) return -ENXIO;
    std::vector<const Subscription*> matched;
    for (const Subscription& entry : m_subscriptions) {
        const bool reading = query->type == SNDRV_SEQ_QUERY_SUBS_READ;
        if (Same(reading ? entry.sender : entry.dest, query->root)) matched.push_back(&entry);
    }
    query->num_subs = static_cast<int>(matched.size());
    if (query->index < 0 || query->index >= query->num_subs) return -ENOENT;
    const Subscription& entry = *matched[query->index];
    query->addr = query->type == SNDRV_SEQ_QUERY_SUBS_READ ? entry.dest : entry.sender;
    query->queue = entry.queue;
    query->flags = entry.flags;
    return 0;
}

void SeqDevice::m_Announce(unsigned char type, const snd_seq_addr& address) {
    snd_seq_event event = m_Announcement(type);
    event.data.addr = address;
    m_Deliver(&event, nullptr, 0);
}

void SeqDevice::m_AnnounceConnect(unsigned char type, const snd_seq_addr& sender, const snd_seq_addr& dest) {
    snd_seq_event event = m_Announcement(type);
    event.data.connect.sender = sender;
    event.data.connect.dest = dest;
    m_Deliver(&event, nullptr, 0);
}

snd_seq_event SeqDevice::m_Announcement(unsigned char type) {
    snd_seq_event event;
    memset(&event, 0, sizeof event);
    event.type = type;
    event.queue = SNDRV_SEQ_QUEUE_DIRECT;
    event.source = {static_cast<unsigned char>(kSystemClient), static_cast<unsigned char>(kAnnouncePort)};
    event.dest = {SNDRV_SEQ_ADDRESS_SUBSCRIBERS, SNDRV_SEQ_ADDRESS_UNKNOWN};
    return event;
}

void SeqDevice::m_Queue(Client& client, const snd_seq_event* event, const char* variable,
                        size_t variableSize) {
    if ((client.info.filter & SNDRV_SEQ_FILTER_USE_EVENT) &&
        !(client.info.event_filter[event->type / 8] & (1u << (event->type % 8))))
        return;
    if (client.input.size() >= kInputEvents) {
        ++client.info.event_lost;
        return;
    }
    std::vector<char> record(sizeof *event + variableSize);
    memcpy(record.data(), event, sizeof *event);
    if (variableSize) memcpy(record.data() + sizeof *event, variable, variableSize);
    client.input.push_back(std::move(record));
    m_woken.push_back(client.info.client);
}

int SeqDevice::m_Deliver(const snd_seq_event* event, const char* variable, size_t variableSize) {
    if (event->dest.client == SNDRV_SEQ_ADDRESS_SUBSCRIBERS) {
        if (!m_Port(event->source)) return -EINVAL;
        for (const Subscription& entry : m_subscriptions) {
            if (!Same(entry.sender, event->source)) continue;
            Client* client = m_Client(entry.dest.client);
            if (!client) continue;
            snd_seq_event copy = *event;
            copy.dest = entry.dest;
            m_Queue(*client, &copy, variable, variableSize);
        }
        return 0;
    }
    if (event->dest.client == SNDRV_SEQ_ADDRESS_BROADCAST) return -EINVAL;
    Port* dest = m_Port(event->dest);
    if (!dest || !(dest->info.capability & SNDRV_SEQ_PORT_CAP_WRITE)) return -ENOENT;
    m_Queue(*m_Client(event->dest.client), event, variable, variableSize);
    return 0;
}

long SeqDevice::Write(int client, const char* buffer, size_t size) {
    long taken = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_Client(client)) return -EBADF;
        while (size - taken >= sizeof(snd_seq_event)) {
            snd_seq_event event;
            memcpy(&event, buffer + taken, sizeof event);
            const size_t variableSize = VariableSize(event);
            if (variableSize > kMaxVariableBytes || size - taken - sizeof event < variableSize) {
                if (!taken) taken = -EINVAL;
                break;
            }
            if ((event.flags & SNDRV_SEQ_EVENT_LENGTH_MASK) == SNDRV_SEQ_EVENT_LENGTH_VARUSR) {
                if (!taken) taken = -EINVAL;
                break;
            }
            // Nothing is scheduled: only events for direct delivery are taken.
            if (event.queue != SNDRV_SEQ_QUEUE_DIRECT) {
                if (!taken) taken = -EINVAL;
                break;
            }
            event.source.client = static_cast<unsigned char>(client);
            const int delivered = m_Deliver(&event, buffer + taken + sizeof event, variableSize);
            if (delivered < 0 && !taken) {
                taken = delivered;
                break;
            }
            taken += static_cast<long>(sizeof event + variableSize);
        }
        if (taken == 0) taken = -EINVAL;
    }
    m_Notify();
    return taken;
}

long SeqDevice::Read(int number, char* buffer, size_t size, bool block,
                     const std::function<bool()>& interrupted) {
    if (size < sizeof(snd_seq_event)) return -EINVAL;
    std::unique_lock<std::mutex> hold(m_lock);
    while (true) {
        Client* client = m_Client(number);
        if (!client) return -EBADF;
        if (!client->input.empty()) break;
        if (!block) return -EAGAIN;
        if (interrupted && interrupted()) return -EINTR;
        m_changed.wait_for(hold, kReadSlice);
    }
    Client* client = m_Client(number);
    size_t used = 0;
    while (!client->input.empty() && used + client->input.front().size() <= size) {
        const std::vector<char>& record = client->input.front();
        memcpy(buffer + used, record.data(), record.size());
        used += record.size();
        client->input.pop_front();
    }
    // A variable record larger than the reader's whole buffer could never
    // be read; it is dropped as lost rather than blocking the client.
    if (used == 0) {
        client->input.pop_front();
        ++client->info.event_lost;
        return -ENOSPC;
    }
    return static_cast<long>(used);
}

bool SeqDevice::Readable(int number) {
    std::lock_guard<std::mutex> hold(m_lock);
    Client* client = m_Client(number);
    return !client || !client->input.empty();
}
