#ifndef QUORVEX_TRELK_DIALDEVICEINFO_H
#define QUORVEX_TRELK_DIALDEVICEINFO_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace trelk {

class TrelkInternal;

// What one device-information request brought back.
struct DialFetchResult {
    bool transferred = false;   // the transfer itself succeeded
    int32_t status = 0;         // the HTTP status, 0 when there was none
    std::string transferError;  // the transport's text for its result
    std::string headerLines;    // every received header line with a colon
    std::string body;
};

// Raises the device-information event of one request on the core's
// listeners, on the calling thread: for a transferred 200 answer the
// response's header map and the body's XML map (empty when the body is not
// XML), for anything else two empty maps after an error log line. The
// caller's USN and service type travel unchanged.
void reportDialDeviceInfo(TrelkInternal& core, const std::string& url, const std::string& usn,
                          const std::string& serviceType, const DialFetchResult& result);

}  // namespace trelk
}  // namespace quorvex

#endif
