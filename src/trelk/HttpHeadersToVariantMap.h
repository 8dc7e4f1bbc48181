#ifndef QUORVEX_TRELK_HTTPHEADERSTOVARIANTMAP_H
#define QUORVEX_TRELK_HTTPHEADERSTOVARIANTMAP_H

#include <string>
#include <vector>

#include "Variant.h"

namespace quorvex {
namespace trelk {

// The collected header lines of a response as a map from each header's
// name to its value (both trimmed; a later line of a name replaces an
// earlier one; names keep their case). Lines end only at CR LF; a line
// without a colon is skipped. No state: any thread.
class HttpHeadersToVariantMap {
public:
    virtual ~HttpHeadersToVariantMap() = default;
    virtual base::Variant::StringMap parse(const std::string& text);
};

// The lines of text that end with CR LF, each without its leading " \t\r\n"
// characters; blank lines vanish and text after the last CR LF is no line.
std::vector<std::string> splitHeaderLines(const std::string& text);
// The text without its leading and trailing " \t\r\n" characters.
std::string trimWhitespace(const std::string& text);

}  // namespace trelk
}  // namespace quorvex

#endif
