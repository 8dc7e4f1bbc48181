// Built as a release build: a trace of a record of input writes nothing,
// while the log's debug level itself still does.
#include <gtest/gtest.h>

#include <string>

#include "IVKLog.h"

namespace {

TEST(IvkLogRelease, RecordTracesWriteNothing) {
    testing::internal::CaptureStderr();
    IVK_TRACE("record %d", 1);
    IVK_LOG(IVK_LOG_DEBUG, "line %d", 2);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, written.find("record 1")) << written;
    EXPECT_NE(std::string::npos, written.find("line 2")) << written;
}

}  // namespace
