#include "XEGLInit.h"

#include <cstdlib>

namespace {

// EGL reads its platform from the environment. Writing the environment
// while another thread reads it can crash the reader (the transfer library
// reads it as the window opens), so the choice is made while the program
// loads, before any thread exists.
__attribute__((constructor)) void chooseX11Platform() {
    setenv("EGL_PLATFORM", "x11", 0);
}

}  // namespace

extern "C" int XEGLInit(void) {
    const char* platform = std::getenv("EGL_PLATFORM");
    return platform && *platform ? 0 : 1;
}
