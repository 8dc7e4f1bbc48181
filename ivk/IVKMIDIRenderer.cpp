#include "IVKMIDIRenderer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "IVKLog.h"
#include "IVKTypes.h"
#include "PCTime.h"

namespace {

const unsigned long kThreadStack = 1024 * 1024;
const unsigned long kRetryMs = 2;
const long kBytesPerSecond = 48000L * 4;
const std::chrono::microseconds kBlockTime(1000000 * IVKMIDIRenderer::kBlockFrames / 48000);
// Behind real time by more than this (a slow machine), the clock starts anew
// rather than rendering the debt at full speed.
const std::chrono::milliseconds kMaxLag(100);

}  // namespace

IVKMIDIRenderer::IVKMIDIRenderer()
    : m_synth(nullptr),
      m_blockLock(nullptr),
      m_stopped(true),
      m_threadRunning(false),
      m_renderer(nullptr),
      m_pAudRenderer(nullptr) {}

IVKMIDIRenderer::~IVKMIDIRenderer() {}

bool IVKMIDIRenderer::IsSilent(const unsigned char* block, int size) {
    for (int index = 0; index < size; ++index)
        if (block[index] != 0x00 && block[index] != 0x01 && block[index] != 0xFF) return false;
    return true;
}

bool IVKMIDIRenderer::ShouldWrite(int level, bool& holding) {
    if (level >= kHoldLevel) {
        holding = true;
        return false;
    }
    if (level > kResumeLevel && holding) return false;
    holding = false;
    return true;
}

int IVKMIDIRenderer::Create(fluid_synth_t* synth, int first, int second, std::string name,
                            std::mutex* blockLock) {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKMIDIRenderer::Create().\n");
    m_synth = synth;
    m_blockLock = blockLock;
    if (!m_mutex.Create()) {
        IVK_LOG(IVK_LOG_ERROR, "m_mutex.Create : error!\n");
        return IVK_ERR_INVALID_VALUE;
    }
    CMediaManager manager;
    m_renderer = nullptr;
    if (second < 0) {
        manager.GetRenderer(0, &m_renderer, nullptr);
    } else {
        MediaCommon::APP_INFO_ application{first < 0 ? 0 : first, second, -1, name, false};
        manager.GetRenderer(0, &m_renderer, &application);
    }
    if (!m_renderer) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer::Create] Fail GetRenderer.\n");
        return IVK_ERR_FAIL;
    }
    m_pAudRenderer = dynamic_cast<IAudioRenderer*>(m_renderer);
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::Create] After GetRenderer.\n");
    if (!m_pAudRenderer) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer::Create] Error! m_pAudRenderer is NULL.\n");
        return IVK_ERR_FAIL;
    }
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::Create] Before GetRenderer#2.\n");
    m_pAudRenderer->SetAcquireParameter(1, 99);
    return IVK_OK;
}

int IVKMIDIRenderer::StartRenderer() {
    if (!m_mutex.m_sem.m_pRecord) return IVK_ERR_FAIL;
    PCMutexLock hold(m_mutex);
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StartRenderer] Enter \n");
    if (m_threadRunning && !m_stopped) {
        IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StartRenderer] Renderer already running.\n");
        return IVK_OK;
    }
    if (!m_pAudRenderer) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer::StartRenderer] Error! m_pAudRenderer is NULL.\n");
        return IVK_ERR_FAIL;
    }
    m_pAudRenderer->SetOpenParameter(0, 12);
    IVKAudioFormat format{1, 0, 0, 48000, 2, 2, 1, 0, 0};
    if (m_pAudRenderer->Open(&format) != 0) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer] AudioRenderer.Open Error\n");
        return IVK_ERR_FAIL;
    }
    int size = 0;
    m_pAudRenderer->GetBufferSize(&size);
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer] After m_pAudRenderer->Open. Size=%d\n", size);
    m_stopped = false;
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer]PCThread:: Create \n");
    if (!PCThread::Create("IVKMIDIRenderer", kThreadStack)) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer]PCThread:: Create: IVK_ERR_CREATE_THREAD\n");
        StopRenderer();
        return IVK_ERR_CREATE_THREAD;
    }
    m_threadRunning = true;
    return IVK_OK;
}

int IVKMIDIRenderer::StopRenderer() {
    if (!m_mutex.m_sem.m_pRecord) return IVK_OK;
    PCMutexLock hold(m_mutex);
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer]_enter!!! \n");
    if (m_stopped) {
        IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer] Renderer is not running \n");
        return IVK_OK;
    }
    m_stopped = true;
    if (m_threadRunning) {
        IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer] PCThread::Destroy()  \n");
        PCThread::Destroy();
        m_threadRunning = false;
    }
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer] After Destroy_thread! \n");
    if (m_pAudRenderer) {
        m_pAudRenderer->Close();
        IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer] After Close_renderer! \n");
    }
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::StopRenderer] END! \n");
    return IVK_OK;
}

void IVKMIDIRenderer::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKMIDIRenderer::Destroy().\n");
    // A running thread would use the synthesizer after its owner is gone.
    StopRenderer();
    m_pAudRenderer = nullptr;
    m_renderer = nullptr;
    m_mutex.Destroy();
}

void IVKMIDIRenderer::t_Main() {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockBytes]);
    if (!buffer) {
        IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer::t_Main] Can't go further exiting \n");
        return;
    }
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::t_Main] Enter \n");
    int size = 0;
    m_pAudRenderer->GetBufferSize(&size);
    IVK_LOG(IVK_LOG_INFO, "Synth Internal buffer size = %d.\n",
            m_synth ? fluid_synth_get_internal_bufsize(m_synth) : 0);
    IVKAudioBlock block{buffer.get(), 0, 2, 0, {}};
    bool holding = false;
    // The time of the sound rendered so far: silent blocks are not written,
    // so they are paced here, against the clock.
    auto rendered = std::chrono::steady_clock::now();
    while (!m_stopped) {
        if (!holding) {
            bool wrote = false;
            {
                std::unique_lock<std::mutex> held;
                if (m_blockLock) held = std::unique_lock<std::mutex>(*m_blockLock);
                wrote = m_synth && fluid_synth_write_s16(m_synth, kBlockFrames, buffer.get(), 0, 2,
                                                         buffer.get(), 1, 2) == FLUID_OK;
            }
            if (!wrote) {
                IVK_LOG(IVK_LOG_ERROR, "[IVKMIDIRenderer::t_Main] PCM data doesn't exist \n");
                PCTime::Sleep(kRetryMs);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            rendered = now - rendered > kMaxLag ? now : rendered + kBlockTime;
            if (IsSilent(buffer.get(), kBlockBytes)) {
                if (rendered > now) std::this_thread::sleep_until(rendered);
                continue;
            }
        }
        int level = 0;
        m_pAudRenderer->GetBufferedSize(&level, 0);
        if (!ShouldWrite(level, holding)) {
            // Until the renderer has played down to the level where writing
            // resumes (at least a block's time): one wake-up per hold.
            const long excess = level - kResumeLevel;
            std::this_thread::sleep_for(
                std::max(kBlockTime, std::chrono::microseconds(excess * 1000000L / kBytesPerSecond)));
            continue;
        }
        block.size = kBlockBytes;
        m_pAudRenderer->Write(&block);
    }
    IVK_LOG(IVK_LOG_INFO, "[IVKMIDIRenderer::t_Main] END .\n");
}
