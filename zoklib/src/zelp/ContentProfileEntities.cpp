#include "ContentProfileEntities.h"

#include "ZelpElementNames.h"

namespace quorvex {
namespace zelp {

namespace {

struct ProfileName {
    ContentProfile value;
    const char* name;
};

const ProfileName kProfiles[] = {
    {1, "playready-mpeg4p2-piff"},
    {2, "playready-h264bpl30-piff"},
    {3, "playready-h264mpl30-piff"},
    {4, "playready-h264mpl31-piff"},
    {5, "playready-h264mpl40-piff"},
    {6, "playready-h264bpl30-dash"},
    {7, "playready-h264mpl30-dash"},
    {8, "playready-h264mpl31-dash"},
    {9, "playready-h264mpl40-dash"},
    {10, "playready-h264shpl30-dash"},
    {11, "playready-h264shpl31-dash"},
    {12, "playready-h264shpl40-dash"},
    {13, "nodrm-h264bpl13-dash"},
    {14, "none-h264mpl30-dash"},
    {15, "none-h264mpl31-dash"},
    {16, "none-h264mpl40-dash"},
    {17, "playready-h264mpl30-m2ts"},
    {18, "playready-h264mpl31-m2ts"},
    {19, "playready-h264mpl40-m2ts"},
    {20, "playready-h264mpl13-m2ts"},
    {0x6001, "ddplus-5.1-piff"},
    {0x6002, "heaac-2-piff"},
    {0x6003, "playready-oggvorbis-2-piff"},
    {0x6004, "playready-oggvorbis-2-dash"},
    {0x6005, "ddplus-5.1-dash"},
    {0x6006, "heaac-2-dash"},
    {0x6007, "playready-heaac-2-dash"},
    {0x6008, "heaac-2-elem"},
    {0x6009, "dd-5.1-elem"},
    {0x600A, "heaac-2-m2ts"},
    {0x600B, "dd-5.1-m2ts"},
    {0xC001, "simplesdh"},
    {0xC002, "dfxp-ls-sdh"},
};

}  // namespace

std::string contentProfileToName(ContentProfile profile) {
    for (const ProfileName& entry : kProfiles)
        if (entry.value == profile) return entry.name;
    return std::string();
}

ContentProfile contentProfileFromName(const std::string& name) {
    for (const ProfileName& entry : kProfiles)
        if (name == entry.name) return entry.value;
    return -1;
}

VideoProfileEntity::VideoProfileEntity(const std::string& namespacePrefix, const std::string& name)
    : ContentProfileEntity(namespacePrefix, names::contentProfiles::videoprofile, name) {}

AudioProfileEntity::AudioProfileEntity(const std::string& namespacePrefix, const std::string& name)
    : ContentProfileEntity(namespacePrefix, names::contentProfiles::audioprofile, name) {}

TimedTextProfileEntity::TimedTextProfileEntity(const std::string& namespacePrefix, const std::string& name)
    : ContentProfileEntity(namespacePrefix, names::contentProfiles::timedtextprofile, name) {}

MuxedProfileEntity::MuxedProfileEntity(const std::string& namespacePrefix, const std::string& name)
    : ContentProfileEntity(namespacePrefix, names::contentProfiles::muxedprofile, name) {}

}  // namespace zelp
}  // namespace quorvex
