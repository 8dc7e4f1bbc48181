// Frames of 500 fills and 500 blits at 1920x1080 through the graphics
// engine, against a raw GLES2 program drawing the same quads with the same
// state changes in the same run; allocations per steady frame counted.
//   tests/support/with-xvfb build/bench/velmar_draw_bench [frames]
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "GraphicsEngine.h"
#include "NothrowNew.h"
#include "OpenGLContext.h"
#include "Surface.h"

namespace {
std::atomic<long> s_allocations{0};
}

void* operator new(size_t size) {
    ++s_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

using quorvex::application::velmar::Color;
using quorvex::application::velmar::GraphicsEngine;
using quorvex::application::velmar::OpenGLContext;
using quorvex::application::velmar::Rect;
using quorvex::application::velmar::Surface;

namespace {

constexpr int kQuads = 500;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

Rect quad(int i) {
    return Rect{(i * 37) % (kWidth - 64), (i * 53) % (kHeight - 64), 64, 64};
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The same quads drawn by a minimal program of our own: one colour and one
// texture shader, one quad buffer, a uniform per quad.
class RawProgram {
public:
    RawProgram() {
        const char* vertex =
            "attribute vec2 p; uniform vec4 r; varying vec2 t;\n"
            "void main() { t = vec2(p.x, 1.0 - p.y); gl_Position = vec4(r.xy + p * r.zw, 0.0, 1.0); }";
        const char* colorFragment =
            "precision mediump float; uniform vec4 c; void main() { gl_FragColor = c; }";
        const char* textureFragment =
            "precision mediump float; varying vec2 t; uniform sampler2D s; void main() { gl_FragColor = "
            "texture2D(s, t); }";
        m_color = link(vertex, colorFragment);
        m_texture = link(vertex, textureFragment);
        const GLfloat corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    }
    void frame(GLuint texture) {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        for (int i = 0; i < kQuads; ++i) {
            const Rect r = quad(i);
            const float x = 2.0f * r.x / kWidth - 1, y = 1 - 2.0f * (r.y + r.height) / kHeight;
            const float w = 2.0f * r.width / kWidth, h = 2.0f * r.height / kHeight;
            glUseProgram(m_color);
            glUniform4f(glGetUniformLocation(m_color, "r"), x, y, w, h);
            glUniform4f(glGetUniformLocation(m_color, "c"), 0.5f, 0, 0, 0.5f);
            glEnable(GL_BLEND);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glDisable(GL_BLEND);
            glUseProgram(m_texture);
            glUniform4f(glGetUniformLocation(m_texture, "r"), x + w / 2, y, w, h);
            glBindTexture(GL_TEXTURE_2D, texture);
            glEnable(GL_BLEND);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glDisable(GL_BLEND);
        }
        glDisableVertexAttribArray(0);
    }

private:
    static GLuint link(const char* vertex, const char* fragment) {
        const GLuint program = glCreateProgram();
        for (auto [type, source] :
             {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
        }
        glBindAttribLocation(program, 0, "p");
        glLinkProgram(program);
        return program;
    }
    GLuint m_color = 0;
    GLuint m_texture = 0;
    GLuint m_buffer = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    auto context = std::make_shared<OpenGLContext>(kWidth, kHeight);
    auto image = std::make_shared<Surface>(64, 64);
    std::fill_n(image->writablePixels(), 64 * 64 * 4, uint8_t(200));
    const GLuint texture = image->bind(context);
    RawProgram raw;

    double engineBest = 1e9, rawBest = 1e9;
    long allocationsPerFrame = -1;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            const long before = s_allocations.load();
            {
                GraphicsEngine engine(context, Rect{0, 0, kWidth, kHeight});
                for (int i = 0; i < kQuads; ++i) {
                    const Rect r = quad(i);
                    engine.fill(r, Color{255, 0, 0, 128});
                    engine.blit(image, Rect{0, 0, 64, 64}, Rect{r.x + 32, r.y, 64, 64});
                }
                engine.flip();
            }
            if (f == frames - 1) allocationsPerFrame = s_allocations.load() - before;
        }
        glFinish();
        engineBest = std::min(engineBest, seconds(start) / frames);
        start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            raw.frame(texture);
            context->flip();
        }
        glFinish();
        rawBest = std::min(rawBest, seconds(start) / frames);
    }
    std::printf("1000 quads/frame at %dx%d, %d frames, best of 3\n", kWidth, kHeight, frames);
    std::printf("graphics engine: %.2f ms/frame (%.1f frames/s), allocations in a steady frame: %ld\n",
                engineBest * 1e3, 1 / engineBest, allocationsPerFrame);
    std::printf("raw GLES2:       %.2f ms/frame (%.1f frames/s)\n", rawBest * 1e3, 1 / rawBest);
    std::printf("ratio engine/raw: %.2f\n", engineBest / rawBest);
    return 0;
}
