#ifndef QUORVEX_UTIL_MEDIAUTIL_H
#define QUORVEX_UTIL_MEDIAUTIL_H

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {

class ZokLib;

namespace ase {
class Manifest;
class ManifestStream;
}  // namespace ase

namespace zelp {
class LanguageEntity;
}  // namespace zelp

namespace util {

// Conversions between the media enumerations of the manifest records, media
// control and the control-protocol messages; out of range (negative
// included) gives each table's default.
int mapMediaEnumA(int value);  // track media type -> notification media type
int mapMediaEnumB(int value);  // audio kind -> stored number
int mapMediaEnumC(int value);  // stored number -> audio kind
int mapMediaEnumD(int value);  // text kind -> stored number
int mapMediaEnumE(int value);  // stored number -> text kind
int mapMediaEnumF(int value);

// Stream keys: "<number> <text>".
std::string formatCodeText(const std::string& text, int number);
// Exactly two blank-separated tokens: the number (its base from its
// prefix) and the text; false (outputs untouched) otherwise.
bool parseCodeText(std::string& text, int& number, const std::string& key);
// One integer, hexadecimal after "0x", octal after "0"; 0 when none.
int parseInteger(const std::string& text);

// Language descriptions: "f1| f2| f3| f4|".
std::string formatTrackText(const std::string& f1, const std::string& f2, const std::string& f3,
                            const std::string& f4);
// The control protocol's language record as a track's description: its
// bcp47, iso639-1 and iso639-2 values and its display name.
std::string formatLanguageDescription(const zelp::LanguageEntity& language);
// False (outputs untouched) with fewer than four fields; an empty field
// (a lone blank) leaves its output as it was.
bool parseLanguageDescription(std::string& f1, std::string& f2, std::string& f3, std::string& f4,
                              const std::string& text);

// The media type, key text, bitrate and stream of a track's stream; false
// when an index is out of range (mediaType is set once the track exists).
bool findStreamIndexes(int& mediaType, std::string& keyText, int& bitrate,
                       std::shared_ptr<ase::ManifestStream>& stream,
                       const std::shared_ptr<ase::Manifest>& manifest, int trackIndex, int streamIndex);

// The wall-clock seconds in the high 32 bits, 32 random bits in the low
// ones: the device's random source, else the crypto library's.
uint64_t newTransactionId(ZokLib& lib);
std::string newTransactionIdString(ZokLib& lib);
// The same without a core library at hand.
uint64_t newTransactionId();

}  // namespace util
}  // namespace quorvex

#endif
