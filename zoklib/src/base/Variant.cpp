#include "Variant.h"

#include "JSONFormatter.h"
#include "JsonLexer.h"
#include "NumberText.h"
#include "PercentEncoding.h"
#include "VariantJsonReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quorvex {
namespace base {

namespace {

const Variant::StringMap& emptyMap() {
    static const Variant::StringMap map;
    return map;
}

const std::string& emptyString() {
    static const std::string text;
    return text;
}

void setOk(bool* ok, bool value) {
    if (ok) *ok = value;
}

// The whole text is a decimal integer of the signed 32-bit range, after
// optional leading blanks and an optional sign: no prefixes, nothing after.
bool readInt32(const std::string& text, int64_t& result) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isCBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return false;
    int64_t value = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{1} << 31) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return false;
    result = value;
    return true;
}

// The whole text is a decimal floating-point number (blanks, sign, digits
// with an optional point and fraction, optional exponent) within the range
// of a double.
bool readDouble(const std::string& text, double& result) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && isCBlank(text[i])) ++i;
    const size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
    if (i < n && text[i] == '.') {
        for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponentStart = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        if (i == exponentStart) return false;
    }
    if (i != n) return false;
    return readCDouble(text.c_str() + start, result);
}

// "true" and "false" exactly, otherwise any number (not zero is true).
bool readBoolean(const std::string& text, bool& result) {
    if (text == "true" || text == "false") {
        result = text == "true";
        return true;
    }
    double number;
    if (!readDouble(text, number)) return false;
    result = number != 0.0;
    return true;
}

// The integer part, limited to the signed 32-bit range; NaN gives 0.
int64_t truncateDouble(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int64_t>(value);
}

// Query keys and values decode as percent-encoded text; they hold no zero
// byte, since the query ends at the first one.
std::string decodeQueryText(const std::string& text) {
    return percentDecode(text.data(), static_cast<int>(text.size())).toString();
}

// Reads a value of the wanted kind: the payload itself, or a conversion;
// the default and a cleared flag when the conversion gives Null.
template <typename T, typename Read>
T typedValue(const Variant& value, Variant::Type kind, bool* ok, const T& defaultValue, Read read) {
    if (value.type() == kind) {
        setOk(ok, true);
        return read(value);
    }
    const Variant converted = value.convert(kind);
    if (converted.type() == kind) {
        setOk(ok, true);
        return read(converted);
    }
    setOk(ok, false);
    return defaultValue;
}

int lowBits(int64_t value) {
    return static_cast<int>(static_cast<uint32_t>(value));
}

}  // namespace

Variant::Variant(const char* text) : m_type(text ? Type::String : Type::Null) {
    if (text) new (&m_string) std::string(text);
}

Variant::Variant(const std::string& text) : m_type(Type::String) {
    new (&m_string) std::string(text);
}
Variant::Variant(std::string&& text) : m_type(Type::String) {
    new (&m_string) std::string(std::move(text));
}
Variant::Variant(int value) : m_type(Type::Integer) {
    m_integer = value;
}
Variant::Variant(long value) : m_type(Type::Integer) {
    m_integer = value;
}
Variant::Variant(long long value) : m_type(Type::Integer) {
    m_integer = value;
}
Variant::Variant(double value) : m_type(Type::Double) {
    m_double = value;
}
Variant::Variant(bool value) : m_type(Type::Boolean) {
    m_boolean = value;
}
Variant::Variant(const DataBuffer& buffer) : m_type(Type::DataBuffer) {
    new (&m_buffer) DataBuffer(buffer);
}
Variant::Variant(const StringMap& map) : m_type(Type::StringMap) {
    new (&m_map) StringMap(map);
}
Variant::Variant(StringMap&& map) : m_type(Type::StringMap) {
    new (&m_map) StringMap(std::move(map));
}
Variant::Variant(const Array& array) : m_type(Type::Array) {
    new (&m_array) Array(array);
}
Variant::Variant(Array&& array) : m_type(Type::Array) {
    new (&m_array) Array(std::move(array));
}

Variant::Variant(std::shared_ptr<CustomObject> object) : m_type(Type::Custom) {
    new (&m_custom) std::shared_ptr<CustomObject>(std::move(object));
}

