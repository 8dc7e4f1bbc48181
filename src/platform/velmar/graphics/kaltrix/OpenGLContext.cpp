#include "OpenGLContext.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Log.h"
#include "PlatformKaltrix.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const char kTextureVertexShader[] =
    "uniform mat4   u_projectionMatrix;\nuniform mat4   u_mvMatrix;\nuniform vec4   u_ts;\nattribute vec4 "
    "a_position;\nattribute vec2 a_texCoord;\nvarying vec2   v_texCoord;\nvoid main()\n{\n  gl_Position = ( "
    "u_mvMatrix * u_projectionMatrix ) * a_position;\n  v_texCoord.x = ( a_texCoord.x * u_ts.z ) + u_ts.x;\n "
    " "
    "v_texCoord.y = ( a_texCoord.y * u_ts.w ) + u_ts.y;\n}\n";
const char kTextureFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\nvarying vec2 v_texCoord;\nuniform float  "
    "u_opacity;\nuniform "
    "sampler2D s_texture;\nvoid main()\n{\n  gl_FragColor = texture2D( s_texture, v_texCoord ) * "
    "u_opacity;\n}\n";
const char kColorVertexShader[] =
    "uniform mat4   u_projectionMatrix;\nuniform mat4   u_mvMatrix;\nattribute vec4 a_position;\nvoid "
    "main()\n{\n  "
    "gl_Position = ( u_mvMatrix * u_projectionMatrix ) * a_position;\n}\n";
const char kColorFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\nuniform vec4 u_color;\nvoid main()\n{\n  gl_FragColor = "
    "u_color;\n}\n";

const GLfloat kQuadPositions[12] = {-1, 1, 0, -1, -1, 0, 1, -1, 0, 1, 1, 0};
const GLubyte kQuadTexCoords[8] = {0, 0, 0, 1, 1, 1, 1, 0};
const GLubyte kQuadTexCoordsFlipped[8] = {0, 1, 0, 0, 1, 0, 1, 1};
const GLubyte kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

[[noreturn]] void fatal(const std::string& text) {
    base::Log::fatal(TRACE_VELMAR_GRAPHICS, "%s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    _exit(1);
}

std::string glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::atomic<int> OpenGLContext::maxTextureSize{2048};
std::atomic<bool> OpenGLContext::maxTextureSizeKnown{false};

int OpenGLContext::surfaceSideLimit() {
    return maxTextureSizeKnown.load() ? maxTextureSize.load() : kSideWithoutContext;
}

#define ZV_CHECK_GL() checkGLError(__PRETTY_FUNCTION__, __LINE__)

OpenGLContext::OpenGLContext(unsigned int width, unsigned int height)
    : m_mutex(MutexRank_VelmarGL, "VelmarGL"),
      m_defaultViewport{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)} {
    base::Log::info(TRACE_VELMAR_GRAPHICS, "CREATING GL CONTEXT FOR %ux%u", width, height);
    m_platform = std::make_shared<PlatformKaltrix>(width, height);
    build();
}

OpenGLContext::OpenGLContext(std::shared_ptr<Platform> platform)
    : m_platform(std::move(platform)), m_mutex(MutexRank_VelmarGL, "VelmarGL") {
    build();
}

void OpenGLContext::build() {
    m_defaultViewport =
        Rect{0, 0, static_cast<int32_t>(m_platform->width), static_cast<int32_t>(m_platform->height)};
    ZV_CHECK_GL();
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    maxTextureSize = maximum < 0 ? 0 : maximum;
    maxTextureSizeKnown = true;
    base::Log::info(TRACE_VELMAR_GRAPHICS, "GL VENDOR           : %s", glText(GL_VENDOR).c_str());
    base::Log::info(TRACE_VELMAR_GRAPHICS, "GL RENDERER         : %s", glText(GL_RENDERER).c_str());
    base::Log::info(TRACE_VELMAR_GRAPHICS, "GL VERSION          : %s", glText(GL_VERSION).c_str());
    base::Log::info(TRACE_VELMAR_GRAPHICS, "GL MAX TEXTURE SIZE : %d", maxTextureSize.load());
    std::string extensions = glText(GL_EXTENSIONS);
    for (char& c : extensions)
        if (c == ' ') c = '\n';
    base::Log::info(TRACE_VELMAR_GRAPHICS, "GL EXTENSIONS       : \n%s", extensions.c_str());

    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glViewport(0, 0, m_defaultViewport.width, m_defaultViewport.height);
    glClearColor(0, 0, 0, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
    ZV_CHECK_GL();

    GLuint buffers[4];
    glGenBuffers(4, buffers);
    m_quadVertices = buffers[0];
    m_quadIndices = buffers[1];
    m_quadTexCoords = buffers[2];
    m_quadTexCoordsFlipped = buffers[3];
    glBindBuffer(GL_ARRAY_BUFFER, m_quadVertices);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadPositions, kQuadPositions, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_quadTexCoords);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadTexCoords, kQuadTexCoords, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_quadTexCoordsFlipped);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadTexCoordsFlipped, kQuadTexCoordsFlipped, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kQuadIndices, kQuadIndices, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    ZV_CHECK_GL();

    ESMatrix projection;
    esMatrixLoadIdentity(&projection);
    createTextureProgram(projection);
    createColorProgram(projection);
    ZV_CHECK_GL();
}

