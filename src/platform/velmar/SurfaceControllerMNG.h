#ifndef QUORVEX_VELMAR_SURFACECONTROLLERMNG_H
#define QUORVEX_VELMAR_SURFACECONTROLLERMNG_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DataBuffer.h"
#include "PlatformIntegration.h"
#include "SurfaceController.h"
#include "SurfaceDecoderMNG.h"

namespace quorvex {
namespace application {
namespace velmar {

class MNGTimer;

// Drives an MNG surface's frames while at least one user shows it. Owned by
// its surface; holds the MNG data and, while running, one timer.
class SurfaceControllerMNG : public Surface::Controller,
                             public std::enable_shared_from_this<SurfaceControllerMNG> {
public:
    SurfaceControllerMNG(const std::shared_ptr<Surface>& surface, std::shared_ptr<base::DataBuffer> data,
                         int32_t width, int32_t height);
    ~SurfaceControllerMNG() override;

    void stop() override;
    void start() override;
    bool isRunning() override;
    int32_t currentFrame() override { return m_currentFrame.load(); }

    // The running timer, none while stopped.
    std::shared_ptr<MNGTimer> timer();

private:
    friend class MNGTimer;

    const int32_t m_width;
    const int32_t m_height;
    int32_t m_runCount = 0;
    std::atomic<int32_t> m_currentFrame{0};
    std::shared_ptr<base::DataBuffer> m_data;
    std::shared_ptr<MNGTimer> m_timer;
};

// Decodes one frame per firing into its canvas, copies it into the surface
// and re-arms itself with the frame's delay. libmng is told a virtual time
// that only grows by the delays it asks for.
class MNGTimer : public PlatformIntegration::PlatformTimer {
public:
    MNGTimer(std::weak_ptr<SurfaceControllerMNG> controller, std::shared_ptr<base::DataBuffer> data,
             int32_t width, int32_t height);
    ~MNGTimer() override;

    void timerFired() override;
    // Shows the next frame; the delay until the one after it, -1 when no
    // further frame is to be shown.
    int32_t nextFrame(const std::shared_ptr<SurfaceControllerMNG>& controller);

    // The delays of a stream libmng has not read to its end (a LOOP of 2^31
    // rounds) are recorded up to this many; past them a frame lasts the
    // delay libmng asked for last.
    static constexpr size_t kMaxDelays = 4096;

    int32_t frameCount() const { return m_frameCount; }
    int32_t frameIndex() const { return m_frameIndex; }
    uint32_t tickCount() const { return m_tickCount; }
    const std::vector<uint32_t>& delays() const { return m_delays; }

    // libmng's calls back; public for its C callbacks only.
    bool readData(void* buffer, uint32_t length, uint32_t* read);
    bool processHeader(uint32_t width, uint32_t height);
    void* canvasLine(uint32_t line);
    void refresh(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void setTimer(uint32_t delay);
    void closeStream() { m_frameCount = m_frameIndex + 1; }
    void error(int32_t code, uint32_t chunk, int32_t extra1, int32_t extra2, const char* text);

private:
    std::weak_ptr<SurfaceControllerMNG> m_controller;
    std::shared_ptr<base::DataBuffer> m_data;
    const int32_t m_width;
    const int32_t m_height;
    // Declared before the handle: it outlives the handle's clean-up.
    SurfaceDecoderMNG::Blocks m_blocks;
    void* m_handle = nullptr;
    int32_t m_offset = 0;
    int32_t m_frameCount = 0;
    int32_t m_frameIndex = 0;
    uint32_t m_tickCount = 0;
    std::vector<uint32_t> m_delays;
    uint32_t m_lastDelay = 0;
    int32_t m_refresh[4];
    std::vector<uint8_t> m_canvas;
    uint32_t m_format = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
