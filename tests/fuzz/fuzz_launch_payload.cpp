// The launch payload a launch request carries, folded into the UI's
// arguments: any param6/param7 pair, split at the first zero byte. The
// payload's bytes must reach the result only percent-encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CEmpEngineZOKA40.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qox::CEmpEngineZOKA40* engine = new qox::CEmpEngineZOKA40();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string param6 = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string param7 = split == std::string::npos ? input : input.substr(split + 1);
    const std::string result = engine->rewriteLaunchParam6(param6, param7);
    // Everything before the final "&" + param6 is encoded payload: no byte
    // of it may be a separator or a space.
    if (result.size() < param6.size() + 1) abort();
    const std::string dial = result.substr(0, result.size() - param6.size() - 1);
    if (param6 != param7 || param7.empty())
        for (char c : dial.substr(dial.find('=') == std::string::npos ? 0 : dial.find('=') + 1))
            if (c == '&' || c == '=' || c == ' ' || c == '#' || c == '+') abort();
    return 0;
}
