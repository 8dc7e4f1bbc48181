#ifndef IVK_IIVKAUDIOINPUTDEVICE_H
#define IVK_IIVKAUDIOINPUTDEVICE_H

#include "IIVKDevice.h"

// A capture format as applications pass it, 20 bytes.
struct AudioInputFormat {
    // Bit 0: channels - 1; bit 8: big-endian; bit 16: 8-bit samples; bit
    // 24: unsigned samples. Other bits are ignored.
    int flags;
    // 8000, 16000, 24000, 32000, 44100 or 48000.
    int sampleRate;
    // Upper bound of the capture buffer in microseconds; below 7500 means 15000.
    int bufferTime;
    // Periods per buffer; below 2 means 3.
    int periodCount;
    // Ignored on input; on output the bytes of one period.
    int chunkSize;
};

const int AUDIOINPUT_FLAG_STEREO = 1 << 0;
const int AUDIOINPUT_FLAG_BIG_ENDIAN = 1 << 8;
const int AUDIOINPUT_FLAG_8BIT = 1 << 16;
const int AUDIOINPUT_FLAG_UNSIGNED = 1 << 24;

// One microphone. Only one device of the module at a time holds the right
// to capture; EnableAudioIn takes it, DisableAudioIn gives it back.
class IIVKAudioInputDevice : public IIVKDevice {
public:
    // Takes the right, opens and configures the capture and starts it.
    // IVK_OK (also when enabled already) or IVK_ERR_FAIL.
    virtual int EnableAudioIn(AudioInputFormat format) = 0;
    // IVK_OK when this device held the right and gave it back (or was not
    // enabled), IVK_ERR_FAIL when it did not hold it.
    virtual int DisableAudioIn() = 0;
    virtual int GetAudioInVolumeLevel() = 0;
    // Only while enabled and for 0 to 100: IVK_OK; else IVK_ERR_FAIL.
    virtual int SetAudioInVolumeLevel(int level) = 0;
    // Reads at most one period (GetAudioInFormat's chunkSize) and at most
    // size bytes, in whole frames.
    virtual int Read(void* buffer, unsigned int size) = 0;
    virtual int RecordStart() = 0;
    virtual int RecordStop() = 0;
    // The format of the enabled capture; IVK_ERR_FAIL when none is set.
    virtual int GetAudioInFormat(AudioInputFormat& format) = 0;
    virtual bool IsEnabled() = 0;
};

class IIVKAudioInputDeviceManager : public IIVKDeviceManager {
public:
    // The device object of uid (shared); null when it cannot be made.
    virtual IIVKAudioInputDevice* CreateDevice(const char* uid) = 0;
    virtual IIVKAudioInputDevice* GetDevice(int id) = 0;
    virtual void DestroyDevice(int id) = 0;
    // The order-th device holding the right (only order 0 can exist) and
    // its object's id. IVK_OK, IVK_ERR_INVALID_PARAM or IVK_ERR_FAIL.
    virtual int GetEnabledDeviceInfo(_IVKDevInfo& info, int& id, int order) = 0;
    // IVK_OK, or IVK_ERR_FAIL when no device object has that id.
    virtual int GetDeviceInfoByID(_IVKDevInfo& info, int id) = 0;
};

#endif
