#include "AseSimpleJsonArraySerializer.h"

#include <locale>
#include <sstream>

#include "JSONFormatter.h"

namespace quorvex {
namespace ase {

namespace {

void writeString(std::ostream& out, const std::string& text) {
    base::JSONFormatter::writeString(out, text.data(), static_cast<std::ptrdiff_t>(text.size()));
}

}  // namespace

std::string AseSimpleJsonArraySerializer::serialize() const {
    if (m_objects.empty()) return std::string();
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << '[';
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (i) out << ',';
        out << '{';
        const Object& object = m_objects[i];
        for (size_t j = 0; j < object.size(); ++j) {
            const SimpleObj& member = object[j];
            if (j) out << ',';
            writeString(out, member.key);
            out << ':';
            if (member.isArray)
                out << (member.stringValue.empty() ? std::string("[]") : member.stringValue);
            else if (member.isString)
                writeString(out, member.stringValue);
            else
                out << member.intValue;
        }
        out << '}';
    }
    out << ']';
    return out.str();
}

}  // namespace ase
}  // namespace quorvex
