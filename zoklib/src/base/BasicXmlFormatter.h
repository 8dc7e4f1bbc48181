#ifndef QUORVEX_XML_BASICXMLFORMATTER_H
#define QUORVEX_XML_BASICXMLFORMATTER_H

#include "ExpatSupport.h"

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace xml {

class IXmlFormatter {
public:
    virtual ~IXmlFormatter() = default;
    virtual std::string format(const std::string& document) = 0;
};

// Lays an XML document out for people to read: one element per line, four
// spaces of indentation per level, elements without content collapsed.
// Values and text come out as expat delivers them, references replaced and
// not escaped again, so the result is for reading, not for parsing. A
// document that does not parse gives what was laid out before the error.
class BasicXmlFormatter : public IXmlFormatter {
public:
    BasicXmlFormatter();
    ~BasicXmlFormatter() override;
    BasicXmlFormatter(const BasicXmlFormatter&) = delete;
    BasicXmlFormatter& operator=(const BasicXmlFormatter&) = delete;

    std::string format(const std::string& document) override;

    // expat's call-backs; the user data is the formatter.
    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL endElement(void* userData, const XML_Char* name);
    static void XMLCALL characterData(void* userData, const XML_Char* data, int length);

private:
    void indent(int depth);

    std::string m_output;
    XML_Parser m_parser = nullptr;
    // The depth is the number of open elements.
    DepthGuard m_depth;
    // Per open element, innermost last: (has a child element, has text).
    std::vector<std::pair<bool, bool>> m_elements;
};

}  // namespace xml
}  // namespace quorvex

#endif
