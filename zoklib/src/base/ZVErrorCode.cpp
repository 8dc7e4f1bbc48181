#include "ZVErrorCode.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace quorvex {
namespace {

struct CodeRow {
    uint32_t code;
    const char* name;
};

// Sorted by value, which is also the order the dump prints.
constexpr CodeRow kCodeTable[] = {
    {ZVErr_Category_Success, "ZVErr_Category_Success"},
    {ZVErr_OK, "ZVErr_OK"},
    {ZVErr_Category_GenericError, "ZVErr_Category_GenericError"},
    {ZVErr_Bad, "ZVErr_Bad"},
    {ZVErr_NoMemory, "ZVErr_NoMemory"},
    {ZVErr_NotImplemented, "ZVErr_NotImplemented"},
    {ZVErr_NotFound, "ZVErr_NotFound"},
    {ZVErr_BadParameter, "ZVErr_BadParameter"},
    {ZVErr_FileNotOpened, "ZVErr_FileNotOpened"},
    {ZVErr_DeadLock, "ZVErr_DeadLock"},
    {ZVErr_Uninitialized_Mutex, "ZVErr_Uninitialized_Mutex"},
    {ZVErr_InvalidAccess, "ZVErr_InvalidAccess"},
    {ZVErr_ArrayOutOfBoundary, "ZVErr_ArrayOutOfBoundary"},
    {ZVErr_Interrupted, "ZVErr_Interrupted"},
    {ZVErr_TimedOut, "ZVErr_TimedOut"},
    {ZVErr_WaitingSelf, "ZVErr_WaitingSelf"},
    {ZVErr_EndOfFile, "ZVErr_EndOfFile"},
    {ZVErr_IOError, "ZVErr_IOError"},
    {ZVErr_MessageQueueFull, "ZVErr_MessageQueueFull"},
    {ZVErr_MessageQueueEmpty, "ZVErr_MessageQueueEmpty"},
    {ZVErr_NoReply, "ZVErr_NoReply"},
    {ZVErr_EndOfStream, "ZVErr_EndOfStream"},
    {ZVErr_Rebuffer, "ZVErr_Rebuffer"},
    {ZVErr_DfxpError, "ZVErr_DfxpError"},
    {ZVErr_ASFDataError, "ZVErr_ASFDataError"},
    {ZVErr_MP4ParsedData, "ZVErr_MP4ParsedData"},
    {ZVErr_InvalidStateTransition, "ZVErr_InvalidStateTransition"},
    {ZVErr_InvalidStateTransition_OpenSSLLib, "ZVErr_InvalidStateTransition_OpenSSLLib"},
    {ZVErr_MalformedData, "ZVErr_MalformedData"},
    {ZVErr_Stop, "ZVErr_Stop"},
    {ZVErr_NotAllowed, "ZVErr_NotAllowed"},
    {ZVErr_Skip, "ZVErr_Skip"},
    {ZVErr_Pending, "ZVErr_Pending"},
    {ZVErr_NetworkError, "ZVErr_NetworkError"},
    {ZVErr_HTTPErrorCode, "ZVErr_HTTPErrorCode"},
    {ZVErr_DNSTimedOut, "ZVErr_DNSTimedOut"},
    {ZVErr_ConnRefused, "ZVErr_ConnRefused"},
    {ZVErr_ConnReset, "ZVErr_ConnReset"},
    {ZVErr_Internal, "ZVErr_Internal"},
    {ZVErr_SSLFailure, "ZVErr_SSLFailure"},
    {ZVErr_SSLUntrusted, "ZVErr_SSLUntrusted"},
    {ZVErr_SSLCrlOcsp, "ZVErr_SSLCrlOcsp"},
    {ZVErr_Uninitialized, "ZVErr_Uninitialized"},
    {ZVErr_NotReady, "ZVErr_NotReady"},
    {ZVErr_Aborted, "ZVErr_Aborted"},
    {ZVErr_SysError, "ZVErr_SysError"},
    {ZVErr_CurlError, "ZVErr_CurlError"},
    {ZVErr_ASError, "ZVErr_ASError"},
    {ZVErr_PlaybackDeviceError, "ZVErr_PlaybackDeviceError"},
    {ZVErr_HostUnreachable, "ZVErr_HostUnreachable"},
    {ZVErr_ConnTimedOut, "ZVErr_ConnTimedOut"},
    {ZVErr_Category_McError, "ZVErr_Category_McError"},
    {ZVErr_MC_AuthFailure, "ZVErr_MC_AuthFailure"},
    {ZVErr_MC_InitStreamFailure, "ZVErr_MC_InitStreamFailure"},
    {ZVErr_MC_StreamSetIncomplete, "ZVErr_MC_StreamSetIncomplete"},
    {ZVErr_MC_OpenDeviceFailure, "ZVErr_MC_OpenDeviceFailure"},
    {ZVErr_MC_DevicePlaybackError, "ZVErr_MC_DevicePlaybackError"},
    {ZVErr_MC_DevicePlaybackSetSpeedTimeout, "ZVErr_MC_DevicePlaybackSetSpeedTimeout"},
    {ZVErr_MC_DeviceBufferingWaitCountExceeded, "ZVErr_MC_DeviceBufferingWaitCountExceeded"},
    {ZVErr_MC_DeviceDecryptionError, "ZVErr_MC_DeviceDecryptionError"},
    {ZVErr_MC_ConnectionFailure, "ZVErr_MC_ConnectionFailure"},
    {ZVErr_MC_StreamingInitFailure, "ZVErr_MC_StreamingInitFailure"},
    {ZVErr_MC_EncodingError, "ZVErr_MC_EncodingError"},
    {ZVErr_MC_MediaDurationError, "ZVErr_MC_MediaDurationError"},
    {ZVErr_MC_HttpServerError, "ZVErr_MC_HttpServerError"},
    {ZVErr_MC_HttpClientError, "ZVErr_MC_HttpClientError"},
    {ZVErr_MC_ContentNotAvailable, "ZVErr_MC_ContentNotAvailable"},
    {ZVErr_MC_SubtitleFailure, "ZVErr_MC_SubtitleFailure"},
    {ZVErr_MC_BufferAllocationFailure, "ZVErr_MC_BufferAllocationFailure"},
    {ZVErr_MC_BadManifest, "ZVErr_MC_BadManifest"},
    {ZVErr_MC_InvalidStateTransition_ShouldBeClosed, "ZVErr_MC_InvalidStateTransition_ShouldBeClosed"},
    {ZVErr_MC_InvalidStateTransition_ShouldBeOpening, "ZVErr_MC_InvalidStateTransition_ShouldBeOpening"},
    {ZVErr_MC_InvalidStateTransition_ShouldBeStopped, "ZVErr_MC_InvalidStateTransition_ShouldBeStopped"},
    {ZVErr_MC_InvalidStateTransition_ShouldBePlaying, "ZVErr_MC_InvalidStateTransition_ShouldBePlaying"},
    {ZVErr_MC_InvalidStateTransition_ShouldBePaused, "ZVErr_MC_InvalidStateTransition_ShouldBePaused"},
    {ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused, "ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused"},
    {ZVErr_MC_InvalidStateTransition_ShouldBeStoppedOrPaused, "ZVErr_MC_InvalidStateTransition_ShouldBeStoppedOrPaused"},
    {ZVErr_MC_StreamingFailure, "ZVErr_MC_StreamingFailure"},
    {ZVErr_Category_DeviceAccountError, "ZVErr_Category_DeviceAccountError"},
    {ZVErr_DeviceAccount_InvalidKey, "ZVErr_DeviceAccount_InvalidKey"},
    {ZVErr_DeviceAccount_NoCurrentKey, "ZVErr_DeviceAccount_NoCurrentKey"},
    {ZVErr_DeviceAccount_TooManyAccounts, "ZVErr_DeviceAccount_TooManyAccounts"},
    {ZVErr_Category_ZELPError, "ZVErr_Category_ZELPError"},
    {ZVErr_ZELP_RequestFailed, "ZVErr_ZELP_RequestFailed"},
    {ZVErr_ZELP_ResponseParseFailure, "ZVErr_ZELP_ResponseParseFailure"},
    {ZVErr_ZELP_ResponseFailed, "ZVErr_ZELP_ResponseFailed"},
    {ZVErr_ZELP_StaleCredentials, "ZVErr_ZELP_StaleCredentials"},
    {ZVErr_ZELP_PlainTextResponse, "ZVErr_ZELP_PlainTextResponse"},
    {ZVErr_ZELP_MismatchedServerClientTime, "ZVErr_ZELP_MismatchedServerClientTime"},
    {ZVErr_ZELP_InvalidRedirect, "ZVErr_ZELP_InvalidRedirect"},
    {ZVErr_ZELP_RegistrationRequired, "ZVErr_ZELP_RegistrationRequired"},
    {ZVErr_ZELP_ParseablePlainTextResponse, "ZVErr_ZELP_ParseablePlainTextResponse"},
    {ZVErr_Category_CryptoError, "ZVErr_Category_CryptoError"},
    {ZVErr_Crypto_ValidationFailure, "ZVErr_Crypto_ValidationFailure"},
    {ZVErr_Crypto_SignatureNotFound, "ZVErr_Crypto_SignatureNotFound"},
    {ZVErr_Crypto_HmacCalculationFailure, "ZVErr_Crypto_HmacCalculationFailure"},
    {ZVErr_Crypto_SignatureCalculationFailure, "ZVErr_Crypto_SignatureCalculationFailure"},
    {ZVErr_Crypto_DHBadKey, "ZVErr_Crypto_DHBadKey"},
    {ZVErr_Crypto_FactorySetKeysFailed, "ZVErr_Crypto_FactorySetKeysFailed"},};

// One walk serves both operations: find the row of the code, then either
// answer its name or print every row from there to the end.
const char* walkCodeTable(uint32_t code, bool dump) {
    const CodeRow* end = std::end(kCodeTable);
    const CodeRow* row = std::lower_bound(std::begin(kCodeTable), end, code,
                                          [](const CodeRow& r, uint32_t c) { return r.code < c; });
    if (dump) {
        for (; row != end; ++row) std::printf("%-35s: 0x%X\n", row->name, row->code);
        return "";
    }
    return (row != end && row->code == code) ? row->name : "";
}

}  // namespace

const char* ZVErrorCodeName(uint32_t code) { return walkCodeTable(code, false); }

void ZVErrorCodeDump() { walkCodeTable(0, true); }

}  // namespace quorvex
