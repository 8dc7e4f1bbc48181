#ifndef QUORVEX_DEVICE_CONTENTPROFILE_H
#define QUORVEX_DEVICE_CONTENTPROFILE_H

#include <cstdint>
#include <string>

namespace quorvex {

// The encoded forms the service delivers: video 1 to 20, audio 0x6001 to
// 0x600B, subtitles 0xC001 and 0xC002. Towards the script and the control
// protocol each has a short name.
typedef int32_t ContentProfile;

namespace contentprofile {

struct Entry {
    ContentProfile value;
    const char* name;
};

// Every named profile, in value order.
inline const Entry* table(size_t* count) {
    static const Entry entries[] = {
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
    *count = sizeof(entries) / sizeof(entries[0]);
    return entries;
}

// The name of a profile; empty for a value without one.
inline std::string name(ContentProfile value) {
    size_t count = 0;
    const Entry* entries = table(&count);
    for (size_t i = 0; i < count; ++i)
        if (entries[i].value == value) return entries[i].name;
    return std::string();
}

// The profile of a name, exactly as listed; 0 for an unknown name.
inline ContentProfile fromName(const std::string& text) {
    size_t count = 0;
    const Entry* entries = table(&count);
    for (size_t i = 0; i < count; ++i)
        if (text == entries[i].name) return entries[i].value;
    return 0;
}

constexpr ContentProfile firstVideo = 1;
constexpr ContentProfile lastVideo = 20;

}  // namespace contentprofile
}  // namespace quorvex

#endif
