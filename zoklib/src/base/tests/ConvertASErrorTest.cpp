#include "ConvertASError.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogRecorder.h"
#include "TraceArea.h"
#include "ZVError.h"

namespace quorvex {
namespace {

// The runtime code each streaming code stands for; every code from -158 to
// 5 that is missing here is unknown.
const std::map<int, uint32_t> KNOWN = {
    {-1, ZVErr_Bad},
    {-2, ZVErr_NoMemory},
    {-3, ZVErr_NotFound},
    {-4, ZVErr_BadParameter},
    {-5, ZVErr_NotAllowed},
    {-6, ZVErr_DeadLock},
    {-7, ZVErr_InvalidAccess},
    {-9, ZVErr_NotImplemented},
    {-10, ZVErr_Pending},
    {-11, ZVErr_Pending},
    {-12, ZVErr_Pending},
    {-13, ZVErr_TimedOut},
    {-14, ZVErr_Interrupted},
    {-50, ZVErr_NetworkError},
    {-51, ZVErr_NetworkError},
    {-52, ZVErr_NetworkError},
    {-53, ZVErr_DNSTimedOut},
    {-54, ZVErr_NotFound},
    {-55, ZVErr_ConnRefused},
    {-56, ZVErr_NetworkError},
    {-57, ZVErr_TimedOut},
    {-58, ZVErr_ConnRefused},
    {-59, ZVErr_DNSTimedOut},
    {-60, ZVErr_ConnReset},
    {-61, ZVErr_ConnReset},
    {-62, ZVErr_TimedOut},
    {-63, ZVErr_HTTPErrorCode},
    {-64, ZVErr_HTTPErrorCode},
    {-65, ZVErr_HTTPErrorCode},
    {-66, ZVErr_HTTPErrorCode},
    {-67, ZVErr_HTTPErrorCode},
    {-150, ZVErr_NetworkError},
    {-151, ZVErr_MC_HttpClientError},
    {-152, ZVErr_MC_HttpServerError},
    {-153, ZVErr_TimedOut},
    {-155, ZVErr_NetworkError},
    {-157, ZVErr_HTTPErrorCode},
};

TEST(ConvertASErrorTest, EveryCodeFromMinus158To5) {
    test::ScopedRecordingSink recorder;
    std::vector<std::string> expectedWarnings;
    for (int code = -158; code <= 5; ++code) {
        SCOPED_TRACE(code);
        const ZVErr result = convertASError(code);
        if (code == 0) {
            EXPECT_TRUE(result.ok());
            EXPECT_TRUE(result.stack().empty());
            continue;
        }
        const auto known = KNOWN.find(code);
        const uint32_t expected = known == KNOWN.end() ? ZVErr_Bad : known->second;
        if (known == KNOWN.end())
            expectedWarnings.push_back("convertASError unhandled " + std::to_string(code));

        EXPECT_EQ(expected, result.code());
        // Exactly two entries: a code word other than OK would be a third.
        ASSERT_EQ(2u, result.stack().size());
        const auto streaming = std::dynamic_pointer_cast<base::ASError>(result.stack()[0]);
        ASSERT_TRUE(streaming);
        EXPECT_EQ(code, streaming->asCode());
        EXPECT_EQ(expected, result.stack()[1]->code());
        const auto timedOut = std::dynamic_pointer_cast<ZVErrorTimedOut>(result.stack()[1]);
        EXPECT_EQ(code == -13, timedOut != nullptr)
            << "only the engine's own time-out carries a time-out detail";
        if (timedOut) {
            EXPECT_EQ(0u, timedOut->timeoutMs());
        }
    }
    EXPECT_EQ(expectedWarnings, recorder->texts(TRACE_MEDIACONTROL));
}

TEST(ConvertASErrorTest, TextNamesTheRuntimeCodeAndKeepsTheStreamingCode) {
    EXPECT_EQ("(ZVErr_DNSTimedOut),(ZVErr_ASError:ascode=-59)", convertASError(-59).toString());
    EXPECT_EQ("(ZVErr_TimedOut:timeoutMS=0),(ZVErr_ASError:ascode=-13)", convertASError(-13).toString());
    EXPECT_EQ("(ZVErr_Bad),(ZVErr_ASError:ascode=-100)", convertASError(-100).toString());
}

}  // namespace
}  // namespace quorvex
