#ifndef QUORVEX_BASE_PERCENTENCODING_H
#define QUORVEX_BASE_PERCENTENCODING_H

#include <string>

#include "DataBuffer.h"

// Percent encoding of URL query values. The input is text: reading stops
// after length bytes or at the first zero byte; INT_MAX as the length means
// only the zero byte ends it. A null text gives an empty result.

namespace quorvex {
namespace base {

// Keeps A-Z a-z 0-9 and !'()*-._~; every other byte becomes %XX (upper case).
DataBuffer percentEncode(const char* text, int length);
// The same encoding of exactly n bytes (a zero byte is encoded, not an end)
// into out, which has room for 3n; returns the size written. For encoding a
// long text piece by piece into a bounded buffer.
size_t percentEncodeInto(char* out, const unsigned char* text, size_t n);

// %XX becomes its byte, "+" a space; a "%" without two more characters ends
// the decoding. The two characters are not validated: each counts with the
// value hexDigitValue gives it.
DataBuffer percentDecode(const char* text, int length);

// The value of a hexadecimal digit of either case; any other character
// counts as its code minus the code of "0", modulo 256.
inline unsigned char hexDigitValue(char c) {
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return static_cast<unsigned char>(c - '0');
}

}  // namespace base

namespace application {
namespace velmar {

// The text form of percentEncode, for query values.
std::string urlEncode(const char* text, int length);

}  // namespace velmar

namespace http {

// "+" becomes a space and %XX with two hexadecimal digits its byte; a "%"
// not followed by two hexadecimal digits (%zz, or one cut by the end of the
// text) stays as written, so that no invalid escape turns into some other
// byte. Reading stops at a zero byte; length bounds the bytes produced
// (INT_MAX: only the zero byte ends). A null text gives an empty result.
std::string urlDecode(const char* text, int length);

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
