#ifndef QUORVEX_BASE_XMLTOVARIANTFORMATTER_H
#define QUORVEX_BASE_XMLTOVARIANTFORMATTER_H

#include "ExpatSupport.h"
#include "Variant.h"

#include <expat.h>

#include <string>
#include <vector>

namespace quorvex {
namespace base {

// Turns an XML document into the Variant form the script side receives:
// every element is a map with "$name" (local name), "$attributes" (local
// attribute name to value, when there are attributes), "$children" (child
// element maps and trimmed text pieces in document order, when there are
// any) and "$text" (the trimmed pieces joined, when there are any).
// Namespace URIs and declarations never appear. One conversion at a time.
class XmlToVariantFormatter {
public:
    XmlToVariantFormatter();
    virtual ~XmlToVariantFormatter();
    XmlToVariantFormatter(const XmlToVariantFormatter&) = delete;
    XmlToVariantFormatter& operator=(const XmlToVariantFormatter&) = delete;

    // True when the text is a well-formed document. The output is emptied
    // first and receives the root element's map once its end tag is seen, so
    // content after the root fails with the map already there.
    virtual bool parse(const std::string& xml, Variant::StringMap& output);

    // expat's call-backs; the user data is the formatter.
    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL endElement(void* userData, const XML_Char* name);
    static void XMLCALL characterData(void* userData, const XML_Char* data, int length);

private:
    void reset();

    Variant::StringMap* m_output = nullptr;
    // Maps of the open elements, innermost last.
    std::vector<Variant::StringMap> m_elements;
    XML_Parser m_parser = nullptr;
    quorvex::xml::DepthGuard m_depth;
};

}  // namespace base
}  // namespace quorvex

#endif
