#include "IVKMIDIWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>

#include <cstdio>
#include <cstring>

#include "IVKLog.h"

namespace {

const unsigned long kPeriodMs = 20;
// The longest a cycle waits for an event while it holds the candidates:
// other users of the candidate list are never kept out for longer.
const int kReadWaitMs = 1000;
const int kMaxPollDescriptors = 8;
const char kClientName[] = "MIDI Watcher";
// The most device lines an interval writes; the others are one count.
const unsigned kDeviceLines = 10;
const std::chrono::seconds kDeviceLinesInterval{10};
const unsigned int kInputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
const unsigned int kOutputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

template <size_t N, class... Arguments>
void CutText(char (&out)[N], const char* format, Arguments... arguments) {
    if (snprintf(out, N, format, arguments...) >= static_cast<int>(N)) out[N - 1] = '\0';
}

// A client's name as it is shown and logged: any program chooses it, so its
// control characters are escaped ("\x0a") and it writes no line of its own.
std::string ShownName(const char* name) {
    std::string shown;
    for (const char* at = name ? name : ""; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c != 0x7f) {
            shown += static_cast<char>(c);
            continue;
        }
        char escape[5];
        snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
    }
    return shown;
}

// Whether one of this process's threads opened the client.
bool IsOwnClient(snd_seq_client_info_t* info) {
    const int opener = snd_seq_client_info_get_pid(info);
    if (opener <= 0) return false;
    char thread[48];
    CutText(thread, "/proc/self/task/%d", opener);
    return access(thread, F_OK) == 0;
}

// The clients the calling thread has open, by number. The sequencer tells
// of a client the thread that opened it, which is this one's only while it
// runs: the answer holds for the calling thread alone.
std::vector<int> ClientsOfThisThread(snd_seq_t* seq) {
    std::vector<int> clients;
    if (!seq) return clients;
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq, info) >= 0)
        if (snd_seq_client_info_get_pid(info) == gettid())
            clients.push_back(snd_seq_client_info_get_client(info));
    return clients;
}

}  // namespace

IVKMIDIWatcher::IVKMIDIWatcher(const std::string& root)
    : m_root(root),
      m_synthAnnounced(0),
      m_synthClient(0),
      m_synthPort(0),
      m_settings(nullptr),
      m_synth(nullptr),
      m_seq(nullptr),
      m_midiDriver(nullptr),
      m_blocking(false),
      m_wakePipe{-1, -1},
      m_closing(false),
      m_deviceLines("MIDI device", kDeviceLines, kDeviceLinesInterval) {}

IVKMIDIWatcher::~IVKMIDIWatcher() {
    m_midiCallbacks.clear();
}

std::string IVKMIDIWatcher::DefaultSoundFont() const {
    return m_root + "/mtd_cmmlib/Pardomix/lib/DefaultSF.sf2";
}

int IVKMIDIWatcher::Create() {
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return IVK_ERR_FAIL;
    m_closing = false;
    // A new sequencer client counts its lost events from naught.
    m_eventsLost = 0;
    m_lostChecked = 0;
    if (m_CreateSequencer() != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::Create] Sequencer creation failed\n");
        close(m_wakePipe[0]);
        close(m_wakePipe[1]);
        return IVK_ERR_FAIL;
    }
    if (m_CreateSynthesizer() != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::Create] Synthesizer creation failed\n");
        m_DestroySythesizer();
        m_DestroySequencer();
        close(m_wakePipe[0]);
        close(m_wakePipe[1]);
        return IVK_ERR_FAIL;
    }
    SetPeriod(kPeriodMs);
    const int result = IVKWatcher::Create();
    if (result != IVK_OK) {
        m_DestroySythesizer();
        m_DestroySequencer();
        close(m_wakePipe[0]);
        close(m_wakePipe[1]);
    }
    return result;
}

void IVKMIDIWatcher::Destroy() {
    // The thread may be waiting in the sequencer: it is woken and ended
    // before the sequencer and the synthesizer it uses go.
    m_closing = true;
    if (m_wakePipe[1] >= 0 && write(m_wakePipe[1], "x", 1) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: the watcher could not be woken.");
    }
    IVKWatcher::Destroy();
    m_CountLostEvents(true);
    m_deviceLines.Flush(IVKLineBudget::Clock::now(), true);
    m_DestroySythesizer();
    m_DestroySequencer();
    for (int& end : m_wakePipe) {
        if (end >= 0) close(end);
        end = -1;
    }
}

