#include "MimeCodec.h"

#include <sstream>

namespace quorvex {
namespace ase {

namespace {
// Standard extraction in hexadecimal or decimal: leading blanks skipped,
// stops at the first character that is not part of the number.
template <typename T>
bool readNumber(const std::string& text, bool hexadecimal, T& value) {
    std::istringstream in(text);
    if (hexadecimal) in >> std::hex;
    return static_cast<bool>(in >> value);
}

// After the second "'" of an extended value; npos when there is none.
size_t afterCharsetAndLanguage(const std::string& text) {
    const size_t first = text.find('\'');
    if (first == std::string::npos) return std::string::npos;
    const size_t second = text.find('\'', first + 1);
    return second == std::string::npos ? std::string::npos : second + 1;
}

template <typename Map, typename Value>
bool lookup(const Map& map, size_t n, Value& out) {
    const auto found = map.find(n);
    if (found == map.end()) return false;
    out = found->second;
    return true;
}
}  // namespace

MimeCodec::MimeCodec(const MimeType& mime) {
    std::string codecs;
    if (mime.getParameter("codecs", codecs)) {
        parseList(codecs, 0);
    } else if (mime.getParameter("codecs*", codecs)) {
        const size_t start = afterCharsetAndLanguage(codecs);
        if (start != std::string::npos) parseList(codecs, start);
    } else {
        m_valid = true;
    }
}

bool MimeCodec::parseCodecs(const std::string& text, bool extended) {
    size_t start = 0;
    if (extended) {
        start = afterCharsetAndLanguage(text);
        if (start == std::string::npos) return m_valid = false;
    }
    return parseList(text, start);
}

bool MimeCodec::parseList(const std::string& text, size_t start) {
    m_valid = false;
    std::vector<std::string> entries, pieces;
    splitTrimmed(text, start, ',', entries);
    for (const std::string& entry : entries) {
        splitTrimmed(entry, 0, '.', pieces);
        const std::string& id = pieces[0];
        if (id == "mp4a") {
            m_audioTypes.push_back(MP4A);
            Mpeg4AudioParameters parameters;
            if (pieces.size() < 2 || !readNumber(pieces[1], true, parameters.objectTypeIndication))
                return false;
            if (parameters.objectTypeIndication == 0x40 &&
                (pieces.size() != 3 || !readNumber(pieces[2], false, parameters.audioObjectType)))
                return false;
            m_mpeg4Audio[m_audioTypes.size() - 1] = parameters;
        } else if (id == "ec-3") {
            m_audioTypes.push_back(EC3);
        } else if (id == "mp4v") {
            m_videoTypes.push_back(MP4V);
            Mpeg4VideoParameters parameters;
            if (pieces.size() < 2 || !readNumber(pieces[1], true, parameters.objectTypeIndication))
                return false;
            if (parameters.objectTypeIndication == 0x20 &&
                (pieces.size() != 3 || !readNumber(pieces[2], false, parameters.profileLevelIndication)))
                return false;
            m_mpeg4Video[m_videoTypes.size() - 1] = parameters;
        } else if (id == "avc1" || id == "avc2" || id == "svc1" || id == "mvc1" || id == "mvc2") {
            m_videoTypes.push_back(id == "avc1"   ? AVC1
                                   : id == "avc2" ? AVC2
                                   : id == "svc1" ? SVC1
                                   : id == "mvc1" ? MVC1
                                                  : MVC2);
            uint32_t value = 0;
            if (pieces.size() != 2 || !readNumber(pieces[1], true, value)) return false;
            AvcParameters parameters;
            parameters.profile = value >> 16 & 0xFF;
            parameters.constraintFlags = value >> 8 & 0xFF;
            parameters.level = value & 0xFF;
            m_avc[m_videoTypes.size() - 1] = parameters;
        }
    }
    return m_valid = true;
}

bool MimeCodec::getMpeg4AudioParameters(size_t n, Mpeg4AudioParameters& out) const {
    return lookup(m_mpeg4Audio, n, out);
}
bool MimeCodec::getMpeg4VideoParameters(size_t n, Mpeg4VideoParameters& out) const {
    return lookup(m_mpeg4Video, n, out);
}
bool MimeCodec::getAvcParameters(size_t n, AvcParameters& out) const {
    return lookup(m_avc, n, out);
}

}  // namespace ase
}  // namespace quorvex