Variant::Variant(const Variant& other) : m_type(other.m_type) {
    switch (m_type) {
        case Type::Null:
            break;
        case Type::String:
            new (&m_string) std::string(other.m_string);
            break;
        case Type::Array:
            new (&m_array) Array(other.m_array);
            break;
        case Type::StringMap:
            new (&m_map) StringMap(other.m_map);
            break;
        case Type::Integer:
            m_integer = other.m_integer;
            break;
        case Type::Double:
            m_double = other.m_double;
            break;
        case Type::Boolean:
            m_boolean = other.m_boolean;
            break;
        case Type::DataBuffer:
            new (&m_buffer) DataBuffer(other.m_buffer);
            break;
        case Type::Custom:
            new (&m_custom) std::shared_ptr<CustomObject>(other.m_custom);
            break;
    }
}

Variant::Variant(Variant&& other) noexcept : m_type(Type::Null) {
    moveFrom(other);
}

void Variant::moveFrom(Variant& other) noexcept {
    // This value is Null here, so its payload is not constructed.
    switch (other.m_type) {
        case Type::Null:
            break;
        case Type::String:
            new (&m_string) std::string(std::move(other.m_string));
            break;
        case Type::Array:
            new (&m_array) Array(std::move(other.m_array));
            break;
        case Type::StringMap:
            new (&m_map) StringMap(std::move(other.m_map));
            break;
        case Type::Integer:
            m_integer = other.m_integer;
            break;
        case Type::Double:
            m_double = other.m_double;
            break;
        case Type::Boolean:
            m_boolean = other.m_boolean;
            break;
        case Type::DataBuffer:
            new (&m_buffer) DataBuffer(std::move(other.m_buffer));
            break;
        case Type::Custom:
            new (&m_custom) std::shared_ptr<CustomObject>(std::move(other.m_custom));
            break;
    }
    m_type = other.m_type;
    other.clear();
}

Variant& Variant::operator=(const Variant& other) {
    if (this == &other) return *this;
    Variant copy(other);
    clear();
    moveFrom(copy);
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this == &other) return *this;
    // Taken out first: `other` may live inside this tree.
    Variant taken(std::move(other));
    clear();
    moveFrom(taken);
    return *this;
}

bool Variant::holdsContainers() const {
    auto isContainer = [](const Variant& v) { return v.size() != 0; };
    if (m_type == Type::Array) return std::any_of(m_array.begin(), m_array.end(), isContainer);
    return std::any_of(m_map.begin(), m_map.end(),
                       [&](const auto& entry) { return isContainer(entry.second); });
}

void Variant::moveContainersTo(Array& pending) {
    auto take = [&](Variant& v) {
        if (v.size() != 0) pending.push_back(std::move(v));
    };
    if (m_type == Type::Array) {
        for (Variant& element : m_array) take(element);
    } else {
        for (auto& entry : m_map) take(entry.second);
    }
}

void Variant::clear() {
    // Enough for the trees of real documents; deeper levels go to the work
    // list, so the stack used stays small on threads with small stacks.
    constexpr int kRecursionLevels = 32;
    clearWithin(kRecursionLevels);
}

void Variant::clearWithin(int levels) {
    if (m_type == Type::Array || m_type == Type::StringMap) {
        if (levels > 0) {
            auto release = [levels](Variant& v) {
                if (v.m_type == Type::Array || v.m_type == Type::StringMap) v.clearWithin(levels - 1);
            };
            if (m_type == Type::Array) {
                for (Variant& element : m_array) release(element);
            } else {
                for (auto& entry : m_map) release(entry.second);
            }
        } else if (holdsContainers()) {
            // Below the recursion levels, nested containers are released
            // from a work list, so that no tree can be deep enough to
            // exhaust the stack when it dies.
            Array pending;
            moveContainersTo(pending);
            while (!pending.empty()) {
                Variant next(std::move(pending.back()));
                pending.pop_back();
                next.moveContainersTo(pending);
            }
        }
    }
    switch (m_type) {
        case Type::String:
            m_string.~basic_string();
            break;
        case Type::Array:
            m_array.~Array();
            break;
        case Type::StringMap:
            m_map.~StringMap();
            break;
        case Type::DataBuffer:
            m_buffer.~DataBuffer();
            break;
        case Type::Custom:
            m_custom.~shared_ptr();
            break;
        default:
            break;
    }
    m_type = Type::Null;
}