int IVKMIDIWatcher::m_CreateSequencer() {
    const std::string uevent = m_root + "/sys/class/sound/seq/uevent";
    if (access(uevent.c_str(), F_OK) != 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer] Could not create seq device\n");
        return IVK_ERR_FAIL;
    }
    _IVKDetailDevInfo scratch{};
    CutText(scratch.handler, "%s/dtv/seq", m_root.c_str());
    if (!t_ParseMajorMinorNumber(&scratch, uevent.c_str())) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer] Could not create seq device\n");
        return IVK_ERR_FAIL;
    }
    if (snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer]Could not open sequencer\n");
        m_seq = nullptr;
        return IVK_ERR_FAIL;
    }
    if (snd_seq_set_client_name(m_seq, kClientName) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer]Could not set client name\n");
        m_DestroySequencer();
        return IVK_ERR_FAIL;
    }
    if (snd_seq_create_simple_port(m_seq, "listen:1", kInputCaps, SND_SEQ_PORT_TYPE_APPLICATION) < 0 ||
        snd_seq_create_simple_port(m_seq, "listen:2", kInputCaps, SND_SEQ_PORT_TYPE_APPLICATION) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer]Could not open input port\n");
        m_DestroySequencer();
        return IVK_ERR_FAIL;
    }
    if (snd_seq_create_simple_port(m_seq, "anounce:1", kOutputCaps, SND_SEQ_PORT_TYPE_APPLICATION) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer]Could not open output port\n");
        m_DestroySequencer();
        return IVK_ERR_FAIL;
    }
    snd_seq_connect_from(m_seq, kListenPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    if (snd_seq_nonblock(m_seq, 1) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer] Could not unblock sequencer\n");
        m_DestroySequencer();
        return IVK_ERR_FAIL;
    }
    m_blocking = false;
    return IVK_OK;
}

void IVKMIDIWatcher::m_DestroySequencer() {
    std::lock_guard<std::mutex> hold(m_outputLock);
    if (m_seq) snd_seq_close(m_seq);
    m_seq = nullptr;
}

int IVKMIDIWatcher::m_CreateSynthesizer() {
    // Notes beyond the polyphony make the synthesizer complain once each:
    // its messages reach the log as counts.
    m_synthLog.Install();
    m_settings = new_fluid_settings();
    fluid_settings_setstr(m_settings, "audio.driver", "file");
    fluid_settings_setnum(m_settings, "synth.sample-rate", 48000.0);
    fluid_settings_setint(m_settings, "audio.periods", 8);
    fluid_settings_setint(m_settings, "synth.polyphony", 64);
    fluid_settings_setnum(m_settings, "synth.gain", 1.0);
    fluid_settings_setint(m_settings, "synth.min-note-length", 10);
    m_synth = new_fluid_synth(m_settings);
    // The synthesizer's input is the client this thread opens in making
    // it, told by its number from here on: the thread may end long before
    // the synthesizer's notice is read, and another program may name a
    // client as the synthesizer's.
    const std::vector<int> before = ClientsOfThisThread(m_seq);
    m_midiDriver = new_fluid_midi_driver(m_settings, fluid_synth_handle_midi_event, m_synth);
    for (const int client : ClientsOfThisThread(m_seq))
        if (std::find(before.begin(), before.end(), client) == before.end()) m_synthInput = client;
    const std::string font = DefaultSoundFont();
    if (access(font.c_str(), F_OK) != 0) return IVK_OK;
    const int id = m_synth ? fluid_synth_sfload(m_synth, font.c_str(), 1) : -1;
    if (id < 0) {
        IVK_LOG(IVK_LOG_ERROR,
                "\n[IVKMIDIWatcher::m_CreateSynthesizer] Unable to load default sound font file\n ");
        return IVK_ERR_FAIL;
    }
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIWatcher::m_CreateSynthesizer] Font file id [%d]\n", id);
    return IVK_OK;
}

void IVKMIDIWatcher::m_DestroySythesizer() {
    if (m_midiDriver) delete_fluid_midi_driver(m_midiDriver);
    if (m_synth) delete_fluid_synth(m_synth);
    if (m_settings) delete_fluid_settings(m_settings);
    m_midiDriver = nullptr;
    m_synth = nullptr;
    m_settings = nullptr;
    m_synthInput = -1;
    m_synthLog.Uninstall();
}

