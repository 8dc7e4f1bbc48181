// Feeds arbitrary text to the reader of the persisted connectivity
// parameters. The string written from what it read must read back to the
// same settings: writing and reading agree whatever was stored.
#include "IpConnectivityManager.h"
#include "ZokIpConnectivityManager.h"

#include <cstddef>
#include <cstdint>
#include <string>

using quorvex::net::IpConnectivityManager;
using quorvex::util::ZokIpConnectivityManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IpConnectivityManager read;
    ZokIpConnectivityManager::applyParameterString(text, read);
    const std::string written = ZokIpConnectivityManager::parameterString(read);
    IpConnectivityManager again;
    ZokIpConnectivityManager::applyParameterString(written, again);
    if (ZokIpConnectivityManager::parameterString(again) != written) __builtin_trap();
    ZokIpConnectivityManager::toNumber(text);
    return 0;
}
