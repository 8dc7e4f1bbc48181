#ifndef QUORVEX_TRELK_XMLTOVARIANTMAP_H
#define QUORVEX_TRELK_XMLTOVARIANTMAP_H

#include <expat.h>

#include <string>
#include <vector>

#include "Variant.h"

namespace quorvex {
namespace trelk {

// One XML document as a Variant map: every element a map holding its
// children's maps under their names (the last of one name wins) and its
// text under "_value" (each piece the parser reports trimmed of white space,
// the pieces joined); the result's one entry is the root element's.
// Attributes, comments and processing instructions leave nothing. A
// document that is not well-formed, or exceeds the size, depth or element
// limits below, gives an empty map. One parse at a time.
class XmlToVariantMap {
public:
    static constexpr size_t kMaxDocumentBytes = 2 * 1024 * 1024;
    static constexpr size_t kMaxDepth = 256;
    static constexpr size_t kMaxElements = 100000;

    XmlToVariantMap();
    virtual ~XmlToVariantMap();
    XmlToVariantMap(const XmlToVariantMap&) = delete;
    XmlToVariantMap& operator=(const XmlToVariantMap&) = delete;

    virtual base::Variant::StringMap parse(const std::string& document);

private:
    struct OpenElement {
        std::string name;
        base::Variant::StringMap map;
    };

    void reset();
    // Ends the parse as a failure; the handlers then run no more.
    void abort(const char* why);
    static void XMLCALL startElementHandler(void* userData, const XML_Char* name,
                                            const XML_Char** attributes);
    static void XMLCALL endElementHandler(void* userData, const XML_Char* name);
    static void XMLCALL characterDataHandler(void* userData, const XML_Char* text, int length);

    base::Variant::StringMap m_result;
    // The elements begun and not yet ended, outermost first. Each keeps its
    // name beside its map, so a child element called "name" is a child like
    // any other.
    std::vector<OpenElement> m_stack;
    size_t m_elements = 0;
    const char* m_abortReason = nullptr;
    XML_Parser m_parser;
};

}  // namespace trelk
}  // namespace quorvex

#endif
