#ifndef QUORVEX_KALTRIX_SURFACE_H
#define QUORVEX_KALTRIX_SURFACE_H

#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Mutex.h"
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
    enum Flag : uint32_t {
        HasAlpha = 0x01,
        Display = 0x02,   // the screen's own surface
        Reusable = 0x04,  // the surface cache may hand it out again ("t=")
        Text = 0x08,      // a widget's text surface
        FastDecode = 0x10,
    };
    // The pixel format of every surface on this platform: 32-bit
    // premultiplied, R,G,B,A in memory.
    static constexpr uint32_t kPixelFormat = 51;  // "BGRA32_PM"
    // Format bit: alpha is the first byte of a pixel (else the fourth).
    static constexpr uint32_t kAlphaFirst = 0x40;

    class Controller;

    // The pixel copy while it is locked. The surface's own lock is held for
    // the lock's whole life, so two writers never share the copy; it is
    // taken before the screen mutex, which guards the lock hooks. Never
    // make one while holding the screen mutex.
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
        std::unique_lock<std::recursive_mutex> m_hold;
        PixelLock* m_previous = nullptr;
    };

    // Valid when neither side exceeds OpenGLContext::maxTextureSize.
    Surface(int32_t width, int32_t height, uint32_t flags = HasAlpha);
    // A new surface on the storage of one the surface cache discards: its
    // flags, pixel copy, texture and size; the other keeps nothing.
    explicit Surface(const std::shared_ptr<Surface>& other);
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
    uint32_t flags() const { return m_flags; }
    // The surface cache marks what it may hand out again.
    void setReusable(bool reusable);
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
    // copy of the pixels. Waits for a pixel lock another thread holds. GL
    // thread; not under the screen mutex (a lock takes it after the
    // surface's own).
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

    // "Surface(0x...) t=0 a=1 size=WxH[ f=N]: description", or
    // "Surface(0x...) INVALID: description".
    std::string describe() const;
    // Free text about the surface's origin, for logs and dumps.
    std::string description() const;
    void setDescription(const std::string& description);
    // The driver of an animated surface's frames, or none.
    std::shared_ptr<Controller> controller() const;
    void setController(std::shared_ptr<Controller> controller);

    // Colour times alpha, in place, for pixels in the format of the
    // surface's active lock (the caller holds one).
    void premultiplyAlpha(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine) const;
    // Colour divided by alpha, in place; clamped at 255 where a colour byte
    // exceeds its alpha.
    void unpremultiplyAlpha(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerLine) const;
    // The same for pixels of a given format word.
    static void premultiplyAlpha(uint32_t format, uint8_t* data, int32_t width, int32_t height,
                                 int32_t bytesPerLine);
    static void unpremultiplyAlpha(uint32_t format, uint8_t* data, int32_t width, int32_t height,
                                   int32_t bytesPerLine);

    // The screen's mutex ("VelmarScreen"), under which the lock hooks run;
    // set by the screen. Without it the hooks run under the surface's own
    // lock alone.
    static void setScreenMutex(base::Mutex* mutex);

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
    std::atomic<uint32_t> m_flags;
    PixelLock* m_lock = nullptr;       // the most recent lock not yet released
    mutable std::mutex m_fieldsMutex;  // description and controller
    std::string m_description;
    std::shared_ptr<Controller> m_controller;
    uint8_t* m_pixels = nullptr;
    GLuint m_texture = 0;
    bool m_pixelsCurrent = true;
    bool m_flipped = false;
    bool m_valid;
    unsigned m_filterState = 0;
    std::weak_ptr<OpenGLContext> m_context;
    std::recursive_mutex m_lockMutex;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
