// The EGL set-up runs on the thread that opens the window while other
// threads read the environment: it must not write it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "XEGLInit.h"

TEST(XEGLInitTest, ChoosesX11BeforeMainAndLeavesTheEnvironmentAlone) {
    const char* chosen = std::getenv("EGL_PLATFORM");
    ASSERT_NE(nullptr, chosen) << "chosen as the program loaded";
    const std::string before = chosen;
    char** const table = environ;
    EXPECT_EQ(0, XEGLInit());
    EXPECT_EQ(table, environ);
    EXPECT_EQ(before, std::getenv("EGL_PLATFORM"));
}
