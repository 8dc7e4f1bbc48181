// A thread of ours writes a buffer that a library then reads, for
// library_races_check.py: the race detector must report it under the
// tests' list of library races, and stay silent when the same program waits
// for the writer first.
//
//   zv_library_race_probe script|gl|synth|engine-thread|eventfd|pipe|date racing|ordered
//
// script: the script engine reads our text (JSStringCreateWithUTF8CString),
// a script that keeps its compiler and collector busy, then runs it. gl:
// Mesa reads our pixels (glTexSubImage2D), then draws them into a frame and
// reads that back; needs an X server (DISPLAY). synth: the software
// synthesizer reads our MIDI file (fluid_player_add_mem), then plays it.
// engine-thread: no library reads; the writer is a thread the script
// engine's thread-start function started, as the detector sees one (below),
// and our main thread reads what it wrote. eventfd: our main thread writes
// to an event descriptor a thread of ours made, its number read with a plain
// load; pipe: the same with a pipe whose number comes through a relaxed
// atomic, so that the descriptor itself races. date: our main thread reads
// a date a thread of ours formatted with gmtime_r. These are races of ours
// beside C library functions that the list names for the libraries' own use
// of them.
// "racing" orders the writer's stores before the library's loads with a
// relaxed flag only, which the detector takes for no order at all, so the
// report does not depend on timing. Exit status 0, 2 for bad arguments, 3
// when the writer or the library fails; the detector's own status on a
// report.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The detector tells who started a thread only by the names in the thread's
// creation stack, and of a library without its instrumentation that stack
// holds just the function that called pthread_create. A thread the script
// engine starts carries the engine's thread-start function there once that
// function calls pthread_create itself; this one, of ours and under that
// name, does (a frame of its own: not inlined). A list line that names the
// function (meaning the engine's own work in it) would then hide every race
// on such a thread, our code's on both sides included.
namespace WTF {
struct Thread {
    // Runs the body on a new thread; answers the call that joins it.
    __attribute__((noinline)) static std::function<void()> create(std::function<void()> body) {
        auto* owned = new std::function<void()>(std::move(body));
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &run, owned) != 0) {
            delete owned;
            return [] {};
        }
        return [thread] { pthread_join(thread, nullptr); };
    }

private:
    static void* run(void* body) {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
        (*owned)();
        return nullptr;
    }
};
}  // namespace WTF

namespace {

// Runs the stores on a thread the starter starts; `racing` leaves the reader
// no order with those stores but a relaxed flag, else the writer is joined.
class Writer {
public:
    // Runs the body on a new thread; answers the call that joins it.
    using Starter = std::function<void()> (*)(std::function<void()> body);

    Writer(std::function<void()> stores, bool racing, Starter start = &startThread)
        : m_stores(std::move(stores)), m_racing(racing) {
        m_join = start([this] { write(); });
        if (!m_racing) join();
    }
    // Stores the contents into the buffer (as far as it reaches).
    Writer(std::vector<unsigned char>& buffer, const std::string& contents, bool racing,
           Starter start = &startThread)
        : Writer(
              [&buffer, contents] {
                  for (size_t i = 0; i < contents.size() && i < buffer.size(); ++i)
                      buffer[i] = static_cast<unsigned char>(contents[i]);
              },
              racing, start) {}
    ~Writer() { join(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // True once the stores are done (a minute at most).
    bool waitForStores() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!m_written.load(std::memory_order_relaxed))
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    }

private:
    static std::function<void()> startThread(std::function<void()> body) {
        auto thread = std::make_shared<std::thread>(std::move(body));
        return [thread] { thread->join(); };
    }
    void join() {
        if (m_join) m_join();
        m_join = nullptr;
    }

    void write() {
        m_stores();
        m_written.store(true, std::memory_order_relaxed);
    }

    const std::function<void()> m_stores;
    const bool m_racing;
    std::atomic<bool> m_written{false};
    std::function<void()> m_join;
};

int readByScriptEngine(bool racing) {
    // Enough objects and calls that the engine compiles the function and
    // collects while it runs: 40 rounds of 5000.
    const std::string source =
        "function fill(n) { var a = []; for (var i = 0; i < n; i++) a.push({x: i, y: String(i)}); "
        "return a.length; } var total = 0; for (var k = 0; k < 40; k++) total += fill(5000); total";
    std::vector<unsigned char> text(source.size() + 1, 0);
    JSContextGroupRef group = JSContextGroupCreate();
    JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
    Writer writer(text, source, racing);
    if (!writer.waitForStores()) return 3;
    JSStringRef script = JSStringCreateWithUTF8CString(reinterpret_cast<const char*>(text.data()));
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    const bool ran = value && !exception && JSValueToNumber(context, value, nullptr) == 200000;
    JSGarbageCollect(context);
    JSGlobalContextRelease(context);
    JSContextGroupRelease(group);
    if (!ran) std::fprintf(stderr, "library race probe: the engine did not run the text\n");
    return ran ? 0 : 3;
}

int readByGL(bool racing) {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE, 8,
        EGL_NONE};
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
        !eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs != 1 ||
        !eglBindAPI(EGL_OPENGL_ES_API)) {
        std::fprintf(stderr, "library race probe: no EGL display or configuration\n");
        return 3;
    }
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (!eglMakeCurrent(display, surface, surface, context)) {
        std::fprintf(stderr, "library race probe: no GL context\n");
        return 3;
    }
    constexpr int kSide = 64;
    std::vector<unsigned char> pixels(kSide * kSide * 4);
    std::string pattern(pixels.size(), '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 251);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    Writer writer(pixels, pattern, racing);
    if (!writer.waitForStores()) return 3;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The texture drawn through a framebuffer and read back: the renderer's
    // own work after the copy.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<unsigned char> frame(pixels.size());
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    const bool same = glGetError() == GL_NO_ERROR && frame[4] == pixels[4];
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    eglTerminate(display);
    if (!same) std::fprintf(stderr, "library race probe: GL did not keep the pixels\n");
    return same ? 0 : 3;
}

