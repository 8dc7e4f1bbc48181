#include "TrelkError.h"

namespace quorvex {
namespace trelk {

const char* trelkErrorName(int code) {
    switch (code) {
        case TrelkError_OK:
            return "TrelkError_OK";
        case TrelkError_UpnpInitFailed:
            return "TrelkError_UpnpInitFailed";
        case TrelkError_MongooseInitFailed:
            return "TrelkError_MongooseInitFailed";
        case TrelkError_StartAdvertisementFailed:
            return "TrelkError_StartAdvertisementFailed";
        case TrelkError_StartControlPointFailed:
            return "TrelkError_StartControlPointFailed";
        case TrelkError_CiphertextInsertPos:
            return "TrelkError_CiphertextInsertPos";
        case TrelkError_HmacInsertPos:
            return "TrelkError_HmacInsertPos";
        case TrelkError_EncryptFailed:
            return "TrelkError_EncryptFailed";
        case TrelkError_HmacFailed:
            return "TrelkError_HmacFailed";
        case TrelkError_SearchFailed:
            return "TrelkError_SearchFailed";
        case TrelkError_RevealPresenceFailed:
            return "TrelkError_RevealPresenceFailed";
        case TrelkError_UpnpCallFailed:
            return "TrelkError_UpnpCallFailed";
        case TrelkError_BadParameter:
            return "TrelkError_BadParameter";
        case TrelkError_OutOfMemory:
            return "TrelkError_OutOfMemory";
        case TrelkError_BadCall:
            return "TrelkError_BadCall";
        case TrelkError_BridgeInitFailed:
            return "TrelkError_BridgeInitFailed";
        case TrelkError_NetworkListenerInitFailed:
            return "TrelkError_NetworkListenerInitFailed";
        case TrelkError_NoConnection:
            return "TrelkError_NoConnection";
    }
    return "";
}

}  // namespace trelk
}  // namespace quorvex
