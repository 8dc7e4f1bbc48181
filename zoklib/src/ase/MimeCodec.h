#ifndef QUORVEX_ASE_MIMECODEC_H
#define QUORVEX_ASE_MIMECODEC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MimeType.h"

namespace quorvex {
namespace ase {

// The codecs of a MIME type's "codecs" parameter (RFC 6381): one entry per
// audio or video codec in list order, with the parameters of the MPEG-4 and
// AVC families. Unknown identifiers are skipped.
class MimeCodec {
public:
    enum AudioType { MP4A = 1, EC3 = 2 };
    enum VideoType { MP4V = 1, AVC1 = 2, AVC2 = 3, SVC1 = 4, MVC1 = 5, MVC2 = 6 };

    struct Mpeg4AudioParameters {
        int32_t objectTypeIndication = 0;
        // 0 unless the object type is MPEG-4 audio (0x40).
        int32_t audioObjectType = 0;
    };
    struct Mpeg4VideoParameters {
        int32_t objectTypeIndication = 0;
        // 0 unless the object type is MPEG-4 visual (0x20).
        int32_t profileLevelIndication = 0;
    };
    struct AvcParameters {
        int32_t profile = 0;
        int32_t constraintFlags = 0;
        int32_t level = 0;
    };

    MimeCodec() = default;
    // From "codecs", else the extended "codecs*" (charset'language'list);
    // valid and empty when the type has neither.
    explicit MimeCodec(const MimeType& mime);

    // Parses into an empty description; extended skips the charset and
    // language fields up to the second "'".
    bool parseCodecs(const std::string& text, bool extended);

    bool valid() const { return m_valid; }
    const std::vector<AudioType>& audioTypes() const { return m_audioTypes; }
    const std::vector<VideoType>& videoTypes() const { return m_videoTypes; }
    bool getMpeg4AudioParameters(size_t n, Mpeg4AudioParameters& out) const;
    bool getMpeg4VideoParameters(size_t n, Mpeg4VideoParameters& out) const;
    bool getAvcParameters(size_t n, AvcParameters& out) const;

private:
    bool parseList(const std::string& text, size_t start);

    bool m_valid = false;
    std::vector<AudioType> m_audioTypes;
    std::vector<VideoType> m_videoTypes;
    std::map<size_t, Mpeg4AudioParameters> m_mpeg4Audio;
    std::map<size_t, Mpeg4VideoParameters> m_mpeg4Video;
    std::map<size_t, AvcParameters> m_avc;
};

}  // namespace ase
}  // namespace quorvex

#endif