int readBySynthesizer(bool racing) {
    // One note of a quarter at 96 ticks, in a file of one track.
    const std::string song(
        "MThd\0\0\0\x06\0\0\0\x01\0\x60"
        "MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0",
        34);
    std::vector<unsigned char> file(song.size());
    fluid_settings_t* settings = new_fluid_settings();
    // The player moves on with what is rendered, not with the clock.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = synth ? new_fluid_player(synth) : nullptr;
    bool played = false;
    if (player) {
        Writer writer(file, song, racing);
        if (writer.waitForStores() && fluid_player_add_mem(player, file.data(), file.size()) == FLUID_OK &&
            fluid_player_play(player) == FLUID_OK) {
            // Rendered here, a block at a time, until the player is done
            // (a few seconds of sound: about a hundred blocks).
            std::vector<int16_t> block(2 * 1024);
            for (int i = 0; i < 1000 && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING; ++i)
                fluid_synth_write_s16(synth, 1024, block.data(), 0, 2, block.data(), 1, 2);
            played = fluid_player_get_status(player) == FLUID_PLAYER_DONE;
        }
        delete_fluid_player(player);
    }
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    if (!played) std::fprintf(stderr, "library race probe: the synthesizer did not play the file\n");
    return played ? 0 : 3;
}

// Our main thread reads, with plain loads, what a thread the engine's
// start function started wrote.
int readOnEngineThread(bool racing) {
    const std::string text = "written on a thread the script engine started";
    std::vector<unsigned char> buffer(text.size());
    Writer writer(buffer, text, racing, &WTF::Thread::create);
    if (!writer.waitForStores()) return 3;
    const bool same = std::string(buffer.begin(), buffer.end()) == text;
    if (!same) std::fprintf(stderr, "library race probe: the thread's stores did not arrive\n");
    return same ? 0 : 3;
}

// Our main thread writes to an event descriptor (eventfd) that a thread of
// ours made, having read its number with a plain load: the number's
// hand-over is what races.
int writeEventDescriptorOfThread(bool racing) {
    int descriptor = -1;
    Writer writer([&descriptor] { descriptor = eventfd(0, EFD_CLOEXEC); }, racing);
    if (!writer.waitForStores()) return 3;
    const uint64_t one = 1;
    const bool wrote = descriptor >= 0 && ::write(descriptor, &one, sizeof one) == sizeof one;
    if (descriptor >= 0) close(descriptor);
    if (!wrote) std::fprintf(stderr, "library race probe: no event descriptor to write\n");
    return wrote ? 0 : 3;
}

// Our main thread writes to a pipe that a thread of ours made, its number
// handed over by a relaxed atomic (no race on the number): the descriptor
// itself, made on one thread and written on another, is what races.
int writePipeOfThread(bool racing) {
    int ends[2] = {-1, -1};
    std::atomic<int> writeEnd{-1};
    bool wrote = false;
    {
        Writer writer(
            [&ends, &writeEnd] {
                if (pipe2(ends, O_CLOEXEC) == 0) writeEnd.store(ends[1], std::memory_order_relaxed);
            },
            racing);
        if (!writer.waitForStores()) return 3;
        const int descriptor = writeEnd.load(std::memory_order_relaxed);
        const char byte = 'x';
        wrote = descriptor >= 0 && ::write(descriptor, &byte, 1) == 1;
    }  // the maker joined: both ends are ours to close
    for (int end : ends)
        if (end >= 0) close(end);
    if (!wrote) std::fprintf(stderr, "library race probe: no pipe to write\n");
    return wrote ? 0 : 3;
}

// Our main thread reads the date that a thread of ours formatted into our
// buffer with gmtime_r.
int readDateOfThread(bool racing) {
    struct tm date = {};
    const time_t when = 86400 * 365;  // 1 January 1971
    Writer writer([&date, when] { gmtime_r(&when, &date); }, racing);
    if (!writer.waitForStores()) return 3;
    const bool same = date.tm_year == 71 && date.tm_yday == 0;
    if (!same) std::fprintf(stderr, "library race probe: the thread's date did not arrive\n");
    return same ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string library = argc == 3 ? argv[1] : "";
    const std::string order = argc == 3 ? argv[2] : "";
    if ((library != "script" && library != "gl" && library != "synth" && library != "engine-thread" &&
         library != "eventfd" && library != "pipe" && library != "date") ||
        (order != "racing" && order != "ordered")) {
        std::fprintf(stderr, "usage: %s script|gl|synth|engine-thread|eventfd|pipe|date racing|ordered\n",
                     argv[0]);
        return 2;
    }
    const bool racing = order == "racing";
    if (library == "script") return readByScriptEngine(racing);
    if (library == "engine-thread") return readOnEngineThread(racing);
    if (library == "eventfd") return writeEventDescriptorOfThread(racing);
    if (library == "pipe") return writePipeOfThread(racing);
    if (library == "date") return readDateOfThread(racing);
    return library == "gl" ? readByGL(racing) : readBySynthesizer(racing);
}
