#include "SimpleXmlOutputArchive.h"

#include "XmlEscape.h"

#include <charconv>

namespace quorvex {
namespace archiving {
namespace xml {

std::string qualifiedName(const std::string& namespacePrefix, const std::string& name) {
    return namespacePrefix.empty() ? name : namespacePrefix + ":" + name;
}

SimpleXmlOutputArchive::SimpleXmlOutputArchive(const std::string& namespacePrefix)
    : m_namespace(namespacePrefix) {}

OutputArchive& SimpleXmlOutputArchive::write(bool value) {
    m_text += value ? "true" : "false";
    return *this;
}

OutputArchive& SimpleXmlOutputArchive::write(float value) {
    // The default stream form of a double: printf's %g with six significant
    // digits, independent of the locale.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::general, 6);
    m_text.append(buffer, result.ptr);
    return *this;
}

template <typename Integer>
OutputArchive& SimpleXmlOutputArchive::writeInteger(Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_text.append(buffer, result.ptr);
    return *this;
}

// 8-bit values are numbers here, never characters.
OutputArchive& SimpleXmlOutputArchive::write(int8_t value) {
    return writeInteger(static_cast<int>(value));
}
OutputArchive& SimpleXmlOutputArchive::write(int16_t value) {
    return writeInteger(value);
}
OutputArchive& SimpleXmlOutputArchive::write(int32_t value) {
    return writeInteger(value);
}
OutputArchive& SimpleXmlOutputArchive::write(int64_t value) {
    return writeInteger(value);
}
OutputArchive& SimpleXmlOutputArchive::write(uint8_t value) {
    return writeInteger(static_cast<unsigned>(value));
}
OutputArchive& SimpleXmlOutputArchive::write(uint16_t value) {
    return writeInteger(value);
}
OutputArchive& SimpleXmlOutputArchive::write(uint32_t value) {
    return writeInteger(value);
}
OutputArchive& SimpleXmlOutputArchive::write(uint64_t value) {
    return writeInteger(value);
}

OutputArchive& SimpleXmlOutputArchive::write(const std::string& value) {
    m_text += escapeXmlText(value);
    return *this;
}

OutputArchive& SimpleXmlOutputArchive::writeRecord(const IRecord& record) {
    const std::string name = qualifiedName(m_namespace, record.getName());
    m_text += '<';
    m_text += name;
    for (const auto& attribute : record.getAttributes()) {
        m_text += ' ';
        m_text += attribute.first;
        m_text += "=\"";
        m_text += escapeXmlText(attribute.second);
        m_text += '"';
    }
    m_text += '>';
    // The content goes straight into this text: an archive at the child
    // would write the same bytes, only to copy them here afterwards.
    const size_t contentStart = m_text.size();
    record.serialize(*this);
    if (m_text.size() == contentStart) {
        m_text.back() = '/';
        m_text += '>';
    } else {
        m_text += "</";
        m_text += name;
        m_text += '>';
    }
    return *this;
}

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex
