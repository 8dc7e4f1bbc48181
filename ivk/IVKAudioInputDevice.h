#ifndef IVK_IVKAUDIOINPUTDEVICE_H
#define IVK_IVKAUDIOINPUTDEVICE_H

#include "IIVKAudioInputDevice.h"
#include "IVKAudioInputConnector.h"
#include "IVKDevice.h"

// A microphone as an application uses it: enabling takes the module's one
// right to capture and configures its connector.
class IVKAudioInputDevice : public IIVKAudioInputDevice, public IVKDevice {
public:
    IVKAudioInputDevice(IVKConnector* connector, int id);
    // The registry, then the connector's Open: IVK_OK or IVK_ERR_CREATE_DEVICE.
    int Create() override;
    // Disables first, then closes the connector.
    void Destroy() override;

    int GetType() override { return IVK_PROFILE_AUDIO_INPUT; }
    int GetID() override { return m_id; }
    void GetDevInfo(_IVKDevInfo& info) override { info = m_connector->m_devInfo; }
    void RegisterCallback(IVKCallback* callback) override { IVKCallbackHandler::RegisterCallback(callback); }
    void UnregisterCallback(IVKCallback* callback) override {
        IVKCallbackHandler::UnregisterCallback(callback);
    }
    int EnableAudioIn(AudioInputFormat format) override;
    int DisableAudioIn() override;
    int GetAudioInVolumeLevel() override { return m_volumeLevel; }
    int SetAudioInVolumeLevel(int level) override;
    int Read(void* buffer, unsigned int size) override;
    int RecordStart() override;
    int RecordStop() override;
    int GetAudioInFormat(AudioInputFormat& format) override;
    bool IsEnabled() override { return m_enabled; }

private:
    int m_SetFormat(const AudioInputFormat& format);
    // The right goes back (and the PCM closes) when this device holds it.
    int m_GiveBackRight();

    IVKAudioInputConnector* m_audioConnector;
    AudioInfo m_info;
    int m_volumeLevel;
    int m_savedVolume;
    bool m_enabled;
};

#endif
