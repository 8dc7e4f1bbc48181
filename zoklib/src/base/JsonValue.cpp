#include "JsonValue.h"

#include "JSONFormatter.h"
#include "JsonLexer.h"
#include "Variant.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace quorvex {
namespace base {

namespace {

const JsonValue::Array& emptyArray() {
    static const JsonValue::Array array;
    return array;
}

const JsonValue::Object& emptyObject() {
    static const JsonValue::Object object;
    return object;
}

const std::string& textDefault(JsonValue::Type type) {
    static const std::string zero = "0";
    static const std::string empty;
    return type == JsonValue::JsonNumber ? zero : empty;
}

}  // namespace

// Builds a JsonValue tree from the lexer's tokens. Recursion is one level
// per nested container, bounded by kMaxNestingDepth.
class JsonParser {
public:
    explicit JsonParser(JsonLexer& lexer) : m_lexer(lexer) {}

    // Reads the value that starts at the next non-blank character into the
    // node; a character that starts no value leaves the node as it is.
    // `depth` counts the containers around the value.
    bool readValue(JsonValue::JsonValueBase& node, int depth) {
        const int c = m_lexer.peekNonBlank();
        switch (c) {
            case '{':
                if (depth >= JsonValue::kMaxNestingDepth) return false;
                node.setType(JsonValue::JsonObject);
                return readObject(node.object(), depth + 1);
            case '[':
                if (depth >= JsonValue::kMaxNestingDepth) return false;
                node.setType(JsonValue::JsonArray);
                return readArray(node.array(), depth + 1);
            case '"':
                m_lexer.skip();
                node.setType(JsonValue::JsonString);
                return m_lexer.readString(node.text());
            case 't':
            case 'f':
                if (!m_lexer.readLiteral(c == 't' ? "true" : "false")) return false;
                node.setType(JsonValue::JsonBoolean);
                node.boolean() = c == 't';
                return true;
            case 'n':
                if (!m_lexer.readLiteral("null")) return false;
                node.setType(JsonValue::JsonNull);
                return true;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    node.setType(JsonValue::JsonNumber);
                    node.text().clear();
                    return m_lexer.readNumber(node.text());
                }
                return true;
        }
    }

private:
    bool readObject(JsonValue::Object& object, int depth) {
        m_lexer.skip();
        if (m_lexer.peekNonBlank() == '}') {
            m_lexer.skip();
            return true;
        }
        for (;;) {
            std::string key;
            if (m_lexer.takeNonBlank() != '"' || !m_lexer.readString(key)) return false;
            if (m_lexer.takeNonBlank() != ':') return false;
            JsonValue member(JsonValue::JsonNull);
            if (!readValue(*member.m_node, depth)) return false;
            const int c = m_lexer.takeNonBlank();
            if (c != ',' && c != '}') return false;
            // With duplicate keys the first occurrence wins.
            object.emplace(std::move(key), std::move(member));
            if (c == '}') return true;
        }
    }

    bool readArray(JsonValue::Array& array, int depth) {
        m_lexer.skip();
        if (m_lexer.peekNonBlank() == ']') {
            m_lexer.skip();
            return true;
        }
        for (;;) {
            JsonValue element(JsonValue::JsonNull);
            if (!readValue(*element.m_node, depth)) return false;
            const int c = m_lexer.takeNonBlank();
            if (c != ',' && c != ']') return false;
            array.push_back(std::move(element));
            if (c == ']') return true;
        }
    }

    JsonLexer& m_lexer;
};

JsonValue::JsonValueBase::JsonValueBase(Type type) : m_type(JsonInvalid) {
    setType(type);
}

void JsonValue::JsonValueBase::setType(Type type) {
    m_type = type;
    switch (type) {
        case JsonBoolean:
            m_payload = false;
            break;
        case JsonNumber:
            m_payload = std::string("0");
            break;
        case JsonString:
            m_payload = std::string();
            break;
        case JsonArray:
            m_payload = Array();
            break;
        case JsonObject:
            m_payload = Object();
            break;
        default:
            m_payload = std::monostate();
            break;
    }
}

