#ifndef QUORVEX_ARCHIVING_XML_XMLESCAPE_H
#define QUORVEX_ARCHIVING_XML_XMLESCAPE_H

#include <string>

namespace quorvex {
namespace archiving {
namespace xml {

// Escapes UTF-8 text for XML element content or a double-quoted attribute
// value. The five markup characters become entity references and every
// character outside ASCII a decimal character reference, so the result is
// pure ASCII. Stray continuation bytes are dropped, and a sequence cut off by
// the end of the text ends the result.
std::string escapeXmlText(const std::string& text);

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

#endif
