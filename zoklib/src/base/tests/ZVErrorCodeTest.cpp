#include "ZVErrorCode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvex {
namespace {

struct Row {
    uint32_t value;
    const char* name;
};

// The published table, written out with literal values so that a wrong
// enumerator or a wrong name in the implementation shows up here.
const Row kPublishedTable[] = {
    {0x00000000u, "ZVErr_Category_Success"},
    {0x00000001u, "ZVErr_OK"},
    {0xF0000000u, "ZVErr_Category_GenericError"},
    {0xF0000001u, "ZVErr_Bad"},
    {0xF0000002u, "ZVErr_NoMemory"},
    {0xF0000003u, "ZVErr_NotImplemented"},
    {0xF0000004u, "ZVErr_NotFound"},
    {0xF0000005u, "ZVErr_BadParameter"},
    {0xF0000006u, "ZVErr_FileNotOpened"},
    {0xF0000007u, "ZVErr_DeadLock"},
    {0xF0000008u, "ZVErr_Uninitialized_Mutex"},
    {0xF0000009u, "ZVErr_InvalidAccess"},
    {0xF000000Au, "ZVErr_ArrayOutOfBoundary"},
    {0xF000000Bu, "ZVErr_Interrupted"},
    {0xF000000Cu, "ZVErr_TimedOut"},
    {0xF000000Du, "ZVErr_WaitingSelf"},
    {0xF000000Eu, "ZVErr_EndOfFile"},
    {0xF000000Fu, "ZVErr_IOError"},
    {0xF0000010u, "ZVErr_MessageQueueFull"},
    {0xF0000011u, "ZVErr_MessageQueueEmpty"},
    {0xF0000012u, "ZVErr_NoReply"},
    {0xF0000013u, "ZVErr_EndOfStream"},
    {0xF0000014u, "ZVErr_Rebuffer"},
    {0xF0000015u, "ZVErr_DfxpError"},
    {0xF0000016u, "ZVErr_ASFDataError"},
    {0xF0000017u, "ZVErr_MP4ParsedData"},
    {0xF0000019u, "ZVErr_InvalidStateTransition"},
    {0xF000001Au, "ZVErr_InvalidStateTransition_OpenSSLLib"},
    {0xF000001Bu, "ZVErr_MalformedData"},
    {0xF000001Cu, "ZVErr_Stop"},
    {0xF000001Du, "ZVErr_NotAllowed"},
    {0xF000001Eu, "ZVErr_Skip"},
    {0xF000001Fu, "ZVErr_Pending"},
    {0xF0000020u, "ZVErr_NetworkError"},
    {0xF0000021u, "ZVErr_HTTPErrorCode"},
    {0xF0000022u, "ZVErr_DNSTimedOut"},
    {0xF0000023u, "ZVErr_ConnRefused"},
    {0xF0000024u, "ZVErr_ConnReset"},
    {0xF0000025u, "ZVErr_Internal"},
    {0xF0000026u, "ZVErr_SSLFailure"},
    {0xF0000027u, "ZVErr_SSLUntrusted"},
    {0xF0000028u, "ZVErr_SSLCrlOcsp"},
    {0xF0000029u, "ZVErr_Uninitialized"},
    {0xF000002Au, "ZVErr_NotReady"},
    {0xF000002Bu, "ZVErr_Aborted"},
    {0xF000002Cu, "ZVErr_SysError"},
    {0xF000002Du, "ZVErr_CurlError"},
    {0xF000002Eu, "ZVErr_ASError"},
    {0xF000002Fu, "ZVErr_PlaybackDeviceError"},
    {0xF0000030u, "ZVErr_HostUnreachable"},
    {0xF0000031u, "ZVErr_ConnTimedOut"},
    {0xF0010000u, "ZVErr_Category_McError"},
    {0xF0010001u, "ZVErr_MC_AuthFailure"},
    {0xF0010002u, "ZVErr_MC_InitStreamFailure"},
    {0xF0010003u, "ZVErr_MC_StreamSetIncomplete"},
    {0xF0010004u, "ZVErr_MC_OpenDeviceFailure"},
    {0xF0010006u, "ZVErr_MC_DevicePlaybackError"},
    {0xF0010007u, "ZVErr_MC_DevicePlaybackSetSpeedTimeout"},
    {0xF0010008u, "ZVErr_MC_DeviceBufferingWaitCountExceeded"},
    {0xF0010009u, "ZVErr_MC_DeviceDecryptionError"},
    {0xF001000Au, "ZVErr_MC_ConnectionFailure"},
    {0xF001000Bu, "ZVErr_MC_StreamingInitFailure"},
    {0xF001000Cu, "ZVErr_MC_EncodingError"},
    {0xF001000Du, "ZVErr_MC_MediaDurationError"},
    {0xF001000Eu, "ZVErr_MC_HttpServerError"},
    {0xF001000Fu, "ZVErr_MC_HttpClientError"},
    {0xF0010010u, "ZVErr_MC_ContentNotAvailable"},
    {0xF0010011u, "ZVErr_MC_SubtitleFailure"},
    {0xF0010012u, "ZVErr_MC_BufferAllocationFailure"},
    {0xF0010013u, "ZVErr_MC_BadManifest"},
    {0xF0010014u, "ZVErr_MC_InvalidStateTransition_ShouldBeClosed"},
    {0xF0010015u, "ZVErr_MC_InvalidStateTransition_ShouldBeOpening"},
    {0xF0010016u, "ZVErr_MC_InvalidStateTransition_ShouldBeStopped"},
    {0xF0010017u, "ZVErr_MC_InvalidStateTransition_ShouldBePlaying"},
    {0xF0010018u, "ZVErr_MC_InvalidStateTransition_ShouldBePaused"},
    {0xF0010019u, "ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused"},
    {0xF001001Au, "ZVErr_MC_InvalidStateTransition_ShouldBeStoppedOrPaused"},
    {0xF001001Bu, "ZVErr_MC_StreamingFailure"},
    {0xF0020000u, "ZVErr_Category_DeviceAccountError"},
    {0xF0020001u, "ZVErr_DeviceAccount_InvalidKey"},
    {0xF0020002u, "ZVErr_DeviceAccount_NoCurrentKey"},
    {0xF0020003u, "ZVErr_DeviceAccount_TooManyAccounts"},
    {0xF0030000u, "ZVErr_Category_ZELPError"},
    {0xF0030001u, "ZVErr_ZELP_RequestFailed"},
    {0xF0030002u, "ZVErr_ZELP_ResponseParseFailure"},
    {0xF0030003u, "ZVErr_ZELP_ResponseFailed"},
    {0xF0030004u, "ZVErr_ZELP_StaleCredentials"},
    {0xF0030005u, "ZVErr_ZELP_PlainTextResponse"},
    {0xF0030006u, "ZVErr_ZELP_MismatchedServerClientTime"},
    {0xF0030007u, "ZVErr_ZELP_InvalidRedirect"},
    {0xF0030008u, "ZVErr_ZELP_RegistrationRequired"},
    {0xF0030009u, "ZVErr_ZELP_ParseablePlainTextResponse"},
    {0xF0040000u, "ZVErr_Category_CryptoError"},
    {0xF0040001u, "ZVErr_Crypto_ValidationFailure"},
    {0xF0040002u, "ZVErr_Crypto_SignatureNotFound"},
    {0xF0040003u, "ZVErr_Crypto_HmacCalculationFailure"},
    {0xF0040004u, "ZVErr_Crypto_SignatureCalculationFailure"},
    {0xF0040005u, "ZVErr_Crypto_DHBadKey"},
    {0xF0040006u, "ZVErr_Crypto_FactorySetKeysFailed"},
};

TEST(ZVErrorCodeTest, EveryPublishedCodeHasItsName) {
    EXPECT_EQ(99u, sizeof kPublishedTable / sizeof kPublishedTable[0]);
    for (const Row& row : kPublishedTable) {
        EXPECT_STREQ(row.name, ZVErrorCodeName(row.value)) << std::hex << row.value;
    }
}

TEST(ZVErrorCodeTest, EnumeratorsCarryThePublishedValues) {
    EXPECT_EQ(0x00000001u, ZVErr_OK);
    EXPECT_EQ(0xF000000Cu, ZVErr_TimedOut);
    EXPECT_EQ(0xF0010019u, ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused);
    EXPECT_EQ(0xF0020003u, ZVErr_DeviceAccount_TooManyAccounts);
    EXPECT_EQ(0xF0030009u, ZVErr_ZELP_ParseablePlainTextResponse);
    EXPECT_EQ(0xF0040006u, ZVErr_Crypto_FactorySetKeysFailed);
}

TEST(ZVErrorCodeTest, UnknownValuesHaveTheEmptyName) {
    const uint32_t unknown[] = {
        2,           0xF0000018u, 0xF0000032u, 0xF0010005u, 0xF001001Cu, 0xF0020004u,
        0xF003000Au, 0xF0040007u, 0xF0050000u, 0xFFFFFFFFu, 0x00010001u, 0x000000F0u,
    };
    for (uint32_t code : unknown) EXPECT_STREQ("", ZVErrorCodeName(code)) << std::hex << code;
}

std::string captureDump() {
    fflush(stdout);
    testing::internal::CaptureStdout();
    ZVErrorCodeDump();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ZVErrorCodeTest, DumpPrintsEveryRowInTableOrder) {
    const std::string dump = captureDump();
    std::string expected;
    for (const Row& row : kPublishedTable) {
        std::string name = row.name;
        if (name.size() < 35) name.append(35 - name.size(), ' ');
        char value[16];
        std::snprintf(value, sizeof value, "0x%X", row.value);
        expected += name + ": " + value + "\n";
    }
    EXPECT_EQ(expected, dump);
    EXPECT_EQ(0u, dump.find("ZVErr_Category_Success             : 0x0\n"));
    EXPECT_NE(std::string::npos, dump.find("\nZVErr_Bad                          : 0xF0000001\n"));
    EXPECT_NE(std::string::npos, dump.find("\nZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused: 0xF0010019\n"));
}

}  // namespace
}  // namespace quorvex
