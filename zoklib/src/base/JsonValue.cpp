#include "JsonValue.h"

#include "JSONFormatter.h"
#include "NumberText.h"
#include "Variant.h"

#include <charconv>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <streambuf>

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

int hexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Number-state transitions of the JSON number grammar; -1 where the
// character does not continue the number.
int nextNumberState(int state, int c) {
    const bool digit = c >= '0' && c <= '9';
    const bool exponent = c == 'e' || c == 'E';
    switch (state) {
        case 0:
            if (c == '-') return 1;
            [[fallthrough]];
        case 1:
            if (c == '0') return 2;
            return digit ? 3 : -1;
        case 2:
            return c == '.' ? 4 : exponent ? 6 : -1;
        case 3:
            return c == '.' ? 4 : digit ? 3 : exponent ? 6 : -1;
        case 4:
            return digit ? 5 : -1;
        case 5:
            return digit ? 5 : exponent ? 6 : -1;
        case 6:
            return c == '+' || c == '-' ? 7 : digit ? 8 : -1;
        case 7:
        case 8:
            return digit ? 8 : -1;
    }
    return -1;
}

bool isNumberEndState(int state) {
    return state == 2 || state == 3 || state == 5 || state == 8;
}

// A signed 64-bit decimal integer (optional sign, digits) from [p, end);
// fails on no digits or overflow. `p` moves past what was read.
bool readInt64(const char*& p, const char* end, int64_t& value) {
    const char* start = p;
    if (p < end && *p == '+') {
        ++start;
        if (start < end && *start == '-') return false;
    }
    const auto result = std::from_chars(start, end, value);
    if (result.ec != std::errc()) return false;
    p = result.ptr;
    return true;
}

// The exponent form of an exact integer: after the integer m, zeros of a
// fraction may follow, then an exponent that must use up the text.
bool readExactExponentForm(const char* p, const char* end, int64_t& m) {
    if (p == end) return false;
    char c = *p++;
    if (c == '.') {
        do {
            // Running off the end while taking the fraction fails the reading.
            if (p == end) return false;
            c = *p++;
        } while (c == '0');
    }
    if (c != 'e' && c != 'E') return false;
    int64_t exponent;
    if (!readInt64(p, end, exponent) || p != end) return false;
    // Zero stays zero whatever the exponent; this also keeps huge exponents
    // from looping.
    if (m == 0) return true;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10;
    for (; exponent > 0; --exponent) {
        if (m > kLimit || m < -kLimit) return false;
        m *= 10;
    }
    for (; exponent < 0; ++exponent) {
        if (m % 10 != 0) return false;
        m /= 10;
    }
    return true;
}

// An Integer when the number text denotes an integer exactly, else a Double;
// Null beyond the double range.
void numberToVariant(const std::string& text, Variant& result) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin;
    int64_t integer;
    if (readInt64(p, end, integer)) {
        if (p == end || readExactExponentForm(p, end, integer)) {
            result = Variant(integer);
            return;
        }
    }
    double value;
    const char* stop;
    if (readCDouble(text.c_str(), value, &stop) && stop == end) result = Variant(value);
}

}  // namespace

// Reads JSON straight from the stream buffer. The classic blanks are
// skipped between tokens only: inside a literal, a number or a string's
// escape a blank is not part of the token, so "[1 2]", "- 1" and "t r u e"
// fail instead of reading as other values. String contents are taken raw.
// Recursion is one level per nested container, bounded by kMaxNestingDepth.
class JsonParser {
public:
    explicit JsonParser(std::streambuf& buffer) : m_buffer(buffer) {}

    bool atEnd() const { return m_atEnd; }

