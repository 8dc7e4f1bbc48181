#ifndef QUORVEX_XML_EXPATPARSER_H
#define QUORVEX_XML_EXPATPARSER_H

#include "BasicNode.h"
#include "ExpatSupport.h"

#include <expat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quorvex {
namespace xml {

class IXmlParser {
public:
    virtual ~IXmlParser() = default;
    // The document node of the parsed text, whose one child is the root
    // element; empty when the text is not a well-formed document.
    virtual std::unique_ptr<INode> parse(const std::string& document) = 0;
};

// Parses complete documents into BasicNode trees. The plain parser keeps
// names exactly as written, prefix and colon included; the namespace-aware
// one replaces namespace URIs by registered prefixes.
class ExpatParser : public IXmlParser {
public:
    ExpatParser();
    // Names in defaultNamespace lose their namespace.
    explicit ExpatParser(const std::string& defaultNamespace);
    ~ExpatParser() override;
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    std::unique_ptr<INode> parse(const std::string& document) override;
    // Names in the namespace uri get "prefix:" in front (namespace mode only).
    virtual void registerNamespace(const std::string& uri, const std::string& prefix);

    // expat's call-backs; the user data is the parser object.
    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL endElement(void* userData, const XML_Char* name);
    static void XMLCALL characterData(void* userData, const XML_Char* data, int length);

private:
    // Applies the namespace mapping to one expat name; prefix receives the
    // registered prefix text when one was used.
    std::string mapName(const std::string& name, std::string* prefix) const;

    XML_Parser m_parser = nullptr;
    BasicNode* m_current = nullptr;
    bool m_namespaceMode = false;
    std::string m_defaultNamespace;
    std::map<std::string, std::string> m_prefixes;
    DepthGuard m_depth;
};

}  // namespace xml
}  // namespace quorvex

#endif
