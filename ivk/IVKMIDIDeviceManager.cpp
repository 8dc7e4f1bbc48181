#include "IVKMIDIDeviceManager.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "IVKLog.h"
#include "IVKMIDIDevice.h"
#include "IVKMIDIRenderer.h"
#include "PCTime.h"

namespace {

const size_t kPlayStack = 1024 * 1024;
const unsigned long kPlayPollMs = 7;
const unsigned long kStopSettleMs = 21;
const unsigned long kEndSettleMs = 5;
const int kBusy = -16;

bool ValidSource(const _MIDIDeviceInfo* end) {
    return end->type == MIDI_STREAM_DEVICE || end->type == MIDI_STREAM_FILE;
}

bool ValidDestination(const _MIDIDeviceInfo* end) {
    return end->type == MIDI_STREAM_SYNTHESIZER || end->type == MIDI_STREAM_FILE;
}

// The name of an end as text, whatever the application left in it.
std::string EndName(const _MIDIDeviceInfo* end) {
    return std::string(end->name, strnlen(end->name, sizeof end->name));
}

}  // namespace

IVKMIDIDeviceManager::IVKMIDIDeviceManager()
    : m_fileSynth(nullptr),
      m_player(nullptr),
      m_status(FILE_IDLE),
      m_fileStop(false),
      m_path(),
      m_playThread(),
      m_playThreadMade(false),
      m_playThreadDone(true),
      m_rendererCount(0),
      m_renderer(nullptr),
      m_appFirst(-1),
      m_appSecond(-1) {}

IVKMIDIDeviceManager::~IVKMIDIDeviceManager() {
    t_DestroyManager();
}

void IVKMIDIDeviceManager::t_DestroyManager() {
    // The locks in the order the stream calls take them.
    std::lock_guard<std::mutex> stream(m_streamLock);
    {
        std::lock_guard<std::mutex> hold(m_fileLock);
        m_EndFilePlay();
    }
    m_rendererCount = 1;
    m_DestroyRenderer();
}

bool IVKMIDIDeviceManager::IsConnected(const char* uid) {
    return IVKDeviceManager::IsConnected(IVK_PROFILE_MIDI, uid);
}

int IVKMIDIDeviceManager::GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) {
    return IVKDeviceManager::GetConnectedDeviceInfo(info, available, IVK_PROFILE_MIDI, order);
}

IIVKMIDIDevice* IVKMIDIDeviceManager::CreateDevice(const char* uid) {
    return static_cast<IVKMIDIDevice*>(t_CreateDevice(IVK_PROFILE_MIDI, uid));
}

IIVKMIDIDevice* IVKMIDIDeviceManager::GetDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "ID = [%d].", id);
    return static_cast<IVKMIDIDevice*>(t_FindDevice(id));
}

void IVKMIDIDeviceManager::DestroyDevice(int id) {
    t_DestroyDevice(id);
}

IVKDevice* IVKMIDIDeviceManager::t_NewDevice(IVKConnector* connector, int id) {
    IVKMIDIConnector* midi = dynamic_cast<IVKMIDIConnector*>(connector);
    return midi ? new IVKMIDIDevice(midi, id) : nullptr;
}

int IVKMIDIDeviceManager::SetAppInfo(int first, int second, std::string name) {
    std::lock_guard<std::mutex> hold(m_streamLock);
    m_appFirst = first;
    m_appSecond = second;
    m_appName = name;
    return 1;
}

int IVKMIDIDeviceManager::PauseStream(_MIDIDeviceInfo*, _MIDIDeviceInfo*) {
    return IVK_ERR_NOT_IMPLEMENTED;
}

bool IVKMIDIDeviceManager::m_ClientInfo(int id, _MIDIClientInfo& info) {
    IVKMIDIDevice* device = static_cast<IVKMIDIDevice*>(t_FindDevice(id));
    if (!device) return false;
    device->MIDIConnector()->GetClientInformation(&info);
    return true;
}

