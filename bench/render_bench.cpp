// The render pass against a minimal raw GLES2 loop drawing the same quads,
// in the same run on the same window: scenes of 100 and 1,000 rectangles
// (a tenth moving and fading each frame), 1280x720 logical on a 1920x1080
// window. Run beside an X server: tests/support/with-xvfb build/bench/render_bench
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchTiming.h"
#include "OpenGLContext.h"
#include "Screen.h"
#include "Surface.h"
#include "Widget.h"

using namespace quorvex::application::velmar;

namespace {

struct Quad {
    float x, y, w, h;
    float r, g, b, a;
};

// One colour program and one unit quad; each rectangle one draw call.
class RawQuads {
public:
    RawQuads() {
        const char* vs =
            "attribute vec2 p; uniform vec4 rect; void main(){ gl_Position = vec4(rect.xy + p * rect.zw, "
            "0.0, 1.0); }";
        const char* fs = "precision mediump float; uniform vec4 color; void main(){ gl_FragColor = color; }";
        m_program = glCreateProgram();
        for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
        }
        glBindAttribLocation(m_program, 0, "p");
        glLinkProgram(m_program);
        m_rect = glGetUniformLocation(m_program, "rect");
        m_color = glGetUniformLocation(m_program, "color");
        const float unit[] = {0, 0, 1, 0, 0, 1, 1, 1};
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(unit), unit, GL_STATIC_DRAW);
    }
    void draw(const std::vector<Quad>& quads, int width, int height) {
        glViewport(0, 0, width, height);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(m_program);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        for (const Quad& q : quads) {
            // Logical 1280x720, top left origin, to clip space.
            glUniform4f(m_rect, q.x / 640.0f - 1.0f, 1.0f - (q.y + q.h) / 360.0f, q.w / 640.0f, q.h / 360.0f);
            glUniform4f(m_color, q.r * q.a, q.g * q.a, q.b * q.a, q.a);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisable(GL_BLEND);
    }

private:
    GLuint m_program = 0;
    GLuint m_buffer = 0;
    GLint m_rect = -1;
    GLint m_color = -1;
};

void scene(const std::shared_ptr<Screen>& screen, int count, bool cached) {
    Widget::setScreenUpdate(
        [&](const Rect& area, const std::shared_ptr<Widget>& widget) { screen->update(area, widget); });
    auto root = Widget::create();
    root->setRect(0, 0, 1280, 720);
    root->setBackgroundColor(Color{20, 20, 60, 255});
    std::vector<std::shared_ptr<Widget>> boxes;
    std::vector<Quad> quads{{0, 0, 1280, 720, 20 / 255.f, 20 / 255.f, 60 / 255.f, 1}};
    for (int i = 0; i < count; ++i) {
        auto box = Widget::create();
        const int x = (i * 37) % 1200;
        const int y = (i * 23) % 660;
        box->setRect(x, y, 60, 40);
        box->setBackgroundColor(Color{uint8_t(i * 7), uint8_t(255 - i), 128, 255});
        if (cached) box->setCacheMode(Widget::CacheOn);
        root->addChild(box);
        boxes.push_back(box);
        quads.push_back(
            {float(x), float(y), 60, 40, (i * 7 % 256) / 255.f, ((255 - i) & 255) / 255.f, 0.5f, 1});
    }
    screen->setRoot(root);
    screen->render();     // opens the window
    static RawQuads raw;  // one program for the whole run
    std::shared_ptr<OpenGLContext> context = screen->getGLContext(false);
    int frame = 0;
    auto ourFrame = [&] {
        ++frame;
        for (int i = 0; i < count; i += 10) {
            boxes[size_t(i)]->setX((i * 37 + frame * 3) % 1200);
            boxes[size_t(i)]->setOpacity(0.5f + float(frame % 2) * 0.25f);
        }
        screen->render();
    };
    auto rawFrame = [&] {
        ++frame;
        for (int i = 0; i < count; i += 10) {
            quads[size_t(i) + 1].x = float((i * 37 + frame * 3) % 1200);
            quads[size_t(i) + 1].a = 0.5f + float(frame % 2) * 0.25f;
        }
        raw.draw(quads, 1920, 1080);
        context->flip();
    };
    // Rounds alternate between the two, so that both see the same load of
    // a shared machine; the best round of each counts.
    double ours = 1e18;
    double theirs = 1e18;
    for (int round = 0; round < bench::smokeOr(6, 1); ++round) {
        ours = std::min(ours, bestNsPerRun(30, ourFrame, 1));
        theirs = std::min(theirs, bestNsPerRun(30, rawFrame, 1));
    }
    std::printf("%5d rects %-7s render pass %7.2f ms (%6.1f frames/s)  raw GLES2 %7.2f ms  ratio %.2f\n",
                count, cached ? "cached" : "direct", ours / 1e6, 1e9 / ours, theirs / 1e6, ours / theirs);
    uint64_t cacheBytes = 0;
    for (const auto& box : boxes)
        if (auto surface = box->cacheSurface()) cacheBytes += surface->byteSize();
    std::printf("      surface memory per widget: %.0f bytes\n", double(cacheBytes) / count);
    Widget::setScreenUpdate(nullptr);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // One window for the whole run, as the engine has.
    auto screen = std::make_shared<Screen>(1920, 1080, Rect{0, 0, 1280, 720});
    for (int count : {100, 1000})
        for (bool cached : {false, true}) scene(screen, count, cached);
    screen->releaseWidgets();
    return 0;
}
