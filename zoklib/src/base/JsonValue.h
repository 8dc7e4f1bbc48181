#ifndef QUORVEX_BASE_JSONVALUE_H
#define QUORVEX_BASE_JSONVALUE_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvex {
namespace base {

class Variant;

// The runtime's JSON document tree and its reader. A JsonValue is a handle
// to a shared node (or to none: an invalid value). Copying a handle shares
// the node; clone() makes an independent copy. Numbers keep the literal
// text they were read from, so "1" and "1.0" stay distinct.
class JsonValue {
public:
    enum Type : int32_t {
        JsonInvalid = 0,
        JsonNull = 1,
        JsonBoolean = 2,
        JsonNumber = 3,
        JsonString = 4,
        JsonArray = 5,
        JsonObject = 6,
    };

    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;

    class JsonValueBase;

    // Containers nested deeper than this make the parse fail. Reading,
    // printing, cloning and destroying recurse once per level, so the bound
    // keeps hostile documents from exhausting the stack of the reading
    // thread; real documents stay far below it.
    static constexpr int kMaxNestingDepth = 512;

    // An invalid value (no node).
    JsonValue() = default;
    // A new node of the kind with its default content; JsonInvalid gives no node.
    explicit JsonValue(Type type);
    JsonValue(bool value);
    JsonValue(const char* text);
    JsonValue(const std::string& text);

    JsonValue(const JsonValue& other) = default;
    // Copies the other's content into this handle's node, so every handle of
    // the node sees it; a handle without a node shares the other's node.
    JsonValue& operator=(const JsonValue& other);

    Type type() const;
    bool isValid() const { return type() != JsonInvalid; }

    // JsonInvalid lets go of the node (other handles keep it); any other
    // kind changes the node in place, resetting its content to the default.
    void setType(Type type);
    void makeObject() { setType(JsonObject); }
    void makeArray() { setType(JsonArray); }
    void makeNull() { setType(JsonNull); }
    void invalidate() { setType(JsonInvalid); }

    // Read access: the member or element node, or an invalid value.
    JsonValue get(const std::string& key) const;
    JsonValue at(int index) const;

    // Access that creates what is missing: another kind first becomes an
    // empty object or array; on an invalid value (or a negative index) the
    // result is invalid.
    JsonValue operator[](const std::string& key);
    JsonValue operator[](int index);

    JsonValue clone() const;
    bool operator==(const JsonValue& other) const;
    bool operator!=(const JsonValue& other) const { return !(*this == other); }

    // Payload of the node's kind. The const forms give a default (false,
    // "0", empty) when the kind differs; the mutable forms first give the
    // node that kind.
    bool boolean() const;
    const std::string& number() const;
    const std::string& string() const;
    const Array& array() const;
    const Object& object() const;
    bool& boolean();
    std::string& number();
    std::string& string();
    Array& array();
    Object& object();

    // Reads one value from the stream into this value. Text after the value
    // stays unread; a character that starts no value leaves this value as it
    // was; malformed or cut-off text makes it invalid.
    void parse(std::istream& in);
    void parse(const std::string& text);

    // Compact JSON text; invalid parts print as <error>.
    void print(std::ostream& out) const;
    std::string toString() const;

    // Writes the Variant form into `result`, which the caller passes as Null.
    void toVariant(Variant& result) const;

private:
    friend class JsonParser;

    std::shared_ptr<JsonValueBase> m_node;
};

class JsonValue::JsonValueBase {
public:
    explicit JsonValueBase(Type type = JsonNull);
    JsonValueBase(const JsonValueBase&) = delete;
    // Gives this node the other's kind and a deep copy of its content; the
    // copy is made first, so the other may lie inside this node's tree.
    JsonValueBase& operator=(const JsonValueBase& other);

    Type type() const { return m_type; }
    // The same kind resets the content to the kind's default.
    void setType(Type type);

    // Payload of the node's kind; valid only when the kind matches
    // (number and string kinds share the text).
    bool& boolean() { return std::get<bool>(m_payload); }
    std::string& text() { return std::get<std::string>(m_payload); }
    Array& array() { return std::get<Array>(m_payload); }
    Object& object() { return std::get<Object>(m_payload); }
    const std::string& text() const { return std::get<std::string>(m_payload); }
    const Array& array() const { return std::get<Array>(m_payload); }
    const Object& object() const { return std::get<Object>(m_payload); }
    bool boolean() const { return std::get<bool>(m_payload); }

private:
    Type m_type;
    std::variant<std::monostate, bool, std::string, Array, Object> m_payload;
};

std::istream& operator>>(std::istream& in, JsonValue& value);
std::ostream& operator<<(std::ostream& out, const JsonValue& value);

}  // namespace base
}  // namespace quorvex

#endif
