#include "XEGLInit.h"

#include <cstdlib>

extern "C" int XEGLInit(void) {
    return setenv("EGL_PLATFORM", "x11", 0) == 0 ? 0 : 1;
}
