#include "Manifest.h"

namespace quorvex {
namespace ase {

namespace {
struct Placement {
    const ManifestServingLocation* location = nullptr;
    const ManifestServer* server = nullptr;
};

// The URL's location and server in its manifest; both null when a link is
// gone or the manifest does not name them.
Placement place(const ManifestUrl& url) {
    const auto stream = url.stream.lock();
    const auto track = stream ? stream->track.lock() : nullptr;
    const auto manifest = track ? track->manifest.lock() : nullptr;
    if (!manifest) return {};
    Placement placement;
    for (const auto& location : manifest->servingLocations)
        if (location && location->id == url.locationId) {
            placement.location = location.get();
            break;
        }
    const auto server = manifest->servers.find(url.serverId);
    if (server != manifest->servers.end()) placement.server = server->second.get();
    if (!placement.location || !placement.server) return {};
    return placement;
}
}  // namespace

bool ManifestUrl::UrlCompareLess::operator()(const ManifestUrl& a, const ManifestUrl& b) const {
    const Placement pa = place(a), pb = place(b);
    if (!pa.location || !pb.location) return pa.location && !pb.location;
    if (pa.location->level != pb.location->level) return pa.location->level < pb.location->level;
    if (pa.location->rank != pb.location->rank) return pa.location->rank < pb.location->rank;
    return pa.server->rank < pb.server->rank;
}

std::string mimeTypeForProfile(int32_t profile) {
    if (profile == 1) return "video/mp4";
    if (profile >= 2 && profile <= 16) return "video/x-qvrx-mp4";
    if (profile >= 17 && profile <= 20) return "video/mpeg";
    switch (profile) {
        case 0x6001:
        case 0x6002:
        case 0x6005:
        case 0x6006:
        case 0x6007:
            return "audio/mp4";
        case 0x6003:
        case 0x6004:
            return "audio/ogg;codec=";
        case 0x6008:
        case 0x6009:
        case 0x600A:
        case 0x600B:
            return "audio/mpeg";
        case 0xC001:
            return "text/simplesdh";
        case 0xC002:
            return "text/dfxp-ls-sdh";
        default:
            return std::string();
    }
}

}  // namespace ase

std::string profileToCodecs(int32_t profile) {
    switch (profile) {
        case 1:
            return "mp4v.20";
        case 2:
        case 6:
        case 13:
            return "avc1.42001E";
        case 3:
        case 7:
        case 14:
        case 17:
            return "avc1.4D021E";
        case 4:
        case 8:
        case 15:
        case 18:
            return "avc1.4D021F";
        case 5:
        case 9:
        case 16:
            return "avc1.4D0228";
        case 10:
            return "avc1.64001E,avc1.80001E";
        case 11:
            return "avc1.64001F,avc1.80001F";
        case 12:
            return "avc1.640028,avc1.800028";
        case 19:
            return "avc1.4D4028";
        case 20:
            return "avc1.42000D";
        case 0x6001:
        case 0x6005:
            return "ec-3";
        case 0x6002:
        case 0x6006:
        case 0x6007:
        case 0x6008:
        case 0x600A:
            return "mp4a.40.2";
        case 0x6003:
        case 0x6004:
            return "ovrb";
        case 0x6009:
        case 0x600B:
            return "ac-3";
        case 0xC001:
            return "simplesdh";
        case 0xC002:
            return "dfxp-ls-sdh";
        default:
            return std::string();
    }
}

}  // namespace quorvex
