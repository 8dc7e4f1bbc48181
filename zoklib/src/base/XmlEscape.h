#ifndef QUORVEX_ARCHIVING_XML_XMLESCAPE_H
#define QUORVEX_ARCHIVING_XML_XMLESCAPE_H

#include <string>

namespace quorvex {
namespace archiving {
namespace xml {

// Escapes UTF-8 text for XML element content or a double-quoted attribute
// value, so that the result is well-formed XML 1.0 in pure ASCII: the five
// markup characters become entity references, tab, line feed, carriage
// return and the other printable ASCII characters stay, and every character
// beyond ASCII becomes a decimal character reference. What XML 1.0 cannot
// carry at all (the other control characters, U+FFFE and U+FFFF) and every
// malformed UTF-8 sequence become the replacement character U+FFFD
// ("&#65533;"): one for each maximal ill-formed part, as Unicode recommends,
// so that bad input is marked, never turned into other characters.
std::string escapeXmlText(const std::string& text);

// Whether escapeXmlText keeps every character of the text: well-formed UTF-8
// of characters that XML 1.0 can carry.
bool isXmlText(const std::string& text);

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex

#endif
