#ifndef IVK_IVKMIDICONNECTOR_H
#define IVK_IVKMIDICONNECTOR_H

#include <atomic>
#include <string>

#include "IVKConnector.h"
#include "IVKEventHandler.h"
#include "IVKMIDITypes.h"

class IVKMIDIWatcher;

// One sequencer client as the MIDI module reaches it. It keeps its own copy
// of the candidate's addressing record: the candidate's record goes when
// the client exits, while a device object may keep this connector.
class IVKMIDIConnector : public IVKConnector, public IVKEventHandler, public IVKMIDICallback {
public:
    IVKMIDIConnector(const _IVKDetailDevInfo* record, IVKMIDIWatcher* watcher);
    ~IVKMIDIConnector() override;
    int Create() override;
    void Destroy() override;
    int Open() override;
    void Close() override;
    // Messages of this connector's client go to the device callback.
    int OnMIDIEvent(int client, int eventNumber, _MIDIMessage& message) override;

    int RegisterMIDICallback(IVKMIDICallback* callback);
    int UnregisterMIDICallback(IVKMIDICallback* callback);
    int SendMessage(MIDIEventType type, _MIDIMessage& message);
    int GetInformation(MIDIEventType type, _MIDIMessage* message);
    int LoadSoundFontFile(const std::string& path);
    int UnloadSoundFontFile(unsigned int id);
    std::string GetSoundFontIntruments(unsigned int id, unsigned int start, unsigned int count);
    void GetClientInformation(_MIDIClientInfo* out);

private:
    IVKMIDIWatcher* m_watcher;
    _MIDIClientInfo m_clientInfo;
    std::atomic<IVKMIDICallback*> m_deviceCallback;
};

#endif
