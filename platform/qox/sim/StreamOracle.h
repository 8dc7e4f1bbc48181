#ifndef QOX_SIM_STREAMORACLE_H
#define QOX_SIM_STREAMORACLE_H

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace qoxsim {

// What the simulated TV player checks in every packet it takes, so that a
// test fails on a stream a real decoder would choke on: subsample maps that
// add up, Annex-B start codes and parameter sets before every IDR picture
// and at the start of each run, codec strings that match the SPS, ADTS
// headers that frame the sample, audio times that never go back, no video
// time twice. Encrypted samples are decrypted first when a test key is set
// (AES-128-CTR as PIFF uses it). With a dump folder it writes the
// elementary streams and a PTS log there. Not thread-safe: the player's
// lock guards it.
class StreamOracle {
public:
    ~StreamOracle();

    void setVideoCodec(const std::string& codec) { m_videoCodec = codec; }
    void setAudioCodec(const std::string& codec);
    // 16 key bytes, or empty for none.
    void setKey(const std::string& key) { m_key = key; }
    void setDumpFolder(const std::string& folder);

    void video(std::string view0, std::string view1, int64_t pts, bool encrypted, const std::string& iv,
               const std::string& map0, const std::string& map1);
    void audio(const std::string& sample, int64_t pts);
    // A new run starts for that stream: parameter sets and times afresh.
    void flushVideo();
    void flushAudio();
    void fail(const std::string& what);

    const std::vector<std::string>& failures() const { return m_failures; }
    // Decrypts the encrypted runs of sample in place; false for a broken map.
    static bool decrypt(std::string& sample, const std::string& key, const std::string& iv,
                        const std::string& map);
    // The (clear, encrypted) pairs of a map text; false when it is not whole
    // pairs or does not add up to size.
    static bool parseMap(const std::string& map, uint32_t size, std::vector<uint32_t>& entries);

private:
    void checkAvc(const std::string& sample, int64_t pts, const char* view);
    void write(FILE*& file, const char* name, const std::string& bytes);
    void log(const std::string& line);

    std::string m_videoCodec;
    std::string m_audioCodec;
    std::string m_key;
    std::string m_folder;
    bool m_needParameterSets = true;
    bool m_haveAudioPts = false;
    int64_t m_lastAudioPts = 0;
    std::set<int64_t> m_videoPts;
    std::vector<std::string> m_failures;
    FILE* m_video0 = nullptr;
    FILE* m_video1 = nullptr;
    FILE* m_audio = nullptr;
    FILE* m_ptsLog = nullptr;
};

}  // namespace qoxsim

#endif
