#include "Surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "SurfaceController.h"

#include "Log.h"
#include "Mutex.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Free pixel buffers by exact byte size: repeated images of one size
// (thumbnails, tiles, text) take the buffers back without allocating. The
// first bytes of a free buffer link to the next free one of its size.
class PixelBufferPool {
public:
    PixelBufferPool() : m_mutex(MutexRank_Default, "GL-Pixel-Trash-Heap") {}
    ~PixelBufferPool() {
        base::ScopedMutex lock(m_mutex);
        emptyLocked();
        m_closed = true;
    }

    uint8_t* take(uint32_t size) {
        {
            base::ScopedMutex lock(m_mutex);
            auto entry = m_free.find(size);
            if (entry != m_free.end()) {
                uint8_t* buffer = entry->second;
                uint8_t* next;
                std::memcpy(&next, buffer, sizeof next);
                if (next)
                    entry->second = next;
                else
                    m_free.erase(entry);
                m_bytes -= size;
                return buffer;
            }
        }
        // Room for the link, whatever the size.
        return static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, sizeof(uint8_t*))));
    }

    void giveBack(uint8_t* buffer, uint32_t size) {
        if (!buffer) return;
        if (size == 0) {
            std::free(buffer);
            return;
        }
        base::ScopedMutex lock(m_mutex);
        // The total before this buffer decides: the pool may pass the limit
        // by one buffer, and the next one given back empties it.
        if (m_closed || m_bytes >= Surface::kPoolLimit) {
            std::free(buffer);
            emptyLocked();
            return;
        }
        uint8_t*& head = m_free[size];
        std::memcpy(buffer, &head, sizeof head);
        head = buffer;
        m_bytes += size;
    }

    void empty() {
        base::ScopedMutex lock(m_mutex);
        emptyLocked();
    }

    uint32_t bytes() {
        base::ScopedMutex lock(m_mutex);
        return m_bytes;
    }

private:
    void emptyLocked() {
        for (auto& entry : m_free) {
            uint8_t* buffer = entry.second;
            while (buffer) {
                uint8_t* next;
                std::memcpy(&next, buffer, sizeof next);
                std::free(buffer);
                buffer = next;
            }
        }
        m_free.clear();
        m_bytes = 0;
    }

    base::Mutex m_mutex;
    uint32_t m_bytes = 0;
    bool m_closed = false;
    std::map<uint32_t, uint8_t*> m_free;
};

PixelBufferPool& pool() {
    static PixelBufferPool instance;
    return instance;
}

}  // namespace

Surface::Surface(int32_t width, int32_t height, uint32_t flags)
    : m_width(width), m_height(height), m_flags(flags) {
    const int max = OpenGLContext::surfaceSideLimit();
    m_valid = !(width > max || height > max);
    if (!m_valid)
        base::Log::error(
            TRACE_VELMAR_GRAPHICS,
            "ATTEMPT TO CREATE A TEXTURE WITH SIZE %dx%d WHEN THE MAXIMUM SUPPORTED BY THE PLATFORM IS %dx%d",
            width, height, max, max);
}

Surface::Surface(const std::shared_ptr<Surface>& other)
    : m_width(0), m_height(0), m_flags(other->m_flags.load()), m_valid(false) {
    takeStorage(*other);
}

Surface::~Surface() {
    releasePixels();
    if (!m_texture) return;
    if (std::shared_ptr<OpenGLContext> context = m_context.lock())
        context->deleteTexture(m_texture);
    else
        base::Log::warn(TRACE_VELMAR_GRAPHICS, "SURFACE DESTROYED AFTER GL CONTEXT");
    m_texture = 0;
}

uint32_t Surface::poolBytes() {
    return pool().bytes();
}

void Surface::emptyPool() {
    pool().empty();
}

std::string Surface::describe() const {
    std::ostringstream text;
    text << "Surface(" << static_cast<const void*>(this) << ")";
    const std::string about = description();
    if (!m_valid) {
        text << " INVALID: " << about;
        return text.str();
    }
    text << " t=" << ((m_flags & Reusable) ? 1 : 0) << " a=" << (hasAlpha() ? 1 : 0) << " ";
    if (!isAccelerated()) text << "slow ";
    text << "size=" << m_width << "x" << m_height;
    if (std::shared_ptr<Controller> driver = controller()) text << " f=" << driver->currentFrame();
    text << ": " << about;
    return text.str();
}

std::string Surface::description() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_description;
}

void Surface::setDescription(const std::string& description) {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    m_description = description;
}

std::shared_ptr<Surface::Controller> Surface::controller() const {
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    return m_controller;
}

