#ifndef IVK_IVKMIDIDEVICE_H
#define IVK_IVKMIDIDEVICE_H

#include <mutex>
#include <set>

#include "IIVKMIDIDevice.h"
#include "IVKDevice.h"
#include "IVKMIDIConnector.h"

// A MIDI device object: forwards to its connector and hands the messages of
// its client to the application's callbacks as (event 16..23, &device id,
// &message, null).
class IVKMIDIDevice : public IIVKMIDIDevice, public IVKDevice, public IVKMIDICallback {
public:
    IVKMIDIDevice(IVKMIDIConnector* connector, int id);
    ~IVKMIDIDevice() override;

    int GetType() override { return IVK_PROFILE_MIDI; }
    int GetID() override { return m_id; }
    void GetDevInfo(_IVKDevInfo& info) override;
    void RegisterCallback(IVKCallback* callback) override;
    void UnregisterCallback(IVKCallback* callback) override;
    int GetInformation(MIDIEventType type, _MIDIMessage* message) override;
    int SendMessage(MIDIEventType type, _MIDIMessage& message) override;
    int LoadSoundFontFile(const std::string& path) override;
    int UnloadSoundFontFile(unsigned int id) override;
    std::string GetSoundFontIntruments(unsigned int id, unsigned int start, unsigned int count) override;

    // IVK_OK, or IVK_ERR_CREATE_DEVICE.
    int Create() override;
    void Destroy() override;
    int OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) override;

    IVKMIDIConnector* MIDIConnector() { return m_midiConnector; }

private:
    IVKMIDIConnector* m_midiConnector;
    // The application callbacks registered; the device listens to its
    // connector while there is one.
    std::set<IVKCallback*> m_listeners;
    std::mutex m_listenersLock;
};

#endif
