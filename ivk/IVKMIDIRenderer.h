#ifndef IVK_IVKMIDIRENDERER_H
#define IVK_IVKMIDIRENDERER_H

#include <fluidsynth.h>

#include <atomic>
#include <mutex>
#include <string>

#include "CMediaManager.h"
#include "PCMutex.h"
#include "PCThread.h"

// Takes the synthesizer's sound to the host's audio renderer: a thread
// "IVKMIDIRenderer" pulls 64-frame blocks of 48 kHz stereo 16-bit PCM and
// writes those that are not silent, holding while the renderer holds
// 11264 bytes or more until it is down to 9216. The thread never spins: a
// silent block or a full renderer costs one block's time of sleep, which
// also keeps the synthesizer's clock (and a file player's) at real time.
class IVKMIDIRenderer : public PCThread {
public:
    static const int kBlockFrames = 64;
    static const int kBlockBytes = kBlockFrames * 4;
    static const int kHoldLevel = 11264;
    static const int kResumeLevel = 9216;

    IVKMIDIRenderer();
    void t_Main() override;
    ~IVKMIDIRenderer() override;
    void Destroy() override;

    // IVK_OK, IVK_ERR_INVALID_VALUE (no lock) or IVK_ERR_FAIL (no audio renderer).
    // The thread holds blockLock, when given, while it renders a block: the
    // synthesizer's player is changed or deleted only under it.
    int Create(fluid_synth_t* synth, int first, int second, std::string name,
               std::mutex* blockLock = nullptr);
    // IVK_OK (started or running), IVK_ERR_FAIL or IVK_ERR_CREATE_THREAD.
    int StartRenderer();
    int StopRenderer();

    // True when every byte of the block is 0x00, 0x01 or 0xFF: all of it
    // is within a step of silence.
    static bool IsSilent(const unsigned char* block, int size);
    // Whether a block is written at this buffered level; holding carries
    // the hysteresis from one pass to the next.
    static bool ShouldWrite(int level, bool& holding);

private:
    PCMutex m_mutex;
    fluid_synth_t* m_synth;
    std::mutex* m_blockLock;
    std::atomic<bool> m_stopped;
    bool m_threadRunning;
    IRenderer* m_renderer;
    IAudioRenderer* m_pAudRenderer;
};

#endif
