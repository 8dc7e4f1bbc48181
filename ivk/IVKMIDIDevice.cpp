#include "IVKMIDIDevice.h"

#include "IVKLog.h"

IVKMIDIDevice::IVKMIDIDevice(IVKMIDIConnector* connector, int id)
    : IVKDevice(connector, id, IVK_PROFILE_MIDI), m_midiConnector(connector) {}

IVKMIDIDevice::~IVKMIDIDevice() {}

int IVKMIDIDevice::Create() {
    if (!m_midiConnector || IVKDevice::Create() != IVK_OK) return IVK_ERR_CREATE_DEVICE;
    if (m_midiConnector->Open() != IVK_OK) {
        IVKDevice::Destroy();
        return IVK_ERR_CREATE_DEVICE;
    }
    return IVK_OK;
}

void IVKMIDIDevice::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::Destroy] Enter\n");
    {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        m_listeners.clear();
    }
    m_midiConnector->UnregisterMIDICallback(this);
    m_midiConnector->Close();
    IVKDevice::Destroy();
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::Destroy] Exit\n");
}

void IVKMIDIDevice::GetDevInfo(_IVKDevInfo& info) {
    info = m_connector->m_devInfo;
}

void IVKMIDIDevice::RegisterCallback(IVKCallback* callback) {
    if (!callback) return;
    IVKCallbackHandler::RegisterCallback(callback);
    // The device listens once, however many callbacks it serves: every
    // message reaches each callback once. The connector is called outside
    // the lock: a callback running on the watcher thread may call here.
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        first = m_listeners.insert(callback).second && m_listeners.size() == 1;
    }
    if (first) m_midiConnector->RegisterMIDICallback(this);
}

void IVKMIDIDevice::UnregisterCallback(IVKCallback* callback) {
    IVKCallbackHandler::UnregisterCallback(callback);
    // The others keep hearing the device until the last one goes.
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(m_listenersLock);
        last = m_listeners.erase(callback) && m_listeners.empty();
    }
    if (last) m_midiConnector->UnregisterMIDICallback(this);
}

int IVKMIDIDevice::GetInformation(MIDIEventType type, _MIDIMessage* message) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::GetInformation]\n");
    return m_midiConnector->GetInformation(type, message);
}

int IVKMIDIDevice::SendMessage(MIDIEventType type, _MIDIMessage& message) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::SendMessage]\n");
    return m_midiConnector->SendMessage(type, message);
}

int IVKMIDIDevice::LoadSoundFontFile(const std::string& path) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::LoadSoundFontFile]\n");
    return m_midiConnector->LoadSoundFontFile(path);
}

int IVKMIDIDevice::UnloadSoundFontFile(unsigned int id) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::UnloadSoundFontFile]\n");
    return m_midiConnector->UnloadSoundFontFile(id);
}

std::string IVKMIDIDevice::GetSoundFontIntruments(unsigned int id, unsigned int start, unsigned int count) {
    IVK_LOG(IVK_LOG_INFO, "\n[IVKMIDIDevice::GetSoundFontIntruments]\n");
    return m_midiConnector->GetSoundFontIntruments(id, start, count);
}

int IVKMIDIDevice::OnMIDIEvent(int, int eventNumber, _MIDIMessage& message) {
    IVK_TRACE("\n[IVKMIDIDevice::OnMIDIEvent]\n");
    ExecuteCallback(eventNumber, &m_id, &message, nullptr);
    return 0;
}
