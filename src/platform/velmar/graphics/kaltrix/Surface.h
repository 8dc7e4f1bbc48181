#ifndef QUORVEX_KALTRIX_SURFACE_H
#define QUORVEX_KALTRIX_SURFACE_H

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex {
namespace application {
namespace velmar {

class OpenGLContext;

// An image the engine draws from: a GL texture with a pixel copy in
// memory. Premultiplied R,G,B,A bytes per pixel, as GL_RGBA uploads them.
// Making one makes no GL call (decoder threads make them); the texture
// comes with the first bind on the GL thread.
class Surface {
public:
    // Valid when neither side exceeds OpenGLContext::maxTextureSize.
    Surface(int32_t width, int32_t height);
    // The texture is deleted through its context: at once on the GL
    // thread, at the next frame elsewhere.
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int32_t getWidth() const { return m_width; }
    int32_t getHeight() const { return m_height; }
    bool isValid() const { return m_valid; }
    // Rows bottom first, as GL renders them; false: top row first.
    bool flipped() const { return m_flipped; }
    unsigned& filterState() { return m_filterState; }
    static uint32_t byteSize(int32_t width, int32_t height) { return uint32_t(width) * uint32_t(height) * 4; }

    // The pixel copy for writing; marks it newer than the texture.
    uint8_t* writablePixels();
    const std::vector<uint8_t>& pixels() const { return m_pixels; }

    // The texture, made and uploaded as needed; 0 when the surface is not
    // valid or no texture could be made. GL thread.
    GLuint bind(const std::shared_ptr<OpenGLContext>& context);
    // The bound framebuffer into the pixel copy; GL thread.
    bool readPixels();
    // Reverses the rows of the pixel copy and toggles flipped.
    void flipRows();

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_pixels;
    GLuint m_texture = 0;
    bool m_pixelsCurrent = true;
    bool m_flipped = false;
    bool m_valid;
    unsigned m_filterState = 0;
    std::weak_ptr<OpenGLContext> m_context;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
