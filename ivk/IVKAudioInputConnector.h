#ifndef IVK_IVKAUDIOINPUTCONNECTOR_H
#define IVK_IVKAUDIOINPUTCONNECTOR_H

#include <alsa/asoundlib.h>

#include <mutex>

#include "IVKAudioInputTypes.h"
#include "IVKConnector.h"

class IVKAudioInputWatcher;

// The capture PCM "hw:N,0" and the "Mic" mixer control of one USB sound
// card, or a virtual device's stand-in that touches no sound card. It
// arbitrates the right to capture through the watcher's used-device uid.
class IVKAudioInputConnector : public IVKConnector {
public:
    explicit IVKAudioInputConnector(const _IVKDetailDevInfo* record);
    ~IVKAudioInputConnector() override;
    // Keeps the watcher and names the PCM from the record's extra info.
    int Create() override;
    void Destroy() override;
    int Open() override;
    // Reads at most one period and at most size bytes, in whole frames:
    // IVK_OK, IVK_ERR_FAIL, IVK_ERR_TIMEOUT or a negative ALSA error.
    int Read(void* buffer, unsigned int size) override;
    int Write(void* buffer, unsigned int size) override;
    // Gives the right back when this device holds it.
    void Close() override;
    using IVKConnector::Control;
    // One AudioInputCommand: IVK_OK or IVK_ERR_CONTROL.
    int Control(int command, char* data, int& result);
    int GetVolume();
    // Sets the capture volume of all channels of "Mic" to percent (0 to
    // 100) of its range: IVK_OK or IVK_ERR_FAIL.
    int SetVolume(int percent);
    unsigned int GetChunkSize();
    // The sample format the open PCM was set up with, as alsa-lib reports
    // it; SND_PCM_FORMAT_UNKNOWN before.
    snd_pcm_format_t GetSampleFormat();
    // Whether the right to capture may go to uid.
    bool IsAvailableDevice(const char* uid);

private:
    struct HwParams {
        snd_pcm_format_t format;
        unsigned int channels;
        unsigned int rate;
        unsigned int bitsPerSample;
    };

    bool m_IsVirtual() const;
    int m_SetFormat(AudioInfo* info);
    int m_SetSndPcmParams();
    int m_SetVolume(int percent);
    int m_ReadPcm(char* buffer, snd_pcm_uframes_t frames);
    int m_ErrorRecovery(int error);
    void m_Pause(bool pause);
    unsigned int m_BytesPerFrame() const;

    IVKAudioInputWatcher* m_watcher;
    int m_cardNumber;
    bool m_opened;
    char m_deviceName[128];
    snd_pcm_t* m_handle;
    snd_pcm_uframes_t m_chunkSize;
    HwParams m_hwParams;
    int m_volume;
    unsigned int m_bufferTime;
    unsigned int m_periodCount;
    unsigned int m_chunkBytes;
    // Held by each turn of a read and by every change of the PCM, so that a
    // disable from another thread never closes the PCM under a read.
    std::recursive_mutex m_pcmLock;
};

#endif
