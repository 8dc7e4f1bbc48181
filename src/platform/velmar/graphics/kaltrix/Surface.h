#ifndef QUORVEX_KALTRIX_SURFACE_H
#define QUORVEX_KALTRIX_SURFACE_H

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OpenGLContext.h"

namespace quorvex {
namespace application {
namespace velmar {

// An image the engine draws from or into: a GL texture, with a pixel copy
// in memory while the CPU writes or reads it. Premultiplied R,G,B,A bytes
// per pixel, as GL_RGBA uploads them. Making one makes no GL call (decoder
// threads make them); the texture comes with the first bind on the GL
// thread, after which the copy goes back to a process-wide pool of
// buffers kept by exact byte size.
class Surface {
public:
    enum Flag : uint32_t { HasAlpha = 0x01 };
    // The pixel format of every surface on this platform: 32-bit
    // premultiplied, R,G,B,A in memory.
    static constexpr uint32_t kPixelFormat = 51;  // "BGRA32_PM"

    // The pixel copy while it is locked; a lock on one surface waits for
    // the other locks on it.
    class PixelLock {
    public:
        enum Mode : unsigned { Read = 0x01, Write = 0x02, ReadWrite = 0x03 };
        // A read of a surface whose texture holds the only current pixels
        // reads them back, which needs the GL context on this thread.
        PixelLock(const std::shared_ptr<Surface>& surface, unsigned mode);
        ~PixelLock();
        PixelLock(const PixelLock&) = delete;
        PixelLock& operator=(const PixelLock&) = delete;

        uint8_t* data = nullptr;
        uint32_t format = 0;
        uint32_t bytesPerLine = 0;

    private:
        std::shared_ptr<Surface> m_surface;
        std::unique_lock<std::mutex> m_hold;
    };

    // Valid when neither side exceeds OpenGLContext::maxTextureSize.
    Surface(int32_t width, int32_t height, uint32_t flags = HasAlpha);
    // The pixel copy goes back to the pool; the texture is deleted through
    // its context: at once on the GL thread, at the next frame elsewhere.
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }
    bool isValid() const { return m_valid; }
    bool isAccelerated() const { return true; }
    bool hasAlpha() const { return m_flags & HasAlpha; }
    // Rows bottom first, as GL renders them; false: top row first.
    bool flipped() const { return m_flipped; }
    unsigned& filterState() { return m_filterState; }
    bool hasPixels() const { return m_pixels != nullptr; }
    GLuint texture() const { return m_texture; }
    uint32_t byteSize() const { return byteSize(m_width, m_height); }
    static uint32_t byteSize(int32_t width, int32_t height) { return uint32_t(width) * uint32_t(height) * 4; }

    // The pixel copy for writing (from the pool when there is none); marks
    // it newer than the texture. Its contents are undefined until written.
    uint8_t* writablePixels();

    // Takes the other surface's pixel copy, texture and size, about to be
    // written; the other is left with neither.
    void takeStorage(Surface& other);
    // The texture, made and uploaded as needed; 0 when the surface is not
    // valid or no texture could be made. Afterwards the texture is the only
    // copy of the pixels. GL thread.
    GLuint bind(const std::shared_ptr<OpenGLContext>& context);
    // The bound framebuffer into the pixel copy, rows as GL gives them;
    // false without a texture or a buffer. GL thread.
    bool readPixels();
    // Reverses the rows of the pixel copy and toggles flipped.
    void flipRows();
    void allocatePixels();
    void releasePixels();

    // A framebuffer rendering into the surface's texture, bound and pushed
    // on the context until released; empty when none can be made.
    static std::shared_ptr<OpenGLContext::FBO> createSurfaceFBO(const std::shared_ptr<OpenGLContext>& context,
                                                                const std::shared_ptr<Surface>& surface);

    // "Surface WxH" with its state, for logs.
    std::string describe() const;

    // The pool of free pixel buffers: bytes held, for tests and benchmarks.
    static uint32_t poolBytes();
    // Frees every buffer the pool holds.
    static void emptyPool();
    // Buffers are kept up to this many bytes, then the pool is emptied.
    static constexpr uint32_t kPoolLimit = 4194304;

private:
    friend class PixelLock;
    void lockPixels(unsigned mode, PixelLock& lock);

    int32_t m_width;
    int32_t m_height;
    uint32_t m_flags;
    uint8_t* m_pixels = nullptr;
    GLuint m_texture = 0;
    bool m_pixelsCurrent = true;
    bool m_flipped = false;
    bool m_valid;
    unsigned m_filterState = 0;
    std::weak_ptr<OpenGLContext> m_context;
    std::mutex m_lockMutex;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
