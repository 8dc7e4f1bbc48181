#pragma once

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace kofront_test {

// Converts text between encodings with iconv (the tests write Korean in
// UTF-8; the front end reads EUC-KR).
inline std::string convert(const std::string& text, const char* to, const char* from) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no iconv converter");
    std::string out(4 * text.size() + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    const size_t done = iconv(converter, &in, &inLeft, &o, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) throw std::runtime_error("text not convertible: " + text);
    out.resize(out.size() - outLeft);
    return out;
}

inline std::string euc(const std::string& utf8) {
    return convert(utf8, "EUC-KR", "UTF-8");
}
inline std::string utf8(const std::string& eucKr) {
    return convert(eucKr, "UTF-8", "EUC-KR");
}

}  // namespace kofront_test
