#include "WRequestStatus.h"

namespace W {

const char* WSTATUS2STRING(int status) {
    switch (status) {
        case 0:
            return "WSTATUS_OK";
        case -1:
            return "WSTATUS_INVALID_ARGUMENT";
        case -3:
            return "WSTATUS_OUT_OF_MEMORY";
        case -5:
            return "WSTATUS_SECURE_CONNECTION_FAILED";
        case -6:
            return "WSTATUS_NOT_IMPLEMENTED";
        case -9:
            return "WSTATUS_NO_SUCH_REQUEST";
        case -13:
            return "WSTATUS_TRANSFER_FAILED";
        case -15:
            return "WSTATUS_NOT_SUPPORTED";
        case -16:
            return "WSTATUS_INVALID_RESPONSE";
        case -55:
            return "WSTATUS_EMPTY_LIST";
        case -56:
            return "WSTATUS_NOT_JSON";
        case -57:
            return "WSTATUS_JSON_EXCEPTION";
        case -58:
            return "WSTATUS_INTERNAL_ERROR";
        case -59:
            return "WSTATUS_NO_SERVER_TIME";
        case -100:
            return "WSTATUS_REQUEST_REFUSED";
        case -105:
            return "WSTATUS_REQUEST_FAILED";
        case -107:
            return "WSTATUS_RESPONSE_TOO_LARGE";
        case -108:
            return "WSTATUS_FILE_ERROR";
        case -200:
            return "WSTATUS_CONNECTION_FAILED";
        case -202:
            return "WSTATUS_NOT_LOGGED_IN";
        case -203:
            return "WSTATUS_PRECONDITION_FAILED";
        case -204:
            return "WSTATUS_SERVICE_ERROR";
        case -205:
            return "WSTATUS_BAD_REQUEST";
        case -208:
            return "WSTATUS_AUTHENTICATION_REFUSED";
        case -209:
            return "WSTATUS_SERVER_ERROR";
        case -210:
            return "WSTATUS_FORBIDDEN";
        case -211:
            return "WSTATUS_NOT_FOUND";
        case -212:
            return "WSTATUS_CONFLICT";
        case -403:
            return "WSTATUS_NO_FILE";
        case -500:
            return "WSTATUS_PARSE_EXCEPTION";
        case 100:
            return "WSTATUS_MORE_ITEMS";
        case 600:
            return "WSTATUS_CANCELLED";
        case 700:
            return "WSTATUS_ALREADY_CANCELLED";
        default:
            return "WSTATUS_UNKNOWN";
    }
}

}  // namespace W
