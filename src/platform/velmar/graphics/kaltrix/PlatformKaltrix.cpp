#include "PlatformKaltrix.h"

#include <X11/Xutil.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "TraceArea.h"
#include "XEGLInit.h"
#include "XErrorHandlers.h"

namespace {

[[noreturn]] void fail(const char* step, bool withEglError) {
    char text[128];
    if (withEglError)
        std::snprintf(text, sizeof text, "%s failed! (EGL error 0x%04x)", step,
                      static_cast<unsigned>(eglGetError()));
    else
        std::snprintf(text, sizeof text, "%s failed!", step);
    XErrorHandlers::endProcess(text);
}

std::string eglText(EGLDisplay display, EGLint name) {
    const char* text = eglQueryString(display, name);
    return text ? text : "";
}

// Keeps the GL driver that EGL loaded mapped after eglTerminate: the window
// and context are made once per process, so unloading gains nothing, and
// a driver unloaded with allocations of its own leaves leak reports that
// cannot name it.
void keepDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos)
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

std::atomic<Window> s_currentWindow{0};

}  // namespace

Window PlatformKaltrix::currentWindow() {
    return s_currentWindow.load();
}

std::string PlatformKaltrix::displayName() {
    const char* display = std::getenv("DISPLAY");
    return display && *display ? display : ":0";
}

PlatformKaltrix::PlatformKaltrix(unsigned int width, unsigned int height) : Platform(width, height) {
    if (XEGLInit() != 0) fail("XEGLInit", false);
    if (XInitThreads() == 0) fail("XInitThreads", false);
    XErrorHandlers::install();
    m_xDisplay = XOpenDisplay(displayName().c_str());
    if (!m_xDisplay) fail("XOpenDisplay", false);

    m_display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(m_xDisplay));
    if (m_display == EGL_NO_DISPLAY) fail("eglGetDisplay", true);
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(m_display, &major, &minor)) fail("eglInitialize", true);
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL INITIALIZED %d.%d", major, minor);
    EGLint count = 0;
    eglGetConfigs(m_display, nullptr, 0, &count);
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL CONFIGS ARE %d", count);

    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_WINDOW_BIT,
                                 EGL_BUFFER_SIZE,
                                 32,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 16,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES2_BIT,
                                 EGL_NONE};
    EGLint chosen = 0;
    if (!eglChooseConfig(m_display, attributes, &m_config, 1, &chosen) || chosen < 1)
        fail("eglChooseConfig", true);
    EGLint r = 0, g = 0, b = 0, a = 0, d = 0, s = 0;
    eglGetConfigAttrib(m_display, m_config, EGL_RED_SIZE, &r);
    eglGetConfigAttrib(m_display, m_config, EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(m_display, m_config, EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(m_display, m_config, EGL_ALPHA_SIZE, &a);
    eglGetConfigAttrib(m_display, m_config, EGL_DEPTH_SIZE, &d);
    eglGetConfigAttrib(m_display, m_config, EGL_STENCIL_SIZE, &s);
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL CONFIG HAS R=%d G=%d B=%d A=%d D=%d S=%d", r, g, b,
                             a, d, s);

    EGLint visualId = 0;
    if (!eglGetConfigAttrib(m_display, m_config, EGL_NATIVE_VISUAL_ID, &visualId))
        fail("eglGetConfigAttrib", true);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visualId);
    int found = 0;
    XVisualInfo* visual = XGetVisualInfo(m_xDisplay, VisualIDMask, &wanted, &found);
    if (!visual || found < 1) fail("XGetVisualInfo", false);

    // The window takes the config's visual and depth, with a colormap of
    // that visual: a window of the parent's visual need not match the
    // config, and the surface would then fail to be made.
    const Window root = RootWindow(m_xDisplay, DefaultScreen(m_xDisplay));
    m_colormap = XCreateColormap(m_xDisplay, root, visual->visual, AllocNone);
    XSetWindowAttributes windowAttributes{};
    windowAttributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    windowAttributes.colormap = m_colormap;
    windowAttributes.border_pixel = 0;
    m_window = XCreateWindow(m_xDisplay, root, 0, 0, width, height, 0, visual->depth, InputOutput,
                             visual->visual, CWEventMask | CWColormap | CWBorderPixel, &windowAttributes);
    XFree(visual);
    if (!m_window) fail("XCreateWindow", false);

    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = 0;
    hints.y = 0;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetNormalHints(m_xDisplay, m_window, &hints);
    XSetStandardProperties(m_xDisplay, m_window, "Quorvex", "Quorvex", None, nullptr, 0, &hints);
    XMapWindow(m_xDisplay, m_window);
    XSync(m_xDisplay, False);
    s_currentWindow.store(m_window);

    m_surface =
        eglCreateWindowSurface(m_display, m_config, static_cast<EGLNativeWindowType>(m_window), nullptr);
    if (m_surface == EGL_NO_SURFACE) fail("eglCreateWindowSurface", true);
    EGLint surfaceWidth = 0;
    EGLint surfaceHeight = 0;
    eglQuerySurface(m_display, m_surface, EGL_WIDTH, &surfaceWidth);
    eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &surfaceHeight);
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL SURFACE IS %dx%d", surfaceWidth, surfaceHeight);
    this->width = static_cast<unsigned int>(surfaceWidth);
    this->height = static_cast<unsigned int>(surfaceHeight);

    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    m_context = eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, contextAttributes);
    if (m_context == EGL_NO_CONTEXT) fail("eglCreateContext", true);
    if (!makeCurrent()) fail("eglMakeCurrent", true);
    eglSwapInterval(m_display, 1);

    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL VENDOR     : %s",
                             eglText(m_display, EGL_VENDOR).c_str());
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL VERSION    : %s",
                             eglText(m_display, EGL_VERSION).c_str());
    std::string extensions = eglText(m_display, EGL_EXTENSIONS);
    for (char& c : extensions)
        if (c == ' ') c = '\n';
    quorvex::base::Log::info(TRACE_VELMAR_GRAPHICS, "EGL EXTENSIONS : \n%s", extensions.c_str());
}

PlatformKaltrix::~PlatformKaltrix() {
    s_currentWindow.store(0);
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(m_display, m_surface);
    XDestroyWindow(m_xDisplay, m_window);
    XFreeColormap(m_xDisplay, m_colormap);
    eglDestroyContext(m_display, m_context);
    keepDriverLoaded();
    eglTerminate(m_display);
    XCloseDisplay(m_xDisplay);
}

bool PlatformKaltrix::isCurrent() {
    return eglGetCurrentContext() == m_context;
}

bool PlatformKaltrix::makeCurrent() {
    return eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
}

bool PlatformKaltrix::doneCurrent() {
    return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool PlatformKaltrix::swapBuffers() {
    return eglSwapBuffers(m_display, m_surface) == EGL_TRUE;
}

void PlatformKaltrix::resize(unsigned int newWidth, unsigned int newHeight) {
    width = newWidth;
    height = newHeight;
    XResizeWindow(m_xDisplay, m_window, newWidth, newHeight);
    XSync(m_xDisplay, False);
    // The window surface takes the new size at a swap: one now (showing
    // the last frame again) so that the next frame is drawn at that size
    // rather than into the old buffer and lost.
    if (isCurrent()) eglSwapBuffers(m_display, m_surface);
}
