#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCLog.h"
#include "PCRealDebug.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(PCError, KeepsTheNativeErrorOnlyForSystemCallFailures) {
    EXPECT_EQ(PCError::Set(22, 5), 22);
    EXPECT_EQ(PCError::Num(), 22);
    EXPECT_EQ(PCError::NativeError(), 0);
    PCError::Set(30000, 5);
    EXPECT_EQ(PCError::NativeError(), 5);
    int other = -1;
    std::thread([&] { other = PCError::Num(); }).join();
    EXPECT_EQ(other, 0);  // one slot per thread
}

TEST(PCError, ErrnoTranslationTable) {
    const struct {
        int error;
        int number;
    } rows[] = {
        {EPERM, 13},
        {EACCES, 13},
        {ENOENT, 2},
        {EINTR, 4},
        {EIO, 5},
        {ENXIO, 19},
        {EXDEV, 19},
        {ENODEV, 19},
        {ENOTTY, 19},
        {EBADF, 9},
        {EAGAIN, 11},
        {ENOMEM, 12},
        {ERANGE, 12},
        {ENOBUFS, 12},
        {EFAULT, 14},
        {EADDRNOTAVAIL, 14},
        {EBUSY, 16},
        {ETXTBSY, 16},
        {EDEADLK, 16},
        {EEXIST, 17},
        {ENOTEMPTY, 17},
        {ENOTDIR, 21},
        {EISDIR, 21},
        {ELOOP, 21},
        {EINVAL, 22},
        {ENOSYS, 22},
        {ENOTSOCK, 22},
        {ENFILE, 24},
        {EMFILE, 24},
        {ENOSPC, 28},
        {ESPIPE, 32},
        {EPIPE, 32},
        {EROFS, 30},
        {EMLINK, 31},
        {ENAMETOOLONG, 36},
        {EOVERFLOW, 36},
        {EMSGSIZE, 36},
        {EPROTO, 95},
        {ENOPROTOOPT, 95},
        {EPROTONOSUPPORT, 95},
        {ESOCKTNOSUPPORT, 95},
        {EOPNOTSUPP, 95},
        {EAFNOSUPPORT, 95},
        {EDESTADDRREQ, 89},
        {EADDRINUSE, 98},
        {ENETUNREACH, 101},
        {ECONNABORTED, 103},
        {ECONNRESET, 104},
        {EISCONN, 106},
        {ENOTCONN, 107},
        {ETIMEDOUT, 110},
        {ECONNREFUSED, 111},
        {EALREADY, 114},
        {EINPROGRESS, 115},
    };
    for (const auto& row : rows) {
        errno = row.error;
        EXPECT_EQ(PCError::ErrorHandling(), 30000);
        EXPECT_EQ(PCError::Num(), row.number) << "errno " << row.error;
    }
    for (int untranslated : {0, 42, 116, 131}) {
        errno = untranslated;
        EXPECT_EQ(PCError::ErrorHandling(), 30000);
        EXPECT_EQ(PCError::Num(), 30000);
        EXPECT_EQ(PCError::NativeError(), untranslated);
    }
}

TEST(PCError, NameResolutionResults) {
    const struct {
        int type, err, result, number;
    } rows[] = {
        {1, 0, 30000, 30003},    {2, 0, 30000, 11}, {3, 0, 30000, 30005}, {4, 0, 30000, 30004},
        {-1, ERANGE, 30000, 36}, {0, 0, 1, -7},     {-1, EINVAL, 0, -7},  {9, 0, 10, -7},
    };
    for (const auto& row : rows) {
        PCError::Set(-7, 0);
        EXPECT_EQ(PCError::H_ErrorHandling(row.type, row.err), row.result) << row.type;
        EXPECT_EQ(PCError::Num(), row.number) << row.type;
    }
}

TEST(PCErrorNumber, SeterrstrByGroup) {
    const struct {
        int number;
        int group;
        const char* text;
    } rows[] = {
        {11, 0, "errno = 11 : Operation would block"},
        {110, 0, "errno = 110 : Timeout  while attempting connection"},
        {0, 1, "errno = 0 : No error"},
        {30002, 1, "errno = 30002 : Priority Event Queue Full  error"},
        {10000004, 2, "errno = 10000004 : Invalid Binder Operation"},
        {10000028, 2, "errno = 10000028 : Tranaction is failed because driver memory is full"},
    };
    for (const auto& row : rows) {
        char text[256] = "unchanged";
        EXPECT_EQ(PCErrorNumber::Seterrstr(row.number, text, sizeof text), row.group);
        EXPECT_STREQ(text, row.text);
    }
    char text[256] = "unchanged";
    EXPECT_EQ(PCErrorNumber::Seterrstr(200, text, sizeof text), -1);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(PCErrorNumber::Seterrstr(42, text, sizeof text), 0);
    EXPECT_EQ(std::string(text), std::string("errno =  42 : ") + std::strerror(42) + "\n");
}

