#include "MediaUtil.h"

#include <openssl/rand.h>

#include <locale>
#include <sstream>
#include <vector>

#include "IDeviceLib.h"
#include "ISystem.h"
#include "Manifest.h"
#include "StringFormatter.h"
#include "StringTokenizer.h"
#include "Time.h"
#include "TrackEntities.h"
#include "ZokApplication.h"

namespace quorvex {
namespace util {

namespace {

// Rows of (first input, results...) share one table, as the callers'
// numbers are small.
const int kTable[22] = {0, 1, 2, 1, 4, 5, 0, -1, -1, 1, 2, 3, 2, 6, 1, 0, -1, -1, 2, 2, 3, 4};

int lookup(int value, unsigned first, unsigned count, unsigned offset, int otherwise) {
    const unsigned index = static_cast<unsigned>(value) - first;
    if (static_cast<unsigned>(value) < first || index >= count) return otherwise;
    return kTable[offset + index];
}

uint32_t randomLow() {
    uint32_t value = 0;
    if (ZokApplication::instance()) {
        const std::shared_ptr<device::IDeviceLib> devices = device::IDeviceLib::instance();
        const std::shared_ptr<device::ISystem> system = devices ? devices->getSystem() : nullptr;
        if (system) value = system->getRandomValue();
    }
    // A failed device source answers 0: identifiers of one second would
    // then collide, so the crypto library's source stands in.
    if (value == 0 && RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) value = 0;
    return value;
}

}  // namespace

int mapMediaEnumA(int value) {
    return lookup(value, 0, 3, 0, -1);
}
int mapMediaEnumB(int value) {
    return lookup(value, 0, 3, 3, 0);
}
int mapMediaEnumC(int value) {
    return lookup(value, 1, 5, 6, -1);
}
int mapMediaEnumD(int value) {
    return lookup(value, 0, 3, 11, 0);
}
int mapMediaEnumE(int value) {
    return lookup(value, 2, 5, 14, -1);
}
int mapMediaEnumF(int value) {
    return lookup(value, 0, 3, 19, 0);
}

std::string formatCodeText(const std::string& text, int number) {
    return base::StringFormatter::format("%d %s", number, text.c_str());
}

int parseInteger(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in.unsetf(std::ios::basefield);
    int value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

bool parseCodeText(std::string& text, int& number, const std::string& key) {
    std::vector<std::string> tokens;
    base::StringTokenizer::tokenize(key, tokens, " ");
    if (tokens.size() != 2) return false;
    number = parseInteger(tokens[0]);
    text = tokens[1];
    return true;
}

std::string formatTrackText(const std::string& f1, const std::string& f2, const std::string& f3,
                            const std::string& f4) {
    return base::StringFormatter::format("%s| %s| %s| %s|", f1.c_str(), f2.c_str(), f3.c_str(), f4.c_str());
}

std::string formatLanguageDescription(const zelp::LanguageEntity& language) {
    // A record built without a display name still describes its language.
    const std::string name = language.displayName ? language.displayName->text.getValue() : std::string();
    return formatTrackText(language.bcp47, language.iso639_1, language.iso639_2, name);
}

bool parseLanguageDescription(std::string& f1, std::string& f2, std::string& f3, std::string& f4,
                              const std::string& text) {
    std::vector<std::string> tokens;
    base::StringTokenizer::tokenize(text, tokens, "|");
    if (tokens.size() < 4) return false;
    f1 = tokens[0];
    std::string* outputs[] = {&f2, &f3, &f4};
    for (int i = 0; i < 3; ++i) {
        const std::string& token = tokens[i + 1];
        if (token != " ") *outputs[i] = token.substr(1);
    }
    return true;
}

bool findStreamIndexes(int& mediaType, std::string& keyText, int& bitrate,
                       std::shared_ptr<ase::ManifestStream>& stream,
                       const std::shared_ptr<ase::Manifest>& manifest, int trackIndex, int streamIndex) {
    if (trackIndex < 0 || streamIndex < 0 || !manifest) return false;
    if (static_cast<size_t>(trackIndex) >= manifest->tracks.size()) return false;
    const std::shared_ptr<ase::ManifestTrack>& track = manifest->tracks[static_cast<size_t>(trackIndex)];
    mediaType = track->type;
    if (static_cast<size_t>(streamIndex) >= track->streams.size()) return false;
    stream = track->streams[static_cast<size_t>(streamIndex)];
    int profile = 0;
    if (!parseCodeText(keyText, profile, stream->streamKey)) return false;
    bitrate = stream->nominalBitrate;
    return true;
}

uint64_t newTransactionId() {
    const uint64_t high = static_cast<uint32_t>(base::Time::now().ms() / 1000);
    return (high << 32) | randomLow();
}

uint64_t newTransactionId(ZokLib&) {
    return newTransactionId();
}

std::string newTransactionIdString(ZokLib& lib) {
    std::ostringstream text;
    text << newTransactionId(lib);
    return text.str();
}

}  // namespace util
}  // namespace quorvex
