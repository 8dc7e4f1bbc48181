#include "IVKAudioInputConnector.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "IVKAudioInputWatcher.h"
#include "IVKLog.h"
#include "PCTime.h"

namespace {

const unsigned int kDefaultBufferTime = 15000;
const unsigned int kMinBufferTime = 7500;
const unsigned int kDefaultPeriods = 3;
const unsigned int kVirtualChunkBytes = 8192;
// Consecutive empty reads, and recoveries without a frame read, after
// which a read gives up.
const int kMaxEmptyReads = 10;
const int kMaxRecoveries = 12;
const int kMaxResumeTries = 10;
const unsigned long kResumeWaitMs = 1000;

}  // namespace

IVKAudioInputConnector::IVKAudioInputConnector(const _IVKDetailDevInfo* record)
    : IVKConnector(record),
      m_watcher(nullptr),
      m_cardNumber(0),
      m_opened(false),
      m_deviceName(),
      m_handle(nullptr),
      m_chunkSize(0),
      m_hwParams{SND_PCM_FORMAT_S8, 0, 0, 0},
      m_volume(0),
      m_bufferTime(kDefaultBufferTime),
      m_periodCount(kDefaultPeriods),
      m_chunkBytes(0) {
    m_kind = 1;
}

IVKAudioInputConnector::~IVKAudioInputConnector() {
    if (m_handle) snd_pcm_close(m_handle);
}

bool IVKAudioInputConnector::m_IsVirtual() const {
    return m_devInfo.subType == IVK_SUBTYPE_VIRTUAL_AUDIO;
}

int IVKAudioInputConnector::Create() {
    const AudioInputExtraInfo* extra = static_cast<const AudioInputExtraInfo*>(m_extra);
    // The candidate owns the extra info and may go before this connector.
    m_extra = nullptr;
    if (!extra) return IVK_OK;
    m_watcher = extra->watcher;
    m_cardNumber = extra->cardNumber;
    if (!m_IsVirtual()) {
        snprintf(m_deviceName, sizeof m_deviceName, "hw:%d,0", m_cardNumber);
        IVK_LOG(IVK_LOG_INFO, "[IVKAudioInputConnector::Create] after sprintf_deviceName=%s__\n",
                m_deviceName);
    }
    return IVK_OK;
}

void IVKAudioInputConnector::Destroy() {
    m_watcher = nullptr;
}

int IVKAudioInputConnector::Open() {
    return IVK_OK;
}

int IVKAudioInputConnector::Write(void*, unsigned int) {
    return IVK_OK;
}

void IVKAudioInputConnector::Close() {
    if (m_IsVirtual()) return;
    char uid[IVK_TEXT_SIZE];
    memcpy(uid, m_devInfo.uid, sizeof uid);
    int result = IVK_ERR_FAIL;
    Control(AUDIOINPUT_COMMAND_DEVICE_DISABLE, uid, result);
}

int IVKAudioInputConnector::GetVolume() {
    return m_volume;
}

int IVKAudioInputConnector::SetVolume(int percent) {
    if (m_IsVirtual() || percent < 0 || percent > 100) return IVK_ERR_FAIL;
    if (m_SetVolume(percent) != IVK_OK) return IVK_ERR_FAIL;
    m_volume = percent;
    return IVK_OK;
}

unsigned int IVKAudioInputConnector::GetChunkSize() {
    return m_chunkBytes;
}

snd_pcm_format_t IVKAudioInputConnector::GetSampleFormat() {
    std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    if (!m_handle || snd_pcm_hw_params_current(m_handle, hw) < 0 ||
        snd_pcm_hw_params_get_format(hw, &format) < 0)
        return SND_PCM_FORMAT_UNKNOWN;
    return format;
}

bool IVKAudioInputConnector::IsAvailableDevice(const char* uid) {
    if (!uid) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#IsAvailable] Error~!! parameter is NULL.\n");
        return false;
    }
    if (!m_watcher) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#IsAvailable] Error~!! AudioInputWatcher is NULL.\n");
        return false;
    }
    const std::string used = m_watcher->GetUsedDeviceUID();
    if (used.empty()) {
        IVK_LOG(IVK_LOG_INFO, "[AIConnector#IsAvailable] curUsedDeviceUID is NULL.\n");
        return true;
    }
    if (used == uid)
        IVK_LOG(IVK_LOG_INFO, "[AIConnector#IsAvailable] this device is already used.\n");
    else
        IVK_LOG(IVK_LOG_INFO,
                "[AIConnector#IsAvailable] Another device has the right to use. So this can't be used.\n");
    return false;
}