size_t Variant::size() const {
    if (m_type == Type::Array) return m_array.size();
    if (m_type == Type::StringMap) return m_map.size();
    return 0;
}

bool Variant::operator==(const Variant& other) const {
    if (m_type != other.m_type) return false;
    switch (m_type) {
        case Type::Null:
            return true;
        case Type::String:
            return m_string == other.m_string;
        case Type::Array:
            return m_array == other.m_array;
        case Type::StringMap:
            return m_map == other.m_map;
        case Type::Integer:
            return m_integer == other.m_integer;
        case Type::Double:
            return m_double == other.m_double;
        case Type::Boolean:
            return m_boolean == other.m_boolean;
        case Type::DataBuffer:
            return m_buffer == other.m_buffer;
        case Type::Custom:
            return false;
    }
    return false;
}

template <Variant::Type kind, typename T>
T& Variant::become(T* member) {
    if (m_type != kind) {
        clear();
        new (member) T();
        m_type = kind;
    }
    return *member;
}

std::string& Variant::string() {
    return become<Type::String>(&m_string);
}
int64_t& Variant::integer() {
    return become<Type::Integer>(&m_integer);
}
double& Variant::real() {
    return become<Type::Double>(&m_double);
}
bool& Variant::boolean() {
    return become<Type::Boolean>(&m_boolean);
}
Variant::Array& Variant::array() {
    return become<Type::Array>(&m_array);
}
Variant::StringMap& Variant::map() {
    return become<Type::StringMap>(&m_map);
}

const std::string& Variant::string() const {
    return m_type == Type::String ? m_string : emptyString();
}
int64_t Variant::integer() const {
    return m_type == Type::Integer ? m_integer : 0;
}
double Variant::real() const {
    return m_type == Type::Double ? m_double : 0.0;
}
bool Variant::boolean() const {
    return m_type == Type::Boolean && m_boolean;
}

const Variant::Array& Variant::array() const {
    static const Array empty;
    return m_type == Type::Array ? m_array : empty;
}

const Variant::StringMap& Variant::map() const {
    return m_type == Type::StringMap ? m_map : emptyMap();
}

DataBuffer Variant::dataBuffer() const {
    return m_type == Type::DataBuffer ? m_buffer : DataBuffer();
}

std::shared_ptr<Variant::CustomObject> Variant::custom() const {
    return m_type == Type::Custom ? m_custom : nullptr;
}

Variant& Variant::operator[](const std::string& key) {
    return map()[key];
}

Variant& Variant::operator[](size_t index) {
    Array& elements = array();
    if (elements.size() <= index) elements.resize(index + 1);
    return elements[index];
}

const Variant& Variant::operator[](const std::string& key) const {
    if (m_type != Type::StringMap) return sharedNull();
    const auto it = m_map.find(key);
    return it == m_map.end() ? sharedNull() : it->second;
}

const Variant& Variant::operator[](size_t index) const {
    if (m_type != Type::Array || index >= m_array.size()) return sharedNull();
    return m_array[index];
}

void Variant::remove(const std::string& key) {
    if (m_type == Type::StringMap) m_map.erase(key);
}

void Variant::removeAt(size_t index) {
    if (m_type == Type::Array && index < m_array.size())
        m_array.erase(m_array.begin() + static_cast<ptrdiff_t>(index));
}

const Variant& Variant::sharedNull() {
    static const Variant null;
    return null;
}

