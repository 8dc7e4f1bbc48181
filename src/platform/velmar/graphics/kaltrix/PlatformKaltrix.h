#ifndef QUORVEX_KALTRIX_PLATFORMKALTRIX_H
#define QUORVEX_KALTRIX_PLATFORMKALTRIX_H

#include <EGL/egl.h>
#include <X11/Xlib.h>

#include <string>

#include "OpenGLContext.h"

// The window and EGL context on the local X display (displayName()): one full-size
// window "Quorvex" with an OpenGL ES 2.0 window surface, current on the
// constructing thread afterwards. A step that fails names itself (and its
// EGL error) on standard error and ends the process with status 1: the
// engine cannot run without its screen.
class PlatformKaltrix : public quorvex::application::velmar::OpenGLContext::Platform {
public:
    PlatformKaltrix(unsigned int width, unsigned int height);
    // Releases the context, then the surface, window, context and display.
    ~PlatformKaltrix() override;

    bool isCurrent() override;
    bool makeCurrent() override;
    bool doneCurrent() override;
    bool swapBuffers() override;
    EGLDisplay eglDisplay() override { return m_display; }
    // The EGL surface follows the window.
    void resize(unsigned int width, unsigned int height) override;
    void releaseThread() override { eglReleaseThread(); }

    // The X window of the platform that exists now, 0 while there is none:
    // readers of the window's pointer input open a connection of their own
    // and select its events there.
    static Window currentWindow();

    // The X display the window opens on: DISPLAY when it is set, ":0" (the
    // TV's own) when it is not. The environment is only read: other threads
    // (the transfer library among them) read it while the window opens.
    static std::string displayName();

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLConfig m_config = nullptr;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLSurface m_surface = EGL_NO_SURFACE;
    Display* m_xDisplay = nullptr;
    Window m_window = 0;
    Colormap m_colormap = 0;
};

#endif