void IVKAudioInputConnector::m_Pause(bool pause) {
    std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
    if (!m_handle || !m_opened || m_IsVirtual()) return;
    const int error = snd_pcm_pause(m_handle, pause ? 1 : 0);
    if (error < 0 && pause)
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#m_StopRecord]cannot pasue PCM (%s)\n", snd_strerror(error));
    else if (error < 0)
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Control]cannot resume PCM (%s)\n", snd_strerror(error));
}

int IVKAudioInputConnector::Control(int command, char* data, int& result) {
    switch (command) {
        case AUDIOINPUT_COMMAND_RECORD_START:
        case AUDIOINPUT_COMMAND_RECORD_STOP:
            m_Pause(command == AUDIOINPUT_COMMAND_RECORD_STOP);
            return IVK_OK;
        case AUDIOINPUT_COMMAND_SET_FORMAT: {
            std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
            AudioInfo* info = reinterpret_cast<AudioInfo*>(data);
            AudioInfo copy{};
            if (info) copy = *info;
            if (m_SetFormat(info ? &copy : nullptr) != IVK_OK) {
                IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Control]setFormat error.\n");
                return IVK_ERR_CONTROL;
            }
            if (m_IsVirtual()) {
                m_chunkBytes = kVirtualChunkBytes;
            } else if (m_SetSndPcmParams() != IVK_OK) {
                IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Control]set param error.\n");
                return IVK_ERR_CONTROL;
            }
            copy.chunkSize = static_cast<int>(m_chunkBytes);
            *info = copy;
            IVK_LOG(IVK_LOG_INFO, "[AIConnector#Control] AUDIOINPUT_COMMAND_SET_FORMAT ---OK.\n");
            return IVK_OK;
        }
        case AUDIOINPUT_COMMAND_DEVICE_ENABLE: {
            if (!m_watcher) {
                IsAvailableDevice(data);
                return IVK_ERR_CONTROL;
            }
            const auto holding = m_watcher->LockUsedDevice();
            if (!IsAvailableDevice(data)) {
                IVK_LOG(IVK_LOG_ERROR,
                        "[AIConnector#Control]Error! You can't use this device. There's already another used "
                        "device.\n");
                return IVK_ERR_CONTROL;
            }
            std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
            if (!m_IsVirtual() && !m_opened) {
                snd_pcm_t* handle = nullptr;
                const int error =
                    snd_pcm_open(&handle, m_deviceName, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
                if (error < 0) {
                    IVK_LOG(IVK_LOG_ERROR,
                            "[AIConnector#Control]PRINT_cannot open audio capture device %s (%s)\n",
                            m_deviceName, snd_strerror(error));
                    return IVK_ERR_CONTROL;
                }
                m_handle = handle;
                m_opened = true;
                IVK_LOG(IVK_LOG_INFO,
                        "[AIConnector#Control]-AUDIOINPUT_COMMAND_DEVICE_ENABLE- snd_pcm_open.\n");
            }
            m_watcher->SetUsedDeviceUID(data);
            return IVK_OK;
        }
        case AUDIOINPUT_COMMAND_DEVICE_DISABLE: {
            IVK_LOG(IVK_LOG_INFO, "[AIConnector#Control]-AUDIOINPUT_COMMAND_DEVICE_DISABLE._Enter\n");
            if (!m_watcher || !data) return IVK_OK;
            const auto holding = m_watcher->LockUsedDevice();
            const std::string used = m_watcher->GetUsedDeviceUID();
            if (used.empty() || used != data) return IVK_OK;
            IVK_LOG(
                IVK_LOG_INFO,
                "[AIConnector#Control]-AUDIOINPUT_COMMAND_DEVICE_DISABLE._This device will be released.\n");
            m_watcher->SetUsedDeviceUID(nullptr);
            std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
            if (m_handle) {
                snd_pcm_close(m_handle);
                m_handle = nullptr;
                IVK_LOG(IVK_LOG_INFO, "_AUDIOINPUT_COMMAND_DEVICE_DISABLE. snd_pcm_close.\n");
            }
            m_opened = false;
            result = IVK_OK;
            return IVK_OK;
        }
        default:
            return IVK_OK;
    }
}

