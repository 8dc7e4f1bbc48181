// The request service's class-level helpers: texts, the answer envelope and
// the status tables.
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "NVLog.h"
#include "NorvaAnswer.h"
#include "NorvaService.h"

namespace W {

std::string NorvaService::int2str(unsigned int value) {
    return std::to_string(value);
}

std::string NorvaService::space2Char(std::string& text) {
    for (char& c : text)
        if (c == ' ') c = '+';
    return text;
}

int NorvaService::ExtractErrorCodeInInt(const std::string& stat, const Json::Value& err, std::string& msg) {
    try {
        if (stat.size() >= 2 && strncasecmp(stat.c_str(), "OK", 2) == 0 && err.empty()) return 0;
        const std::string code = NorvaAnswer::text(err, "code");
        const std::string message = NorvaAnswer::text(err, "msg");
        NV_TRACE(0, "[%s:%d] Error Code:%s   ErrorMsg:%s\n", __FUNCTION__, __LINE__, code.c_str(),
                 message.c_str());
        msg = message;
        const long n = std::strtol(code.c_str(), nullptr, 10);
        const long status = n < -9000 ? n + 9000 : -9000 - n;
        // An error envelope is never success, whatever its code; codes far
        // out of range stay negative.
        if (status == 0) return -9000;
        if (status > 0 || status < INT32_MIN) return -9000;
        return static_cast<int>(status);
    } catch (const std::exception& error) {
        NV_TRACE(0, "Exception Caught: %s", error.what());
        return -57;
    }
}

int NorvaService::ExtractErrorCodeInInt(const std::string& payload, std::string& msg) {
    Json::Value root;
    if (!NorvaAnswer::parse(payload, root)) return -56;
    try {
        const Json::Value& rsp = static_cast<const Json::Value&>(root)["rsp"];
        return ExtractErrorCodeInInt(NorvaAnswer::text(rsp, "stat"), rsp["err"], msg);
    } catch (const std::exception& error) {
        NV_TRACE(0, "Exception Caught: %s", error.what());
        return -57;
    }
}

int NorvaService::getNorvaSTATUS(HTTP_RESPONSE_CODE code) {
    switch (code) {
        case 200:
        case 201:
        case 304:
            return 0;
        case 400:
        case 403:
            return 141;
        case 401:
            return 142;
        case 404:
        case 410:
            return 45;
        case 409:
        case 412:
            return 44;
        case 500:
            return 43;
        default:
            return 255;
    }
}

int NorvaService::getNorvaSTATUS(const std::string& code) {
    static const struct {
        const char* code;
        int status;
    } kCodes[] = {
        {"206", 142}, {"207", 142}, {"600", 142}, {"100", 1},   {"101", 1},   {"102", 1},
        {"103", 1},   {"104", 1},   {"105", 1},   {"106", 1},   {"107", 1},   {"108", 1},
        {"109", 1},   {"110", 1},   {"209", 1},   {"210", 1},   {"211", 1},   {"212", 1},
        {"204", 101}, {"205", 101}, {"208", 101}, {"500", 101}, {"501", 101}, {"502", 101},
        {"601", 101}, {"603", 101}, {"602", 21},  {"610", 21},  {"OK", 0},
    };
    for (const auto& entry : kCodes)
        if (code == entry.code) return entry.status;
    return 255;
}

int NorvaService::getBrastleSTATUS(GSTATUS status) {
    if (status == 0 || status == 600) return status;
    if (status >= 61 && status <= 67) return -5;
    switch (status) {
        case 1:
            return -1;
        case 5:
            return -3;
        case 21:
        case 25:
            return -200;
        case 22:
        case 23:
        case 26:
        case 27:
        case 28:
            return -13;
        case 24:
            return -500;
        case 29:
        case 43:
            return -107;
        case 30:
        case 142:
            return -202;
        case 41:
            return -100;
        case 42:
            return -105;
        case 44:
            return -203;
        case 45:
        case 141:
            return -205;
        case 81:
            return -108;
        case 102:
            return -9;
        default:
            return -16;
    }
}

bool NorvaService::HasHTTPOKStatus(HTTP_RESPONSE_CODE code) {
    return code == 200 || code == 204;
}

}  // namespace W
