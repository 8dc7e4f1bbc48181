#include "SurfaceControllerMNG.h"

#include <libmng.h>

#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "Screen.h"
#include "SurfaceDecoderMNG.h"
#include "TraceArea.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

MNGTimer* timerOf(mng_handle handle) {
    return static_cast<MNGTimer*>(mng_get_userdata(handle));
}

mng_bool MNG_DECL acceptStream(mng_handle) {
    return MNG_TRUE;
}

mng_bool MNG_DECL onCloseStream(mng_handle handle) {
    timerOf(handle)->closeStream();
    return MNG_TRUE;
}

mng_bool MNG_DECL onReadData(mng_handle handle, mng_ptr buffer, mng_uint32 length, mng_uint32p read) {
    return timerOf(handle)->readData(buffer, length, read) ? MNG_TRUE : MNG_FALSE;
}

mng_bool MNG_DECL onProcessHeader(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    return timerOf(handle)->processHeader(width, height) ? MNG_TRUE : MNG_FALSE;
}

mng_ptr MNG_DECL onCanvasLine(mng_handle handle, mng_uint32 line) {
    return timerOf(handle)->canvasLine(line);
}

mng_bool MNG_DECL onRefresh(mng_handle handle, mng_uint32 x, mng_uint32 y, mng_uint32 width,
                            mng_uint32 height) {
    timerOf(handle)->refresh(x, y, width, height);
    return MNG_TRUE;
}

mng_uint32 MNG_DECL onTickCount(mng_handle handle) {
    return timerOf(handle)->tickCount();
}

mng_bool MNG_DECL onSetTimer(mng_handle handle, mng_uint32 delay) {
    timerOf(handle)->setTimer(delay);
    return MNG_TRUE;
}

mng_bool MNG_DECL processTerm(mng_handle, mng_uint8, mng_uint8, mng_uint32, mng_uint32) {
    return MNG_TRUE;
}

mng_bool MNG_DECL errorProc(mng_handle handle, mng_int32 code, mng_int8, mng_chunkid chunk, mng_uint32,
                            mng_int32 extra1, mng_int32 extra2, mng_pchar text) {
    timerOf(handle)->error(code, chunk, extra1, extra2, text);
    return MNG_TRUE;
}

// The libmng canvas style for a surface pixel format; 0 for none.
mng_uint32 canvasStyle(uint32_t format) {
    switch (format) {
        case 3:
            return MNG_CANVAS_BGRA8;
        case 19:
            return MNG_CANVAS_BGRA8_PM;
        case 35:
            return MNG_CANVAS_RGBA8;
        case 51:
            return MNG_CANVAS_RGBA8_PM;
        case 99:
            return MNG_CANVAS_ARGB8;
        case 115:
            return MNG_CANVAS_ARGB8_PM;
        default:
            return 0;
    }
}

}  // namespace

SurfaceControllerMNG::SurfaceControllerMNG(const std::shared_ptr<Surface>& surface,
                                           std::shared_ptr<base::DataBuffer> data, int32_t width,
                                           int32_t height)
    : Surface::Controller(surface), m_width(width), m_height(height), m_data(std::move(data)) {}

SurfaceControllerMNG::~SurfaceControllerMNG() {
    base::ScopedMutex lock(m_mutex);
    if (m_timer) m_timer->stop();
    m_timer.reset();
}

std::shared_ptr<MNGTimer> SurfaceControllerMNG::timer() {
    base::ScopedMutex lock(m_mutex);
    return m_timer;
}

bool SurfaceControllerMNG::isRunning() {
    base::ScopedMutex lock(m_mutex);
    return m_runCount != 0;
}

void SurfaceControllerMNG::start() {
    std::shared_ptr<MNGTimer> timer;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_runCount++ != 0) return;
        m_timer = std::make_shared<MNGTimer>(weak_from_this(), m_data, m_width, m_height);
        timer = m_timer;
    }
    // The first frame is drawn without this mutex: a frame takes the widget
    // mutex and then this one, as the UI thread's ticks do, so holding it
    // here would take the two in the other order. The timer is not armed
    // yet, so no tick runs beside this step.
    const int32_t delay = timer->nextFrame(shared_from_this());
    if (delay == -1) return;
    base::ScopedMutex lock(m_mutex);
    if (m_timer != timer) return;  // stopped meanwhile
    timer->stop();
    timer->interval = delay;
    timer->start();
}

