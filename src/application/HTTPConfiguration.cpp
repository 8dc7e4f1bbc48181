#include "HTTPConfiguration.h"

#include <cstdio>
#include <string>

#include "AppConfiguration.h"
#include "Base64.h"
#include "IZokLib.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {

namespace {
const char* const kRandomSource = "/dev/urandom";
}

base::ConfigurationOptions HTTPConfiguration::getOptions() {
    using O = base::ConfigurationOption;
    base::ConfigurationOptions options = AppConfiguration::getOptions();
    const base::ConfigurationOptions own = {
        O(0, nullptr, 0, nullptr, "ZEQD Options"),
        O('i', "zeqd-all-interfaces", O::Switch, &allInterfaces, "Allow ZEQD to bind to all interfaces."),
        O(0, "disable-zeqd", O::Switch, &disabled, "Disable the ZEQD/HTTP server."),
        O('p', "zeqd-port", O::Integer, &port, "Set the ZEQ port to <value>."),
        O('r', "zeqd-proxy-port", O::Integer, &proxyPort, "Set the ZEQ proxy port to <value>."),
        O('n', "zeqd-host", O::String, &host, "Set the ZEQ host to <value>."),
        O('e', "zeqd-executable", O::String, &executable, "Set the location to find a ZEQD."),
        O('s', "zeqd-secret", O::String | O::Secret, &secret, nullptr),
    };
    options.insert(options.end(), own.begin(), own.end());
    return options;
}

std::string HTTPConfiguration::makeSecret() {
    std::FILE* file = std::fopen(kRandomSource, "r");
    if (!file) {
        base::Log::warn(TRACE_STARTUP, "Failed to open %s!", kRandomSource);
        return std::string();
    }
    std::string bytes(20, '\0');
    const bool read = std::fread(&bytes[0], bytes.size(), 1, file) == 1;
    std::fclose(file);
    if (!read) {
        base::Log::warn(TRACE_STARTUP, "Failed to read %zu bytes from %s", bytes.size(), kRandomSource);
        return std::string();
    }
    return base::Base64::encode(bytes);
}

bool HTTPConfiguration::init(int argc, const char* const* argv, const base::ConfigurationOptions& options) {
    secret = makeSecret();
    if (!AppConfiguration::init(argc, argv, options)) return false;
    if (!checkSecret()) {
        std::fputs("Invalid HTTPConfiguration!\n", stderr);
        return false;
    }
    return true;
}

bool HTTPConfiguration::checkSecret() {
    if (port != 0 && !disabled && secret.size() < kMinimumSecretLength) {
        base::Log::error(TRACE_ZEQ, "Shared secret too short.");
        return false;
    }
    return AppConfiguration::isValid();
}

}  // namespace quorvex
