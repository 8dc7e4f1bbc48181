#ifndef QUORVEX_ZVERRORCODE_H
#define QUORVEX_ZVERRORCODE_H

#include <cstdint>

namespace quorvex {

// Every error code of the runtime. Failures are 0xF0ccnnnn: cc is the
// category (00 generic, 01 media control, 02 device account, 03 control
// protocol, 04 crypto) and nnnn numbers the codes of the category, where 0
// is the category's base value. Success is ZVErr_OK; 0 is only the base of
// the success category.
enum ZVErrorCode : uint32_t {
    ZVErr_Category_Success = 0x00000000,
    ZVErr_OK = 0x00000001,
    ZVErr_Category_GenericError = 0xF0000000,
    ZVErr_Bad = 0xF0000001,
    ZVErr_NoMemory = 0xF0000002,
    ZVErr_NotImplemented = 0xF0000003,
    ZVErr_NotFound = 0xF0000004,
    ZVErr_BadParameter = 0xF0000005,
    ZVErr_FileNotOpened = 0xF0000006,
    ZVErr_DeadLock = 0xF0000007,
    ZVErr_Uninitialized_Mutex = 0xF0000008,
    ZVErr_InvalidAccess = 0xF0000009,
    ZVErr_ArrayOutOfBoundary = 0xF000000A,
    ZVErr_Interrupted = 0xF000000B,
    ZVErr_TimedOut = 0xF000000C,
    ZVErr_WaitingSelf = 0xF000000D,
    ZVErr_EndOfFile = 0xF000000E,
    ZVErr_IOError = 0xF000000F,
    ZVErr_MessageQueueFull = 0xF0000010,
    ZVErr_MessageQueueEmpty = 0xF0000011,
    ZVErr_NoReply = 0xF0000012,
    ZVErr_EndOfStream = 0xF0000013,
    ZVErr_Rebuffer = 0xF0000014,
    ZVErr_DfxpError = 0xF0000015,
    ZVErr_ASFDataError = 0xF0000016,
    ZVErr_MP4ParsedData = 0xF0000017,
    ZVErr_InvalidStateTransition = 0xF0000019,
    ZVErr_InvalidStateTransition_OpenSSLLib = 0xF000001A,
    ZVErr_MalformedData = 0xF000001B,
    ZVErr_Stop = 0xF000001C,
    ZVErr_NotAllowed = 0xF000001D,
    ZVErr_Skip = 0xF000001E,
    ZVErr_Pending = 0xF000001F,
    ZVErr_NetworkError = 0xF0000020,
    ZVErr_HTTPErrorCode = 0xF0000021,
    ZVErr_DNSTimedOut = 0xF0000022,
    ZVErr_ConnRefused = 0xF0000023,
    ZVErr_ConnReset = 0xF0000024,
    ZVErr_Internal = 0xF0000025,
    ZVErr_SSLFailure = 0xF0000026,
    ZVErr_SSLUntrusted = 0xF0000027,
    ZVErr_SSLCrlOcsp = 0xF0000028,
    ZVErr_Uninitialized = 0xF0000029,
    ZVErr_NotReady = 0xF000002A,
    ZVErr_Aborted = 0xF000002B,
    ZVErr_SysError = 0xF000002C,
    ZVErr_CurlError = 0xF000002D,
    ZVErr_ASError = 0xF000002E,
    ZVErr_PlaybackDeviceError = 0xF000002F,
    ZVErr_HostUnreachable = 0xF0000030,
    ZVErr_ConnTimedOut = 0xF0000031,
    ZVErr_Category_McError = 0xF0010000,
    ZVErr_MC_AuthFailure = 0xF0010001,
    ZVErr_MC_InitStreamFailure = 0xF0010002,
    ZVErr_MC_StreamSetIncomplete = 0xF0010003,
    ZVErr_MC_OpenDeviceFailure = 0xF0010004,
    ZVErr_MC_DevicePlaybackError = 0xF0010006,
    ZVErr_MC_DevicePlaybackSetSpeedTimeout = 0xF0010007,
    ZVErr_MC_DeviceBufferingWaitCountExceeded = 0xF0010008,
    ZVErr_MC_DeviceDecryptionError = 0xF0010009,
    ZVErr_MC_ConnectionFailure = 0xF001000A,
    ZVErr_MC_StreamingInitFailure = 0xF001000B,
    ZVErr_MC_EncodingError = 0xF001000C,
    ZVErr_MC_MediaDurationError = 0xF001000D,
    ZVErr_MC_HttpServerError = 0xF001000E,
    ZVErr_MC_HttpClientError = 0xF001000F,
    ZVErr_MC_ContentNotAvailable = 0xF0010010,
    ZVErr_MC_SubtitleFailure = 0xF0010011,
    ZVErr_MC_BufferAllocationFailure = 0xF0010012,
    ZVErr_MC_BadManifest = 0xF0010013,
    ZVErr_MC_InvalidStateTransition_ShouldBeClosed = 0xF0010014,
    ZVErr_MC_InvalidStateTransition_ShouldBeOpening = 0xF0010015,
    ZVErr_MC_InvalidStateTransition_ShouldBeStopped = 0xF0010016,
    ZVErr_MC_InvalidStateTransition_ShouldBePlaying = 0xF0010017,
    ZVErr_MC_InvalidStateTransition_ShouldBePaused = 0xF0010018,
    ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused = 0xF0010019,
    ZVErr_MC_InvalidStateTransition_ShouldBeStoppedOrPaused = 0xF001001A,
    ZVErr_MC_StreamingFailure = 0xF001001B,
    ZVErr_Category_DeviceAccountError = 0xF0020000,
    ZVErr_DeviceAccount_InvalidKey = 0xF0020001,
    ZVErr_DeviceAccount_NoCurrentKey = 0xF0020002,
    ZVErr_DeviceAccount_TooManyAccounts = 0xF0020003,
    ZVErr_Category_ZELPError = 0xF0030000,
    ZVErr_ZELP_RequestFailed = 0xF0030001,
    ZVErr_ZELP_ResponseParseFailure = 0xF0030002,
    ZVErr_ZELP_ResponseFailed = 0xF0030003,
    ZVErr_ZELP_StaleCredentials = 0xF0030004,
    ZVErr_ZELP_PlainTextResponse = 0xF0030005,
    ZVErr_ZELP_MismatchedServerClientTime = 0xF0030006,
    ZVErr_ZELP_InvalidRedirect = 0xF0030007,
    ZVErr_ZELP_RegistrationRequired = 0xF0030008,
    ZVErr_ZELP_ParseablePlainTextResponse = 0xF0030009,
    ZVErr_Category_CryptoError = 0xF0040000,
    ZVErr_Crypto_ValidationFailure = 0xF0040001,
    ZVErr_Crypto_SignatureNotFound = 0xF0040002,
    ZVErr_Crypto_HmacCalculationFailure = 0xF0040003,
    ZVErr_Crypto_SignatureCalculationFailure = 0xF0040004,
    ZVErr_Crypto_DHBadKey = 0xF0040005,
    ZVErr_Crypto_FactorySetKeysFailed = 0xF0040006,};

// The code's name, static text; the empty text for a value the table does
// not hold. The whole 32-bit value is compared.
const char* ZVErrorCodeName(uint32_t code);

// Diagnostic: prints every row of the table to standard output, one line
// "%-35s: 0x%X" per row, in ascending value order.
void ZVErrorCodeDump();

}  // namespace quorvex

#endif
