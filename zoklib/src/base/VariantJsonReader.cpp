#include "VariantJsonReader.h"

#include "JsonValue.h"

#include <iterator>

namespace quorvex {
namespace base {

bool VariantJsonReader::read(Variant& target) {
    Variant* slot = &target;
    for (;;) {
        const int c = m_lexer.peekNonBlank();
        if (c == '{' || c == '[') {
            bool opened;
            if (!openContainer(c, slot, opened)) return false;
            if (opened) continue;
        } else if (!readScalar(c, *slot)) {
            return false;
        }
        // A value is complete: close the containers that end after it, then
        // go on with the next element or member.
        for (;;) {
            if (m_open.empty()) return true;
            Open& container = m_open.back();
            const int separator = m_lexer.takeNonBlank();
            if (separator == ',') {
                if (!nextSlot(container, slot)) return false;
                break;
            }
            if (separator != (container.object ? '}' : ']')) return false;
            m_open.pop_back();
        }
    }
}

bool VariantJsonReader::openContainer(int c, Variant*& slot, bool& opened) {
    if (m_open.size() >= static_cast<size_t>(JsonValue::kMaxNestingDepth)) return false;
    m_lexer.skip();
    const bool object = c == '{';
    // An empty array is an Array, an empty object stays Null.
    if (!object) slot->array();
    opened = m_lexer.peekNonBlank() != (object ? '}' : ']');
    if (!opened) {
        m_lexer.skip();
        return true;
    }
    m_open.push_back(Open{slot, object, nullptr});
    return nextSlot(m_open.back(), slot);
}

bool VariantJsonReader::nextSlot(Open& container, Variant*& slot) {
    if (!container.object) {
        // The containers inside the previous element are closed, so growing
        // the array leaves no pointer into it behind.
        Variant::Array& elements = container.value->array();
        elements.emplace_back();
        slot = &elements.back();
        return true;
    }
    m_text.clear();
    if (m_lexer.takeNonBlank() != '"' || !m_lexer.readString(m_text)) return false;
    if (m_lexer.takeNonBlank() != ':') return false;
    Variant::StringMap& entries = container.value->map();
    // Writers mostly give keys in order, so the entry usually goes at the
    // end without a search.
    auto at = entries.end();
    if (!entries.empty() && !(std::prev(at)->first < m_text)) at = entries.lower_bound(m_text);
    if (at != entries.end() && at->first == m_text) {
        if (container.ignored) {
            container.ignored->clear();
        } else {
            container.ignored = std::make_unique<Variant>();
        }
        slot = container.ignored.get();
    } else {
        slot = &entries.emplace_hint(at, m_text, Variant())->second;
    }
    return true;
}

bool VariantJsonReader::readScalar(int c, Variant& target) {
    switch (c) {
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
            // Any other character starts no value and stays in the stream.
            return true;
    }
}

}  // namespace base
}  // namespace quorvex
