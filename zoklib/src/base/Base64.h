#ifndef QUORVEX_BASE_BASE64_H
#define QUORVEX_BASE_BASE64_H

#include <string>
#include <vector>

#include "DataBuffer.h"

namespace quorvex {
namespace base {

// Base64 in the standard alphabet with "=" padding and no line breaks.
// Decoding never fails: it skips carriage returns and line feeds, accepts
// the URL-safe alphabet too, and ends quietly at the first "=" or any other
// character outside the alphabet, returning what it decoded so far.
class Base64 {
public:
    static std::string encode(const std::string& bytes);
    static std::string decode(const std::string& text);
    static std::vector<unsigned char> encodeBytes(const std::vector<unsigned char>& bytes);
    static std::vector<unsigned char> decodeBytes(const std::vector<unsigned char>& text);
    // The same over a byte range, into out: its content is replaced and its
    // storage reused, so that callers of same-sized payloads allocate once.
    static void encodeTo(const unsigned char* bytes, size_t n, std::string& out);
    static void decodeTo(const unsigned char* text, size_t n, std::vector<unsigned char>& out);
    // The text of a byte range added at the end of out.
    static void encodeAppend(const unsigned char* bytes, size_t n, std::string& out);
    // An empty handle or a buffer of size 0 gives an empty handle.
    static DataBuffer encodeBuffer(const DataBuffer& bytes);
    static DataBuffer decodeBuffer(const DataBuffer& text);
};

}  // namespace base
}  // namespace quorvex

#endif
