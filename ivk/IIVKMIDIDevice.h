#ifndef IVK_IIVKMIDIDEVICE_H
#define IVK_IIVKMIDIDEVICE_H

#include <string>

#include "IIVKDevice.h"
#include "IVKMIDITypes.h"

// The application's view of a MIDI device: its messages arrive as callbacks
// (event 16..23, the device id, the message); what it sends plays on the
// module's synthesizer.
class IIVKMIDIDevice : public IIVKDevice {
public:
    // 0, or IVK_ERR_NOT_IMPLEMENTED for channel pressure.
    virtual int GetInformation(MIDIEventType type, _MIDIMessage* message) = 0;
    virtual int SendMessage(MIDIEventType type, _MIDIMessage& message) = 0;
    // The new SoundFont's id, or -1; "Default" names the built-in one.
    virtual int LoadSoundFontFile(const std::string& path) = 0;
    // 1, or 0 when it failed.
    virtual int UnloadSoundFontFile(unsigned int id) = 0;
    // Up to count (at most 45) presets from start, 21 characters each.
    virtual std::string GetSoundFontIntruments(unsigned int id, unsigned int start, unsigned int count) = 0;
};

// The application's view of the MIDI module.
class IIVKMIDIDeviceManager : public IIVKDeviceManager {
public:
    virtual IIVKMIDIDevice* CreateDevice(const char* uid) = 0;
    virtual IIVKMIDIDevice* GetDevice(int id) = 0;
    virtual void DestroyDevice(int id) = 0;
    // 1 started, 0 refused or failed, 2 the connection exists already.
    virtual int StartStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) = 0;
    // 0 stopped, 1 no file playing, or an IVK error.
    virtual int StopStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) = 0;
    virtual int PauseStream(_MIDIDeviceInfo* source, _MIDIDeviceInfo* destination) = 0;
    // 1 idle, 2 playing.
    virtual int GetFilePlayStatus() = 0;
    virtual int SetAppInfo(int first, int second, std::string name) = 0;
};

#endif
