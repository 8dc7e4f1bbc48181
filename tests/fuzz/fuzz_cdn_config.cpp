// The "cdnconfig" parameter, a JSON array of per-CDN-type settings read from
// the engine's configuration: reading it never throws or reads outside the
// text, every entry has a type, and a URL of each type counts its failures
// against the threshold it got.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SingleStreamingLocationSet.h"
#include "StreamingLocationLevel.h"

using namespace quorvex::ase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CdnParamTable table = StreamingLocationLevel::parseCdnConfig(text);
    auto url = std::make_shared<ManifestUrl>();
    url->url = quorvex::net::AseUrl("http://cdn.test/a");
    for (const auto& entry : table) {
        if (entry.first.empty() || !entry.second) __builtin_trap();
        ServingUrl serving(url, entry.second, nullptr);
        if (serving.failureThreshold != static_cast<uint32_t>(entry.second->connectionFailureThreshold))
            __builtin_trap();
        for (int i = 0; i < 4; ++i) serving.recordFailure(-60, 1, 0);
        const bool reached = serving.failureThreshold <= 4;
        if (reached != (serving.status == LOCATION_FAILED)) __builtin_trap();
    }
    return 0;
}
