#ifndef QUORVEX_OXTA_FORMATPRINTABLE_H
#define QUORVEX_OXTA_FORMATPRINTABLE_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace oxta {

// An object of the device-authentication layer that prints itself for
// diagnostics; none of these texts ever holds private key material.
class FormatPrintable {
public:
    // The labelled, indented form used when the object is a field of a
    // larger one (see hexBlock).
    virtual std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                                 const std::string& separator, uint32_t indentSize) const = 0;
    // The object's own form.
    virtual std::string toString() const = 0;
    virtual ~FormatPrintable() = default;
};

}  // namespace oxta
}  // namespace quorvex

#endif