int IVKAudioInputConnector::m_SetFormat(AudioInfo* info) {
    if (!info) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#setFormat]parameter value is NULL.\n");
        return IVK_ERR_FAIL;
    }
    m_periodCount = info->periodCount < 2 ? kDefaultPeriods : static_cast<unsigned int>(info->periodCount);
    m_bufferTime = info->bufferTime < static_cast<int>(kMinBufferTime)
                       ? kDefaultBufferTime
                       : static_cast<unsigned int>(info->bufferTime);
    if (!m_IsVirtual() && !m_handle) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#setFormat]pcm handle is NULL.\n");
        return IVK_ERR_CONTROL;
    }
    m_hwParams.rate = static_cast<unsigned int>(info->sampleRate);
    m_hwParams.channels = static_cast<unsigned int>(info->channels);
    m_hwParams.bitsPerSample = static_cast<unsigned int>(info->bitsPerSample);
    static const struct {
        int bits;
        bool isSigned;
        bool littleEndian;
        snd_pcm_format_t format;
        const char* name;
    } kFormats[] = {
        {16, true, true, SND_PCM_FORMAT_S16_LE, "SND_PCM_FORMAT_S16_LE"},
        {16, true, false, SND_PCM_FORMAT_S16_BE, "SND_PCM_FORMAT_S16_BE"},
        {16, false, true, SND_PCM_FORMAT_U16_LE, "SND_PCM_FORMAT_U16_LE"},
        {16, false, false, SND_PCM_FORMAT_U16_BE, "SND_PCM_FORMAT_U16_BE"},
        // One byte has no byte order.
        {8, true, true, SND_PCM_FORMAT_S8, "SND_PCM_FORMAT_S8"},
        {8, true, false, SND_PCM_FORMAT_S8, "SND_PCM_FORMAT_S8"},
        {8, false, true, SND_PCM_FORMAT_U8, "SND_PCM_FORMAT_U8"},
        {8, false, false, SND_PCM_FORMAT_U8, "SND_PCM_FORMAT_U8"},
    };
    bool known = false;
    for (const auto& entry : kFormats) {
        if (entry.bits == info->bitsPerSample && entry.isSigned == info->isSigned &&
            entry.littleEndian == info->littleEndian) {
            m_hwParams.format = entry.format;
            IVK_LOG(IVK_LOG_INFO, "[AIConnector#setFormat]PRINT_m_hwParams(format:%s)\n", entry.name);
            known = true;
            break;
        }
    }
    if (!known) IVK_LOG(IVK_LOG_ERROR, "not implemented yet\n");
    IVK_LOG(IVK_LOG_INFO, "[AIConnector#setFormat]m_hwParams(channel:%d, rate:%d)\n", m_hwParams.channels,
            m_hwParams.rate);
    return IVK_OK;
}

int IVKAudioInputConnector::m_SetSndPcmParams() {
    if (!m_handle) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnecor#m_SetSndPcmParams] handle is NULL.\n");
        return IVK_ERR_FAIL;
    }
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(m_handle, hw) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "Broken configuration for this PCM: no configurations available\n");
        return IVK_ERR_FAIL;
    }
    if (snd_pcm_hw_params_set_access(m_handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "Access type not available\n");
        return IVK_ERR_FAIL;
    }
    if (snd_pcm_hw_params_set_format(m_handle, hw, m_hwParams.format) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "Sample format non available\n");
        return IVK_ERR_FAIL;
    }
    if (snd_pcm_hw_params_set_channels(m_handle, hw, m_hwParams.channels) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "Channels count non available\n");
        return IVK_ERR_FAIL;
    }
    unsigned int rate = m_hwParams.rate;
    if (snd_pcm_hw_params_set_rate_near(m_handle, hw, &rate, nullptr) >= 0) m_hwParams.rate = rate;

    unsigned int bufferTime = 0;
    if (snd_pcm_hw_params_get_buffer_time_max(hw, &bufferTime, nullptr) < 0) bufferTime = 0;
    if (bufferTime > m_bufferTime) bufferTime = m_bufferTime;
    if (bufferTime > 0) {
        unsigned int periodTime = bufferTime / m_periodCount;
        snd_pcm_hw_params_set_period_time_near(m_handle, hw, &periodTime, nullptr);
        snd_pcm_hw_params_set_buffer_time_near(m_handle, hw, &bufferTime, nullptr);
    } else {
        snd_pcm_uframes_t periodFrames = 0, bufferFrames = 0;
        snd_pcm_hw_params_set_period_size_near(m_handle, hw, &periodFrames, nullptr);
        snd_pcm_hw_params_set_buffer_size_near(m_handle, hw, &bufferFrames);
    }
    if (snd_pcm_hw_params(m_handle, hw) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "Unable to install hw params:\n");
        return IVK_ERR_FAIL;
    }
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_hw_params_get_period_size(hw, &m_chunkSize, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &bufferSize);
    if (m_chunkSize == bufferSize) {
        IVK_LOG(IVK_LOG_ERROR, "Can't use period equal to buffer size (%lu == %lu)\n", m_chunkSize,
                bufferSize);
        return IVK_ERR_FAIL;
    }

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(m_handle, sw);
    snd_pcm_sw_params_set_avail_min(m_handle, sw, m_chunkSize);
    snd_pcm_uframes_t start = m_hwParams.rate / 1000000;
    if (start < 1) start = 1;
    if (start > bufferSize) start = bufferSize;
    snd_pcm_sw_params_set_start_threshold(m_handle, sw, start);
    snd_pcm_sw_params_set_stop_threshold(m_handle, sw, bufferSize);
    const int error = snd_pcm_sw_params(m_handle, sw);
    if (error < 0) {
        IVK_LOG(IVK_LOG_ERROR, "unable to install sw params:%s\n", snd_strerror(error));
        return IVK_ERR_FAIL;
    }
    const int width = snd_pcm_format_physical_width(m_hwParams.format);
    m_chunkBytes =
        static_cast<unsigned int>(static_cast<unsigned long>(width) * m_hwParams.channels * m_chunkSize / 8);
    return IVK_OK;
}