void IVKMIDIWatcher::t_ExtraEnumerate() {
    // Every event that waits is handled in this cycle (up to the bound), not
    // one per period. The synthesizer's announcement ends the cycle's reads:
    // the clients there before it are added right after it.
    snd_seq_event_t* event = m_MIDIRead();
    for (int handled = 1; event; ++handled) {
        m_MIDIProcess(event);
        // The next one is read only when this cycle handles it: an event
        // read and left would be lost.
        event = handled < kEventsPerCycle && !m_synthAnnounced && !m_closing ? m_MIDIRead(false) : nullptr;
    }
    if (m_synthAnnounced) {
        m_AddExistingDevices();
        m_synthAnnounced = 0;
        if (!m_seq || snd_seq_nonblock(m_seq, 0) < 0) {
            IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_CreateSequencer] Could not block sequencer\n");
            return;
        }
        m_blocking = true;
    }
    m_CheckDevices();
    m_synthLog.Flush();
    m_deviceLines.Flush();
    m_CountLostEvents(false);
}

void IVKMIDIWatcher::m_CountLostEvents(bool force) {
    if (!m_seq) return;
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    if (snd_seq_get_client_info(m_seq, info) < 0) return;
    const int lost = snd_seq_client_info_get_event_lost(info);
    const auto now = std::chrono::steady_clock::now();
    // What was dropped may hold the announcements of clients that came or
    // went: the devices are told anew from the clients there are, at most
    // once an interval while a flood goes on (a later cycle does what is
    // left).
    if (lost > m_lostChecked && m_blocking && !force && now - m_resynchronised >= kResynchroniseInterval) {
        m_lostChecked = lost;
        m_resynchronised = now;
        m_Resynchronise();
    }
    if (!force && now - m_lostSince < kLostEventsInterval) return;
    if (lost > m_eventsLost) {
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_lostSince).count();
        IVK_LOG(IVK_LOG_WARNING,
                "WARNING: the sequencer dropped %d events for the watcher in %lld s: its input was full",
                lost - m_eventsLost, seconds);
    }
    m_eventsLost = lost;
    m_lostSince = now;
}

snd_seq_event_t* IVKMIDIWatcher::m_MIDIRead(bool wait) {
    if (!m_seq || m_closing) return nullptr;
    snd_seq_event_t* event = nullptr;
    if (snd_seq_event_input_pending(m_seq, 0) > 0)
        return snd_seq_event_input(m_seq, &event) >= 0 ? event : nullptr;
    if (!m_blocking) return snd_seq_event_input(m_seq, &event) >= 0 ? event : nullptr;
    // The blocking phase waits for an event, for Destroy, or for the bound;
    // a read that must not wait only looks.
    pollfd descriptors[kMaxPollDescriptors + 1];
    int count = snd_seq_poll_descriptors_count(m_seq, POLLIN);
    if (count <= 0 || count > kMaxPollDescriptors) return nullptr;
    count = snd_seq_poll_descriptors(m_seq, descriptors, count, POLLIN);
    descriptors[count] = {m_wakePipe[0], POLLIN, 0};
    if (poll(descriptors, count + 1, wait ? kReadWaitMs : 0) <= 0 || m_closing) return nullptr;
    if (descriptors[count].revents) return nullptr;
    unsigned short events = 0;
    if (snd_seq_poll_descriptors_revents(m_seq, descriptors, count, &events) < 0 || !(events & POLLIN))
        return nullptr;
    return snd_seq_event_input(m_seq, &event) >= 0 ? event : nullptr;
}

void IVKMIDIWatcher::m_Drain() {
    std::lock_guard<std::mutex> hold(m_outputLock);
    if (m_seq) snd_seq_drain_output(m_seq);
}