TEST(PCError, StrErrorAndPrintErrorStringForms) {
    PCError::Set(30000, ENOENT);
    const std::string noEntry = std::strerror(ENOENT);
    const struct {
        int number;
        const char* strError;
        int result;
        const char* printed;
    } rows[] = {
        {-1, "INVALID_ERROR_CODE Not supported error code\n", -1,
         "INVALID_ERROR_CODE, Not supported error code\n"},
        {11, "[SystemCall ERROR] errno = 11 : Operation would block\n", 0,
         "errno = 11 : Operation would block"},
        {20000, "[QZR ERROR] errno = 20000 : Already initialized\n", 0,
         "errno = 20000 : Already initialized"},
        {10000011, "[ZQBinder ERROR] errno = 10000011 : Dead Binder Object\n", 0,
         "errno = 10000011 : Dead Binder Object"},
        {999, "", -1, "errno = 999 "},
    };
    for (const auto& row : rows) {
        char text[256] = "";
        const int result = PCError::StrError(text, sizeof text, row.number);
        EXPECT_STREQ(text, row.strError) << row.number;
        EXPECT_EQ(result, row.result < 0 ? -1 : static_cast<int>(std::strlen(row.strError))) << row.number;
        CaptureStdout();
        PCLog::PrintErrorString(row.number);
        EXPECT_EQ(GetCapturedStdout(), row.printed);
    }
    char text[256];
    PCError::StrError(text, sizeof text, 30000);
    EXPECT_EQ(std::string(text), "[SystemCall ERROR] errno = 2 : " + noEntry + "\n");
    PCError::StrError(text, sizeof text, 42);  // the errno text ends in its own newline
    EXPECT_EQ(std::string(text),
              std::string("[SystemCall ERROR] errno =  42 : ") + std::strerror(42) + "\n\n");
    CaptureStdout();
    PCLog::PrintErrorString(30000);
    EXPECT_EQ(GetCapturedStdout(), "errno = 2 : " + noEntry);
}

TEST(PCLog, ModuleNamesAndShortFunctionNames) {
    char buffer[64] = "";
    EXPECT_EQ(PCLog::GetStringWithModule(0x3, buffer), 3);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(PCLog::GetStringWithModule(0x1FC0, buffer), 8);
    EXPECT_STREQ(buffer, "ZQBINDER");
    EXPECT_EQ(PCLog::GetStringWithModule(0x100, buffer), 17);
    EXPECT_STREQ(buffer, "ZQBINDER_PCPARCEL");

    char name[32];
    EXPECT_EQ(PCLog::GetShortFunctionName("abcdefghijklmnopqrstuvwxyz0123", name), 30);
    EXPECT_STREQ(name, "abcdefghijklmnopqrstuvwxy~");
    EXPECT_EQ(PCLog::GetShortFunctionName("short", name), 5);
    EXPECT_STREQ(name, "short");
}

TEST(PCLog, ReleaseAssertionsPrintAndCarryOn) {
    CaptureStdout();
    PCLog::_PCAssert_Return_Rel("bRet", "QZR/Src/Main", 88);
    PCLog::_PCAssert_Rel("x > 0", "file", 7, "message %d not printed", 5);
    EXPECT_EQ(GetCapturedStdout(),
              "Assertion failed: QZR/Src/Main (88) - bRet\nAssertion failed: file (7) - x > 0\n");
}

TEST(PCLogDeathTest, DebugAssertionReportsAndAborts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(_PCAssert("never", "here.cpp", 3, "why %d", 42), "why 42");
}

TEST(PCRealDebug, LevelsFilterThePrints) {
    ASSERT_EQ(PCRealDebug::Initialize(), 1);
    PCRealDebug::SetLevel(2, 5);
    PCRealDebug::SetLevel(5, 2);  // refused: upper below lower
    CaptureStdout();
    PCRealDebug::Print(1, "below %d", 1);
    PCRealDebug::Print("without a level");
    PCRealDebug::Print(3, "inside %s", "range");
    const std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find(" (3): inside range"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("below"), std::string::npos);
    EXPECT_EQ(printed.find("without"), std::string::npos);

    PCRealDebug::SetLevel(0, 0);
    CaptureStdout();
    PCRealDebug::Print("%s", std::string(300, 'x').c_str());
    const std::string cut = GetCapturedStdout();
    EXPECT_NE(cut.find(" (0): " + std::string(255, 'x') + "\n"), std::string::npos);

    EXPECT_EQ(PCRealDebug::ScreenNumberToDumpBuffer(), -1);
    PCRealDebug::SetScreenNumberToDumpBuffer(-3);
    PCRealDebug::SetScreenNumberToDumpBuffer(2);
    EXPECT_EQ(PCRealDebug::ScreenNumberToDumpBuffer(), 2);
    EXPECT_EQ(PCRealDebug::m_debugVersion, 1);
    PCRealDebug::Finalize();
    EXPECT_FALSE(PCRealDebug::IsInitialized());
}

}  // namespace