OpenGLContext::~OpenGLContext() {
    base::Log::info(TRACE_VELMAR_GRAPHICS, "DESTROYING OPENGL CONTEXT");
    glUseProgram(0);
    glDeleteProgram(m_textureProgram);
    glDeleteProgram(m_colorProgram);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const GLuint buffers[4] = {m_quadVertices, m_quadIndices, m_quadTexCoords, m_quadTexCoordsFlipped};
    glDeleteBuffers(4, buffers);
    deleteTextures(true);
    m_platform.reset();
}

void OpenGLContext::checkGLError(const char* where, int line) const {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    std::ostringstream text;
    text << ">>> GL ERROR " << std::hex << error << std::dec << " AT " << where << "\n"
         << __FILE__ << ":" << line;
    fatal(text.str());
}

bool OpenGLContext::setCurrent(bool current) {
    return current ? m_platform->makeCurrent() : m_platform->doneCurrent();
}

void OpenGLContext::checkCurrent() {
    if (!m_platform->isCurrent()) fatal("THIS THREAD DOES NOT HAVE A CURRENT GL CONTEXT");
}

std::string OpenGLContext::getGLVersion() {
    return glText(GL_VERSION);
}

GLuint OpenGLContext::createShader(GLenum type, const char* source) const {
    const GLuint shader = glCreateShader(type);
    ZV_CHECK_GL();
    if (shader == 0) fatal("FAILED TO CREATE SHADER");
    glShaderSource(shader, 1, &source, nullptr);
    ZV_CHECK_GL();
    glCompileShader(shader);
    ZV_CHECK_GL();
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    ZV_CHECK_GL();
    if (!compiled) {
        std::string text = std::string("FAILED TO COMPILE SHADER\n") + source;
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        if (length < 2) {
            text += "NO LOG AVAILABLE";
        } else {
            std::string log(static_cast<size_t>(length), '\0');
            glGetShaderInfoLog(shader, length, nullptr, &log[0]);
            text += "INFO LOG FOLLOWS:\n" + log;
        }
        fatal(text);
    }
    return shader;
}

