#include "XmlInputArchive.h"

#include "SimpleXmlOutputArchive.h"

#include <charconv>
#include <utility>

namespace quorvex {
namespace archiving {
namespace xml {

namespace {

// The white space that stream extraction skips in the C locale.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without surrounding white space, as [first, last).
std::pair<const char*, const char*> trimmed(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && isSpace(*first)) ++first;
    while (last > first && isSpace(last[-1])) --last;
    return {first, last};
}

// True when the whole text is one number that fits the type. A plus sign is
// accepted, as stream extraction accepts it; a minus sign on an unsigned
// type is not.
template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
    auto [first, last] = trimmed(text);
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-') return false;
    }
    Number parsed{};
    const auto result = std::from_chars(first, last, parsed);
    if (first == last || result.ec != std::errc() || result.ptr != last) return false;
    value = parsed;
    return true;
}

bool parseBool(const std::string& text, bool& value) {
    const auto [first, last] = trimmed(text);
    const std::string word(first, last);
    if (word != "true" && word != "false") return false;
    value = word == "true";
    return true;
}

}  // namespace

XmlInputArchive::XmlInputArchive(quorvex::xml::INode* node, const std::string& namespacePrefix)
    : m_node(nullptr), m_namespace(namespacePrefix) {
    standAt(node);
}

void XmlInputArchive::standAt(quorvex::xml::INode* node) {
    m_node = node;
    m_consumed = false;
    m_remaining.clear();
    const uint32_t count = node ? node->getChildCount() : 0;
    m_remaining.reserve(count);
    for (uint32_t i = 0; i < count; ++i) m_remaining.push_back(i);
}

bool XmlInputArchive::takeText(std::string& text) {
    if (m_consumed || !m_node) return false;
    text = m_node->getText();
    if (text.empty()) return false;
    // One value per element, whether or not the text converts.
    m_consumed = true;
    return true;
}

template <typename Number>
bool XmlInputArchive::readNumber(Number& value) {
    std::string text;
    return takeText(text) && parseNumber(text, value);
}

bool XmlInputArchive::read(bool& value) {
    std::string text;
    return takeText(text) && parseBool(text, value);
}

bool XmlInputArchive::read(float& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(int8_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(int16_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(int32_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(int64_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(uint8_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(uint16_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(uint32_t& value) {
    return readNumber(value);
}
bool XmlInputArchive::read(uint64_t& value) {
    return readNumber(value);
}

bool XmlInputArchive::read(std::string& value) {
    if (m_consumed || !m_node) return false;
    value = m_node->getText();
    return true;
}

bool XmlInputArchive::readRecord(IRecord& record) {
    if (m_remaining.empty() || !m_node) return false;
    const std::string name = qualifiedName(m_namespace, record.getName());
    for (auto it = m_remaining.begin(); it != m_remaining.end(); ++it) {
        quorvex::xml::INode* child = m_node->getChild(*it);
        if (!child || child->getName() != name) continue;
        m_remaining.erase(it);
        record.setAttributes(child->getAttributes());

        std::vector<uint32_t> savedRemaining = std::move(m_remaining);
        const bool savedConsumed = m_consumed;
        quorvex::xml::INode* const parent = m_node;
        standAt(child);
        const bool result = record.deserialize(*this);
        m_node = parent;
        m_consumed = savedConsumed;
        m_remaining = std::move(savedRemaining);
        return result;
    }
    return false;
}

}  // namespace xml
}  // namespace archiving
}  // namespace quorvex