JsonValue::JsonValueBase& JsonValue::JsonValueBase::operator=(const JsonValueBase& other) {
    if (this == &other) return *this;
    switch (other.m_type) {
        case JsonArray: {
            Array copy;
            copy.reserve(other.array().size());
            for (const JsonValue& element : other.array()) copy.push_back(element.clone());
            m_payload = std::move(copy);
            break;
        }
        case JsonObject: {
            Object copy;
            for (const auto& member : other.object())
                copy.emplace_hint(copy.end(), member.first, member.second.clone());
            m_payload = std::move(copy);
            break;
        }
        default:
            m_payload = other.m_payload;
            break;
    }
    m_type = other.m_type;
    return *this;
}

JsonValue::JsonValue(Type type) {
    setType(type);
}
JsonValue::JsonValue(bool value) : m_node(std::make_shared<JsonValueBase>(JsonBoolean)) {
    m_node->boolean() = value;
}
JsonValue::JsonValue(const char* text) : JsonValue(std::string(text ? text : "")) {}

JsonValue::JsonValue(const std::string& text) : m_node(std::make_shared<JsonValueBase>(JsonString)) {
    m_node->text() = text;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (!m_node) {
        m_node = other.m_node;
    } else if (!other.m_node) {
        // Nothing to copy from: every handle of the node now sees an
        // invalid value.
        m_node->setType(JsonInvalid);
    } else if (m_node != other.m_node) {
        *m_node = *other.m_node;
    }
    return *this;
}

JsonValue::Type JsonValue::type() const {
    return m_node ? m_node->type() : JsonInvalid;
}

void JsonValue::setType(Type type) {
    if (type == JsonInvalid) {
        m_node.reset();
    } else if (m_node) {
        m_node->setType(type);
    } else {
        m_node = std::make_shared<JsonValueBase>(type);
    }
}

JsonValue JsonValue::get(const std::string& key) const {
    if (type() != JsonObject) return JsonValue();
    const auto it = m_node->object().find(key);
    return it == m_node->object().end() ? JsonValue() : it->second;
}

JsonValue JsonValue::at(int index) const {
    if (type() != JsonArray || index < 0 || static_cast<size_t>(index) >= m_node->array().size())
        return JsonValue();
    return m_node->array()[static_cast<size_t>(index)];
}

JsonValue JsonValue::operator[](const std::string& key) {
    if (!m_node) return JsonValue();
    if (m_node->type() != JsonObject) m_node->setType(JsonObject);
    Object& members = m_node->object();
    auto it = members.find(key);
    if (it == members.end()) it = members.emplace(key, JsonValue(JsonNull)).first;
    return it->second;
}

JsonValue JsonValue::operator[](int index) {
    if (!m_node || index < 0) return JsonValue();
    if (m_node->type() != JsonArray) m_node->setType(JsonArray);
    Array& elements = m_node->array();
    while (elements.size() <= static_cast<size_t>(index)) elements.push_back(JsonValue(JsonNull));
    return elements[static_cast<size_t>(index)];
}

JsonValue JsonValue::clone() const {
    JsonValue copy;
    if (m_node) {
        copy.m_node = std::make_shared<JsonValueBase>(JsonNull);
        *copy.m_node = *m_node;
    }
    return copy;
}

bool JsonValue::operator==(const JsonValue& other) const {
    const Type kind = type();
    if (kind != other.type()) return false;
    switch (kind) {
        case JsonBoolean:
            return m_node->boolean() == other.m_node->boolean();
        case JsonNumber:
        case JsonString:
            return m_node->text() == other.m_node->text();
        case JsonArray:
            return m_node->array() == other.m_node->array();
        case JsonObject:
            return m_node->object() == other.m_node->object();
        default:
            return true;
    }
}

bool JsonValue::boolean() const {
    return type() == JsonBoolean && m_node->boolean();
}

const std::string& JsonValue::number() const {
    return type() == JsonNumber ? m_node->text() : textDefault(JsonNumber);
}