void SurfaceControllerMNG::stop() {
    base::ScopedMutex lock(m_mutex);
    if (m_runCount == 0 || --m_runCount != 0) return;
    if (m_timer) m_timer->stop();
    m_timer.reset();
}

MNGTimer::MNGTimer(std::weak_ptr<SurfaceControllerMNG> controller, std::shared_ptr<base::DataBuffer> data,
                   int32_t width, int32_t height)
    : PlatformTimer(0),
      m_controller(std::move(controller)),
      m_data(std::move(data)),
      m_width(width),
      m_height(height),
      m_refresh{0, 0, width, height} {}

MNGTimer::~MNGTimer() {
    if (m_handle) {
        SurfaceDecoderMNG::Blocks::Use use(m_blocks);
        mng_handle handle = static_cast<mng_handle>(m_handle);
        mng_cleanup(&handle);
    }
}

void MNGTimer::timerFired() {
    std::shared_ptr<SurfaceControllerMNG> controller = m_controller.lock();
    if (!controller) return;
    const int32_t delay = nextFrame(controller);
    stop();
    if (delay == -1) return;
    interval = delay;
    start();
}

int32_t MNGTimer::nextFrame(const std::shared_ptr<SurfaceControllerMNG>& controller) {
    if (!controller) return -1;
    {
        base::ScopedMutex lock(controller->m_mutex);
        if (controller->m_timer.get() != this) return -1;
    }
    mng_retcode result;
    // The handle's blocks go on its account; and libmng would do all that a
    // repeated sequence asks within this one call, which the budget bounds.
    SurfaceDecoderMNG::Blocks::Use use(m_blocks);
    SurfaceDecoderMNG::StepBudget budget;
    if (!m_handle) {
        mng_handle handle = SurfaceDecoderMNG::newHandle(this);
        if (!handle) {
            result = MNG_OUTOFMEMORY;
        } else {
            m_handle = handle;
            mng_set_doprogressive(handle, MNG_FALSE);
            mng_set_suspensionmode(handle, MNG_TRUE);
            mng_setcb_openstream(handle, acceptStream);
            mng_setcb_closestream(handle, onCloseStream);
            mng_setcb_readdata(handle, onReadData);
            mng_setcb_processheader(handle, onProcessHeader);
            mng_setcb_getcanvasline(handle, onCanvasLine);
            mng_setcb_refresh(handle, onRefresh);
            mng_setcb_gettickcount(handle, onTickCount);
            mng_setcb_settimer(handle, onSetTimer);
            mng_setcb_processterm(handle, processTerm);
            mng_setcb_errorproc(handle, errorProc);
            result = mng_readdisplay(handle);
        }
    } else if (m_frameIndex != 0) {
        result = mng_display_resume(static_cast<mng_handle>(m_handle));
    } else {
        // After the reset the display starts again; resume only continues a
        // running one.
        result = mng_display_reset(static_cast<mng_handle>(m_handle));
        if (result == MNG_NOERROR) result = mng_display(static_cast<mng_handle>(m_handle));
    }
    if (result != MNG_NOERROR && result != MNG_NEEDTIMERWAIT) {
        base::Log::error(TRACE_UI_ENGINE, "Got error from nextImage %d %d %d", int(result), m_frameCount,
                         m_frameIndex);
        return -1;
    }
    int32_t delay = -1;
    if (m_frameCount != 1) {
        if (size_t(m_frameIndex) < m_delays.size())
            delay = int32_t(m_delays[size_t(m_frameIndex)]);
        else if (m_delays.size() == kMaxDelays)
            delay = int32_t(m_lastDelay);
        // An endless stream's frames stop counting before the count would
        // overflow.
        if (m_frameIndex < INT32_MAX - 1) ++m_frameIndex;
        if (m_frameIndex == m_frameCount) m_frameIndex = m_tickCount = 0;
    }

    base::ScopedMutex widgets(Widget::mutex());
    std::shared_ptr<Surface> surface;
    {
        base::ScopedMutex lock(controller->m_mutex);
        surface = controller->m_surface.lock();
    }
    if (!surface) return -1;
    {
        Surface::PixelLock lock(surface, Surface::PixelLock::Write);
        if (!lock.data || lock.format != m_format || m_canvas.empty()) return -1;
        const size_t rowBytes = size_t(m_width) * 4;
        if (lock.bytesPerLine == rowBytes) {
            std::memcpy(lock.data, m_canvas.data(), rowBytes * size_t(m_height));
        } else {
            for (int32_t row = 0; row < m_height; ++row)
                std::memcpy(lock.data + size_t(row) * lock.bytesPerLine,
                            m_canvas.data() + size_t(row) * rowBytes, rowBytes);
        }
    }
    if (!controller->notifyListeners(Rect{m_refresh[0], m_refresh[1], m_refresh[2], m_refresh[3]}))
        base::Log::error(TRACE_UI_ENGINE, "MNG frame change without any listeners: %s",
                         surface->describe().c_str());
    widgets.unlock();
    base::ScopedMutex lock(controller->m_mutex);
    controller->m_currentFrame = m_frameIndex;
    if (controller->m_timer.get() != this) return -1;
    return delay;
}