void IVKMIDIWatcher::m_MIDIProcess(const snd_seq_event_t* event) {
    if (!event) return;
    _MIDIMessage message;
    memset(&message, 0, sizeof message);
    switch (event->type) {
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_NOTEOFF:
            message.channel = event->data.note.channel;
            message.param = event->data.note.note;
            message.value = event->data.note.velocity;
            message.duration = event->data.note.duration;
            OnMIDIEvent(event->source.client, event->type + IVK_MIDI_EVENT_OFFSET, message);
            break;
        case SND_SEQ_EVENT_CONTROLLER:
        case SND_SEQ_EVENT_PGMCHANGE:
        case SND_SEQ_EVENT_CHANPRESS:
        case SND_SEQ_EVENT_PITCHBEND:
            IVK_TRACE(
                "\n[IVKMIDIWatcher::m_MIDIProcess] [%d] EventType: [%d] Parameter: [%d] Channel [%d] Value "
                "[%d]\n",
                static_cast<int>(event->time.tick), event->type, static_cast<int>(event->data.control.param),
                event->data.control.channel, event->data.control.value);
            message.channel = event->data.control.channel;
            message.param = static_cast<int>(event->data.control.param);
            message.value = event->data.control.value;
            OnMIDIEvent(event->source.client, event->type + IVK_MIDI_EVENT_OFFSET, message);
            break;
        case SND_SEQ_EVENT_CLIENT_START:
            // A client's ports usually come after its start, each with a
            // notice of its own; those it has already are taken now.
            IVK_TRACE("\n[IVKMIDIWatcher::m_MIDIProcess] Client connect Event\n");
            m_AddClientPorts(event->data.addr.client, -1);
            break;
        case SND_SEQ_EVENT_PORT_START:
            m_AddClientPorts(event->data.addr.client, event->data.addr.port);
            break;
        case SND_SEQ_EVENT_PORT_EXIT:
            m_RemovePort(event->data.addr.client, event->data.addr.port);
            break;
        case SND_SEQ_EVENT_CLIENT_EXIT: {
            IVK_TRACE("\n[IVKMIDIWatcher::m_MIDIProcess] Sequencer Disconnect Event\n");
            IVK_TRACE(
                "\n[IVKMIDIWatcher::m_MIDIProcess] Device with client id [%d], port number [%d] "
                "disconnected\n",
                event->data.addr.client, event->data.addr.port);
            m_RemoveClient(event->data.addr.client);
            break;
        }
        default:
            IVK_TRACE("\n[IVKMIDIWatcher::m_MIDIProcess] unhandled event [%d] received\n", event->type);
            break;
    }
    m_Drain();
}

bool IVKMIDIWatcher::m_IsDevicePort(snd_seq_client_info_t* client, snd_seq_port_info_t* port) const {
    // Devices are told apart by what they are, never by their names, which
    // any program (and any keyboard maker) chooses: the system's timer and
    // announcements, the watcher itself and the other clients of this
    // process but its synthesizer are none; of the others, a port is one
    // when it can be heard (subscribed to for reading) and is offered to
    // other clients. Ports that only take events (another program's
    // recorder or synthesizer, a device's output) send nothing to hear.
    const int number = snd_seq_client_info_get_client(client);
    if (number == SND_SEQ_CLIENT_SYSTEM || number == snd_seq_client_id(m_seq)) return false;
    if (number == m_synthInput) return true;
    if (IsOwnClient(client)) return false;
    const unsigned int caps = snd_seq_port_info_get_capability(port);
    if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) return false;
    return (caps & kOutputCaps) == kOutputCaps;
}

bool IVKMIDIWatcher::m_HasCandidate(int client, int port) {
    PCMutexLock hold(m_candidateLock);
    for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next) {
        const auto* record = static_cast<const _IVKDetailDevInfo*>(node->data);
        const auto* address = static_cast<const _MIDIClientInfo*>(record->extra);
        if (address && address->client == client && address->port == port) return true;
    }
    return false;
}

bool IVKMIDIWatcher::m_HasCandidateOfOtherOpener(int client, int opener) {
    PCMutexLock hold(m_candidateLock);
    for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next) {
        const auto* record = static_cast<const _IVKDetailDevInfo*>(node->data);
        const auto* address = static_cast<const _MIDIClientInfo*>(record->extra);
        if (address && address->client == client && address->opener != opener) return true;
    }
    return false;
}

void IVKMIDIWatcher::m_AddClientPorts(int client, int onlyPort) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&info);
    snd_seq_port_info_alloca(&port);
    // Gone again before its notice was read: its exit notice follows.
    if (!m_seq || snd_seq_get_any_client_info(m_seq, client, info) < 0) return;
    // A client given the number of one whose departure was dropped.
    if (m_HasCandidateOfOtherOpener(client, snd_seq_client_info_get_pid(info))) m_RemoveClient(client);
    if (onlyPort >= 0) {
        if (snd_seq_get_any_port_info(m_seq, client, onlyPort, port) >= 0) m_AddPort(info, port);
        return;
    }
    snd_seq_port_info_set_client(port, client);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(m_seq, port) >= 0) m_AddPort(info, port);
}

