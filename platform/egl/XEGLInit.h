#ifndef PLATFORM_EGL_XEGLINIT_H
#define PLATFORM_EGL_XEGLINIT_H

// The display platform's set-up before Xlib and EGL are used: here EGL's
// X11 platform (EGL_PLATFORM=x11 unless already chosen), set as the
// program loads; the call only checks that a platform is chosen and
// leaves the environment alone. 0 on success. Call once, on the thread
// that opens the display, before any other Xlib call.
extern "C" int XEGLInit(void);

#endif
