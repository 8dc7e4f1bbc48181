#ifndef QUORVEX_BASE_VARIANTJSONREADER_H
#define QUORVEX_BASE_VARIANTJSONREADER_H

#include "JsonLexer.h"
#include "Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace base {

// Builds a Variant tree straight from the lexer's tokens, in one pass and
// with the values JsonValue::toVariant gives for the same text: numbers by
// the integer-or-double rule, an empty object as Null, the first of
// duplicate keys kept. Nesting is bounded as in JsonValue, and the open
// containers are kept in a list rather than on the call stack, so that the
// deepest document accepted reads on the small stacks of service threads.
class VariantJsonReader {
public:
    explicit VariantJsonReader(JsonLexer& lexer) : m_lexer(lexer) {}

    // Reads the value that starts at the next non-blank character into
    // `target`, which is Null; a character that starts no value leaves it
    // Null. False when the text is not JSON.
    bool read(Variant& target);

private:
    // A container whose elements or members are being read.
    struct Open {
        // Null until an object's first member, so that an empty object
        // stays Null.
        Variant* value;
        bool object;
        // Where the value of a repeated key goes: it must be valid JSON,
        // but the first occurrence wins. On the heap, so that it stays put
        // when the list of open containers grows.
        std::unique_ptr<Variant> ignored;
    };

    // After the "{" or "[" at the next character: an empty container is
    // complete at once; otherwise it is opened and `slot` moves to its
    // first element or member.
    bool openContainer(int c, Variant*& slot, bool& opened);
    // `slot` moves to the next element or member of the container; for a
    // member, its key and colon are read.
    bool nextSlot(Open& container, Variant*& slot);
    bool readScalar(int c, Variant& target);

    JsonLexer& m_lexer;
    std::vector<Open> m_open;
    // Token text, reused so that short-lived texts cost no allocation.
    std::string m_text;
};

}  // namespace base
}  // namespace quorvex

#endif
