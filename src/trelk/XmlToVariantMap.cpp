#include "XmlToVariantMap.h"

#include "PeerText.h"
#include "TrelkLog.h"

namespace quorvex {
namespace trelk {
namespace {

using base::Variant;

// The white space of the default locale; bytes of 0x80 and above never are.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

XmlToVariantMap::XmlToVariantMap() : m_parser(XML_ParserCreate(nullptr)) {}

XmlToVariantMap::~XmlToVariantMap() {
    if (m_parser) XML_ParserFree(m_parser);
}

void XmlToVariantMap::reset() {
    m_result.clear();
    m_stack.clear();
    m_elements = 0;
    m_abortReason = nullptr;
    // A reset parser has lost its handlers and user data.
    XML_ParserReset(m_parser, nullptr);
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, startElementHandler, endElementHandler);
    XML_SetCharacterDataHandler(m_parser, characterDataHandler);
}

void XmlToVariantMap::abort(const char* why) {
    m_abortReason = why;
    XML_StopParser(m_parser, XML_FALSE);
}

Variant::StringMap XmlToVariantMap::parse(const std::string& document) {
    if (!m_parser) {
        trelkLog(50, "XmlToVariantMap has no parser");
        return {};
    }
    reset();
    if (document.size() > kMaxDocumentBytes) {
        trelkLog(50, "XmlToVariantMap failed to parse xml: document of %zu bytes exceeds %zu",
                 document.size(), kMaxDocumentBytes);
        return {};
    }
    if (XML_Parse(m_parser, document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_OK) {
        if (m_abortReason) trelkLog(50, "XmlToVariantMap: %s", m_abortReason);
        trelkLog(50, "XmlToVariantMap failed to parse xml: %s", peerText(document).c_str());
        m_result.clear();
        m_stack.clear();
    }
    // Nothing reads the result after the parse that made it: it is handed
    // over, not copied.
    return std::move(m_result);
}

void XMLCALL XmlToVariantMap::startElementHandler(void* userData, const XML_Char* name, const XML_Char**) {
    XmlToVariantMap& self = *static_cast<XmlToVariantMap*>(userData);
    if (self.m_stack.size() >= kMaxDepth) return self.abort("elements nested too deeply");
    if (++self.m_elements > kMaxElements) return self.abort("too many elements");
    self.m_stack.push_back(OpenElement{name, {}});
}

void XMLCALL XmlToVariantMap::characterDataHandler(void* userData, const XML_Char* text, int length) {
    XmlToVariantMap& self = *static_cast<XmlToVariantMap*>(userData);
    if (self.m_stack.empty() || length <= 0) return;
    const char* begin = text;
    const char* end = text + length;
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    if (begin == end) return;
    Variant& value = self.m_stack.back().map["_value"];
    // Appended in place: a text of many pieces costs its length, not the
    // square of its piece count.
    if (value.type() == Variant::Type::String)
        value.string().append(begin, end);
    else
        value = Variant(std::string(begin, end));
}

void XMLCALL XmlToVariantMap::endElementHandler(void* userData, const XML_Char*) {
    XmlToVariantMap& self = *static_cast<XmlToVariantMap*>(userData);
    if (self.m_stack.empty()) return;
    OpenElement element = std::move(self.m_stack.back());
    self.m_stack.pop_back();
    Variant::StringMap& parent = self.m_stack.empty() ? self.m_result : self.m_stack.back().map;
    parent[element.name] = Variant(std::move(element.map));
}

}  // namespace trelk
}  // namespace quorvex
