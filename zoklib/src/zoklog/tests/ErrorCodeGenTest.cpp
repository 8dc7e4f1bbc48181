#include <gtest/gtest.h>

#include <functional>

#include "CurlError.h"
#include "ErrorCodeGen.h"
#include "HttpError.h"
#include "LogRecorder.h"
#include "ZVError.h"

namespace quorvex {
namespace zoklog {
namespace {

using base::Variant;

// A detail entry of another layer, as far as the codes read it: its code and
// the values of its Variant form.
class MapError : public ZVError {
public:
    MapError(uint32_t code, Variant::StringMap values) : ZVError(code), m_values(std::move(values)) {}
    Variant toVariant() const override {
        Variant map = m_values;
        map[errorCodeKey] = ZVErrorCodeName(code());
        return map;
    }

private:
    Variant::StringMap m_values;
};

ZVErr stack(std::initializer_list<std::function<void(ZVErr&)>> pushes) {
    ZVErr error;
    for (const auto& push : pushes) push(error);
    return error;
}
std::function<void(ZVErr&)> code(uint32_t c) {
    return [c](ZVErr& e) { e.push(c); };
}
std::function<void(ZVErr&)> entry(uint32_t c, Variant::StringMap values) {
    return [c, values](ZVErr& e) { e.pushError(std::make_shared<MapError>(c, values)); };
}
std::function<void(ZVErr&)> transaction(const char* name) {
    return entry(ZVErr_ZELP_RequestFailed, {{"transactionname", name}, {"endpoint", "/x"}});
}
std::function<void(ZVErr&)> serverError(int action, int zelpErr) {
    return entry(ZVErr_ZELP_ResponseFailed, {{"actionid", action}, {"zelperr", zelpErr}});
}
std::function<void(ZVErr&)> device(Variant::StringMap values) {
    return entry(ZVErr_PlaybackDeviceError, std::move(values));
}
std::function<void(ZVErr&)> asError(int32_t asCode) {
    return [asCode](ZVErr& e) { e.pushError(std::make_shared<base::ASError>(asCode)); };
}

struct FailureCase {
    const char* name;
    ZVErr error;
    int32_t serverError;
    const char* code;
    const char* text;
    int32_t timeout;
    const char* deviceCode;  // what the device outputs hold after the call
    const char* deviceMessage;
    const char* logged;  // a line the call logs, or ""
};

const char* const UNTOUCHED = "untouched";

const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        // Rule 1: opening the device.
        {"OpenDeviceBare", ZVErr(ZVErr_MC_OpenDeviceFailure), 0, "5.6.0",
         "DevicePlaybackError.OpenDeviceFailure.UnknownError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"OpenDeviceWithDeviceStatus",
         stack({code(ZVErr_MC_OpenDeviceFailure), code(ZVErr_Bad),
                device({{"iespStatusCode", 3}, {"deviceSpecificErrorMsg", ""}})}),
         0, "5.6.2.3", "DevicePlaybackError.OpenDeviceFailure.PlaybackDeviceOpenFailure", -1, UNTOUCHED,
         UNTOUCHED, ""},
        {"OpenDeviceWithDeviceMessage",
         stack({code(ZVErr_MC_OpenDeviceFailure), code(ZVErr_Bad),
                device({{"iespStatusCode", 0}, {"deviceSpecificErrorMsg", "busy"}})}),
         0, "5.6.2.0", "DevicePlaybackError.OpenDeviceFailure.PlaybackDeviceOpenFailure.busy", -1, UNTOUCHED,
         UNTOUCHED, ""},
        {"OpenDeviceHeaderParse", stack({code(ZVErr_MC_OpenDeviceFailure), code(ZVErr_MP4ParsedData)}), 0,
         "5.6.3", "DevicePlaybackError.OpenDeviceFailure.Mp4HeaderParseError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"OpenDeviceBeatsControlProtocol",
         stack({transaction("authorization"), code(ZVErr_MC_OpenDeviceFailure)}), 0, "5.6.0",
         "DevicePlaybackError.OpenDeviceFailure.UnknownError", -1, UNTOUCHED, UNTOUCHED, ""},
        // Rule 2: the device's own report.
        {"DeviceReport",
         stack({device({{"iespStatusCode", 7},
                        {"deviceSpecificErrorCode", "E7"},
                        {"deviceSpecificErrorMsg", "decoder"}})}),
         0, "5.2.7", "DevicePlaybackError.ErrorReportedViaIESP.7", -1, "E7", "decoder", ""},
        {"DeviceReportWithoutStatus", stack({device({})}), 0, "5.2.0",
         "DevicePlaybackError.ErrorReportedViaIESP.0", -1, "", "", ""},
        // Rule 3: device playback.
        {"DevicePlaybackSpeed",
         stack({code(ZVErr_MC_DevicePlaybackError), code(ZVErr_MC_DevicePlaybackSetSpeedTimeout)}), 0, "5.3",
         "DevicePlaybackError.SetSpeedTimeout", -1, UNTOUCHED, UNTOUCHED, ""},
        {"DevicePlaybackUnderflow",
         stack({code(ZVErr_MC_DevicePlaybackError), code(ZVErr_MC_DeviceBufferingWaitCountExceeded)}), 0,
         "5.4", "DevicePlaybackError.FalseUnderflow", -1, UNTOUCHED, UNTOUCHED, ""},
        {"DevicePlaybackHeader", stack({code(ZVErr_MP4ParsedData), code(ZVErr_MC_DevicePlaybackError)}), 0,
         "5.1", "DevicePlaybackError.FeedHeaderError.MediaHeaderParseError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"DevicePlaybackOther", ZVErr(ZVErr_MC_DevicePlaybackError), 0, "5.0",
         "DevicePlaybackError.UnknownError", -1, UNTOUCHED, UNTOUCHED, ""},
        // Rule 4: responses, with C1, C4 and C5.
        {"ResponseOfOtherTransaction", stack({transaction("heartbeat"), serverError(1, 1010)}), 0, "", "", -1,
         UNTOUCHED, UNTOUCHED, "ERR in getZELPTransactionName - unknown zelp failure"},
        {"ResponseWithoutRequestEntry", ZVErr(ZVErr_ZELP_ResponseParseFailure), 0, "", "", -1, UNTOUCHED,
         UNTOUCHED, "ERR in getZELPTransactionName - zelpErr is 0"},
        {"ParseFailureWithoutEntryOnStack", stack({serverError(1, 5)}), 0, "", "", -1, UNTOUCHED, UNTOUCHED,
         "ERR in getZELPTransactionName - zelpErr is 0"},
        {"ClientTime",
         stack({transaction("authorization"), code(ZVErr_ZELP_MismatchedServerClientTime),
                code(ZVErr_ZELP_ResponseParseFailure)}),
         0, "1.6", "ZelpAuthorizationFailed.ClientTimeIncorrect", -1, UNTOUCHED, UNTOUCHED, ""},
        {"SecurityPlainText",
         stack({transaction("authorization"), code(ZVErr_Crypto_ValidationFailure),
                code(ZVErr_ZELP_PlainTextResponse), code(ZVErr_ZELP_ResponseParseFailure)}),
         0, "1.7.1", "ZelpAuthorizationFailed.SecurityError.PlainTextResponse", -1, UNTOUCHED, UNTOUCHED, ""},
        {"SecuritySignature",
         stack({transaction("authorization"), code(ZVErr_Crypto_ValidationFailure),
                code(ZVErr_Crypto_SignatureNotFound), code(ZVErr_ZELP_ResponseParseFailure)}),
         0, "1.7", "ZelpAuthorizationFailed.SecurityError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"Hmac",
         stack({transaction("authorization"), code(ZVErr_Crypto_ValidationFailure),
                code(ZVErr_ZELP_ResponseParseFailure)}),
         0, "1.4", "ZelpAuthorizationFailed.HmacValidationFailed", -1, UNTOUCHED, UNTOUCHED, ""},
        {"PlainTextAloneIsNoSecurityError",
         stack({transaction("authorization"), code(ZVErr_ZELP_PlainTextResponse),
                code(ZVErr_ZELP_ResponseParseFailure)}),
         0, "1.16", "ZelpAuthorizationFailed.InvalidXMLInResponse", -1, UNTOUCHED, UNTOUCHED, ""},
        {"ProtocolVersion", stack({transaction("authorization"), serverError(1, 1009)}), 0, "1.5.1009",
         "ZelpAuthorizationFailed.ProtocolVersionIncorrect.1009", -1, UNTOUCHED, UNTOUCHED, ""},
        {"NoAction", stack({transaction("authorization"), serverError(1, 1010)}), 0, "1.8.1010",
         "ZelpAuthorizationFailed.NoAction.1010", -1, UNTOUCHED, UNTOUCHED, ""},
        {"ErrorMessage", stack({transaction("authorization"), serverError(3, 4)}), 0, "1.10.4",
         "ZelpAuthorizationFailed.ErrorMessage.4", -1, UNTOUCHED, UNTOUCHED, ""},
        {"InvalidCredentials", stack({transaction("authorization"), serverError(8, 4)}), 0, "1.11.4",
         "ZelpAuthorizationFailed.InvalidDeviceCredentials.4", -1, UNTOUCHED, UNTOUCHED, ""},
        {"UnsupportedVersion", stack({transaction("authorization"), serverError(9, 4)}), 0, "1.12.4",
         "ZelpAuthorizationFailed.UnsupportedSoftwareVersion.4", -1, UNTOUCHED, UNTOUCHED, ""},
        {"RetryExceeded", stack({transaction("authorization"), serverError(5, 2)}), 0, "1.9.2",
         "ZelpAuthorizationFailed.RetryExceeded.2", -1, UNTOUCHED, UNTOUCHED, ""},
        {"UnableToReauth", stack({transaction("authorization"), serverError(5, 6)}), 0, "1.13.6",
         "ZelpAuthorizationFailed.UnableToReauthFail.6", -1, UNTOUCHED, UNTOUCHED, ""},
        {"OtherServerError", stack({transaction("authorization"), serverError(2, 6)}), 0, "1.3.6",
         "ZelpAuthorizationFailed.Zelp.6", -1, UNTOUCHED, UNTOUCHED, ""},
        {"NoServerErrorUnknown", stack({transaction("authorization"), serverError(0, 0)}), 0, "1.0",
         "ZelpAuthorizationFailed.UnknownError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"NoServerErrorNumber", stack({transaction("authorization"), serverError(0, 0)}), 12, "1.3.12",
         "ZelpAuthorizationFailed.Zelp.12", -1, UNTOUCHED, UNTOUCHED, ""},
        {"ResponseInternal",
         stack({transaction("authorization"), serverError(0, 0), code(ZVErr_Internal),
                [](ZVErr& e) { e.pushError(std::make_shared<SysError>(11)); }}),
         0, "1.14.3.11", "ZelpAuthorizationFailed.InternalError.SysErrno.11", -1, UNTOUCHED, UNTOUCHED, ""},
        // Rule 5: requests, with C3, C6, C7 and C8.
        {"RequestOfOtherTransaction", stack({transaction("heartbeat")}), 0, "", "", -1, UNTOUCHED, UNTOUCHED,
         "ERR in getZELPTransactionName - unknown zelp failure"},
        {"NetworkTimedOut",
         stack({code(ZVErr_NetworkError),
                [](ZVErr& e) { e.pushError(std::make_shared<ZVErrorTimedOut>(8000)); },
                transaction("authorization")}),
         0, "1.1.4.4026531852", "ZelpAuthorizationFailed.Network.ZVErrCode.ZVErr_TimedOut", 8000, UNTOUCHED,
         UNTOUCHED, ""},
        {"NetworkTimedOutWithAsCode",
         stack({code(ZVErr_NetworkError),
                [](ZVErr& e) { e.pushError(std::make_shared<ZVErrorTimedOut>(8000)); }, asError(-57),
                transaction("authorization")}),
         0, "1.1.4.4026531852.-57", "ZelpAuthorizationFailed.Network.ZVErrCode.ZVErr_TimedOut.-57", 8000,
         UNTOUCHED, UNTOUCHED, ""},
        {"NetworkAsCodeAlone", stack({code(ZVErr_NetworkError), asError(-58), transaction("authorization")}),
         0, "1.1.4.4026531886.-58", "ZelpAuthorizationFailed.Network.ZVErrCode.ZVErr_ASError.-58", -1,
         UNTOUCHED, UNTOUCHED, ""},
        {"NetworkResetBeforeRefused",
         stack({code(ZVErr_NetworkError), code(ZVErr_ConnRefused), code(ZVErr_ConnReset),
                transaction("authorization")}),
         0, "1.1.4.4026531876", "ZelpAuthorizationFailed.Network.ZVErrCode.ZVErr_ConnReset", -1, UNTOUCHED,
         UNTOUCHED, ""},
        {"CurlEasy",
         stack({[](ZVErr& e) { e.pushError(std::make_shared<net::CurlError>(CURLE_OPERATION_TIMEDOUT)); },
                transaction("authorization")}),
         0, "1.1.2.28", "ZelpAuthorizationFailed.Network.CurlECode.28", -1, UNTOUCHED, UNTOUCHED, ""},
        {"CurlMulti",
         stack({[](ZVErr& e) { e.pushError(std::make_shared<net::CurlError>(CURLM_BAD_SOCKET)); },
                transaction("authorization")}),
         0, "1.1.1.5", "ZelpAuthorizationFailed.Network.CurlMCode.5", -1, UNTOUCHED, UNTOUCHED, ""},
        {"NetworkSysErrno",
         stack({code(ZVErr_NetworkError), [](ZVErr& e) { e.pushError(std::make_shared<SysError>(104)); },
                transaction("authorization")}),
         0, "1.1.3.104", "ZelpAuthorizationFailed.Network.SysErrno.104", -1, UNTOUCHED, UNTOUCHED, ""},
        {"NetworkInternal",
         stack({code(ZVErr_NetworkError), code(ZVErr_Internal), transaction("authorization")}), 0,
         "1.1.4.4026531877", "ZelpAuthorizationFailed.Network.ZVErrCode.ZVErr_Internal", -1, UNTOUCHED,
         UNTOUCHED, ""},
        {"NetworkLogic", stack({code(ZVErr_NetworkError), transaction("authorization")}), 0, "1.1.5",
         "ZelpAuthorizationFailed.Network.LibCurlLogicError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"Http",
         stack({[](ZVErr& e) { e.pushError(std::make_shared<net::HttpError>(503)); },
                transaction("authorization")}),
         0, "1.2.503", "ZelpAuthorizationFailed.Http.503", -1, UNTOUCHED, UNTOUCHED, ""},
        {"RequestInternalSysErrno",
         stack({code(ZVErr_Internal), [](ZVErr& e) { e.pushError(std::make_shared<SysError>(11)); },
                transaction("authorization")}),
         0, "1.14.3.11", "ZelpAuthorizationFailed.InternalError.SysErrno.11", -1, UNTOUCHED, UNTOUCHED, ""},
        {"RequestServerNumberBeatsInternal",
         stack({code(ZVErr_Internal), [](ZVErr& e) { e.pushError(std::make_shared<SysError>(11)); },
                transaction("authorization")}),
         12, "1.3.12", "ZelpAuthorizationFailed.Zelp.12", -1, UNTOUCHED, UNTOUCHED, ""},
        {"RequestUnknown", stack({transaction("authorization")}), 0, "1.0",
         "ZelpAuthorizationFailed.UnknownError", -1, UNTOUCHED, UNTOUCHED, ""},
        // Rules 6 to 11.
        {"RegistrationRequired", ZVErr(ZVErr_ZELP_RegistrationRequired), 0, "x.17",
         "Unknown.RegistrationRequired", -1, UNTOUCHED, UNTOUCHED, ""},
        {"RegistrationRequiredForAuthorization",
         stack({code(ZVErr_ZELP_RegistrationRequired), code(ZVErr_MC_AuthFailure)}), 0, "1.17",
         "ZelpAuthorizationFailed.RegistrationRequired", -1, UNTOUCHED, UNTOUCHED, ""},
        {"FeedHeader", ZVErr(ZVErr_MP4ParsedData), 0, "5.1", "DevicePlaybackError.FeedHeaderError", -1,
         UNTOUCHED, UNTOUCHED, ""},
        {"Aborted", stack({code(ZVErr_NetworkError), code(ZVErr_Aborted)}), 0, "0", "Aborted", -1, UNTOUCHED,
         UNTOUCHED, ""},
        {"StreamSetIncomplete", ZVErr(ZVErr_MC_StreamSetIncomplete), 0, "6.1", "Other.StreamSetIncomplete",
         -1, UNTOUCHED, UNTOUCHED, ""},
        {"MediaDuration", stack({code(ZVErr_MC_StreamingInitFailure), code(ZVErr_MC_MediaDurationError)}), 0,
         "4.1", "EncodingError.MediaDurationError", -1, UNTOUCHED, UNTOUCHED, ""},
        {"StreamingInit", ZVErr(ZVErr_MC_StreamingInitFailure), 0, "4.3",
         "EncodingError.StreamingInitFailure", -1, UNTOUCHED, UNTOUCHED, ""},
        {"Unknown", ZVErr(ZVErr_TimedOut), 0, "0", "UnknownError", -1, UNTOUCHED, UNTOUCHED,
         "UnknownError in ErrorCodeGen::getPlaybackFailureCode"},
    };
    return cases;
}

class PlaybackFailureCodeTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PlaybackFailureCodeTest, BuildsTheDottedPair) {
    const FailureCase& c = GetParam();
    std::string code = "stale", name = "stale", deviceCode = UNTOUCHED, deviceMessage = UNTOUCHED;
    int32_t timeout = 99;
    quorvex::test::ScopedRecordingSink sink;
    ErrorCodeGen::getPlaybackFailureCode(c.error, c.serverError, code, name, timeout, deviceCode,
                                         deviceMessage);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.text, name);
    EXPECT_EQ(c.timeout, timeout);
    EXPECT_EQ(c.deviceCode, deviceCode);
    EXPECT_EQ(c.deviceMessage, deviceMessage);
    const std::string logged = sink->joined(TRACE_LOG);
    if (*c.logged)
        EXPECT_NE(std::string::npos, logged.find(c.logged)) << logged;
    else
        EXPECT_EQ("", logged);
}

