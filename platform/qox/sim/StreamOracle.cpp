#include "StreamOracle.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstring>
#include <memory>

namespace qoxsim {

namespace {

uint32_t nativeWord(const char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// The start of every NAL unit (the byte after its start code); empty when
// the sample does not begin with a start code.
std::vector<size_t> nalStarts(const std::string& sample) {
    std::vector<size_t> starts;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(sample.data());
    const size_t n = sample.size();
    if (!(n >= 4 && b[0] == 0 && b[1] == 0 && ((b[2] == 0 && b[3] == 1) || b[2] == 1))) return starts;
    for (size_t i = 0; i + 2 < n; ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    return starts;
}

}  // namespace

StreamOracle::~StreamOracle() {
    for (FILE* file : {m_video0, m_video1, m_audio, m_ptsLog})
        if (file) std::fclose(file);
}

void StreamOracle::setAudioCodec(const std::string& codec) {
    m_audioCodec = codec;
}

void StreamOracle::setDumpFolder(const std::string& folder) {
    m_folder = folder;
}

void StreamOracle::fail(const std::string& what) {
    m_failures.push_back(what);
    log("FAIL " + what);
}

void StreamOracle::log(const std::string& line) {
    if (m_folder.empty()) return;
    if (!m_ptsLog) m_ptsLog = std::fopen((m_folder + "/pts.log").c_str(), "w");
    if (!m_ptsLog) return;
    std::fprintf(m_ptsLog, "%s\n", line.c_str());
    std::fflush(m_ptsLog);
}

void StreamOracle::write(FILE*& file, const char* name, const std::string& bytes) {
    if (m_folder.empty() || bytes.empty()) return;
    if (!file) file = std::fopen((m_folder + "/" + name).c_str(), "wb");
    if (!file) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

bool StreamOracle::parseMap(const std::string& map, uint32_t size, std::vector<uint32_t>& entries) {
    entries.clear();
    if (map.size() % 8 != 0) return false;
    uint64_t total = 0;
    for (size_t at = 0; at < map.size(); at += 4) {
        entries.push_back(nativeWord(map.data() + at));
        total += entries.back();
    }
    return total == size;
}

bool StreamOracle::decrypt(std::string& sample, const std::string& key, const std::string& iv,
                           const std::string& map) {
    std::vector<uint32_t> entries;
    if (key.size() != 16 || !parseMap(map, uint32_t(sample.size()), entries)) return false;
    unsigned char counter[16] = {};
    if (iv.size() != 8 && iv.size() != 16) return false;
    std::memcpy(counter, iv.data(), iv.size());
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()), counter) != 1)
        return false;
    // One key stream runs through all encrypted runs of the sample.
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); i += 2) {
        at += entries[i];
        const uint32_t length = entries[i + 1];
        if (length == 0) continue;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&sample[at]);
        int produced = 0;
        if (EVP_DecryptUpdate(context.get(), bytes, &produced, bytes, int(length)) != 1) return false;
        at += length;
    }
    return true;
}

void StreamOracle::checkAvc(const std::string& sample, int64_t pts, const char* view) {
    const std::vector<size_t> starts = nalStarts(sample);
    const std::string where = std::string(view) + " pts " + std::to_string(pts);
    if (starts.empty()) {
        fail("video sample without an Annex-B start code at " + where);
        return;
    }
    bool sps = false, pps = false, idr = false, slice = false;
    for (size_t start : starts) {
        if (start >= sample.size()) continue;
        const int type = static_cast<unsigned char>(sample[start]) & 0x1f;
        if (type == 7 && start + 3 < sample.size()) {
            sps = true;
            if (m_videoCodec.size() == 11 &&
                (m_videoCodec.compare(0, 5, "avc1.") == 0 || m_videoCodec.compare(0, 5, "avc3.") == 0)) {
                char expected[8];
                std::snprintf(expected, sizeof(expected), "%02X%02X%02X",
                              static_cast<unsigned char>(sample[start + 1]),
                              static_cast<unsigned char>(sample[start + 2]),
                              static_cast<unsigned char>(sample[start + 3]));
                if (strcasecmp(expected, m_videoCodec.c_str() + 5) != 0)
                    fail("codec string " + m_videoCodec + " does not match the SPS " + expected);
            }
        }
        if (type == 8) pps = true;
        if (type >= 1 && type <= 5 && !slice) {
            slice = true;
            if (type == 5) idr = true;
            if ((idr || m_needParameterSets) && !(sps && pps))
                fail("no SPS/PPS before the first picture of a fragment at " + where);
        }
    }
    // Every access unit holds a picture.
    if (!slice) fail("video sample without a picture at " + where);
    m_needParameterSets = false;
}

void StreamOracle::video(std::string view0, std::string view1, int64_t pts, bool encrypted,
                         const std::string& iv, const std::string& map0, const std::string& map1) {
    bool readable = true;
    if (encrypted) {
        std::vector<uint32_t> entries;
        if (!parseMap(map0, uint32_t(view0.size()), entries))
            fail("subsample map of view 0 does not add up at pts " + std::to_string(pts));
        if (!view1.empty() && !parseMap(map1, uint32_t(view1.size()), entries))
            fail("subsample map of view 1 does not add up at pts " + std::to_string(pts));
        if (m_key.empty()) {
            readable = false;
        } else {
            if (!decrypt(view0, m_key, iv, map0) || (!view1.empty() && !decrypt(view1, m_key, iv, map1)))
                fail("cannot decrypt the sample at pts " + std::to_string(pts));
        }
    }
    if (readable) {
        if (m_videoCodec.compare(0, 3, "avc") == 0 || m_videoCodec.empty()) checkAvc(view0, pts, "view 0");
    }
    if (!m_videoPts.insert(pts).second) fail("video pts " + std::to_string(pts) + " twice");
    write(m_video0, "video0.h264", view0);
    write(m_video1, "video1.h264", view1);
    log("V " + std::to_string(pts));
}

void StreamOracle::audio(const std::string& sample, int64_t pts) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(sample.data());
    const std::string where = " at pts " + std::to_string(pts);
    const bool aac = m_audioCodec.compare(0, 4, "mp4a") == 0;
    const bool ac3 = m_audioCodec.compare(0, 4, "ec-3") == 0 || m_audioCodec.compare(0, 4, "ac-3") == 0;
    if (aac) {
        if (sample.size() < 7 || b[0] != 0xff || (b[1] & 0xf0) != 0xf0) {
            fail("AAC sample without an ADTS header" + where);
        } else {
            const uint32_t length = uint32_t(b[3] & 3) << 11 | uint32_t(b[4]) << 3 | b[5] >> 5;
            if (length != sample.size())
                fail("ADTS frame length " + std::to_string(length) + " for a sample of " +
                     std::to_string(sample.size()) + where);
        }
    } else if (ac3 && (sample.size() < 2 || b[0] != 0x0b || b[1] != 0x77)) {
        fail("AC-3 sample without its sync word" + where);
    }
    if (m_haveAudioPts && pts < m_lastAudioPts)
        fail("audio pts " + std::to_string(pts) + " after " + std::to_string(m_lastAudioPts));
    m_haveAudioPts = true;
    m_lastAudioPts = pts;
    write(m_audio, ac3 ? "audio.ec3" : "audio.aac", sample);
    log("A " + std::to_string(pts));
}

void StreamOracle::flushVideo() {
    m_needParameterSets = true;
    m_videoPts.clear();
    log("FLUSH V");
}

void StreamOracle::flushAudio() {
    m_haveAudioPts = false;
    log("FLUSH A");
}

}  // namespace qoxsim
