#include "IVKMIDIConnector.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "IVKLog.h"
#include "IVKMIDIWatcher.h"

namespace {

const int kConnectorKind = 9;
const size_t kListBytes = 1024;
const unsigned int kMaxListed = 45;
const size_t kEntryWidth = 21;

}  // namespace

IVKMIDIConnector::IVKMIDIConnector(const _IVKDetailDevInfo* record, IVKMIDIWatcher* watcher)
    : IVKConnector(record), m_watcher(watcher), m_clientInfo(), m_deviceCallback(nullptr) {
    m_kind = kConnectorKind;
    if (record && record->extra) m_clientInfo = *static_cast<const _MIDIClientInfo*>(record->extra);
    m_extra = &m_clientInfo;
}

IVKMIDIConnector::~IVKMIDIConnector() {}

int IVKMIDIConnector::Create() {
    IVK_TRACE("[IVKMIDIConnector::Create] Enter/Exit");
    return IVK_OK;
}

void IVKMIDIConnector::Destroy() {
    IVK_TRACE("[IVKMIDIConnector::Destroy] Enter/Exit");
}

int IVKMIDIConnector::Open() {
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIConnector::Open] Enter/Exit");
    return IVK_OK;
}

void IVKMIDIConnector::Close() {
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIConnector::Close] Enter/Exit");
}

int IVKMIDIConnector::RegisterMIDICallback(IVKMIDICallback* callback) {
    m_deviceCallback = callback;
    if (m_watcher) {
        m_watcher->RegisterMIDICallback(this);
        m_watcher->ConnectFrom(IVKMIDIWatcher::kDevicePort, m_clientInfo.client, m_clientInfo.port);
    }
    return 1;
}

int IVKMIDIConnector::UnregisterMIDICallback(IVKMIDICallback*) {
    // Once the watcher has let go, no message reaches this connector.
    if (m_watcher) m_watcher->UnregisterMIDICallback(this);
    m_deviceCallback = nullptr;
    return 1;
}

int IVKMIDIConnector::OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) {
    if (client != m_clientInfo.client) return 0;
    IVKMIDICallback* callback = m_deviceCallback;
    if (!callback) return 0;
    IVK_TRACE("\n[IVKMIDIConnector::OnMIDIEvent]Sent message to device\n");
    callback->OnMIDIEvent(client, eventNumber, message);
    return 0;
}

int IVKMIDIConnector::SendMessage(MIDIEventType type, _MIDIMessage& message) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = static_cast<snd_seq_event_type_t>(type);
    event.flags = 0;
    event.tag = 0;
    event.queue = SND_SEQ_QUEUE_DIRECT;
    event.dest.client = SND_SEQ_ADDRESS_SUBSCRIBERS;
    event.dest.port = SND_SEQ_ADDRESS_UNKNOWN;
    if (type == MIDI_EVENT_NOTE_ON || type == MIDI_EVENT_NOTE_OFF) {
        event.data.note.channel = static_cast<unsigned char>(message.channel);
        event.data.note.note = static_cast<unsigned char>(message.param);
        event.data.note.velocity = static_cast<unsigned char>(message.value);
        event.data.note.off_velocity = 0;
        event.data.note.duration = message.duration;
        IVK_LOG(IVK_LOG_INFO,
                "\n[IVKMIDIConnector::SendMessage] Event [%d] Channel [%d] Note [%d] Velocity [%d] Duration "
                "[%d]\n",
                type, message.channel, message.param, message.value, static_cast<int>(message.duration));
    } else {
        event.data.control.channel = static_cast<unsigned char>(message.channel);
        event.data.control.param = static_cast<unsigned int>(message.param);
        event.data.control.value = message.value;
        IVK_LOG(IVK_LOG_INFO,
                "\n[IVKMIDIConnector::SendMessage] Event [%d] Channel [%d] Param [%d] Value [%d]\n", type,
                message.channel, message.param, message.value);
    }
    if (m_watcher) m_watcher->SendEvent(&event);
    return IVK_OK;
}

