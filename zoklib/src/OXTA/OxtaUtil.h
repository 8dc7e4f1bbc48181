#ifndef QUORVEX_OXTA_OXTAUTIL_H
#define QUORVEX_OXTA_OXTAUTIL_H

#include <cstdint>
#include <string>
#include <vector>

// Text forms shared by the device-authentication objects (keys, signatures,
// certificates, encodables) and a few byte and file helpers. Hexadecimal is
// always lower case.
namespace quorvex {
namespace oxta {

// Parameters of the labelled hex block.
struct PrintFormat {
    std::string separator = ":";
    uint32_t indentLevel = 1;
    uint32_t indentSize = 4;  // spaces per indent level
    uint32_t lineWidth = 80;  // characters

    // The one process-wide instance with the defaults above.
    static const PrintFormat& defaults();
};

std::string byteToHex(unsigned value);
std::string byteToBinary(unsigned char value);
std::string hexString(unsigned value);
// Padded on the left with spaces up to width characters; never cut.
std::string hexString(unsigned value, unsigned width);
// The byte itself when printable ASCII (0x20 to 0x7E), else ".".
std::string printableChar(unsigned char value);
std::string bytesToHex(const unsigned char* bytes, size_t length, const std::string& separator = " ");
std::string bytesToHex(const std::vector<unsigned char>& bytes, const std::string& separator = " ");

// The labelled hex block: "<indent><name>:  <bytes joined by separator>\n"
// when that fits in lineWidth, else a heading line and the bytes on lines of
// their own, indented one level deeper. No bytes: "<indent><name>:  (NULL)"
// without a newline.
std::string hexBlock(const std::string& name, const unsigned char* bytes, size_t length, uint32_t lineWidth,
                     uint32_t indentLevel, const std::string& separator, uint32_t indentSize);
std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes, uint32_t lineWidth,
                     uint32_t indentLevel, const std::string& separator, uint32_t indentSize);
std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes, uint32_t lineWidth,
                     uint32_t indentLevel);
std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes);
std::string hexBlock(const std::string& name, const unsigned char* bytes, size_t length);

// "<indent><name>:\n".
std::string headingLine(const std::string& name, uint32_t indentLevel, uint32_t indentSize);

// Offset, hex and printable characters, bytesPerLine bytes a line.
std::string hexDump(const unsigned char* bytes, size_t length, unsigned bytesPerLine,
                    const std::string& separator);
std::string hexDump(const unsigned char* bytes, size_t length, unsigned bytesPerLine);  // separator " "
std::string hexDump(const std::vector<unsigned char>& bytes, unsigned bytesPerLine,
                    const std::string& separator);
std::string hexDump(const std::vector<unsigned char>& bytes, unsigned bytesPerLine);  // separator ":"

bool isPowerOfTwo(unsigned value);
std::vector<unsigned char> uint32ToBytes(uint32_t value);
// False, output untouched, unless the vector holds exactly four bytes.
bool bytesToUInt32(const std::vector<unsigned char>& bytes, uint32_t& value);

// Creates or truncates the file; failures are silent.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// The whole file, or nothing when it cannot be opened.
std::vector<unsigned char> readFile(const std::string& path);

// The wall-clock time in whole seconds, decimal.
std::string secondsNow();
// The seconds, "." and a counter that tells apart the calls made within the
// same second: s.0, s.1, ...
std::string uniqueStamp();
// Writes the bytes to a new file "/tmp/<name>.<unique stamp>" (mode 0600,
// never through an existing file or link); false only for an empty name (a
// failed write is silent).
bool dumpToTmp(const std::string& name, const std::vector<unsigned char>& bytes);

// A part of the device-authentication layer that keeps a process-wide
// switch; the switches are told apart by the enumeration's integer value.
enum class Component : int {};

// The component's switch, false until set. There is no lock: set switches
// before other threads read them, and from one thread at a time.
void setComponentFlag(Component component, bool flag);
bool componentFlag(Component component);

}  // namespace oxta
}  // namespace quorvex

#endif
