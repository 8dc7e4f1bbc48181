#include "VariantJsonReader.h"

#include "JsonValue.h"

#include <iterator>

namespace quorvex {
namespace base {

bool VariantJsonReader::readValue(Variant& target, int depth) {
    const int c = m_lexer.peekNonBlank();
    switch (c) {
        case '{':
            if (depth >= JsonValue::kMaxNestingDepth) return false;
            return readObject(target, depth + 1);
        case '[':
            if (depth >= JsonValue::kMaxNestingDepth) return false;
            return readArray(target, depth + 1);
        case '"':
            m_lexer.skip();
            m_text.clear();
            if (!m_lexer.readString(m_text)) return false;
            // One allocation of the final size, where filling the value's
            // own string would grow it step by step.
            target.string() = m_text;
            return true;
        case 't':
        case 'f':
            if (!m_lexer.readLiteral(c == 't' ? "true" : "false")) return false;
            target.boolean() = c == 't';
            return true;
        case 'n':
            return m_lexer.readLiteral("null");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                m_text.clear();
                if (!m_lexer.readNumber(m_text)) return false;
                JsonLexer::numberToVariant(m_text, target);
            }
            return true;
    }
}

bool VariantJsonReader::readObject(Variant& target, int depth) {
    m_lexer.skip();
    if (m_lexer.peekNonBlank() == '}') {
        m_lexer.skip();
        return true;
    }
    Variant::StringMap& entries = target.map();
    for (;;) {
        m_text.clear();
        if (m_lexer.takeNonBlank() != '"' || !m_lexer.readString(m_text)) return false;
        if (m_lexer.takeNonBlank() != ':') return false;
        // Writers mostly give keys in order, so the entry usually goes at
        // the end without a search.
        auto at = entries.end();
        if (!entries.empty() && !(std::prev(at)->first < m_text)) at = entries.lower_bound(m_text);
        if (at != entries.end() && at->first == m_text) {
            // With duplicate keys the first occurrence wins; the later value
            // must still be valid JSON.
            Variant ignored;
            if (!readValue(ignored, depth)) return false;
        } else {
            Variant& slot = entries.emplace_hint(at, m_text, Variant())->second;
            if (!readValue(slot, depth)) return false;
        }
        const int c = m_lexer.takeNonBlank();
        if (c != ',' && c != '}') return false;
        if (c == '}') return true;
    }
}

bool VariantJsonReader::readArray(Variant& target, int depth) {
    m_lexer.skip();
    Variant::Array& elements = target.array();
    if (m_lexer.peekNonBlank() == ']') {
        m_lexer.skip();
        return true;
    }
    for (;;) {
        elements.emplace_back();
        if (!readValue(elements.back(), depth)) return false;
        const int c = m_lexer.takeNonBlank();
        if (c != ',' && c != ']') return false;
        if (c == ']') return true;
    }
}

}  // namespace base
}  // namespace quorvex
