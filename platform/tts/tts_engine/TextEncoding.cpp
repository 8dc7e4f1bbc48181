#include "TextEncoding.h"

#include <errno.h>
#include <iconv.h>

#include <stdexcept>

namespace tts {

namespace {

// The length of the UTF-8 character whose first byte is c (1 for a byte
// that begins none).
size_t utf8Length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string utf8ToEucKr(const std::string& text) {
    iconv_t converter = iconv_open("EUC-KR", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no UTF-8 to EUC-KR");
    std::string out;
    out.reserve(text.size());
    const char* in = text.data();
    size_t left = text.size();
    char buffer[4096];
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        char* from = const_cast<char*>(in);
        const size_t done = iconv(converter, &from, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        in = from;
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An unconvertible or broken character (EILSEQ), or one cut off at
        // the end (EINVAL): a blank in its place.
        size_t skip = utf8Length(static_cast<unsigned char>(*in));
        if (skip > left) skip = left;
        in += skip;
        left -= skip;
        out.push_back(' ');
    }
    iconv_close(converter);
    return out;
}

}  // namespace tts
