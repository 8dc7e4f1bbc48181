#ifndef QUORVEX_MEDIACONTROL_AUTHORIZATIONSETTINGS_H
#define QUORVEX_MEDIACONTROL_AUTHORIZATIONSETTINGS_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace mediacontrol {

// The streaming settings that open rereads for every session: whether the
// manifest cache is used, and how often and how far apart a title's
// authorisation is tried when the network fails.
struct AuthorizationSettings {
    bool useManifestCache = true;
    // At least 1: a session always makes one attempt.
    int32_t retryCount = 2;
    int32_t retryDelaySeconds = 1;

    // From the texts of "useManifestCache", "zelpNetworkRetryCount" and
    // "zelpNetworkRetryDelay" (empty when absent). A count that does not
    // parse keeps the default of 2 with a warning, one below 1 becomes 1: a
    // count of 0 would end the loop without an attempt and without a
    // manifest.
    static AuthorizationSettings fromTexts(const std::string& useManifestCache, const std::string& retryCount,
                                           const std::string& retryDelay);
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