GLuint OpenGLContext::createProgram(const char* vertex, const char* fragment) const {
    const GLuint vertexShader = createShader(GL_VERTEX_SHADER, vertex);
    const GLuint fragmentShader = createShader(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    ZV_CHECK_GL();
    glAttachShader(program, vertexShader);
    ZV_CHECK_GL();
    glAttachShader(program, fragmentShader);
    ZV_CHECK_GL();
    glLinkProgram(program);
    ZV_CHECK_GL();
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ZV_CHECK_GL();
    if (!linked) {
        std::string text = "FAILED TO LINK PROGRAM\n";
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        if (length < 2) {
            text += "NO LOG AVAILABLE";
        } else {
            std::string log(static_cast<size_t>(length), '\0');
            glGetProgramInfoLog(program, length, nullptr, &log[0]);
            text += "INFO LOG FOLLOWS:\n" + log;
        }
        fatal(text);
    }
    return program;
}

void OpenGLContext::createTextureProgram(const ESMatrix& projection) {
    m_textureProgram = createProgram(kTextureVertexShader, kTextureFragmentShader);
    m_textureAttrPosition = glGetAttribLocation(m_textureProgram, "a_position");
    m_textureAttrTexCoord = glGetAttribLocation(m_textureProgram, "a_texCoord");
    m_textureMvMatrix = glGetUniformLocation(m_textureProgram, "u_mvMatrix");
    m_textureTs = glGetUniformLocation(m_textureProgram, "u_ts");
    m_textureOpacity = glGetUniformLocation(m_textureProgram, "u_opacity");
    glUseProgram(m_textureProgram);
    glUniformMatrix4fv(glGetUniformLocation(m_textureProgram, "u_projectionMatrix"), 1, GL_FALSE,
                       &projection.m[0][0]);
    glUniform1i(glGetUniformLocation(m_textureProgram, "s_texture"), 0);
    glUseProgram(0);
}

void OpenGLContext::createColorProgram(const ESMatrix& projection) {
    m_colorProgram = createProgram(kColorVertexShader, kColorFragmentShader);
    m_colorAttrPosition = glGetAttribLocation(m_colorProgram, "a_position");
    m_colorMvMatrix = glGetUniformLocation(m_colorProgram, "u_mvMatrix");
    m_colorColor = glGetUniformLocation(m_colorProgram, "u_color");
    glUseProgram(m_colorProgram);
    glUniformMatrix4fv(glGetUniformLocation(m_colorProgram, "u_projectionMatrix"), 1, GL_FALSE,
                       &projection.m[0][0]);
    glUseProgram(0);
}

GLuint OpenGLContext::createTexture(unsigned int width, unsigned int height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        base::Log::error(TRACE_VELMAR_GRAPHICS, "FAILED TO GENERATE GL TEXTURE WITH ERROR %x SIZE %ux%u",
                         error, width, height);
        return 0;
    }
    if (texture == 0) {
        base::Log::error(TRACE_VELMAR_GRAPHICS,
                         "FAILED TO GENERATE GL TEXTURE (IT CAME BACK ZERO WITH NO ERROR)  SIZE %ux%u", width,
                         height);
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    error = glGetError();
    if (error == GL_NO_ERROR) return texture;
    base::Log::warn(TRACE_VELMAR_GRAPHICS,
                    " FIRST ATTEMPT - FAILED TO CREATE GL TEXTURE WITH ERROR %x SIZE %ux%u", error, width,
                    height);
    // Before the one retry: the textures waiting for deletion go now (the
    // caches that the application could also trim do not exist yet).
    deleteTextures(true);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    error = glGetError();
    if (error == GL_NO_ERROR) return texture;
    glDeleteTextures(1, &texture);
    base::Log::error(TRACE_VELMAR_GRAPHICS,
                     "ON SECOND ATTEMPT, FAILED TO CREATE GL TEXTURE WITH ERROR %x SIZE %ux%u", error, width,
                     height);
    return 0;
}

void OpenGLContext::deleteTexture(GLuint texture) {
    if (m_platform->isCurrent()) {
        base::Log::info(TRACE_VELMAR_GRAPHICS, "DELETING TEXTURE %u IMMEDIATELY", texture);
        glDeleteTextures(1, &texture);
        return;
    }
    base::ScopedMutex lock(m_mutex);
    m_pendingDeletes.push_back(texture);
}

void OpenGLContext::deleteTextures(bool) {
    base::ScopedMutex lock(m_mutex);
    if (m_pendingDeletes.empty()) return;
    const uint64_t start = base::Time::monoMS();
    const size_t count = m_pendingDeletes.size();
    glDeleteTextures(static_cast<GLsizei>(count), m_pendingDeletes.data());
    ZV_CHECK_GL();
    m_pendingDeletes.clear();
    std::ostringstream text;
    text << "DELETED " << count << "/" << count << " TEXTURES IN " << double(base::Time::monoMS() - start)
         << " ms";
    base::Log::info(TRACE_VELMAR_GRAPHICS, "%s", text.str().c_str());
}

void OpenGLContext::flip() {
    deleteTextures(false);
    m_platform->swapBuffers();
}

void OpenGLContext::drawTexture(GLuint texture, const ESMatrix& modelView, unsigned& filterState,
                                const float* textureTransform, bool flipped, float opacity, bool smooth) {
    static const float kWhole[4] = {0, 0, 1, 1};
    glUseProgram(m_textureProgram);
    glUniformMatrix4fv(m_textureMvMatrix, 1, GL_FALSE, &modelView.m[0][0]);
    glUniform4fv(m_textureTs, 1, textureTransform ? textureTransform : kWhole);
    glUniform1f(m_textureOpacity, opacity);
    glBindBuffer(GL_ARRAY_BUFFER, m_quadVertices);
    glVertexAttribPointer(m_textureAttrPosition, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(m_textureAttrPosition);
    glBindBuffer(GL_ARRAY_BUFFER, flipped ? m_quadTexCoordsFlipped : m_quadTexCoords);
    glVertexAttribPointer(m_textureAttrTexCoord, 2, GL_UNSIGNED_BYTE, GL_FALSE, 2, nullptr);
    glEnableVertexAttribArray(m_textureAttrTexCoord);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (smooth && !(filterState & 1)) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        filterState |= 1;
    } else if (!smooth && (filterState & 1)) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        filterState &= ~1u;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
    glDisableVertexAttribArray(m_textureAttrPosition);
    glDisableVertexAttribArray(m_textureAttrTexCoord);
}

void OpenGLContext::drawColor(const Color& color, const ESMatrix& modelView) {
    glUseProgram(m_colorProgram);
    glUniformMatrix4fv(m_colorMvMatrix, 1, GL_FALSE, &modelView.m[0][0]);
    float r = color.r / 255.0f;
    float g = color.g / 255.0f;
    float b = color.b / 255.0f;
    const float a = color.a / 255.0f;
    if (a < 1.0f) {
        r *= a;
        g *= a;
        b *= a;
    }
    glUniform4f(m_colorColor, r, g, b, a);
    glBindBuffer(GL_ARRAY_BUFFER, m_quadVertices);
    glVertexAttribPointer(m_colorAttrPosition, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(m_colorAttrPosition);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
    glDisableVertexAttribArray(m_colorAttrPosition);
}

void OpenGLContext::pushViewport(const Rect& rect) {
    m_viewportStack.push_back(rect);
    glViewport(0, 0, rect.width, rect.height);
}

void OpenGLContext::popViewport() {
    if (!m_viewportStack.empty()) m_viewportStack.pop_back();
    const Rect& top = m_viewportStack.empty() ? m_defaultViewport : m_viewportStack.back();
    glViewport(0, 0, top.width, top.height);
}

void OpenGLContext::applyClip(const Clip& clip) {
    if (clip.unclipped) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip.rect.x, clip.rect.y, clip.rect.width, clip.rect.height);
}

void OpenGLContext::pushClip(bool unclipped, const Rect& rect) {
    m_clipStack.push_back(Clip{unclipped, rect});
    applyClip(m_clipStack.back());
}

void OpenGLContext::pushIntersectedClip(const Rect& rect) {
    const Rect clipped = m_clipStack.empty() ? rect : rect.intersected(m_clipStack.back().rect);
    pushClip(false, clipped);
}

void OpenGLContext::setClip(bool unclipped, const Rect& rect) {
    if (m_clipStack.empty()) return;
    Clip& top = m_clipStack.back();
    if (unclipped && top.unclipped) return;
    if (!unclipped && !top.unclipped && top.rect == rect) return;
    top = Clip{unclipped, rect};
    applyClip(top);
}

void OpenGLContext::popClip() {
    if (!m_clipStack.empty()) m_clipStack.pop_back();
    if (m_clipStack.empty() || m_clipStack.back().unclipped)
        glDisable(GL_SCISSOR_TEST);
    else
        applyClip(m_clipStack.back());
}

void OpenGLContext::clear(bool intersect, const Rect& rect, const Color& color) {
    glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    if (intersect)
        pushIntersectedClip(rect);
    else
        pushClip(rect);
    glClear(GL_COLOR_BUFFER_BIT);
    popClip();
    glClearColor(0, 0, 0, 0);
}

std::shared_ptr<OpenGLContext::FBO> OpenGLContext::createFBO(unsigned int width, unsigned int height,
                                                             GLuint texture, unsigned attachments) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::set<GLuint> renderbuffers;
    const struct {
        unsigned bit;
        GLenum format;
        GLenum attachment;
    } extras[] = {{Depth, GL_DEPTH_COMPONENT16, GL_DEPTH_ATTACHMENT},
                  {Stencil, GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT}};
    for (const auto& extra : extras) {
        if (!(attachments & extra.bit)) continue;
        GLuint renderbuffer = 0;
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, extra.format, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, extra.attachment, GL_RENDERBUFFER, renderbuffer);
        renderbuffers.insert(renderbuffer);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        return std::make_shared<FBO>(framebuffer, std::move(renderbuffers));
    // An incomplete one leaves the framebuffer beneath bound.
    glBindFramebuffer(GL_FRAMEBUFFER, m_fboStack.empty() ? 0 : m_fboStack.back());
    glDeleteFramebuffers(1, &framebuffer);
    for (GLuint renderbuffer : renderbuffers) glDeleteRenderbuffers(1, &renderbuffer);
    return nullptr;
}

void OpenGLContext::pushFBO(GLuint framebuffer) {
    m_fboStack.push_back(framebuffer);
}

void OpenGLContext::popFBO() {
    if (!m_fboStack.empty()) m_fboStack.pop_back();
    glBindFramebuffer(GL_FRAMEBUFFER, m_fboStack.empty() ? 0 : m_fboStack.back());
}

OpenGLContext::FBO::~FBO() {
    if (context) context->popFBO();
    glDeleteFramebuffers(1, &framebuffer);
    for (GLuint renderbuffer : renderbuffers) glDeleteRenderbuffers(1, &renderbuffer);
}

#undef ZV_CHECK_GL

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
