#ifndef QUORVEX_BASE_TESTS_HOSTILEXML_H
#define QUORVEX_BASE_TESTS_HOSTILEXML_H

#include <string>

namespace quorvex {
namespace xml {

// depth elements a, each inside the one before; closed or left open.
inline std::string nestedElements(int depth, bool closed = true) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; closed && i < depth; ++i) text += "</a>";
    return text;
}

// Ten levels of entities of ten references each: 10^10 copies of the
// innermost text from a document of about a kilobyte.
inline std::string billionLaughs() {
    std::string text = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 10; ++level) {
        text += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) text += "&e" + std::to_string(level - 1) + ";";
        text += "\">";
    }
    return text + "]><r>&e10;</r>";
}

}  // namespace xml
}  // namespace quorvex

#endif
