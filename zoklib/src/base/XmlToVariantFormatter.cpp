#include "XmlToVariantFormatter.h"

#include "StringTokenizer.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace quorvex {
namespace base {

namespace {

constexpr char kNamespaceSeparator = '\x01';

// expat gives a name in a namespace as URI, separator, local name.
const char* localName(const char* name) {
    const char* separator = std::strchr(name, kNamespaceSeparator);
    return separator ? separator + 1 : name;
}

}  // namespace

XmlToVariantFormatter::XmlToVariantFormatter() : m_parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
    if (m_parser) quorvex::xml::installHandlers(m_parser, this);
}

XmlToVariantFormatter::~XmlToVariantFormatter() {
    if (m_parser) XML_ParserFree(m_parser);
}

void XmlToVariantFormatter::reset() {
    m_output->clear();
    m_elements.clear();
    m_depth.reset();
    if (m_parser) quorvex::xml::resetParser(m_parser, this);
}

bool XmlToVariantFormatter::parse(const std::string& xml, Variant::StringMap& output) {
    m_output = &output;
    reset();
    if (!m_parser || xml.size() > static_cast<size_t>(INT32_MAX)) return false;
    return XML_Parse(m_parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
}

void XMLCALL XmlToVariantFormatter::startElement(void* userData, const XML_Char* name,
                                                 const XML_Char** attributes) {
    auto* self = static_cast<XmlToVariantFormatter*>(userData);
    if (!self->m_depth.enter(self->m_parser)) return;
    Variant::StringMap element;
    element["$name"] = localName(name);
    const int specified = XML_GetSpecifiedAttributeCount(self->m_parser);
    if (specified > 0) {
        Variant::StringMap& map = element["$attributes"].map();
        // A later attribute with the same local name wins.
        for (int i = 0; i < specified; i += 2) map[localName(attributes[i])] = attributes[i + 1];
    }
    self->m_elements.push_back(std::move(element));
}

void XMLCALL XmlToVariantFormatter::endElement(void* userData, const XML_Char*) {
    auto* self = static_cast<XmlToVariantFormatter*>(userData);
    if (!self->m_depth.leave() || self->m_elements.empty()) return;
    Variant::StringMap element = std::move(self->m_elements.back());
    self->m_elements.pop_back();
    if (self->m_elements.empty()) {
        *self->m_output = std::move(element);
    } else {
        self->m_elements.back()["$children"].array().emplace_back(std::move(element));
    }
}

void XMLCALL XmlToVariantFormatter::characterData(void* userData, const XML_Char* data, int length) {
    auto* self = static_cast<XmlToVariantFormatter*>(userData);
    if (self->m_depth.stopped() || self->m_elements.empty()) return;
    // The white space of the C locale; bytes of UTF-8 sequences never count.
    const std::string text =
        StringTokenizer::trim(std::string(data, static_cast<size_t>(length)), " \t\n\v\f\r");
    if (text.empty()) return;
    Variant::StringMap& element = self->m_elements.back();
    element["$children"].array().emplace_back(text);
    // Joined in place, so a long text does not grow quadratically.
    element["$text"].string() += text;
}

}  // namespace base
}  // namespace quorvex
