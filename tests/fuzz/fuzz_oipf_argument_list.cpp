// The gateway plug-in's reading of the browser extension's argument lists
// (the CI+ module's DRM types) and the script literals made of the items:
// any bytes end in a bounded time, and every literal stays one string in
// script, whatever the item holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScriptArguments.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkLiteral(const std::string& literal) {
    check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(literal[i]);
        check(c >= 0x20 && c != 0x7F);
        if (c == '\\') {
            ++i;  // the escaped character
            check(i + 1 < literal.size());
            continue;
        }
        check(c != '"');
        // Line and paragraph separators end a line in older engines.
        if (c == 0xE2 && i + 2 < literal.size())
            check(!(static_cast<unsigned char>(literal[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(literal[i + 2]) & 0xFE) == 0xA8));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    if (OipfJavaScript::parseArgumentList(text, values)) {
        check(values.size() <= OipfJavaScript::kMaxArgumentListItems);
        for (const std::string& value : values) checkLiteral(OipfJavaScript::scriptStringLiteral(value));
    } else {
        check(values.empty());
    }
    checkLiteral(OipfJavaScript::scriptStringLiteral(text));
    OipfJavaScript::isScriptIdentifier(text);
    return 0;
}
