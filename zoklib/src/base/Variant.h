#ifndef QUORVEX_BASE_VARIANT_H
#define QUORVEX_BASE_VARIANT_H

#include "DataBuffer.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace base {

// The tree value of the runtime: exactly one value of one of nine kinds.
// Strings, arrays and maps are owned, so copies are independent trees;
// buffers and custom objects are shared by reference. No lock: one thread
// uses a Variant at a time, copies may go to other threads.
class Variant {
public:
    // The numbers are fixed: writers and callers switch on them.
    enum class Type : uint32_t {
        Null = 0,
        String = 1,
        Array = 2,
        StringMap = 3,
        Integer = 4,
        Double = 5,
        Boolean = 6,
        DataBuffer = 7,
        Custom = 8,
    };

    // An object that renders itself inside a tree; the JSON writer inserts
    // its text unchanged.
    class CustomObject {
    public:
        virtual ~CustomObject() = default;
        virtual std::string toString() const = 0;
    };

    // Keys in byte order.
    using StringMap = std::map<std::string, Variant>;
    using Array = std::vector<Variant>;

    Variant() noexcept : m_type(Type::Null) {}
    // A null pointer gives Null.
    Variant(const char* text);
    Variant(const std::string& text);
    Variant(std::string&& text);
    Variant(int value);
    Variant(long value);
    Variant(long long value);
    Variant(double value);
    Variant(bool value);
    Variant(const DataBuffer& buffer);
    Variant(const StringMap& map);
    Variant(StringMap&& map);
    Variant(const Array& array);
    Variant(Array&& array);
    Variant(std::shared_ptr<CustomObject> object);

    Variant(const Variant& other);
    // Leaves `other` Null.
    Variant(Variant&& other) noexcept;
    ~Variant() { clear(); }

    // Copies before releasing, so a value of this tree may be assigned to it.
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    // Elements of an array, entries of a map, 0 for every other kind.
    size_t size() const;
    void clear();

    // Same kind and equal payloads. Doubles compare as IEEE values (NaN is
    // never equal), buffers by identity or bytes, custom values never.
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const { return !(*this == other); }

    // Mutable access creates what is missing: a value that is not a map
    // (or not an array) is first replaced by an empty one; an entry is
    // inserted as Null, an array is extended with Nulls to index + 1.
    // Appending is operator[](size()).
    Variant& operator[](const std::string& key);
    Variant& operator[](size_t index);
    // Const access never changes anything: a missing entry or element, or a
    // value of another kind, gives sharedNull().
    const Variant& operator[](const std::string& key) const;
    const Variant& operator[](size_t index) const;

    // Do nothing on other kinds, absent keys and indexes past the end.
    void remove(const std::string& key);
    void removeAt(size_t index);

    static const Variant& sharedNull();

    // Payload of the kind. The const forms give an empty or zero value (the
    // map form the shared empty map) when the kind differs; the mutable
    // forms first replace a value of another kind by an empty one.
    const std::string& string() const;
    int64_t integer() const;
    double real() const;
    bool boolean() const;
    const Array& array() const;
    const StringMap& map() const;
    std::string& string();
    int64_t& integer();
    double& real();
    bool& boolean();
    Array& array();
    StringMap& map();
    // The buffer of a DataBuffer value, otherwise an empty handle.
    DataBuffer dataBuffer() const;
    // The object of a Custom value, otherwise none.
    std::shared_ptr<CustomObject> custom() const;

    // A new value of the wanted kind, or Null when the conversion does not
    // apply. Null stays Null; the same kind gives a copy.
    Variant convert(Type type) const;

    // The payload of the wanted kind, converting when needed; when that
    // fails, *ok (if given) is cleared and the default returned. The map
    // forms read the entry under the key.
    int integerValue(bool* ok = nullptr, int defaultValue = 0) const;
    std::string stringValue(bool* ok = nullptr, const std::string& defaultValue = std::string()) const;
    bool boolValue(bool* ok = nullptr, bool defaultValue = false) const;
    double doubleValue(bool* ok = nullptr, double defaultValue = 0.0) const;
    int mapInt(const std::string& key, bool* ok = nullptr, int defaultValue = 0) const;
    std::string mapString(const std::string& key, bool* ok = nullptr,
                          const std::string& defaultValue = std::string()) const;
    bool mapBool(const std::string& key, bool* ok = nullptr, bool defaultValue = false) const;
    double mapDouble(const std::string& key, bool* ok = nullptr, double defaultValue = 0.0) const;
    // The stored value unconverted.
    Variant mapValue(const std::string& key, bool* ok = nullptr,
                     const Variant& defaultValue = Variant()) const;

    // A string's own text; any other value's JSON text, compact or pretty.
    std::string toString(bool pretty = false) const;

    // Reads one JSON value from the stream; Null when the text is not JSON.
    // Text after the value stays in the stream.
    static Variant fromJSON(std::istream& in);

    // Splits key=value pairs joined by "&" into a map of strings; the last
    // occurrence of a key wins. With `decode`, "+" and %XX escapes of keys
    // and values are decoded after splitting.
    static StringMap fromQueryString(const std::string& query, bool decode);

private:
    void moveFrom(Variant& other) noexcept;
    // clear() with at most `levels` levels of recursion.
    void clearWithin(int levels);
    bool holdsContainers() const;
    void moveContainersTo(Array& pending);
    template <Type kind, typename T>
    T& become(T* member);

    Type m_type;
    union {
        int64_t m_integer;
        double m_double;
        bool m_boolean;
        std::string m_string;
        Array m_array;
        StringMap m_map;
        DataBuffer m_buffer;
        std::shared_ptr<CustomObject> m_custom;
    };
};

}  // namespace base
}  // namespace quorvex

#endif
