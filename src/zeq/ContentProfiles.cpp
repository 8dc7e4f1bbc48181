#include "ContentProfiles.h"

#include "ContentProfileEntities.h"
#include "Manifest.h"

namespace quorvex {

namespace {
// The rows that contentProfileFromName answers before it hands the name on.
bool isEarlyProfile(ContentProfile profile) {
    return profile >= 1 && profile <= 7;
}
}  // namespace

ContentProfile contentProfileFromName(const std::string& name) {
    return zelp::contentProfileFromName(name);
}

ContentProfile laterContentProfileFromName(const std::string& name) {
    const ContentProfile profile = zelp::contentProfileFromName(name);
    return isEarlyProfile(profile) ? -1 : profile;
}

std::string contentProfileToName(ContentProfile profile) {
    return zelp::contentProfileToName(profile);
}

std::string profileToMimeType(ContentProfile profile) {
    return ase::mimeTypeForProfile(profile);
}

namespace zeq {

int32_t videoTypeFromString(const std::string& text) {
    if (text == "3D") return 1;
    if (text == "2D" || text == "default") return 0;
    return -1;
}

base::Variant scriptTime(const ScaledTime& time) {
    if (!time.valid) return base::Variant();
    return base::Variant(static_cast<long long>(time.milliseconds()));
}

}  // namespace zeq
}  // namespace quorvex
