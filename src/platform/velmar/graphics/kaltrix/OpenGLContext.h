#ifndef QUORVEX_KALTRIX_OPENGLCONTEXT_H
#define QUORVEX_KALTRIX_OPENGLCONTEXT_H

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "EsMatrix.h"
#include "Mutex.h"
#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

// The one owner of OpenGL ES 2.0 state: the window's EGL context, two
// shader programs (texture and colour) drawing one unit quad, and three
// stacks (viewports, clips, framebuffers). Everything but setCurrent and
// deleteTexture runs on the thread that holds the context; a GL error or a
// call on another thread ends the process.
class OpenGLContext : public std::enable_shared_from_this<OpenGLContext> {
public:
    // The window and context the drawing goes to.
    class Platform {
    public:
        Platform(unsigned int w, unsigned int h) : width(w), height(h) {}
        virtual ~Platform() = default;
        virtual bool isCurrent() = 0;
        virtual bool makeCurrent() = 0;
        virtual bool doneCurrent() = 0;
        virtual bool swapBuffers() = 0;
        virtual EGLDisplay eglDisplay() = 0;
        virtual void resize(unsigned int, unsigned int) {}
        // Frees the calling thread's EGL state before the thread ends.
        virtual void releaseThread() {}

        unsigned int width;
        unsigned int height;
    };

    // A framebuffer rendering into a texture; the last owner deletes it and
    // binds the framebuffer beneath.
    class FBO {
    public:
        FBO(GLuint framebuffer, std::set<GLuint> renderbuffers)
            : framebuffer(framebuffer), renderbuffers(std::move(renderbuffers)) {}
        ~FBO();
        FBO(const FBO&) = delete;
        FBO& operator=(const FBO&) = delete;

        const GLuint framebuffer;
        const std::set<GLuint> renderbuffers;
        std::shared_ptr<OpenGLContext> context;
    };

    enum Attachment : unsigned { ColorOnly = 1, Depth = 2, Stencil = 4 };

    // The largest texture side: 2048 until a context exists.
    static std::atomic<int> maxTextureSize;
    // Whether a context has set maxTextureSize from its GL.
    static std::atomic<bool> maxTextureSizeKnown;
    // The largest side a surface may have: the GL's maxTextureSize once a
    // context has asked it; before that (tools that decode without a
    // screen) kSideWithoutContext, not the 2048 every GL promises.
    static constexpr int kSideWithoutContext = 8192;
    static int surfaceSideLimit();

    // Builds the platform (the window and context, current on this thread
    // afterwards) and the GL objects.
    OpenGLContext(unsigned int width, unsigned int height);
    // Builds on a given platform, already current on this thread.
    explicit OpenGLContext(std::shared_ptr<Platform> platform);
    ~OpenGLContext();
    OpenGLContext(const OpenGLContext&) = delete;
    OpenGLContext& operator=(const OpenGLContext&) = delete;

    bool setCurrent(bool current);
    // The calling thread is done with GL for good (it is about to end).
    void releaseThread() { m_platform->releaseThread(); }
    void checkCurrent();
    bool isCurrent() { return m_platform->isCurrent(); }
    void resize(unsigned int width, unsigned int height) { m_platform->resize(width, height); }
    unsigned int width() const { return m_platform->width; }
    unsigned int height() const { return m_platform->height; }
    std::string getGLVersion();

    // An RGBA texture of undefined content, left bound; 0 on failure.
    GLuint createTexture(unsigned int width, unsigned int height);
    // At once on the GL thread, else at the next flip; any thread.
    void deleteTexture(GLuint texture);
    void deleteTextures(bool);
    // Deletes the queued textures and presents the frame.
    void flip();

    GLuint createShader(GLenum type, const char* source) const;
    GLuint createProgram(const char* vertex, const char* fragment) const;

    // The unit quad with the texture: textureTransform (x offset, y offset,
    // x scale, y scale) or null for the whole texture; flipped for rows in
    // framebuffer order; filterState is the caller's per-texture word.
    void drawTexture(GLuint texture, const ESMatrix& modelView, unsigned& filterState,
                     const float* textureTransform, bool flipped, float opacity, bool smooth);
    // The unit quad in one colour, premultiplied here.
    void drawColor(const Color& color, const ESMatrix& modelView);

    void pushViewport(const Rect& rect);
    void popViewport();
    void pushClip(const Rect& rect) { pushClip(false, rect); }
    void pushClip(bool unclipped, const Rect& rect);
    void pushIntersectedClip(const Rect& rect);
    void setClip(bool unclipped, const Rect& rect);
    void popClip();
    // Fills the rectangle (GL pixels) with the colour, replacing the target.
    void clear(bool intersect, const Rect& rect, const Color& color);

    // A framebuffer on the texture, bound; null when incomplete.
    std::shared_ptr<FBO> createFBO(unsigned int width, unsigned int height, GLuint texture,
                                   unsigned attachments);
    void pushFBO(GLuint framebuffer);
    void popFBO();

private:
    struct Clip {
        bool unclipped;
        Rect rect;
    };

    void build();
    void checkGLError(const char* where, int line) const;
    static void applyClip(const Clip& clip);
    void createTextureProgram(const ESMatrix& projection);
    void createColorProgram(const ESMatrix& projection);

    std::shared_ptr<Platform> m_platform;
    base::Mutex m_mutex;
    Rect m_defaultViewport;
    std::vector<GLuint> m_pendingDeletes;
    std::vector<Rect> m_viewportStack;
    std::vector<Clip> m_clipStack;
    std::vector<GLuint> m_fboStack;
    GLuint m_textureProgram = 0;
    GLint m_textureAttrPosition = -1;
    GLint m_textureAttrTexCoord = -1;
    GLint m_textureMvMatrix = -1;
    GLint m_textureTs = -1;
    GLint m_textureOpacity = -1;
    GLuint m_colorProgram = 0;
    GLint m_colorAttrPosition = -1;
    GLint m_colorMvMatrix = -1;
    GLint m_colorColor = -1;
    GLuint m_quadVertices = 0;
    GLuint m_quadIndices = 0;
    GLuint m_quadTexCoords = 0;
    GLuint m_quadTexCoordsFlipped = 0;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