int IVKMIDIConnector::GetInformation(MIDIEventType type, _MIDIMessage* message) {
    if (!message) return IVK_ERR_INVALID_PARAM;
    IVK_LOG(IVK_LOG_INFO,
            "\n[IVKMIDIConnector::GetInformation] Event [%d] Channel [%d] Param [%d] Value [%d]\n", type,
            message->channel, message->param, message->value);
    fluid_synth_t* synth = static_cast<fluid_synth_t*>(m_clientInfo.synth);
    if (!synth) return IVK_ERR_FAIL;
    switch (type) {
        case MIDI_EVENT_CONTROL_CHANGE: {
            int value = 0;
            if (fluid_synth_get_cc(synth, message->channel, message->param, &value) != FLUID_OK)
                IVK_LOG(IVK_LOG_ERROR,
                        "\n[IVKMIDIConnector::GetInformation] Error in getting control change value\n");
            message->value = value;
            snprintf(message->text, sizeof message->text, "%d", message->value);
            IVK_LOG(IVK_LOG_INFO,
                    "\n[IVKMIDIConnector::GetInformation] MIDI_EVENT_CONTROL_CHANGE Value [%d]\n",
                    message->value);
            return IVK_OK;
        }
        case MIDI_EVENT_PROGRAM_CHANGE: {
            int font = 0, bank = 0, program = 0;
            fluid_synth_get_program(synth, message->channel, &font, &bank, &program);
            snprintf(message->text, sizeof message->text, "%03d:%03d:%03d", font, bank, program);
            IVK_LOG(IVK_LOG_INFO,
                    "\n[IVKMIDIConnector::GetInformation] MIDI_EVENT_PROGRAM_CHANGE %03d:%03d:%03d", font,
                    bank, program);
            return IVK_OK;
        }
        case MIDI_EVENT_CHANNEL_PRESSURE:
            return IVK_ERR_NOT_IMPLEMENTED;
        case MIDI_EVENT_PITCH_BEND: {
            int bend = 0;
            fluid_synth_get_pitch_bend(synth, message->channel, &bend);
            message->value = bend;
            snprintf(message->text, sizeof message->text, "%d", message->value);
            IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIConnector::GetInformation] MIDI_EVENT_PITCH_BEND %d", bend);
            return IVK_OK;
        }
        default:
            IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIConnector::GetInformation] Unknown event type\n");
            return IVK_OK;
    }
}

int IVKMIDIConnector::LoadSoundFontFile(const std::string& path) {
    fluid_synth_t* synth = static_cast<fluid_synth_t*>(m_clientInfo.synth);
    std::string file = path;
    if (path == "Default") {
        file = m_watcher ? m_watcher->DefaultSoundFont() : std::string();
        if (file.empty() || access(file.c_str(), F_OK) != 0) {
            IVK_LOG(IVK_LOG_ERROR,
                    "\n[IVKMIDIConnector::LoadSoundFontFile] Unable to find default sound font file\n ");
            return -1;
        }
    }
    const int id = synth ? fluid_synth_sfload(synth, file.c_str(), 1) : -1;
    if (id == -1) IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIConnector::LoadSoundFontFile] Failed\n");
    return id;
}

int IVKMIDIConnector::UnloadSoundFontFile(unsigned int id) {
    fluid_synth_t* synth = static_cast<fluid_synth_t*>(m_clientInfo.synth);
    if (synth && fluid_synth_sfunload(synth, static_cast<int>(id), 1) == FLUID_OK) return 1;
    IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIConnector::UnloadSoundFontFile] Failed\n");
    return 0;
}

std::string IVKMIDIConnector::GetSoundFontIntruments(unsigned int id, unsigned int start,
                                                     unsigned int count) {
    fluid_synth_t* synth = static_cast<fluid_synth_t*>(m_clientInfo.synth);
    fluid_sfont_t* font = synth ? fluid_synth_get_sfont_by_id(synth, static_cast<int>(id)) : nullptr;
    if (!font) {
        IVK_LOG(IVK_LOG_ERROR, "\n[IVKMIDIConnector::GetSoundFontIntruments] invalid font file\n");
        return std::string();
    }
    const int offset = fluid_synth_get_bank_offset(synth, static_cast<int>(id));
    std::vector<_PresetType> presets;
    fluid_sfont_iteration_start(font);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(font)) {
        const char* name = fluid_preset_get_name(preset);
        presets.push_back(
            {fluid_preset_get_banknum(preset) + offset, fluid_preset_get_num(preset), name ? name : ""});
    }
    char list[kListBytes] = {};
    unsigned int written = 0;
    for (size_t index = start; index < presets.size() && written < count && written < kMaxListed; ++index) {
        // Each entry is 21 characters; the next one overwrites its NUL.
        snprintf(list + kEntryWidth * written, kEntryWidth + 1, "%03d:%03d %-12s,", presets[index].bank,
                 presets[index].program, presets[index].name.c_str());
        ++written;
    }
    return std::string(list);
}

void IVKMIDIConnector::GetClientInformation(_MIDIClientInfo* out) {
    if (out) *out = m_clientInfo;
}
