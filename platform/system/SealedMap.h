#ifndef QUORVEX_PLATFORM_SEALEDMAP_H
#define QUORVEX_PLATFORM_SEALEDMAP_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace platform {

// The device's encrypted copy of the secure store: an ordered map of byte
// strings sealed with AES-256-GCM.
//
// Sealed form (the file "systemData.secure"):
//   offset  0, 4 bytes   magic "ZVSM"
//   offset  4, 1 byte    format version 1
//   offset  5, 12 bytes  nonce, fresh from the kernel's generator per seal
//   offset 17, n bytes   AES-256-GCM ciphertext of the entries
//   then      16 bytes   GCM tag over the ciphertext, with the first 5 bytes
//                        (magic and version) as additional data
// Entries, before encryption, integers 32-bit little-endian:
//   count, then per entry in ascending byte order of the keys:
//   key length, key bytes, value length, value bytes
// Keys and values may hold any byte, newlines and NUL included.
// The 32-byte key lives in its own file ("systemData.key", mode 0600).
class SealedMap {
public:
    typedef std::map<std::string, std::string> Map;

    static constexpr size_t KeySize = 32;

    // False when the key is not KeySize bytes or no nonce could be drawn.
    static bool seal(const Map& map, const std::vector<unsigned char>& key, std::string& sealed);
    // False for anything but an intact sealed map of this key: wrong magic,
    // version or length, a failing tag, or entries that do not parse.
    static bool unseal(const std::string& sealed, const std::vector<unsigned char>& key, Map& map);

    // The entries' plain form, and its strict reading: every length within
    // the bytes, keys ascending and unique, nothing left over.
    static std::string encodeEntries(const Map& map);
    static bool decodeEntries(const std::string& bytes, Map& map);
};

}  // namespace platform
}  // namespace quorvex

#endif
