#include "Surface.h"

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "OpenGLContext.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

Surface::Surface(int32_t width, int32_t height) : m_width(width), m_height(height) {
    const int max = OpenGLContext::maxTextureSize.load();
    m_valid = !(width > max || height > max);
    if (!m_valid)
        base::Log::error(
            TRACE_VELMAR_GRAPHICS,
            "ATTEMPT TO CREATE A TEXTURE WITH SIZE %dx%d WHEN THE MAXIMUM SUPPORTED BY THE PLATFORM IS %dx%d",
            width, height, max, max);
}

Surface::~Surface() {
    if (!m_texture) return;
    if (std::shared_ptr<OpenGLContext> context = m_context.lock()) context->deleteTexture(m_texture);
}

uint8_t* Surface::writablePixels() {
    if (m_pixels.empty() && m_width > 0 && m_height > 0) m_pixels.resize(byteSize(m_width, m_height));
    m_pixelsCurrent = true;
    return m_pixels.data();
}

GLuint Surface::bind(const std::shared_ptr<OpenGLContext>& context) {
    if (!m_valid || m_width <= 0 || m_height <= 0) return 0;
    context->checkCurrent();
    if (!m_texture) {
        m_texture = context->createTexture(static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
        if (!m_texture) return 0;
        m_context = context;
        m_filterState = 0;
    } else {
        glBindTexture(GL_TEXTURE_2D, m_texture);
    }
    if (m_pixelsCurrent && !m_pixels.empty()) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE,
                        m_pixels.data());
        m_pixelsCurrent = false;
    }
    return m_texture;
}

bool Surface::readPixels() {
    writablePixels();
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    return glGetError() == GL_NO_ERROR;
}

void Surface::flipRows() {
    m_flipped = !m_flipped;
    if (m_pixels.empty()) return;
    m_pixelsCurrent = true;
    const size_t line = size_t(m_width) * 4;
    for (int32_t top = 0, bottom = m_height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(m_pixels.begin() + top * line, m_pixels.begin() + (top + 1) * line,
                         m_pixels.begin() + bottom * line);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