INSTANTIATE_TEST_SUITE_P(Rules, PlaybackFailureCodeTest, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct StreamingCase {
    const char* name;
    int32_t aseCode;
    int32_t networkCode;
    uint64_t networkTime;
    int32_t httpStatus;
    uint64_t httpTime;
    const char* code;
    const char* text;
};

class StreamingFailureCodeTest : public ::testing::TestWithParam<StreamingCase> {};

TEST_P(StreamingFailureCodeTest, ChoosesTheLatestFailure) {
    const StreamingCase& c = GetParam();
    std::string code = "stale", name = "stale";
    ErrorCodeGen::getStreamingFailureCode(c.aseCode, c.networkCode, "connectiontimeout", c.networkTime,
                                          c.httpStatus, c.httpTime, code, name);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.text, name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingFailureCodeTest,
    ::testing::Values(
        StreamingCase{"SameTimeHttp", -62, -57, 100, 404, 100, "3.2.404", "StreamingFailure.Http.404"},
        StreamingCase{"LaterNetwork", -62, -57, 101, 404, 100, "3.1.-57",
                      "StreamingFailure.Network.connectiontimeout"},
        StreamingCase{"TimesCompareUnsigned", -62, -57, uint64_t(-1), 404, 5, "3.1.-57",
                      "StreamingFailure.Network.connectiontimeout"},
        StreamingCase{"Status399IsNoHttpFailure", -5, 0, 0, 399, 0, "3.3.-5", "StreamingFailure.Other.-5"},
        StreamingCase{"NothingKnown", 0, 0, 0, 200, 0, "3.3", "StreamingFailure.Other"},
        StreamingCase{"MediaDurationWins", -201, -57, 1, 500, 2, "4.1", "EncodingError.MediaDurationError"},
        StreamingCase{"HeaderParse", -202, 0, 0, 0, 0, "4.2", "EncodingError.MediaHeaderParseError"}),
    [](const ::testing::TestParamInfo<StreamingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
