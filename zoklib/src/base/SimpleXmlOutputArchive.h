#ifndef QUORVEX_ARCHIVING_XML_SIMPLEXMLOUTPUTARCHIVE_H
#define QUORVEX_ARCHIVING_XML_SIMPLEXMLOUTPUTARCHIVE_H

#include "Archive.h"

#include <string>

namespace quorvex {
namespace archiving {
namespace xml {

// "prefix:name", or the name alone when the prefix is empty.
std::string qualifiedName(const std::string& namespacePrefix, const std::string& name);

// Writes records as compact XML: no declaration, no white space between
// elements, attributes in name order, string values and attribute values
// escaped, elements without content as empty-element tags. The text is what
// goes on the wire, so its form must not change.
class SimpleXmlOutputArchive : public OutputArchive {
public:
    explicit SimpleXmlOutputArchive(const std::string& namespacePrefix);

    using OutputArchive::write;
    OutputArchive& write(bool value) override;
    OutputArchive& write(float value) override;
    OutputArchive& write(int8_t value) override;
    OutputArchive& write(int16_t value) override;
    OutputArchive& write(int32_t value) override;
    OutputArchive& write(int64_t value) override;
    OutputArchive& write(uint8_t value) override;
    OutputArchive& write(uint16_t value) override;
    OutputArchive& write(uint32_t value) override;
    OutputArchive& write(uint64_t value) override;
    OutputArchive& write(const std::string& value) override;
    OutputArchive& writeRecord(const IRecord& record) override;

    std::string getBuffer() const { return m_text; }

private:
    template <typename Integer>
    OutputArchive& writeInteger(Integer value);

    std::string m_text;
    std::string m_namespace;
};

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

#endif
