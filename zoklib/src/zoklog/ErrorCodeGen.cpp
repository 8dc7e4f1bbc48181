#include "ErrorCodeGen.h"

#include <memory>

#include "Log.h"
#include "Variant.h"
#include "ZVError.h"

namespace quorvex {
namespace zoklog {

namespace {

using base::Variant;

// The Variant form of the topmost entry of a code; null when there is none.
Variant entryOf(const ZVErr& error, uint32_t code) {
    const std::shared_ptr<ZVError> entry = error.find(code);
    return entry ? entry->toVariant() : Variant();
}

// Missing keys and values of another kind read as 0 or as the empty text.
int32_t readInt(const Variant& entry, const char* key) {
    const Variant& value = entry[key];
    return value.type() == Variant::Type::Integer ? static_cast<int32_t>(value.integer()) : 0;
}

std::string readText(const Variant& entry, const char* key) {
    const Variant& value = entry[key];
    return value.type() == Variant::Type::String ? value.string() : std::string();
}

// The code text and the name text, built side by side.
struct Pair {
    std::string code;
    std::string name;

    void append(const std::string& codePart, const std::string& namePart) {
        code += codePart;
        name += namePart;
    }
    void append(const std::string& codePart, const std::string& namePart, int64_t number) {
        append(codePart + std::to_string(number), namePart + std::to_string(number));
    }
};

// A code as the service reads it: the unsigned value and the code's name.
void appendCode(Pair& pair, uint32_t code) {
    pair.append(".4." + std::to_string(code), std::string(".ZVErrCode.") + ZVErrorCodeName(code));
}

void curlDetail(const ZVErr& error, Pair& pair) {
    const Variant entry = entryOf(error, ZVErr_CurlError);
    const int32_t multiCode = readInt(entry, "mcode");
    if (multiCode != 0)
        pair.append(".1.", ".CurlMCode.", multiCode);
    else
        pair.append(".2.", ".CurlECode.", readInt(entry, "ecode"));
}

void sysErrnoDetail(const ZVErr& error, Pair& pair) {
    pair.append(".3.", ".SysErrno.", readInt(entryOf(error, ZVErr_SysError), "errno"));
}

void appendAsCode(const ZVErr& error, Pair& pair) {
    const int32_t asCode = readInt(entryOf(error, ZVErr_ASError), "ascode");
    pair.append(".", ".", asCode);
}

void networkDetail(const ZVErr& error, Pair& pair, int32_t& timeout) {
    pair.append(".1", ".Network");
    static const uint32_t listed[] = {ZVErr_TimedOut,   ZVErr_Interrupted,     ZVErr_NotFound,
                                      ZVErr_ConnReset,  ZVErr_ConnRefused,     ZVErr_SSLUntrusted,
                                      ZVErr_SSLFailure, ZVErr_HostUnreachable, ZVErr_ASError};
    for (uint32_t code : listed) {
        if (!error.contains(code)) continue;
        appendCode(pair, code);
        if (code == ZVErr_TimedOut) {
            timeout = readInt(entryOf(error, ZVErr_TimedOut), "timeoutMS");
            if (error.contains(ZVErr_ASError)) appendAsCode(error, pair);
        } else if (code == ZVErr_ASError) {
            appendAsCode(error, pair);
        }
        return;
    }
    if (error.contains(ZVErr_CurlError))
        curlDetail(error, pair);
    else if (error.contains(ZVErr_SysError))
        sysErrnoDetail(error, pair);
    else if (error.contains(ZVErr_Internal))
        appendCode(pair, ZVErr_Internal);
    else
        pair.append(".5", ".LibCurlLogicError");
}

void internalDetail(const ZVErr& error, Pair& pair) {
    pair.append(".14", ".InternalError");
    if (error.contains(ZVErr_CurlError))
        curlDetail(error, pair);
    else if (error.contains(ZVErr_SysError))
        sysErrnoDetail(error, pair);
}

bool transactionName(const ZVErr& error, Pair& pair) {
    if (!error.find(ZVErr_ZELP_RequestFailed)) {
        base::Log::info(TRACE_LOG, "ERR in getZELPTransactionName - zelpErr is 0");
        return false;
    }
    if (readText(entryOf(error, ZVErr_ZELP_RequestFailed), "transactionname").find("authorization") ==
        std::string::npos) {
        base::Log::info(TRACE_LOG, "ERR in getZELPTransactionName - unknown zelp failure");
        return false;
    }
    pair.append("1", "ZelpAuthorizationFailed");
    return true;
}

bool securityChecks(const ZVErr& error, Pair& pair) {
    if (error.contains(ZVErr_ZELP_MismatchedServerClientTime)) {
        pair.append(".6", ".ClientTimeIncorrect");
    } else if (error.contains(ZVErr_Crypto_ValidationFailure)) {
        const bool plainText = error.contains(ZVErr_ZELP_PlainTextResponse);
        if (plainText || error.contains(ZVErr_Crypto_SignatureNotFound)) {
            pair.append(".7", ".SecurityError");
            if (plainText) pair.append(".1", ".PlainTextResponse");
        } else {
            pair.append(".4", ".HmacValidationFailed");
        }
    } else if (error.contains(ZVErr_ZELP_ResponseParseFailure)) {
        pair.append(".16", ".InvalidXMLInResponse");
    } else {
        return false;
    }
    return true;
}

bool serverErrorActions(const ZVErr& error, Pair& pair) {
    if (!error.find(ZVErr_ZELP_ResponseFailed)) return false;
    const Variant entry = entryOf(error, ZVErr_ZELP_ResponseFailed);
    const int32_t action = readInt(entry, "actionid");
    const int32_t zelpErr = readInt(entry, "zelperr");
    if (action == 1 && zelpErr == 1009)
        pair.append(".5.", ".ProtocolVersionIncorrect.", 1009);
    else if (action == 1)
        pair.append(".8.", ".NoAction.", zelpErr);
    else if (action == 3)
        pair.append(".10.", ".ErrorMessage.", zelpErr);
    else if (action == 8)
        pair.append(".11.", ".InvalidDeviceCredentials.", zelpErr);
    else if (action == 9)
        pair.append(".12.", ".UnsupportedSoftwareVersion.", zelpErr);
    else if (zelpErr == 2)
        pair.append(".9.", ".RetryExceeded.", 2);
    else if (action == 5)
        pair.append(".13.", ".UnableToReauthFail.", zelpErr);
    else if (zelpErr >= 1)
        pair.append(".3.", ".Zelp.", zelpErr);
    else
        return false;
    return true;
}

// Steps shared by the response and the request procedures once their own
// checks found nothing.
void serverNumberOrInternal(const ZVErr& error, int32_t serverError, Pair& pair) {
    if (serverError > 0)
        pair.append(".3.", ".Zelp.", serverError);
    else if (error.contains(ZVErr_Internal))
        internalDetail(error, pair);
    else
        pair.append(".0", ".UnknownError");
}

void responseProcedure(const ZVErr& error, int32_t serverError, Pair& pair) {
    if (!transactionName(error, pair)) return;
    if (securityChecks(error, pair) || serverErrorActions(error, pair)) return;
    serverNumberOrInternal(error, serverError, pair);
}

void requestProcedure(const ZVErr& error, int32_t serverError, Pair& pair, int32_t& timeout) {
    if (!transactionName(error, pair)) return;
    if (error.contains(ZVErr_NetworkError) || error.contains(ZVErr_CurlError)) {
        networkDetail(error, pair, timeout);
    } else if (error.contains(ZVErr_HTTPErrorCode)) {
        pair.append(".2.", ".Http.", readInt(entryOf(error, ZVErr_HTTPErrorCode), "httpcode"));
    } else {
        serverNumberOrInternal(error, serverError, pair);
    }
}

void openDeviceDetail(const ZVErr& error, Pair& pair) {
    if (error.contains(ZVErr_Bad)) {
        pair.append(".2", ".PlaybackDeviceOpenFailure");
        if (!error.contains(ZVErr_PlaybackDeviceError)) return;
        const Variant entry = entryOf(error, ZVErr_PlaybackDeviceError);
        pair.code += "." + std::to_string(readInt(entry, "iespStatusCode"));
        const std::string message = readText(entry, "deviceSpecificErrorMsg");
        if (!message.empty()) pair.name += "." + message;
    } else if (error.contains(ZVErr_MP4ParsedData)) {
        pair.append(".3", ".Mp4HeaderParseError");
    } else {
        pair.append(".0", ".UnknownError");
    }
}

void deviceReportDetail(const ZVErr& error, Pair& pair, std::string& deviceErrorCode,
                        std::string& deviceErrorMessage) {
    const Variant entry = entryOf(error, ZVErr_PlaybackDeviceError);
    deviceErrorCode = readText(entry, "deviceSpecificErrorCode");
    deviceErrorMessage = readText(entry, "deviceSpecificErrorMsg");
    pair.append(".", ".", readInt(entry, "iespStatusCode"));
}

void devicePlaybackDetail(const ZVErr& error, Pair& pair) {
    if (error.contains(ZVErr_MC_DevicePlaybackSetSpeedTimeout))
        pair.append(".3", ".SetSpeedTimeout");
    else if (error.contains(ZVErr_MC_DeviceBufferingWaitCountExceeded))
        pair.append(".4", ".FalseUnderflow");
    else if (error.contains(ZVErr_MP4ParsedData))
        pair.append(".1", ".FeedHeaderError.MediaHeaderParseError");
    else
        pair.append(".0", ".UnknownError");
}

}  // namespace

void ErrorCodeGen::getPlaybackFailureCode(const ZVErr& error, int32_t serverError, std::string& code,
                                          std::string& name, int32_t& timeout, std::string& deviceErrorCode,
                                          std::string& deviceErrorMessage) {
    Pair pair;
    timeout = -1;
    if (error.contains(ZVErr_MC_OpenDeviceFailure)) {
        pair.append("5.6", "DevicePlaybackError.OpenDeviceFailure");
        openDeviceDetail(error, pair);
    } else if (error.contains(ZVErr_PlaybackDeviceError)) {
        pair.append("5.2", "DevicePlaybackError.ErrorReportedViaIESP");
        deviceReportDetail(error, pair, deviceErrorCode, deviceErrorMessage);
    } else if (error.contains(ZVErr_MC_DevicePlaybackError)) {
        pair.append("5", "DevicePlaybackError");
        devicePlaybackDetail(error, pair);
    } else if (error.contains(ZVErr_ZELP_ResponseFailed) || error.contains(ZVErr_ZELP_ResponseParseFailure)) {
        responseProcedure(error, serverError, pair);
    } else if (error.contains(ZVErr_ZELP_RequestFailed)) {
        requestProcedure(error, serverError, pair, timeout);
    } else if (error.contains(ZVErr_ZELP_RegistrationRequired)) {
        if (error.contains(ZVErr_MC_AuthFailure))
            pair.append("1.17", "ZelpAuthorizationFailed.RegistrationRequired");
        else
            pair.append("x.17", "Unknown.RegistrationRequired");
    } else if (error.contains(ZVErr_MP4ParsedData)) {
        pair.append("5.1", "DevicePlaybackError.FeedHeaderError");
    } else if (error.contains(ZVErr_Aborted)) {
        pair.append("0", "Aborted");
    } else if (error.contains(ZVErr_MC_StreamSetIncomplete)) {
        pair.append("6.1", "Other.StreamSetIncomplete");
    } else if (error.contains(ZVErr_MC_StreamingInitFailure)) {
        if (error.contains(ZVErr_MC_MediaDurationError))
            pair.append("4.1", "EncodingError.MediaDurationError");
        else
            pair.append("4.3", "EncodingError.StreamingInitFailure");
    } else {
        pair.append("0", "UnknownError");
        base::Log::info(TRACE_LOG, "UnknownError in ErrorCodeGen::getPlaybackFailureCode");
    }
    code = pair.code;
    name = pair.name;
}

void ErrorCodeGen::getStreamingFailureCode(int32_t aseCode, int32_t networkErrorCode,
                                           const std::string& networkErrorText, uint64_t networkErrorTime,
                                           int32_t httpStatus, uint64_t httpErrorTime, std::string& code,
                                           std::string& name) {
    Pair pair;
    if (aseCode == -201) {
        pair.append("4.1", "EncodingError.MediaDurationError");
    } else if (aseCode == -202) {
        pair.append("4.2", "EncodingError.MediaHeaderParseError");
    } else {
        pair.append("3", "StreamingFailure");
        const bool network = networkErrorCode != 0;
        const bool http = httpStatus >= 400;
        if (http && (!network || httpErrorTime >= networkErrorTime))
            pair.append(".2.", ".Http.", httpStatus);
        else if (network)
            pair.append(".1." + std::to_string(networkErrorCode), ".Network." + networkErrorText);
        else if (aseCode != 0)
            pair.append(".3.", ".Other.", aseCode);
        else
            pair.append(".3", ".Other");
    }
    code = pair.code;
    name = pair.name;
}

}  // namespace zoklog
}  // namespace quorvex