const std::string& JsonValue::string() const {
    return type() == JsonString ? m_node->text() : textDefault(JsonString);
}

const JsonValue::Array& JsonValue::array() const {
    return type() == JsonArray ? m_node->array() : emptyArray();
}
const JsonValue::Object& JsonValue::object() const {
    return type() == JsonObject ? m_node->object() : emptyObject();
}

bool& JsonValue::boolean() {
    if (type() != JsonBoolean) setType(JsonBoolean);
    return m_node->boolean();
}

std::string& JsonValue::number() {
    if (type() != JsonNumber) setType(JsonNumber);
    return m_node->text();
}

std::string& JsonValue::string() {
    if (type() != JsonString) setType(JsonString);
    return m_node->text();
}

JsonValue::Array& JsonValue::array() {
    if (type() != JsonArray) setType(JsonArray);
    return m_node->array();
}

JsonValue::Object& JsonValue::object() {
    if (type() != JsonObject) setType(JsonObject);
    return m_node->object();
}

void JsonValue::parse(std::istream& in) {
    const bool ok = JsonLexer::readStream(in, [this](JsonLexer& lexer) {
        if (!m_node) m_node = std::make_shared<JsonValueBase>(JsonNull);
        return JsonParser(lexer).readValue(*m_node, 0);
    });
    if (!ok) invalidate();
}

void JsonValue::parse(const std::string& text) {
    std::istringstream in(text);
    parse(in);
}

namespace {

void printTo(std::string& out, const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::JsonNull:
            out += "null";
            break;
        case JsonValue::JsonBoolean:
            out += value.boolean() ? "true" : "false";
            break;
        case JsonValue::JsonNumber:
            out += value.number();
            break;
        case JsonValue::JsonString:
            JSONFormatter::writeString(out, value.string().data(),
                                       static_cast<std::ptrdiff_t>(value.string().size()));
            break;
        case JsonValue::JsonArray: {
            out += '[';
            bool first = true;
            for (const JsonValue& element : value.array()) {
                if (!first) out += ',';
                first = false;
                printTo(out, element);
            }
            out += ']';
            break;
        }
        case JsonValue::JsonObject: {
            out += '{';
            bool first = true;
            for (const auto& member : value.object()) {
                if (!first) out += ',';
                first = false;
                JSONFormatter::writeString(out, member.first.data(),
                                           static_cast<std::ptrdiff_t>(member.first.size()));
                out += ':';
                printTo(out, member.second);
            }
            out += '}';
            break;
        }
        default:
            out += "<error>";
            break;
    }
}

}  // namespace

void JsonValue::print(std::ostream& out) const {
    out << toString();
}

std::string JsonValue::toString() const {
    std::string text;
    printTo(text, *this);
    return text;
}

void JsonValue::toVariant(Variant& result) const {
    switch (type()) {
        case JsonBoolean:
            result = Variant(m_node->boolean());
            break;
        case JsonNumber:
            JsonLexer::numberToVariant(m_node->text(), result);
            break;
        case JsonString:
            result = Variant(m_node->text());
            break;
        case JsonArray: {
            const Array& elements = m_node->array();
            Variant::Array& slots = result.array();
            slots.resize(elements.size());
            for (size_t i = 0; i < elements.size(); ++i) elements[i].toVariant(slots[i]);
            break;
        }
        case JsonObject: {
            // An empty object stays Null.
            const Object& members = m_node->object();
            if (members.empty()) break;
            Variant::StringMap& entries = result.map();
            for (const auto& member : members) {
                // Keys arrive in order, so each entry goes at the end.
                Variant& slot = entries.emplace_hint(entries.end(), member.first, Variant())->second;
                member.second.toVariant(slot);
            }
            break;
        }
        default:
            break;
    }
}

std::istream& operator>>(std::istream& in, JsonValue& value) {
    value.parse(in);
    return in;
}

std::ostream& operator<<(std::ostream& out, const JsonValue& value) {
    value.print(out);
    return out;
}

}  // namespace base
}  // namespace quorvex
