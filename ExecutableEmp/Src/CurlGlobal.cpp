#include "CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace qox {

bool CurlGlobal::init() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
    return ready;
}

}  // namespace qox