Variant Variant::convert(Type wanted) const {
    if (m_type == Type::Null) return Variant();
    if (m_type == wanted) return *this;
    // String and DataBuffer values become numbers and booleans through
    // their text.
    const bool textual = m_type == Type::String || m_type == Type::DataBuffer;
    const std::string bufferText = m_type == Type::DataBuffer ? m_buffer.toString() : std::string();
    const std::string& text = m_type == Type::String ? m_string : bufferText;
    switch (wanted) {
        case Type::String:
        case Type::DataBuffer:
            // Asking for a buffer gives the same text as a String.
            return Variant(toString());
        case Type::Integer: {
            int64_t number;
            if (textual) return readInt32(text, number) ? Variant(number) : Variant();
            if (m_type == Type::Double) return Variant(truncateDouble(m_double));
            if (m_type == Type::Boolean) return Variant(m_boolean ? 1 : 0);
            return Variant();
        }
        case Type::Double: {
            double number;
            if (textual) return readDouble(text, number) ? Variant(number) : Variant();
            if (m_type == Type::Integer) return Variant(static_cast<double>(m_integer));
            if (m_type == Type::Boolean) return Variant(m_boolean ? 1.0 : 0.0);
            return Variant();
        }
        case Type::Boolean: {
            bool truth;
            if (textual) return readBoolean(text, truth) ? Variant(truth) : Variant();
            if (m_type == Type::Integer) return Variant(m_integer != 0);
            if (m_type == Type::Double) return Variant(m_double != 0.0);
            return Variant();
        }
        default:
            return Variant();
    }
}

int Variant::integerValue(bool* ok, int defaultValue) const {
    return typedValue(*this, Type::Integer, ok, defaultValue,
                      [](const Variant& v) { return lowBits(v.m_integer); });
}

std::string Variant::stringValue(bool* ok, const std::string& defaultValue) const {
    return typedValue(*this, Type::String, ok, defaultValue, [](const Variant& v) { return v.m_string; });
}

bool Variant::boolValue(bool* ok, bool defaultValue) const {
    return typedValue(*this, Type::Boolean, ok, defaultValue, [](const Variant& v) { return v.m_boolean; });
}

double Variant::doubleValue(bool* ok, double defaultValue) const {
    return typedValue(*this, Type::Double, ok, defaultValue, [](const Variant& v) { return v.m_double; });
}

int Variant::mapInt(const std::string& key, bool* ok, int defaultValue) const {
    return (*this)[key].integerValue(ok, defaultValue);
}

std::string Variant::mapString(const std::string& key, bool* ok, const std::string& defaultValue) const {
    return (*this)[key].stringValue(ok, defaultValue);
}

bool Variant::mapBool(const std::string& key, bool* ok, bool defaultValue) const {
    return (*this)[key].boolValue(ok, defaultValue);
}

double Variant::mapDouble(const std::string& key, bool* ok, double defaultValue) const {
    return (*this)[key].doubleValue(ok, defaultValue);
}

Variant Variant::mapValue(const std::string& key, bool* ok, const Variant& defaultValue) const {
    if (m_type == Type::StringMap) {
        const auto it = m_map.find(key);
        if (it != m_map.end()) {
            setOk(ok, true);
            return it->second;
        }
    }
    setOk(ok, false);
    return defaultValue;
}

std::string Variant::toString(bool pretty) const {
    if (m_type == Type::String) return m_string;
    return JSONFormatter(pretty ? uint32_t{JSONFormatter::Pretty} : 0u).format(*this);
}

Variant Variant::fromJSON(std::istream& in) {
    Variant result;
    const bool ok = JsonLexer::readStream(
        in, [&result](JsonLexer& lexer) { return VariantJsonReader(lexer).read(result); });
    // Text that is not JSON gives Null, not the part read before the fault.
    if (!ok) result.clear();
    return result;
}

Variant::StringMap Variant::fromQueryString(const std::string& query, bool decode) {
    StringMap result;
    if (query.empty()) return result;
    // A NUL byte ends the text.
    const std::string text = query.substr(0, std::strlen(query.c_str()));
    size_t position = 0;
    for (;;) {
        const size_t amp = text.find('&', position);
        const size_t equals = text.find('=', position);
        std::string key;
        std::string value;
        if (equals != std::string::npos && (amp == std::string::npos || equals < amp)) {
            key = text.substr(position, equals - position);
            value = text.substr(equals + 1, amp == std::string::npos ? std::string::npos : amp - equals - 1);
        } else {
            key = text.substr(position, amp == std::string::npos ? std::string::npos : amp - position);
        }
        if (decode) {
            key = decodeQueryText(key);
            value = decodeQueryText(value);
        }
        result[key] = Variant(std::move(value));
        if (amp == std::string::npos) break;
        position = amp + 1;
    }
    return result;
}

}  // namespace base
}  // namespace quorvex
