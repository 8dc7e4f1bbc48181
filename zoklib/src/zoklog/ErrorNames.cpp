#include "ErrorNames.h"

#include "Log.h"

namespace quorvex {
namespace zoklog {

std::string aseErrorName(int32_t code) {
    switch (code) {
        case -82:
            return "httptimeout";
        case -78:
        case -77:
        case -75:
        case -74:
        case -73:
        case -72:
        case -71:
        case -70:
        case -52:
            return "dnsfailure";
        case -76:
            return "dnsconnectionrefused";
        case -63:
            return "httperror";
        case -62:
        case -13:
            return "datatimeout";
        case -61:
        case -60:
            return "connectionreset";
        case -59:
            return "noroutetohost";
        case -58:
            return "connectionrefused";
        case -57:
            return "connectiontimeout";
        case -56:
            return "connectionerror";
        case -54:
            return "dnsnotfound";
        case -53:
            return "dnstimeout";
        case -50:
            return "socketerror";
        case -4:
            return "badcontent";
        case 0:
        case -1:
        case -17:
        case -19:
        case -65:
        case -66:
        case -67:
        case -202:
        case -203:
        case -300:
            return std::string();
        default:
            base::Log::warn(TRACE_PLAYBACK_REPORTER, "Unconverted AseErrorCode: %d", code);
            return std::string();
    }
}

std::string dnsErrorName(int32_t code) {
    switch (code) {
        case -78:
            return "destroyed";
        case -77:
            return "nomemory";
        case -76:
            return "connectionrefused";
        case -75:
            return "badname";
        case -74:
            return "refused";
        case -73:
            return "notimplemented";
        case -72:
            return "serverfail";
        case -71:
            return "malformed";
        case -70:
            return "nodata";
        case -54:
            return "notfound";
        case -53:
            return "timeout";
        default:
            return "unknown";
    }
}

}  // namespace zoklog
}  // namespace quorvex
