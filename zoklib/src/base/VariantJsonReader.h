#ifndef QUORVEX_BASE_VARIANTJSONREADER_H
#define QUORVEX_BASE_VARIANTJSONREADER_H

#include "JsonLexer.h"
#include "Variant.h"

#include <string>

namespace quorvex {
namespace base {

// Builds a Variant tree straight from the lexer's tokens, in one pass and
// with the values JsonValue::toVariant gives for the same text: numbers by
// the integer-or-double rule, an empty object as Null, the first of
// duplicate keys kept. Nesting is bounded as in JsonValue.
class VariantJsonReader {
public:
    explicit VariantJsonReader(JsonLexer& lexer) : m_lexer(lexer) {}

    // Reads the value that starts at the next non-blank character into
    // `target`, which is Null; a character that starts no value leaves it
    // Null. `depth` counts the containers around the value.
    bool readValue(Variant& target, int depth);

private:
    bool readObject(Variant& target, int depth);
    bool readArray(Variant& target, int depth);

    JsonLexer& m_lexer;
    // Token text, reused so that short-lived texts cost no allocation.
    std::string m_text;
};

}  // namespace base
}  // namespace quorvex

#endif