void Surface::setController(std::shared_ptr<Controller> controller) {
    std::shared_ptr<Controller> old;
    std::lock_guard<std::mutex> lock(m_fieldsMutex);
    old.swap(m_controller);  // released after the lock: its destructor is the subclass's
    m_controller = std::move(controller);
}

void Surface::setReusable(bool reusable) {
    if (reusable)
        m_flags.fetch_or(Reusable);
    else
        m_flags.fetch_and(~uint32_t(Reusable));
}

namespace {

std::atomic<base::Mutex*> s_screenMutex{nullptr};

// The byte offsets of alpha and of the three colour bytes in a pixel.
struct PixelLayout {
    int alpha;
    int colour[3];
};

PixelLayout layoutOf(uint32_t format) {
    if (format & Surface::kAlphaFirst) return {0, {1, 2, 3}};
    return {3, {0, 1, 2}};
}

}  // namespace

void Surface::setScreenMutex(base::Mutex* mutex) {
    s_screenMutex.store(mutex);
}

namespace {

// Calls scale(pixel, alpha byte, colour offsets) for every pixel whose alpha
// is neither 0 nor 255, and zero(pixel) for those with alpha 0.
template <typename Scale, typename Zero>
void walkPixels(uint32_t format, uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine,
                Scale scale, Zero zero) {
    if (!data) return;
    const PixelLayout layout = layoutOf(format);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* pixel = data + ptrdiff_t(y) * bytesPerLine;
        for (int32_t x = 0; x < width; ++x, pixel += 4) {
            const uint8_t alpha = pixel[layout.alpha];
            if (alpha == 255) continue;
            if (alpha == 0)
                zero(pixel);
            else
                scale(pixel, alpha, layout.colour);
        }
    }
}

}  // namespace

void Surface::premultiplyAlpha(uint32_t format, uint8_t* data, int32_t width, int32_t height,
                               int32_t bytesPerLine) {
    walkPixels(
        format, data, width, height, bytesPerLine,
        [](uint8_t* pixel, uint8_t alpha, const int* colour) {
            const float factor = static_cast<float>(alpha / 255.0);
            for (int i = 0; i < 3; ++i)
                pixel[colour[i]] = static_cast<uint8_t>(roundf(pixel[colour[i]] * factor));
        },
        [](uint8_t* pixel) { std::memset(pixel, 0, 4); });
}

void Surface::unpremultiplyAlpha(uint32_t format, uint8_t* data, int32_t width, int32_t height,
                                 int32_t bytesPerLine) {
    walkPixels(
        format, data, width, height, bytesPerLine,
        [](uint8_t* pixel, uint8_t alpha, const int* colour) {
            const float factor = static_cast<float>(255.0 / alpha);
            // Colour above alpha is not premultiplied input: clamp, as a
            // wrap would turn a bright pixel dark.
            for (int i = 0; i < 3; ++i)
                pixel[colour[i]] = static_cast<uint8_t>(std::min(255.0f, roundf(pixel[colour[i]] * factor)));
        },
        [](uint8_t*) {});  // transparent pixels keep their colour
}

void Surface::premultiplyAlpha(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine) const {
    premultiplyAlpha(m_lock ? m_lock->format : kPixelFormat, data, width, height, bytesPerLine);
}

void Surface::unpremultiplyAlpha(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine) const {
    unpremultiplyAlpha(m_lock ? m_lock->format : kPixelFormat, data, width, height, bytesPerLine);
}

void Surface::allocatePixels() {
    if (m_pixels || m_width <= 0 || m_height <= 0) return;
    m_pixels = pool().take(byteSize());
}

void Surface::releasePixels() {
    if (!m_pixels) return;
    pool().giveBack(m_pixels, byteSize());
    m_pixels = nullptr;
}

uint8_t* Surface::writablePixels() {
    allocatePixels();
    m_pixelsCurrent = true;
    return m_pixels;
}

void Surface::takeStorage(Surface& other) {
    if (&other == this) return;
    releasePixels();
    if (m_texture)
        if (std::shared_ptr<OpenGLContext> context = m_context.lock()) context->deleteTexture(m_texture);
    m_pixels = other.m_pixels;
    m_texture = other.m_texture;
    m_context = other.m_context;
    m_filterState = other.m_filterState;
    m_width = other.m_width;
    m_height = other.m_height;
    m_valid = other.m_valid;
    m_pixelsCurrent = true;
    m_flipped = false;
    other.m_pixels = nullptr;
    other.m_texture = 0;
    other.m_context.reset();
}