    // The next character without taking it, after blanks; EOF at the end.
    int peekNonBlank() {
        int c = m_buffer.sgetc();
        while (c != EOF && isCBlank(c)) c = m_buffer.snextc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    int takeNonBlank() {
        const int c = peekNonBlank();
        if (c != EOF) m_buffer.sbumpc();
        return c;
    }

    // The next character without taking it or skipping anything.
    int peek() {
        const int c = m_buffer.sgetc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    int take() {
        const int c = m_buffer.sbumpc();
        if (c == EOF) m_atEnd = true;
        return c;
    }

    static bool startsValue(int c) {
        switch (c) {
            case '{':
            case '[':
            case '"':
            case 't':
            case 'f':
            case 'n':
            case '-':
                return true;
            default:
                return c >= '0' && c <= '9';
        }
    }

    // Reads the value that starts at the next non-blank character into the
    // node; a character that starts no value leaves the node as it is.
    // `depth` counts the containers around the value.
    bool readValue(JsonValue::JsonValueBase& node, int depth) {
        const int c = peekNonBlank();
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
                m_buffer.sbumpc();
                node.setType(JsonValue::JsonString);
                return readString(node.text());
            case 't':
            case 'f':
                if (!readLiteral(c == 't' ? "true" : "false")) return false;
                node.setType(JsonValue::JsonBoolean);
                node.boolean() = c == 't';
                return true;
            case 'n':
                if (!readLiteral("null")) return false;
                node.setType(JsonValue::JsonNull);
                return true;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    node.setType(JsonValue::JsonNumber);
                    node.text().clear();
                    return readNumber(node.text());
                }
                return true;
        }
    }

private:
    // From its first letter on, with nothing between the letters.
    bool readLiteral(const char* word) {
        for (; *word; ++word) {
            if (take() != *word) return false;
        }
        return true;
    }

    bool readNumber(std::string& text) {
        int state = 0;
        for (;;) {
            const int c = peek();
            const int next = c == EOF ? -1 : nextNumberState(state, c);
            if (next < 0) return isNumberEndState(state);
            text += static_cast<char>(c);
            m_buffer.sbumpc();
            state = next;
        }
    }

    bool readHexUnit(uint32_t& unit) {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(take());
            if (digit < 0) return false;
            unit = unit << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // After "\u": one code unit, or a surrogate pair, appended as UTF-8.
    bool readUnicodeEscape(std::string& out) {
        uint32_t unit;
        if (!readHexUnit(unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low;
            if (take() != '\\' || take() != 'u' || !readHexUnit(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit == 0xFFFE) {
            // The byte-order mark of the other byte order is dropped.
            return true;
        }
        appendUtf8(out, unit);
        return true;
    }

    // After the opening quote.
    bool readString(std::string& out) {
        for (;;) {
            int c = take();
            if (c == '"') return true;
            if (c == EOF) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            c = take();
            switch (c) {
                case '"':
                case '\\':
                case '/':
                    out += static_cast<char>(c);
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!readUnicodeEscape(out)) return false;
                    break;
                default:
                    return false;
            }
        }
    }

    bool readObject(JsonValue::Object& object, int depth) {
        m_buffer.sbumpc();
        if (peekNonBlank() == '}') {
            m_buffer.sbumpc();
            return true;
        }
        for (;;) {
            std::string key;
            if (takeNonBlank() != '"' || !readString(key)) return false;
            if (takeNonBlank() != ':') return false;
            JsonValue member(JsonValue::JsonNull);
            if (!readValue(*member.m_node, depth)) return false;
            const int c = takeNonBlank();
            if (c != ',' && c != '}') return false;
            // With duplicate keys the first occurrence wins.
            object.emplace(std::move(key), std::move(member));
            if (c == '}') return true;
        }
    }

    bool readArray(JsonValue::Array& array, int depth) {
        m_buffer.sbumpc();
        if (peekNonBlank() == ']') {
            m_buffer.sbumpc();
            return true;
        }
        for (;;) {
            JsonValue element(JsonValue::JsonNull);
            if (!readValue(*element.m_node, depth)) return false;
            const int c = takeNonBlank();
            if (c != ',' && c != ']') return false;
            array.push_back(std::move(element));
            if (c == ']') return true;
        }
    }

    std::streambuf& m_buffer;
    bool m_atEnd = false;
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
    std::streambuf* buffer = in.rdbuf();
    if (!in.good() || !buffer) return;
    JsonParser parser(*buffer);
    bool ok = true;
    if (JsonParser::startsValue(parser.peekNonBlank())) {
        if (!m_node) m_node = std::make_shared<JsonValueBase>(JsonNull);
        ok = parser.readValue(*m_node, 0);
        if (!ok) invalidate();
    }
    if (parser.atEnd()) in.setstate(std::ios_base::eofbit);
    if (!ok) in.setstate(std::ios_base::failbit);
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
            numberToVariant(m_node->text(), result);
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