int IVKAudioInputConnector::m_SetVolume(int percent) {
    // The control device of the PCM's card: "hw:N,0" (or "plughw:N,0") gives "hw:N".
    std::string card = m_deviceName;
    if (card.rfind("plug", 0) == 0) card.erase(0, 4);
    card = card.substr(0, card.find(','));

    snd_mixer_t* mixer = nullptr;
    int error = snd_mixer_open(&mixer, 0);
    if (error < 0) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnecor#m_SetVolume] unable to open mixer for set: %s\n",
                snd_strerror(error));
        return IVK_ERR_FAIL;
    }
    const char* failure = nullptr;
    if ((error = snd_mixer_attach(mixer, card.c_str())) < 0)
        failure = "[AIConnecor#m_SetVolume] unable to attach to mixer: %s\n";
    else if ((error = snd_mixer_selem_register(mixer, nullptr, nullptr)) < 0)
        failure = "[AIConnecor#m_SetVolume] unable to register mixer: %s\n";
    else if ((error = snd_mixer_load(mixer)) < 0)
        failure = "[AIConnecor#m_SetVolume] unable to load mixer: %s\n";
    if (failure) {
        IVK_LOG(IVK_LOG_ERROR, failure, snd_strerror(error));
        snd_mixer_close(mixer);
        return IVK_ERR_FAIL;
    }
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, "Mic");
    snd_mixer_elem_t* mic = snd_mixer_find_selem(mixer, id);
    long minimum = 0, maximum = 0;
    if (!mic || snd_mixer_selem_get_capture_volume_range(mic, &minimum, &maximum) < 0) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnecor#m_SetVolume] unable to find Mic control.\n");
        snd_mixer_close(mixer);
        return IVK_ERR_FAIL;
    }
    // The range need not begin at 0 (a dB scale often does not).
    const long volume = minimum + percent * (maximum - minimum) / 100;
    IVK_LOG(IVK_LOG_INFO, "[AIConnecor#m_SetVolume] min volume: %ld, max volume: %ld, set volume: %ld.\n",
            minimum, maximum, volume);
    error = snd_mixer_selem_set_capture_volume_all(mic, volume);
    snd_mixer_close(mixer);
    if (error < 0) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnecor#m_SetVolume] unable to set volume: %s\n", snd_strerror(error));
        return IVK_ERR_FAIL;
    }
    return IVK_OK;
}

unsigned int IVKAudioInputConnector::m_BytesPerFrame() const {
    return m_hwParams.channels * m_hwParams.bitsPerSample / 8;
}

int IVKAudioInputConnector::Read(void* buffer, unsigned int size) {
    if (!buffer) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Read] buffer is NULL.\n");
        return IVK_ERR_FAIL;
    }
    if (size == 0) {
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Read] input size is zero.\n");
        return IVK_ERR_FAIL;
    }
    unsigned int bytesPerFrame;
    {
        std::lock_guard<std::recursive_mutex> hold(m_pcmLock);
        bytesPerFrame = m_BytesPerFrame();
    }
    if (bytesPerFrame == 0) return IVK_ERR_FAIL;
    const int result = m_ReadPcm(static_cast<char*>(buffer), size / bytesPerFrame);
    if (result != IVK_OK)
        IVK_LOG(IVK_LOG_ERROR, "[AIConnector#Read]pcm_read ERROR._errorNumber =%d.\n", result);
    return result;
}