bool MNGTimer::readData(void* buffer, uint32_t length, uint32_t* read) {
    const int32_t total = m_data ? m_data->size() : 0;
    if (m_offset >= total) {
        *read = 0;
        return false;
    }
    const uint32_t count = std::min<uint32_t>(length, uint32_t(total - m_offset));
    std::memcpy(buffer, m_data->data() + m_offset, count);
    m_offset += int32_t(count);
    *read = count;
    if (SurfaceDecoderMNG::StepBudget* budget = SurfaceDecoderMNG::StepBudget::current()) budget->dataRead();
    return true;
}

bool MNGTimer::processHeader(uint32_t width, uint32_t height) {
    m_format = Screen::format(1);
    const mng_uint32 style = canvasStyle(m_format);
    if (style == 0) {
        base::Log::error(TRACE_UI_ENGINE, "Invalid format %d for mng", int(m_format));
        return false;
    }
    if (mng_set_canvasstyle(static_cast<mng_handle>(m_handle), style) != MNG_NOERROR) {
        base::Log::error(TRACE_UI_ENGINE, "Couldn't set canvasstyle to %d", int(style));
        return false;
    }
    if (m_controller.expired() || int64_t(width) != m_width || int64_t(height) != m_height) return false;
    m_canvas.assign(size_t(width) * size_t(height) * 4, 0);
    return true;
}

void* MNGTimer::canvasLine(uint32_t line) {
    if (m_canvas.empty() || line >= uint32_t(m_height)) return nullptr;
    if (SurfaceDecoderMNG::StepBudget* budget = SurfaceDecoderMNG::StepBudget::current())
        budget->drawRow(uint32_t(m_width));
    return m_canvas.data() + size_t(line) * size_t(m_width) * 4;
}

void MNGTimer::refresh(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    m_refresh[0] = int32_t(x);
    m_refresh[1] = int32_t(y);
    m_refresh[2] = int32_t(width);
    m_refresh[3] = int32_t(height);
}

void MNGTimer::setTimer(uint32_t delay) {
    m_tickCount += delay;
    m_lastDelay = delay;
    if ((m_frameCount == 0 || m_delays.size() < size_t(m_frameCount)) && m_delays.size() < kMaxDelays)
        m_delays.push_back(delay);
}

void MNGTimer::error(int32_t code, uint32_t chunk, int32_t extra1, int32_t extra2, const char* text) {
    std::string description = "(no loader)";
    if (std::shared_ptr<SurfaceControllerMNG> controller = m_controller.lock()) {
        base::ScopedMutex lock(controller->m_mutex);
        if (std::shared_ptr<Surface> surface = controller->m_surface.lock())
            description = surface->describe();
    }
    base::Log::error(TRACE_UI_ENGINE, "MNG Error: %d: %s chunk: %c%c%c%c: subcode: %d:%d %s", int(code),
                     text ? text : "", char(chunk >> 24), char(chunk >> 16), char(chunk >> 8), char(chunk),
                     extra1, extra2, description.c_str());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
