#ifndef QUORVEX_BASE_JSONFORMATTER_H
#define QUORVEX_BASE_JSONFORMATTER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace quorvex {
namespace base {

class Variant;

// Writes Variant trees as JSON text: map members in key byte order, doubles
// with 15 significant digits, NaN (and infinities, which JSON cannot hold)
// as null. The walk keeps its own stack, so deep trees cost heap memory
// rather than call-stack frames.
class JSONFormatter {
public:
    enum Flags : uint32_t {
        // Null values are left out with their keys and separators.
        OmitNull = 1,
        // Line breaks and three spaces of indentation per level.
        Pretty = 2,
    };

    explicit JSONFormatter(uint32_t flags = 0) : m_flags(flags) {}

    std::string format(const Variant& value) const;

    // The media type under which the text is sent.
    static std::string contentType() { return "application/json"; }

    // One JSON string: quotes, backslashes and bytes below 32 escaped, every
    // other byte (UTF-8 or not) written unchanged. A length of 0 or less
    // writes "".
    static void writeString(std::ostream& out, const char* data, std::ptrdiff_t length);
    static void writeString(std::string& out, const char* data, std::ptrdiff_t length);

    // n indentation units of three spaces.
    static std::string indent(int n);

private:
    uint32_t m_flags;
};

}  // namespace base
}  // namespace quorvex

#endif
