// Feeds arbitrary CONNECT targets to the proxy: the host it takes from one
// either is refused as a certificate file name or names a file directly in
// the proxy's certificate folder, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HTTPProxy.h"
#include "ProxyCertificates.h"

using namespace quorvex::application::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    std::string host;
    std::string port;
    if (!HTTPProxy::connectTarget(target, host, port)) return 0;
    if (host.empty()) __builtin_trap();
    if (!ProxyCertificates::isHostName(host)) return 0;
    if (host.find('/') != std::string::npos || host.find('\0') != std::string::npos || host == "." ||
        host == "..")
        __builtin_trap();
    for (const char c : port)
        if (c < '0' || c > '9') __builtin_trap();
    return 0;
}
