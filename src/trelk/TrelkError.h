#ifndef QUORVEX_TRELK_TRELKERROR_H
#define QUORVEX_TRELK_TRELKERROR_H

namespace quorvex {
namespace trelk {

// Result and error codes of multi-device control. They travel as plain
// integers; the groups start at 0, 100, 200, 300 and 400.
enum TrelkError {
    TrelkError_OK = 0,
    TrelkError_UpnpInitFailed = 1,
    TrelkError_MongooseInitFailed = 2,
    TrelkError_StartAdvertisementFailed = 3,
    TrelkError_StartControlPointFailed = 4,
    TrelkError_CiphertextInsertPos = 5,
    TrelkError_HmacInsertPos = 6,
    TrelkError_EncryptFailed = 7,
    TrelkError_HmacFailed = 8,
    TrelkError_SearchFailed = 9,
    TrelkError_RevealPresenceFailed = 10,
    TrelkError_UpnpCallFailed = 11,
    TrelkError_BadParameter = 100,
    TrelkError_OutOfMemory = 101,
    TrelkError_BadCall = 102,
    TrelkError_BridgeInitFailed = 200,
    TrelkError_NetworkListenerInitFailed = 300,
    TrelkError_NoConnection = 400,
};

// The name of a code ("TrelkError_BadCall"), or "" for a value that is no
// code. The same constant text every time; any thread.
const char* trelkErrorName(int code);

}  // namespace trelk
}  // namespace quorvex

#endif
