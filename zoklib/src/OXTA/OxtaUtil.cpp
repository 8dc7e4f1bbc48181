#include "OxtaUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "Mutex.h"
#include "Time.h"

namespace quorvex {
namespace oxta {

namespace {

const char kHexDigits[] = "0123456789abcdef";

std::map<Component, bool>& componentFlags() {
    static std::map<Component, bool> flags;
    return flags;
}

std::string indent(uint32_t level, uint32_t size) {
    return std::string(size_t(level) * size, ' ');
}

}  // namespace

const PrintFormat& PrintFormat::defaults() {
    static const PrintFormat instance;
    return instance;
}

std::string byteToHex(unsigned value) {
    return value <= 15 ? "0" + hexString(value) : hexString(value);
}

std::string byteToBinary(unsigned char value) {
    std::string bits(8, '0');
    for (int i = 0; i < 8; ++i)
        if (value & (0x80 >> i)) bits[i] = '1';
    return bits;
}

std::string hexString(unsigned value) {
    std::string text;
    do {
        text.insert(text.begin(), kHexDigits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return text;
}

std::string hexString(unsigned value, unsigned width) {
    std::string text = hexString(value);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string printableChar(unsigned char value) {
    return std::string(1, value >= 0x20 && value <= 0x7e ? static_cast<char>(value) : '.');
}

std::string bytesToHex(const unsigned char* bytes, size_t length, const std::string& separator) {
    std::string text;
    if (length == 0) return text;
    text.reserve(length * (2 + separator.size()));
    for (size_t i = 0; i < length; ++i) {
        if (i != 0) text += separator;
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 15];
    }
    return text;
}

std::string bytesToHex(const std::vector<unsigned char>& bytes, const std::string& separator) {
    return bytesToHex(bytes.data(), bytes.size(), separator);
}

std::string hexBlock(const std::string& name, const unsigned char* bytes, size_t length, uint32_t lineWidth,
                     uint32_t indentLevel, const std::string& separator, uint32_t indentSize) {
    std::string prefix = indent(indentLevel, indentSize);
    if (length == 0) return prefix + name + ":  (NULL)";
    const size_t oneLine =
        size_t(indentLevel) * indentSize + name.size() + 3 + 2 * length + (length - 1) * separator.size();
    if (oneLine < lineWidth) return prefix + name + ":  " + bytesToHex(bytes, length, separator) + "\n";

    std::string text = prefix + name + ":\n";
    prefix += indent(1, indentSize);
    const size_t used = size_t(indentLevel + 1) * indentSize;
    // A width that leaves no room still shows one byte a line.
    size_t perLine = used < lineWidth ? (lineWidth - used) / (separator.size() + 2) : 0;
    if (perLine == 0) perLine = 1;
    for (size_t start = 0; start < length; start += perLine) {
        const size_t count = std::min(perLine, length - start);
        text += prefix + bytesToHex(bytes + start, count, separator) + "\n";
    }
    return text;
}

std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes, uint32_t lineWidth,
                     uint32_t indentLevel, const std::string& separator, uint32_t indentSize) {
    return hexBlock(name, bytes.data(), bytes.size(), lineWidth, indentLevel, separator, indentSize);
}

std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes, uint32_t lineWidth,
                     uint32_t indentLevel) {
    const PrintFormat& format = PrintFormat::defaults();
    return hexBlock(name, bytes, lineWidth, indentLevel, format.separator, format.indentSize);
}

std::string hexBlock(const std::string& name, const std::vector<unsigned char>& bytes) {
    return hexBlock(name, bytes.data(), bytes.size());
}

std::string hexBlock(const std::string& name, const unsigned char* bytes, size_t length) {
    const PrintFormat& format = PrintFormat::defaults();
    return hexBlock(name, bytes, length, format.lineWidth, format.indentLevel, format.separator,
                    format.indentSize);
}

std::string headingLine(const std::string& name, uint32_t indentLevel, uint32_t indentSize) {
    return indent(indentLevel, indentSize) + name + ":\n";
}

std::string hexDump(const unsigned char* bytes, size_t length, unsigned bytesPerLine,
                    const std::string& separator) {
    std::string text;
    if (bytesPerLine == 0) bytesPerLine = 1;  // a line holds at least one byte
    for (size_t start = 0; start < length; start += bytesPerLine) {
        const size_t count = std::min<size_t>(bytesPerLine, length - start);
        const size_t missing = bytesPerLine - count;
        text +=
            hexString(static_cast<unsigned>(start), 6) + ": " + bytesToHex(bytes + start, count, separator);
        text.append(missing * 3, ' ');
        text += "    ";
        for (size_t i = 0; i < count; ++i) text += printableChar(bytes[start + i]);
        text.append(missing, ' ');
        text += '\n';
    }
    return text;
}

std::string hexDump(const unsigned char* bytes, size_t length, unsigned bytesPerLine) {
    return hexDump(bytes, length, bytesPerLine, " ");
}

std::string hexDump(const std::vector<unsigned char>& bytes, unsigned bytesPerLine,
                    const std::string& separator) {
    return hexDump(bytes.data(), bytes.size(), bytesPerLine, separator);
}

std::string hexDump(const std::vector<unsigned char>& bytes, unsigned bytesPerLine) {
    return hexDump(bytes.data(), bytes.size(), bytesPerLine, ":");
}

bool isPowerOfTwo(unsigned value) {
    return value != 0 && (value & (value - 1)) == 0;
}

std::vector<unsigned char> uint32ToBytes(uint32_t value) {
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

bool bytesToUInt32(const std::vector<unsigned char>& bytes, uint32_t& value) {
    if (bytes.size() != 4) return false;
    value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    return true;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size <= 0) return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::string secondsNow() {
    return std::to_string(base::Time::now().ms() / 1000);
}

std::string uniqueStamp() {
    static base::Mutex mutex(MutexRank_OxtaUtil, "OxtaUtil");
    static std::string lastSeconds;
    static unsigned counter = 0;
    base::ScopedMutex lock(mutex);
    const std::string seconds = secondsNow();
    counter = seconds == lastSeconds ? counter + 1 : 0;
    lastSeconds = seconds;
    return seconds + "." + std::to_string(counter);
}

bool dumpToTmp(const std::string& name, const std::vector<unsigned char>& bytes) {
    if (name.empty()) return false;
    // The name in /tmp is predictable: create the file only if it does not
    // exist and is not a link someone else left there, readable by us alone.
    const std::string path = "/tmp/" + name + "." + uniqueStamp();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

void setComponentFlag(Component component, bool flag) {
    componentFlags()[component] = flag;
}

// Reading enters nothing, so that readers on several threads share the map
// safely.
bool componentFlag(Component component) {
    const auto& flags = componentFlags();
    const auto found = flags.find(component);
    return found != flags.end() && found->second;
}

}  // namespace oxta
}  // namespace quorvex
