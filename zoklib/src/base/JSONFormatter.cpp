#include "JSONFormatter.h"

#include "Variant.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <vector>

namespace quorvex {
namespace base {

namespace {

constexpr int kIndentUnit = 3;

// Escapes into any sink with put(char) and write(const char*, size_t); bytes
// that need no escape go out in runs.
template <typename Sink>
void escapeString(Sink& sink, const char* data, std::ptrdiff_t length) {
    static const char kHex[] = "0123456789abcdef";
    sink.put('"');
    if (length > 0) {
        const char* run = data;
        const char* end = data + length;
        for (const char* p = data; p < end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            sink.write(run, static_cast<size_t>(p - run));
            run = p + 1;
            switch (c) {
                case '"':
                    sink.write("\\\"", 2);
                    break;
                case '\\':
                    sink.write("\\\\", 2);
                    break;
                case '\b':
                    sink.write("\\b", 2);
                    break;
                case '\t':
                    sink.write("\\t", 2);
                    break;
                case '\n':
                    sink.write("\\n", 2);
                    break;
                case '\f':
                    sink.write("\\f", 2);
                    break;
                case '\r':
                    sink.write("\\r", 2);
                    break;
                default: {
                    const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    sink.write(escaped, sizeof escaped);
                }
            }
        }
        sink.write(run, static_cast<size_t>(end - run));
    }
    sink.put('"');
}

struct StringSink {
    std::string& out;
    void put(char c) { out.push_back(c); }
    void write(const char* data, size_t length) { out.append(data, length); }
};

struct StreamSink {
    std::ostream& out;
    void put(char c) { out.put(c); }
    void write(const char* data, size_t length) {
        if (length) out.write(data, static_cast<std::streamsize>(length));
    }
};

void appendIndent(std::string& out, int units) {
    out.append(static_cast<size_t>(units * kIndentUnit), ' ');
}

void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Same text as printf's %.15g, but independent of the C locale.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// One pending step of the walk.
struct Entry {
    enum Kind : uint8_t { Value, ArrayStart, MapStart, ArrayEnd, MapEnd };
    Kind kind;
    // Another written element or entry of the same container follows.
    bool sibling;
    // Number of containers around this one.
    int level;
    const Variant* value;
    // The key when this is a map member.
    const std::string* key;
};

}  // namespace

void JSONFormatter::writeString(std::ostream& out, const char* data, std::ptrdiff_t length) {
    StreamSink sink{out};
    escapeString(sink, data, length);
}

void JSONFormatter::writeString(std::string& out, const char* data, std::ptrdiff_t length) {
    StringSink sink{out};
    escapeString(sink, data, length);
}

std::string JSONFormatter::indent(int n) {
    std::string text;
    appendIndent(text, n);
    return text;
}

std::string JSONFormatter::format(const Variant& root) const {
    const bool omitNull = (m_flags & OmitNull) != 0;
    const bool pretty = (m_flags & Pretty) != 0;
    std::string out;
    if (omitNull && root.isNull()) return out;

    auto writeKey = [&](const std::string* key) {
        if (!key) return;
        writeString(out, key->data(), static_cast<std::ptrdiff_t>(key->size()));
        out += pretty ? ": " : ":";
    };

    std::vector<Entry> stack;
    stack.push_back({Entry::Value, false, 0, &root, nullptr});
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        const Variant& value = *entry.value;
        switch (entry.kind) {
            case Entry::Value:
                if (value.type() == Variant::Type::Array || value.type() == Variant::Type::StringMap) {
                    // Replaced by start, children and end; pushed in reverse
                    // so that they come off the stack in order.
                    const bool isArray = value.type() == Variant::Type::Array;
                    const int childLevel = entry.level + 1;
                    stack.push_back(
                        {isArray ? Entry::ArrayEnd : Entry::MapEnd, false, entry.level, &value, nullptr});
                    bool laterWritten = false;
                    auto pushChild = [&](const Variant& child, const std::string* key) {
                        if (omitNull && child.isNull()) return;
                        stack.push_back({Entry::Value, laterWritten, childLevel, &child, key});
                        laterWritten = true;
                    };
                    if (isArray) {
                        const Variant::Array& array = value.array();
                        for (auto it = array.rbegin(); it != array.rend(); ++it) pushChild(*it, nullptr);
                    } else {
                        const Variant::StringMap& map = value.map();
                        for (auto it = map.rbegin(); it != map.rend(); ++it)
                            pushChild(it->second, &it->first);
                    }
                    stack.push_back({isArray ? Entry::ArrayStart : Entry::MapStart, false, entry.level,
                                     &value, entry.key});
                    break;
                }
                writeKey(entry.key);
                switch (value.type()) {
                    case Variant::Type::String:
                        writeString(out, value.string().data(),
                                    static_cast<std::ptrdiff_t>(value.string().size()));
                        break;
                    case Variant::Type::Integer:
                        appendInteger(out, value.integer());
                        break;
                    case Variant::Type::Double:
                        appendDouble(out, value.real());
                        break;
                    case Variant::Type::Boolean:
                        out += value.boolean() ? "true" : "false";
                        break;
                    case Variant::Type::DataBuffer: {
                        const DataBuffer buffer = value.dataBuffer();
                        writeString(out, reinterpret_cast<const char*>(buffer.data()), buffer.size());
                        break;
                    }
                    case Variant::Type::Custom: {
                        const auto object = value.custom();
                        out += object ? object->toString() : "null";
                        break;
                    }
                    default:
                        out += "null";
                        break;
                }
                if (entry.sibling) {
                    out += ',';
                    if (pretty) {
                        out += '\n';
                        appendIndent(out, entry.level);
                    }
                }
                break;
            case Entry::ArrayStart:
            case Entry::MapStart:
                if (pretty) {
                    if (entry.key) {
                        writeKey(entry.key);
                        appendIndent(out, entry.level);
                    } else {
                        out += '\n';
                        appendIndent(out, 2 * entry.level);
                    }
                    out += entry.kind == Entry::ArrayStart ? '[' : '{';
                    out += '\n';
                    appendIndent(out, entry.level + 1);
                } else {
                    writeKey(entry.key);
                    out += entry.kind == Entry::ArrayStart ? '[' : '{';
                }
                break;
            case Entry::ArrayEnd:
            case Entry::MapEnd: {
                if (pretty) {
                    out += '\n';
                    appendIndent(out, entry.level);
                }
                out += entry.kind == Entry::ArrayEnd ? ']' : '}';
                const bool followed = !stack.empty() && stack.back().kind != Entry::ArrayEnd &&
                                      stack.back().kind != Entry::MapEnd;
                if (followed) {
                    if (pretty) {
                        out += ", \n";
                        appendIndent(out, entry.level);
                    } else {
                        out += ',';
                    }
                }
                break;
            }
        }
    }
    return out;
}

}  // namespace base
}  // namespace quorvex