void IVKMIDIWatcher::m_AddPort(snd_seq_client_info_t* info, snd_seq_port_info_t* port) {
    const int client = snd_seq_client_info_get_client(info);
    const int number = snd_seq_port_info_get_port(port);
    IVK_TRACE(
        "\n[IVKMIDIWatcher::m_MIDIProcess] Device with client id [%d], port [%d], name [%s] connected\n",
        client, number, ShownName(snd_seq_client_info_get_name(info)).c_str());
    if (!m_IsDevicePort(info, port) || m_HasCandidate(client, number)) return;
    int isSynthesizer = 0;
    if (client == m_synthInput) {
        IVK_TRACE("\n[IVKMIDIWatcher::m_MIDIProcess] Connect watcher and synthesizer\n");
        isSynthesizer = 1;
        if (!m_synthClient) {
            m_synthAnnounced = 1;
            m_synthClient = client;
            m_synthPort = number;
            snd_seq_port_subscribe_t* subscription = nullptr;
            snd_seq_port_subscribe_alloca(&subscription);
            const snd_seq_addr_t sender = {static_cast<unsigned char>(snd_seq_client_id(m_seq)),
                                           static_cast<unsigned char>(kSendPort)};
            const snd_seq_addr_t dest = {static_cast<unsigned char>(client),
                                         static_cast<unsigned char>(number)};
            snd_seq_port_subscribe_set_sender(subscription, &sender);
            snd_seq_port_subscribe_set_dest(subscription, &dest);
            std::lock_guard<std::mutex> hold(m_outputLock);
            snd_seq_subscribe_port(m_seq, subscription);
        }
    }
    _MIDIClientInfo device{};
    device.client = client;
    device.port = number;
    device.isSynthesizer = isSynthesizer;
    device.opener = snd_seq_client_info_get_pid(info);
    m_AddDevice(device);
}

void IVKMIDIWatcher::m_Resynchronise() {
    std::vector<int> gone;
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    {
        PCMutexLock hold(m_candidateLock);
        for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next) {
            const auto* record = static_cast<const _IVKDetailDevInfo*>(node->data);
            const auto* address = static_cast<const _MIDIClientInfo*>(record->extra);
            if (address && snd_seq_get_any_client_info(m_seq, address->client, info) < 0 &&
                std::find(gone.begin(), gone.end(), address->client) == gone.end())
                gone.push_back(address->client);
        }
    }
    for (const int client : gone) m_RemoveClient(client);
    m_AddExistingDevices();
}

void IVKMIDIWatcher::m_RemoveClient(int client) {
    char uid[IVK_TEXT_SIZE];
    CutText(uid, "%d", client);
    if (!t_SetCandidateState(uid, true)) return;
    m_deviceLines.Note(IVKLineBudget::kDeparture, "MIDI device left: client " + std::to_string(client));
    t_DeleteCandidate(uid);
}

void IVKMIDIWatcher::m_RemovePort(int client, int port) {
    const int removed = t_DeleteCandidatesIf([client, port](const _IVKDetailDevInfo& record) {
        const auto* address = static_cast<const _MIDIClientInfo*>(record.extra);
        return address && address->client == client && address->port == port && !address->isSynthesizer;
    });
    if (removed)
        m_deviceLines.Note(IVKLineBudget::kDeparture, "MIDI device left: client " + std::to_string(client) +
                                                          " port " + std::to_string(port));
}

void IVKMIDIWatcher::m_AddExistingDevices() {
    if (!m_seq) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIWatcher::m_AddExistingDevices] Sequencer does not exist\n");
        return;
    }
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_client_info_set_client(client, 0);
    while (snd_seq_query_next_client(m_seq, client) >= 0)
        m_AddClientPorts(snd_seq_client_info_get_client(client), -1);
}