int IVKAudioInputConnector::m_ReadPcm(char* buffer, snd_pcm_uframes_t frames) {
    std::unique_lock<std::recursive_mutex> hold(m_pcmLock);
    if (!m_handle) {
        IVK_LOG(IVK_LOG_ERROR, "[pcm_read] handle is NULL.\n");
        return IVK_ERR_FAIL;
    }
    // One period at most, and never more than the caller's buffer holds.
    if (frames != m_chunkSize) {
        IVK_LOG(IVK_LOG_INFO, "[pcm_read] count(%lu) is different from m_chunkSize(%lu)\n", frames,
                m_chunkSize);
        if (frames > m_chunkSize) frames = m_chunkSize;
    }
    if (frames == 0 || !m_opened) return IVK_OK;
    const unsigned int bytesPerFrame = m_BytesPerFrame();
    const int waitMs = static_cast<int>(m_bufferTime / m_periodCount / 1000);
    int empty = 0, recoveries = 0;
    while (true) {
        // A disable from another thread closes the PCM between two turns only.
        if (!m_opened || !m_handle) return IVK_OK;
        const int waited = snd_pcm_wait(m_handle, waitMs);
        if (waited < 0 && waited != -EAGAIN) {
            const int error = ++recoveries > kMaxRecoveries ? waited : m_ErrorRecovery(waited);
            if (error != 0) {
                IVK_LOG(IVK_LOG_ERROR, "_pcm_wait error(%d): %s\n", error, snd_strerror(error));
                return error;
            }
        } else {
            const snd_pcm_sframes_t got = snd_pcm_readi(m_handle, buffer, frames);
            if (got > 0) {
                frames -= static_cast<snd_pcm_uframes_t>(got);
                buffer += got * bytesPerFrame;
                empty = 0;
                recoveries = 0;
            } else if (got == 0 || got == -EAGAIN) {
                if (empty > kMaxEmptyReads) return IVK_ERR_TIMEOUT;
                IVK_LOG(IVK_LOG_DEBUG, "_timeOut#%d_\n", ++empty);
            } else {
                const int code = static_cast<int>(got);
                const int error = ++recoveries > kMaxRecoveries ? code : m_ErrorRecovery(code);
                if (error != 0) {
                    IVK_LOG(IVK_LOG_ERROR, "_pcm_read error(%d): %s\n", error, snd_strerror(error));
                    return error;
                }
            }
        }
        if (frames == 0) return IVK_OK;
        // Let a disable in; the next turn sees whether the PCM is still open.
        hold.unlock();
        hold.lock();
    }
}

int IVKAudioInputConnector::m_ErrorRecovery(int error) {
    IVK_LOG(IVK_LOG_ERROR, "_inErr()%d:%s_\n", error, snd_strerror(error));
    if (error == -EPIPE) {
        const int prepared = snd_pcm_prepare(m_handle);
        if (prepared < 0) {
            IVK_LOG(IVK_LOG_ERROR, "_unable to recovery from xrun, prepare failed(%d): %s \n", prepared,
                    snd_strerror(prepared));
            return prepared;
        }
        IVK_LOG(IVK_LOG_ERROR, "_OK_\n");
        return 0;
    }
    if (error == -ESTRPIPE) {
        int resumed = -EAGAIN;
        for (int attempt = 0; attempt < kMaxResumeTries && (resumed = snd_pcm_resume(m_handle)) == -EAGAIN;
             ++attempt)
            PCTime::Sleep(kResumeWaitMs);
        if (resumed < 0) {
            const int prepared = snd_pcm_prepare(m_handle);
            if (prepared < 0) {
                IVK_LOG(IVK_LOG_ERROR, "_unable to recovery from suspend, prepare failed(%d): %s \n",
                        prepared, snd_strerror(prepared));
                return prepared;
            }
        }
        IVK_LOG(IVK_LOG_ERROR, "_OK_\n");
        return 0;
    }
    IVK_LOG(IVK_LOG_ERROR, "_retErr(%d):%s_\n", error, snd_strerror(error));
    return error;
}