int IVKMIDIDeviceManager::StartStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::StartStream]\n");
    if (!source || !destination) return 0;
    if (!ValidSource(source)) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIDeviceManager::StartStream] Invalid source type[%d] name [%s]\n",
                source->type, EndName(source).c_str());
        return 0;
    }
    if (!ValidDestination(destination)) {
        IVK_LOG(IVK_LOG_ERROR,
                "\n[IVKMIDIDeviceManager::StartStream] Invalid destination type[%d] name [%s]\n",
                destination->type, EndName(destination).c_str());
        return 0;
    }
    if (destination->type == MIDI_STREAM_FILE) {
        IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::StartStream] Not implemented \n");
        return 0;
    }
    std::lock_guard<std::mutex> stream(m_streamLock);
    _MIDIClientInfo to{};
    if (!m_ClientInfo(destination->id, to)) return 0;
    if (source->type == MIDI_STREAM_DEVICE) {
        _MIDIClientInfo from{};
        if (!m_ClientInfo(source->id, from)) return 0;
        const int result = m_ConnectDevice(from.seqHandle, from.client, from.port, to.client, to.port, true);
        if (result < 0) {
            IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIDeviceManager::StartStream] Subscription failed \n");
            return result == kBusy ? 2 : 0;
        }
        m_CreateRenderer(static_cast<fluid_synth_t*>(to.synth));
        return 1;
    }
    const std::string path = EndName(source).substr(0, sizeof m_path - 1);
    if (!fluid_is_midifile(path.c_str())) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIDeviceManager::StartStream] [%s] is not valid midi file\n",
                path.c_str());
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(m_fileLock);
        // A file that plays, or whose thread has not yet begun, is left alone.
        if (m_status != FILE_IDLE || (m_playThreadMade && !m_playThreadDone)) return 1;
        // The previous thread has ended: it is joined before its player goes.
        m_EndFilePlay();
        m_fileSynth = static_cast<fluid_synth_t*>(to.synth);
        snprintf(m_path, sizeof m_path, "%s", path.c_str());
        {
            std::lock_guard<std::mutex> block(m_blockLock);
            m_player = m_fileSynth ? new_fluid_player(m_fileSynth) : nullptr;
        }
        if (!m_player) return 0;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, kPlayStack);
        m_fileStop = false;
        m_playThreadDone = false;
        const bool made = pthread_create(&m_playThread, &attributes, m_PlayFile, this) == 0;
        pthread_attr_destroy(&attributes);
        if (!made) {
            m_playThreadDone = true;
            return 0;
        }
        m_playThreadMade = true;
    }
    m_CreateRenderer(m_fileSynth);
    return 1;
}

int IVKMIDIDeviceManager::StopStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::StopStream]\n");
    if (!source || !destination) return IVK_ERR_INVALID_PARAM;
    if (!ValidSource(source)) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIDeviceManager::StopStream] Invalid source type[%d] name [%s]\n",
                source->type, EndName(source).c_str());
        return IVK_ERR_INVALID_PARAM;
    }
    if (!ValidDestination(destination)) {
        IVK_LOG(IVK_LOG_ERROR,
                "\n[IVKMIDIDeviceManager::StopStream] Invalid destination type[%d] name [%s]\n",
                destination->type, EndName(destination).c_str());
        return IVK_ERR_INVALID_PARAM;
    }
    if (destination->type == MIDI_STREAM_FILE) return IVK_ERR_NOT_IMPLEMENTED;
    std::lock_guard<std::mutex> stream(m_streamLock);
    if (source->type == MIDI_STREAM_FILE) {
        IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::StartStream] File play stop called \n");
        if (m_status != FILE_PLAYING) return 1;
        _MIDIClientInfo to{};
        if (!m_ClientInfo(destination->id, to)) return IVK_ERR_INVALID_PARAM;
        std::lock_guard<std::mutex> hold(m_fileLock);
        if (m_player) fluid_player_stop(m_player);
        PCTime::Sleep(kStopSettleMs);
        m_EndFilePlay();
        if (to.synth) fluid_synth_system_reset(static_cast<fluid_synth_t*>(to.synth));
        m_status = FILE_IDLE;
        return IVK_OK;
    }
    _MIDIClientInfo from{}, to{};
    if (!m_ClientInfo(source->id, from) || !m_ClientInfo(destination->id, to)) return IVK_ERR_INVALID_PARAM;
    if (m_ConnectDevice(from.seqHandle, from.client, from.port, to.client, to.port, false) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIDeviceManager::StopStream] Unsubscription failed \n");
        return IVK_ERR_FAIL;
    }
    m_DestroyRenderer();
    return IVK_OK;
}

