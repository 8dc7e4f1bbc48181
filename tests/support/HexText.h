#ifndef QUORVEX_TEST_HEXTEXT_H
#define QUORVEX_TEST_HEXTEXT_H

#include <string>
#include <vector>

namespace quorvex {
namespace test {

// Lower-case hexadecimal text of bytes, the form oracles print and read.
std::string hex(const std::vector<unsigned char>& bytes);
std::string hex(const std::string& bytes);
// The bytes of hexadecimal text (either case); a trailing odd digit is ignored.
std::vector<unsigned char> fromHex(const std::string& text);

}  // namespace test
}  // namespace quorvex

#endif
