#ifndef IVK_IVKMIDICONNECTIONMANAGER_H
#define IVK_IVKMIDICONNECTIONMANAGER_H

#include "IVKConnectionManager.h"
#include "IVKDeviceChecker.h"

// The MIDI module's connection manager: a sequencer connector per client.
class IVKMIDIConnectionManager : public IVKConnectionManager {
public:
    IVKConnector* t_NewConnector(_IVKDetailDevInfo* record) override;
};

// Every MIDI device is accepted.
class IVKMIDIDeviceChecker : public IVKDeviceChecker {
protected:
    int t_CheckDevice(_IVKDetailDevInfo* record) override;
};

#endif
