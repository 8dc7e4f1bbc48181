#include "IVKAudioInputDevice.h"

#include "IVKLog.h"

namespace {

bool SupportedRate(int rate) {
    for (int supported : {8000, 16000, 24000, 32000, 44100, 48000})
        if (rate == supported) return true;
    return false;
}

}  // namespace

IVKAudioInputDevice::IVKAudioInputDevice(IVKConnector* connector, int id)
    : IVKDevice(connector, id, IVK_PROFILE_AUDIO_INPUT),
      m_audioConnector(static_cast<IVKAudioInputConnector*>(connector)),
      m_info(),
      m_volumeLevel(100),
      m_savedVolume(0),
      m_enabled(false) {}

int IVKAudioInputDevice::Create() {
    if (IVKDevice::Create() != IVK_OK) return IVK_ERR_CREATE_DEVICE;
    if (m_audioConnector->Open() != IVK_OK) {
        IVKDevice::Destroy();
        return IVK_ERR_CREATE_DEVICE;
    }
    return IVK_OK;
}

void IVKAudioInputDevice::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "AudioInputDevice::Destroy(void)\n");
    DisableAudioIn();
    m_audioConnector->Close();
    IVKDevice::Destroy();
    IVK_LOG(IVK_LOG_INFO, "AudioInputDevice::Destroy__END.(void)\n");
}

int IVKAudioInputDevice::m_GiveBackRight() {
    int result = IVK_ERR_FAIL;
    m_audioConnector->Control(AUDIOINPUT_COMMAND_DEVICE_DISABLE, m_audioConnector->m_devInfo.uid, result);
    return result;
}

int IVKAudioInputDevice::EnableAudioIn(AudioInputFormat format) {
    IVK_LOG(IVK_LOG_INFO, "[AIDevice#EnableAudioIn]_enter!!! \n");
    if (m_enabled) return IVK_OK;
    int unused = 0;
    if (m_audioConnector->Control(AUDIOINPUT_COMMAND_DEVICE_ENABLE, m_audioConnector->m_devInfo.uid,
                                  unused) != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR,
                "[AIDevice#EnableAudioIn]_ERROR~!! There is already another used device!!! \n");
        return IVK_ERR_FAIL;
    }
    if (m_SetFormat(format) != IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "[AIDevice#EnableAudioIn]_SetFormat_ERROR~!! \n");
        // Not enabled, so nothing else would ever give the right back.
        m_GiveBackRight();
        return IVK_ERR_FAIL;
    }
    m_savedVolume = m_audioConnector->GetVolume();
    IVK_LOG(IVK_LOG_INFO, "[AIDevice#EnableAudioIn]_Original Volume = %d!! \n", m_savedVolume);
    m_audioConnector->SetVolume(100);
    RecordStart();
    m_enabled = true;
    return IVK_OK;
}

int IVKAudioInputDevice::m_SetFormat(const AudioInputFormat& format) {
    m_info = AudioInfo();
    if (!SupportedRate(format.sampleRate)) {
        IVK_LOG(IVK_LOG_ERROR, "[AIDevice#m_SetFormat]_ERROR~!! frameRate = %d. \n", format.sampleRate);
        return IVK_ERR_INVALID_VALUE;
    }
    m_info.sampleRate = format.sampleRate;
    m_info.isSigned = !(format.flags & AUDIOINPUT_FLAG_UNSIGNED);
    m_info.bitsPerSample = format.flags & AUDIOINPUT_FLAG_8BIT ? 8 : 16;
    m_info.littleEndian = !(format.flags & AUDIOINPUT_FLAG_BIG_ENDIAN);
    m_info.channels = (format.flags & AUDIOINPUT_FLAG_STEREO) + 1;
    m_info.bufferTime = format.bufferTime;
    m_info.periodCount = format.periodCount;
    int unused = 0;
    if (m_audioConnector->Control(AUDIOINPUT_COMMAND_SET_FORMAT, reinterpret_cast<char*>(&m_info), unused) !=
        IVK_OK) {
        IVK_LOG(IVK_LOG_ERROR, "[AIDevice#init]_calling connector#control ERROR~!! \n");
        m_info.chunkSize = 0;
        return IVK_ERR_FAIL;
    }
    return IVK_OK;
}

int IVKAudioInputDevice::DisableAudioIn() {
    IVK_LOG(IVK_LOG_INFO, "[AIDevice#DisableAudioIn]_enter!!! \n");
    m_info.chunkSize = 0;
    if (!m_enabled) return IVK_OK;
    RecordStop();
    m_audioConnector->SetVolume(m_savedVolume);
    IVK_LOG(IVK_LOG_INFO, "[AIDevice#EnableAudioIn]_Original Volume = %d!! \n", m_savedVolume);
    const int result = m_GiveBackRight();
    m_enabled = false;
    IVK_LOG(IVK_LOG_INFO, "[AIDevice#DisableAudioIn] nRetVal = %d _END. \n", result);
    return result;
}

int IVKAudioInputDevice::SetAudioInVolumeLevel(int level) {
    if (!m_enabled || level < 0 || level > 100) return IVK_ERR_FAIL;
    m_volumeLevel = level;
    return IVK_OK;
}

int IVKAudioInputDevice::Read(void* buffer, unsigned int size) {
    return m_audioConnector->Read(buffer, size);
}

int IVKAudioInputDevice::RecordStart() {
    int unused = 0;
    return m_audioConnector->Control(AUDIOINPUT_COMMAND_RECORD_START, static_cast<char*>(nullptr), unused) ==
                   IVK_OK
               ? IVK_OK
               : IVK_ERR_CONTROL;
}

int IVKAudioInputDevice::RecordStop() {
    int unused = 0;
    return m_audioConnector->Control(AUDIOINPUT_COMMAND_RECORD_STOP, static_cast<char*>(nullptr), unused) ==
                   IVK_OK
               ? IVK_OK
               : IVK_ERR_CONTROL;
}

int IVKAudioInputDevice::GetAudioInFormat(AudioInputFormat& format) {
    if (m_info.chunkSize == 0) return IVK_ERR_FAIL;
    format.flags = (m_info.isSigned ? 0 : AUDIOINPUT_FLAG_UNSIGNED) |
                   (m_info.bitsPerSample == 8 ? AUDIOINPUT_FLAG_8BIT : 0) |
                   (m_info.littleEndian ? 0 : AUDIOINPUT_FLAG_BIG_ENDIAN) | (m_info.channels - 1);
    format.sampleRate = m_info.sampleRate;
    format.bufferTime = m_info.bufferTime;
    format.periodCount = m_info.periodCount;
    format.chunkSize = m_info.chunkSize;
    return IVK_OK;
}
