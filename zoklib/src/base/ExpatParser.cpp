#include "ExpatParser.h"

#include <cstring>

namespace quorvex {
namespace xml {

namespace {
// expat joins a namespace URI and a local name with this byte.
constexpr char kNamespaceSeparator = '\x01';
}  // namespace

ExpatParser::ExpatParser() : m_parser(XML_ParserCreate(nullptr)) {
    if (m_parser) installHandlers(m_parser, this);
}

ExpatParser::ExpatParser(const std::string& defaultNamespace)
    : m_parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator)),
      m_namespaceMode(true),
      m_defaultNamespace(defaultNamespace) {
    if (m_parser) installHandlers(m_parser, this);
}

ExpatParser::~ExpatParser() {
    if (m_parser) XML_ParserFree(m_parser);
}

void ExpatParser::registerNamespace(const std::string& uri, const std::string& prefix) {
    m_prefixes[uri] = prefix + ":";
}

std::unique_ptr<INode> ExpatParser::parse(const std::string& document) {
    if (!m_parser) return nullptr;
    auto root = std::make_unique<BasicNode>();
    m_current = root.get();
    m_depth.reset();
    // The length travels as an int; a longer text is not a document we take.
    const bool fits = document.size() <= static_cast<size_t>(INT32_MAX);
    if (!fits ||
        XML_Parse(m_parser, document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_OK) {
        root.reset();
    }
    m_current = nullptr;
    resetParser(m_parser, this);
    return root;
}

std::string ExpatParser::mapName(const std::string& name, std::string* prefix) const {
    const size_t separator = name.find(kNamespaceSeparator);
    if (separator == std::string::npos) return name;
    const std::string uri = name.substr(0, separator);
    if (uri == m_defaultNamespace) return name.substr(separator + 1);
    const auto found = m_prefixes.find(uri);
    if (found == m_prefixes.end()) return name;
    if (prefix) *prefix = found->second;
    return found->second + name.substr(separator + 1);
}

void XMLCALL ExpatParser::startElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<ExpatParser*>(userData);
    if (!self->m_depth.enter(self->m_parser)) return;

    std::string elementPrefix;
    const std::string elementName = self->m_namespaceMode ? self->mapName(name, &elementPrefix) : name;
    // Attributes go straight into the new node; a later one of the same
    // stored name replaces an earlier one.
    auto node = std::make_shared<BasicNode>(elementName);
    const int specified = XML_GetSpecifiedAttributeCount(self->m_parser);
    for (int i = 0; i < specified; i += 2) {
        if (!self->m_namespaceMode) {
            node->setAttribute(attributes[i], attributes[i + 1]);
            continue;
        }
        // An unqualified attribute takes the prefix of its element.
        const std::string attributeName = std::strchr(attributes[i], kNamespaceSeparator)
                                              ? self->mapName(attributes[i], nullptr)
                                              : elementPrefix + attributes[i];
        node->setAttribute(attributeName, attributes[i + 1]);
    }
    self->m_current->addChild(node);
    self->m_current = node.get();
}

void XMLCALL ExpatParser::endElement(void* userData, const XML_Char*) {
    auto* self = static_cast<ExpatParser*>(userData);
    if (!self->m_depth.leave()) return;
    // Every node above an element was made by this parser.
    self->m_current = static_cast<BasicNode*>(self->m_current->getParent());
}

void XMLCALL ExpatParser::characterData(void* userData, const XML_Char* data, int length) {
    auto* self = static_cast<ExpatParser*>(userData);
    if (self->m_depth.stopped()) return;
    self->m_current->appendText(data, static_cast<size_t>(length));
}

}  // namespace xml
}  // namespace quorvex
