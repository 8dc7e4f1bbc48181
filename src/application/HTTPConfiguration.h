#ifndef QUORVEX_APPLICATION_HTTPCONFIGURATION_H
#define QUORVEX_APPLICATION_HTTPCONFIGURATION_H

#include <cstdint>
#include <string>

#include "ConfigurationOption.h"

namespace quorvex {

// The option group "ZEQD Options": the local HTTP bridge, its proxy, the
// bridge daemon and the shared secret that signs local URLs. Set once while
// the options are parsed on the start thread; only read afterwards.
class HTTPConfiguration {
public:
    static base::ConfigurationOptions getOptions();
    // Makes the default secret, parses through the application layer, then
    // validates ("Invalid HTTPConfiguration!" on standard error).
    static bool init(int argc, const char* const* argv, const base::ConfigurationOptions& options);
    // An enabled local server needs a secret of at least 20 characters; then
    // the data path must exist.
    static bool checkSecret();
    // A new default secret: Base64 of 20 random bytes; empty when the random
    // source fails.
    static std::string makeSecret();

    static constexpr size_t kMinimumSecretLength = 20;

    static inline bool allInterfaces = false;
    static inline bool disabled = true;
    static inline int32_t port = 6359;
    static inline int32_t proxyPort = 0;
    static inline std::string host = "127.0.0.1";
    static inline std::string executable = "./zeqd";
    // Never logged, never shown in usage or dumps.
    static inline std::string secret;
};

}  // namespace quorvex

#endif