GLuint Surface::bind(const std::shared_ptr<OpenGLContext>& context) {
    if (!m_valid) {
        base::Log::warn(TRACE_VELMAR_GRAPHICS, "TRIED TO BIND A TEXTURE WITH AN INVALID SURFACE : %s",
                        describe().c_str());
        return 0;
    }
    context->checkCurrent();
    // A pixel lock's holder may still be writing the copy GL is about to take
    // (and would go on writing it after it went back to the pool): the upload
    // waits for the lock.
    std::lock_guard<std::recursive_mutex> hold(m_lockMutex);
    if (m_texture) {
        if (!m_pixelsCurrent) return m_texture;  // drawTexture binds it
        glBindTexture(GL_TEXTURE_2D, m_texture);
    } else {
        m_texture = m_width > 0 && m_height > 0 ? context->createTexture(static_cast<unsigned>(m_width),
                                                                         static_cast<unsigned>(m_height))
                                                : 0;
        if (m_texture) {
            m_context = context;
            m_filterState = 0;
        }
    }
    if (m_texture && m_pixels)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels);
    // The texture is the resting state: the copy goes back to the pool (a
    // surface whose texture could not be made draws as nothing until it is
    // filled again).
    m_pixelsCurrent = false;
    releasePixels();
    return m_texture;
}

bool Surface::readPixels() {
    if (!m_texture) return false;
    allocatePixels();
    if (!m_pixels) return false;
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels);
    return true;
}

void Surface::flipRows() {
    m_flipped = !m_flipped;
    if (!m_pixels) return;
    const size_t line = size_t(m_width) * 4;
    for (int32_t top = 0, bottom = m_height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(m_pixels + top * line, m_pixels + (top + 1) * line, m_pixels + bottom * line);
}

namespace {

// A framebuffer on the texture, bound and pushed on the context: colour
// alone first, depth and stencil only where a driver insists.
std::shared_ptr<OpenGLContext::FBO> framebufferOn(const std::shared_ptr<OpenGLContext>& context,
                                                  int32_t width, int32_t height, GLuint texture) {
    for (unsigned attachments : {1u, 6u, 2u, 4u, 0u}) {
        std::shared_ptr<OpenGLContext::FBO> fbo = context->createFBO(
            static_cast<unsigned>(width), static_cast<unsigned>(height), texture, attachments);
        if (!fbo) continue;
        fbo->context = context;
        context->pushFBO(fbo->framebuffer);
        return fbo;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<OpenGLContext::FBO> Surface::createSurfaceFBO(const std::shared_ptr<OpenGLContext>& context,
                                                              const std::shared_ptr<Surface>& surface) {
    const GLuint texture = surface->bind(context);
    if (!texture) return nullptr;
    return framebufferOn(context, surface->m_width, surface->m_height, texture);
}

void Surface::lockPixels(unsigned mode, PixelLock& lock) {
    allocatePixels();
    if ((mode & PixelLock::Read) && m_texture && !m_pixelsCurrent && m_pixels) {
        // The texture holds the only current pixels: read them back through
        // a framebuffer on it, in image order for the CPU. When none can be
        // made the copy stays undefined, as a new surface's is.
        if (std::shared_ptr<OpenGLContext> context = m_context.lock()) {
            context->checkCurrent();
            if (std::shared_ptr<OpenGLContext::FBO> fbo =
                    framebufferOn(context, m_width, m_height, m_texture)) {
                glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels);
                m_pixelsCurrent = true;
                if (m_flipped) flipRows();
            }
        }
    }
    if (mode & PixelLock::Write) m_pixelsCurrent = true;
    lock.data = m_pixels;
    lock.format = kPixelFormat;
    lock.bytesPerLine = uint32_t(m_width) * ((lock.format & 2) ? 4 : 3);
}

Surface::PixelLock::PixelLock(const std::shared_ptr<Surface>& surface, unsigned mode)
    : m_surface(surface), m_hold(surface->m_lockMutex) {
    base::Mutex* screen = s_screenMutex.load();
    if (screen) screen->lock();
    m_previous = m_surface->m_lock;
    m_surface->m_lock = this;
    m_surface->lockPixels(mode, *this);
    if (screen) screen->unlock();
}

Surface::PixelLock::~PixelLock() {
    base::Mutex* screen = s_screenMutex.load();
    if (screen) screen->lock();
    data = nullptr;
    format = 0;
    bytesPerLine = 0;
    // Nested locks of one thread: the outer one is active again.
    if (m_surface->m_lock == this) m_surface->m_lock = m_previous;
    if (screen) screen->unlock();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
