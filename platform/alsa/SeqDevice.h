#ifndef PLATFORM_ALSA_SEQDEVICE_H
#define PLATFORM_ALSA_SEQDEVICE_H

#include <sound/asequencer.h>
#include <sys/ioctl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The MIDI sequencer device in user space: what a process reaches through
// /dev/snd/seq on a machine with sound. Each open file is one user client;
// the system client 0 has its timer port 0 and its announce port 1, where
// client and port starts and exits and subscription changes are announced.
// Events go directly to a port or to the subscribers of their source port
// (no scheduling queues). Every call is thread-safe; results are 0 or a
// negative errno, as the kernel's ioctls answer.
class SeqDevice {
public:
    // Events waiting for one client, and ports per client, are capped as
    // the kernel's pools are; an event beyond the cap is lost and counted.
    static constexpr size_t kInputEvents = 1000;
    static constexpr int kMaxPorts = 254;
    static constexpr size_t kMaxClients = 64;
    static constexpr size_t kMaxVariableBytes = 64 * 1024;

    // wake is called (outside the lock) with a client whose input became
    // readable or which was closed, so the file layer can tell its pollers.
    explicit SeqDevice(std::function<void(int client)> wake = nullptr);

    // A new user client named "Client-N"; its number, or -EBUSY.
    int Open(int pid);
    void Close(int client);
    // One ioctl of the sequencer's on data (its size encoded in command).
    int Control(int client, unsigned int command, void* data);
    // Whole event records from buffer; the bytes taken, or an error when
    // the first record is not valid.
    long Write(int client, const char* buffer, size_t size);
    // Whole records up to size bytes. Without block: -EAGAIN when none
    // waits; with block it waits, giving up with -EINTR when interrupted()
    // says so (asked every slice) or the client closes.
    long Read(int client, char* buffer, size_t size, bool block, const std::function<bool()>& interrupted);
    bool Readable(int client);

private:
    struct Port {
        snd_seq_port_info info;
    };
    struct Client {
        snd_seq_client_info info;
        std::map<int, Port> ports;
        std::deque<std::vector<char>> input;
        bool open = true;
    };
    struct Subscription {
        snd_seq_addr sender;
        snd_seq_addr dest;
        unsigned int flags;
        unsigned char queue;
    };

    Client* m_Client(int number);
    Port* m_Port(const snd_seq_addr& address);
    int m_ClientInfo(snd_seq_client_info* info, bool next);
    int m_SetClientInfo(int client, const snd_seq_client_info* info);
    int m_CreatePort(int client, snd_seq_port_info* info);
    int m_DeletePort(int client, const snd_seq_port_info* info);
    int m_PortInfo(snd_seq_port_info* info, bool next);
    int m_SetPortInfo(int client, const snd_seq_port_info* info);
    int m_Subscribe(int client, const snd_seq_port_subscribe* subscription, bool subscribe);
    int m_GetSubscription(snd_seq_port_subscribe* subscription);
    int m_QuerySubscriptions(snd_seq_query_subs* query);
    void m_RemovePort(int client, int port);
    void m_FillPortUse(Port& port);
    // Queues one record (header and variable data) for the destination in
    // event->dest, or for every subscriber of its source when that is
    // SNDRV_SEQ_ADDRESS_SUBSCRIBERS.
    int m_Deliver(const snd_seq_event* event, const char* variable, size_t variableSize);
    void m_Queue(Client& client, const snd_seq_event* event, const char* variable, size_t variableSize);
    void m_Announce(unsigned char type, const snd_seq_addr& address);
    void m_AnnounceConnect(unsigned char type, const snd_seq_addr& sender, const snd_seq_addr& dest);
    // An announcement from the system's announce port to its subscribers,
    // its data left for the caller to fill.
    static snd_seq_event m_Announcement(unsigned char type);
    void m_Notify();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, Client> m_clients;
    std::vector<Subscription> m_subscriptions;
    std::vector<int> m_woken;
    std::function<void(int)> m_wake;
};

#endif
