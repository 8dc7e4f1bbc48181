#include "BasicXmlFormatter.h"

#include <cstdint>

namespace quorvex {
namespace xml {

BasicXmlFormatter::BasicXmlFormatter() : m_parser(XML_ParserCreate(nullptr)) {
    if (m_parser) installHandlers(m_parser, this);
}

BasicXmlFormatter::~BasicXmlFormatter() {
    if (m_parser) XML_ParserFree(m_parser);
}

std::string BasicXmlFormatter::format(const std::string& document) {
    m_output.clear();
    m_depth.reset();
    m_elements.clear();
    if (!m_parser || document.size() > static_cast<size_t>(INT32_MAX)) return m_output;
    resetParser(m_parser, this);
    // A parse error only ends the output early.
    XML_Parse(m_parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
    return m_output;
}

void BasicXmlFormatter::indent(int depth) {
    m_output += '\n';
    m_output.append(static_cast<size_t>(depth) * 4, ' ');
}

void XMLCALL BasicXmlFormatter::startElement(void* userData, const XML_Char* name,
                                             const XML_Char** attributes) {
    auto* self = static_cast<BasicXmlFormatter*>(userData);
    const int depth = self->m_depth.depth();
    if (!self->m_depth.enter(self->m_parser)) return;
    if (depth > 0) self->indent(depth);
    self->m_output += '<';
    self->m_output += name;
    const int specified = XML_GetSpecifiedAttributeCount(self->m_parser);
    for (int i = 0; i < specified; i += 2) {
        self->m_output += ' ';
        self->m_output += attributes[i];
        self->m_output += "=\"";
        self->m_output += attributes[i + 1];
        self->m_output += '"';
    }
    self->m_output += '>';
    if (depth > 0) self->m_elements.back().first = true;
    self->m_elements.emplace_back(false, false);
}

void XMLCALL BasicXmlFormatter::endElement(void* userData, const XML_Char* name) {
    auto* self = static_cast<BasicXmlFormatter*>(userData);
    if (!self->m_depth.leave()) return;
    const std::pair<bool, bool> element = self->m_elements.back();
    self->m_elements.pop_back();
    if (element.first) {
        self->indent(self->m_depth.depth());
    } else if (!element.second) {
        self->m_output.pop_back();  // the '>' of the start tag
        self->m_output += "/>";
        return;
    }
    self->m_output += "</";
    self->m_output += name;
    self->m_output += '>';
}

void XMLCALL BasicXmlFormatter::characterData(void* userData, const XML_Char* data, int length) {
    auto* self = static_cast<BasicXmlFormatter*>(userData);
    if (self->m_depth.stopped() || (length == 1 && data[0] == '\n')) return;
    self->m_output.append(data, static_cast<size_t>(length));
    // expat reports no character data outside the root element.
    if (!self->m_elements.empty()) self->m_elements.back().second = true;
}

}  // namespace xml
}  // namespace quorvex