int IVKMIDIDeviceManager::m_ConnectDevice(void* sequencer, int senderClient, int senderPort, int destClient,
                                          int destPort, bool subscribe) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::m_ConnectDevice] \n");
    snd_seq_t* seq = static_cast<snd_seq_t*>(sequencer);
    if (!seq) return -1;
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t sender = {static_cast<unsigned char>(senderClient),
                                   static_cast<unsigned char>(senderPort)};
    const snd_seq_addr_t dest = {static_cast<unsigned char>(destClient),
                                 static_cast<unsigned char>(destPort)};
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    if (subscribe) {
        const int result = snd_seq_subscribe_port(seq, subscription);
        IVK_LOG(IVK_LOG_INFO, "\nIVKMIDIDeviceManager::m_ConnectDevice %d\n", result);
        return result;
    }
    const int existing = snd_seq_get_port_subscription(seq, subscription);
    if (existing < 0) {
        IVK_LOG(IVK_LOG_ERROR, "\n There was no connection\n ");
        return existing;
    }
    IVK_LOG(IVK_LOG_INFO, "\nUnsubscription was successful\n");
    return snd_seq_unsubscribe_port(seq, subscription);
}

int IVKMIDIDeviceManager::m_CreateRenderer(fluid_synth_t* synth) {
    if (m_rendererCount != 0) {
        ++m_rendererCount;
        return IVK_OK;
    }
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::m_CreateRenderer]\n");
    m_renderer = new IVKMIDIRenderer();
    if (m_renderer) {
        m_renderer->Create(synth, m_appFirst, m_appSecond, m_appName, &m_blockLock);
        m_renderer->StartRenderer();
    }
    m_rendererCount = 1;
    return IVK_OK;
}

void IVKMIDIDeviceManager::m_DestroyRenderer() {
    if (m_rendererCount > 1) {
        --m_rendererCount;
        return;
    }
    if (m_rendererCount == 1) {
        IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDeviceManager::m_DestroyRenderer] Destroying renderer\n");
        if (m_renderer) {
            m_renderer->StopRenderer();
            m_renderer->Destroy();
            delete m_renderer;
        }
        m_renderer = nullptr;
        m_rendererCount = 0;
    }
}

void IVKMIDIDeviceManager::m_EndFilePlay() {
    if (m_playThreadMade) {
        m_fileStop = true;
        if (m_player) fluid_player_stop(m_player);
        // The thread's waits are bounded (a stalled player ends too).
        pthread_join(m_playThread, nullptr);
        m_playThreadMade = false;
    }
    if (m_player) {
        std::lock_guard<std::mutex> block(m_blockLock);
        delete_fluid_player(m_player);
    }
    m_player = nullptr;
}

void* IVKMIDIDeviceManager::m_PlayFile(void* context) {
    static_cast<IVKMIDIDeviceManager*>(context)->m_Play();
    return nullptr;
}

void IVKMIDIDeviceManager::m_Play() {
    IVK_LOG(IVK_LOG_INFO, "\n[PlayFile] Enter %s\n", m_path);
    m_status = FILE_PLAYING;
    {
        std::lock_guard<std::mutex> block(m_blockLock);
        fluid_player_add(m_player, m_path);
        fluid_player_play(m_player);
    }
    int lastTick = -1;
    auto progressed = std::chrono::steady_clock::now();
    while (!m_fileStop) {
        const int state = fluid_player_get_status(m_player);
        if (state != FLUID_PLAYER_READY && state != FLUID_PLAYER_PLAYING) break;
        PCTime::Sleep(kPlayPollMs);
        const int tick = fluid_player_get_current_tick(m_player);
        const auto now = std::chrono::steady_clock::now();
        if (tick != lastTick) {
            lastTick = tick;
            progressed = now;
        } else if (now - progressed > std::chrono::milliseconds(kStallMs)) {
            IVK_LOG(IVK_LOG_ERROR, "\n[PlayFile] no progress: nothing renders the synthesizer; stopped\n");
            fluid_player_stop(m_player);
            break;
        }
    }
    const bool done = fluid_player_get_status(m_player) == FLUID_PLAYER_DONE;
    m_status = FILE_IDLE;
    PCTime::Sleep(kEndSettleMs);
    if (done && !m_fileStop && m_fileSynth) fluid_synth_system_reset(m_fileSynth);
    m_playThreadDone = true;
}