int IVKMIDIWatcher::m_AddDevice(_MIDIClientInfo info) {
    _IVKDetailDevInfo* record = new _IVKDetailDevInfo();
    if (!record) {
        IVK_LOG(IVK_LOG_ERROR, "\nIVKMIDIWatcher::m_AddDevice - pItem is NULL \n");
        return IVK_ERR_CREATE_MANAGER;
    }
    _MIDIClientInfo* extra = new _MIDIClientInfo();
    if (!extra) {
        IVK_LOG(IVK_LOG_ERROR, "\nIVKMIDIWatcher::m_AddDevice - pItem->extra is NULL \n");
        delete record;
        return IVK_ERR_CREATE_MANAGER;
    }
    *extra = {m_seq,       m_synth,   m_synthClient,      m_synthPort,
              info.client, info.port, info.isSynthesizer, info.opener};
    CutText(record->uid, "%d", info.client);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca(&client);
    if (m_seq && snd_seq_get_any_client_info(m_seq, info.client, client) >= 0)
        CutText(record->name, "%s", ShownName(snd_seq_client_info_get_name(client)).c_str());
    record->profileType = IVK_PROFILE_MIDI;
    record->subType = info.isSynthesizer;
    CutText(record->handler, "%s", "MIDIDeviceHandle");
    CutText(record->vendorId, "%s", "0123456");
    CutText(record->productId, "%s", "0123456");
    memcpy(record->sysPath, record->uid, sizeof record->uid);
    record->present = true;
    record->extra = extra;
    IVK_TRACE("\n[IVKMIDIWatcher::m_AddDevice] vendorID = %s\n productID = %s\n deviceName = %s\n UID = %s\n",
              record->vendorId, record->productId, record->name, record->uid);
    char line[IVK_TEXT_SIZE + 64];
    CutText(line, "MIDI device arrived: client %d port %d, [%s]%s", info.client, info.port, record->name,
            info.isSynthesizer ? ", the synthesizer" : "");
    m_deviceLines.Note(IVKLineBudget::kArrival, line);
    t_AddCandidate(record);
    return IVK_OK;
}

void IVKMIDIWatcher::m_CheckDevices() {
    PCMutexLock hold(m_candidateLock);
    for (PCList::PTNode* node = m_candidates.m_first; node; node = node->next)
        static_cast<_IVKDetailDevInfo*>(const_cast<void*>(node->data))->present = true;
}

void IVKMIDIWatcher::t_DeleteExtraInfo(_IVKDetailDevInfo* record) {
    if (!record || !record->extra) return;
    delete static_cast<_MIDIClientInfo*>(record->extra);
    record->extra = nullptr;
    IVK_TRACE("[IVKMIDIWatcher::t_DeleteExtraInfo] pExtraInfo deleted\n");
}

int IVKMIDIWatcher::OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) {
    // Held while the callbacks run, so a connector that unregisters is
    // never called afterwards; the same thread may unregister meanwhile.
    std::lock_guard<std::recursive_mutex> hold(m_callbackLock);
    if (m_midiCallbacks.empty()) {
        IVK_TRACE("[IVKMIDIWatcher::OnMIDIEvent] device doesn't exist\n");
        return 0;
    }
    int called = 0;
    for (size_t index = 0; index < m_midiCallbacks.size(); ++index) {
        m_midiCallbacks[index]->OnMIDIEvent(client, eventNumber, message);
        IVK_TRACE("[IVKMIDIWatcher::OnMIDIEvent] sent to connector\n");
        called = 1;
    }
    return called;
}

int IVKMIDIWatcher::RegisterMIDICallback(IVKMIDICallback* callback) {
    std::lock_guard<std::recursive_mutex> hold(m_callbackLock);
    m_midiCallbacks.push_back(callback);
    return 1;
}

int IVKMIDIWatcher::UnregisterMIDICallback(IVKMIDICallback* callback) {
    std::lock_guard<std::recursive_mutex> hold(m_callbackLock);
    const size_t before = m_midiCallbacks.size();
    m_midiCallbacks.erase(std::remove(m_midiCallbacks.begin(), m_midiCallbacks.end(), callback),
                          m_midiCallbacks.end());
    return m_midiCallbacks.size() != before ? 1 : 0;
}

int IVKMIDIWatcher::SendEvent(snd_seq_event_t* event) {
    std::lock_guard<std::mutex> hold(m_outputLock);
    if (!m_seq) return -1;
    snd_seq_ev_set_source(event, kSendPort);
    snd_seq_event_output(m_seq, event);
    return snd_seq_drain_output(m_seq);
}

int IVKMIDIWatcher::ConnectFrom(int port, int client, int senderPort) {
    std::lock_guard<std::mutex> hold(m_outputLock);
    return m_seq ? snd_seq_connect_from(m_seq, port, client, senderPort) : -1;
}
