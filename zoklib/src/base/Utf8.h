#ifndef QUORVEX_BASE_UTF8_H
#define QUORVEX_BASE_UTF8_H

#include <cstddef>
#include <cstdint>

namespace quorvex {
namespace base {

// Reads the UTF-8 sequence at text, never more than available bytes (at
// least 1), and no byte past one that cannot continue the sequence, a NUL
// among them. A well-formed sequence gives true, its code point and its
// length. Otherwise false, and length covers the maximal ill-formed part:
// the lead byte and the continuation bytes valid so far (at least one
// byte), the unit Unicode recommends replacing with one U+FFFD, so that the
// byte that broke the sequence starts the next one. Overlong forms,
// surrogates and values above U+10FFFF are ill-formed.
bool decodeUtf8Sequence(const char* text, size_t available, uint32_t& codePoint, size_t& length);

}  // namespace base
}  // namespace quorvex

#endif
