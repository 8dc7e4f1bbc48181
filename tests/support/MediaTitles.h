#ifndef QUORVEX_TEST_MEDIATITLES_H
#define QUORVEX_TEST_MEDIATITLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace test {

// The folder of the test titles that tests/media/mktitle.py makes (ffmpeg
// encodes, variants and malformed copies), made once per test program in a
// temporary folder that goes with the program. Empty when they could not be made.
const std::string& mediaTitles();
// The bytes of one title ("vendor_v1" names vendor_v1.mp4); empty when absent.
std::vector<uint8_t> readTitle(const std::string& name);
std::string titlePath(const std::string& name);
// The lines tests/media/mp4walk.py prints for the title (with --publish when asked).
std::vector<std::string> walkTitle(const std::string& name, bool publish = false);

// Big-endian box bytes for hand-built inputs.
std::string be16(uint32_t value);
std::string be32(uint32_t value);
std::string be64(uint64_t value);
std::string box(const std::string& type, const std::string& payload);
std::string fullBox(const std::string& type, uint32_t version, uint32_t flags, const std::string& payload);
// A "uuid" box; userType holds the 16 bytes of the extended type.
std::string uuidBox(const std::string& userType, const std::string& payload);

}  // namespace test
}  // namespace quorvex

#endif
