#include "QuilbUri.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kMaxPathParts = 64;
const size_t kMaxQueryPairs = 256;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes text (and '+' to a blank when asked); false when the
// result would hold a zero byte.
bool decode(const std::string& text, bool plusIsBlank, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (byte == '\0') return false;
            out.push_back(byte);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::string input(const char* text, int length) {
    return length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

}  // namespace

extern "C" {

QUILB_rstr_path* QUILB_rstr_uri_parse_path(const char* text, int length) {
    if (!text) return nullptr;
    std::vector<std::string> parts;
    for (const std::string& piece : split(input(text, length), '/')) {
        if (piece.empty()) continue;
        std::string decoded;
        if (!decode(piece, false, decoded) || parts.size() == kMaxPathParts) return nullptr;
        parts.push_back(decoded);
    }
    QUILB_rstr_path* path = static_cast<QUILB_rstr_path*>(std::calloc(1, sizeof(QUILB_rstr_path)));
    if (!path) return nullptr;
    path->parts = static_cast<char**>(std::calloc(parts.size() + 1, sizeof(char*)));
    if (!path->parts) {
        std::free(path);
        return nullptr;
    }
    for (const std::string& part : parts) {
        path->parts[path->count] = copyText(part);
        if (!path->parts[path->count]) {
            QUILB_rstr_uri_delete_path(path);
            return nullptr;
        }
        ++path->count;
    }
    return path;
}

QUILB_rstr_query* QUILB_rstr_uri_parse_query(const char* text, int length) {
    if (!text) return nullptr;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> pairs;
    const std::string whole = input(text, length);
    if (!whole.empty()) {
        for (const std::string& piece : split(whole, '&')) {
            if (piece.empty()) continue;
            if (pairs.size() == kMaxQueryPairs) return nullptr;
            const size_t equals = piece.find('=');
            std::string name;
            std::string value;
            if (!decode(piece.substr(0, equals), true, name)) return nullptr;
            const bool hasValue = equals != std::string::npos;
            if (hasValue && !decode(piece.substr(equals + 1), true, value)) return nullptr;
            pairs.push_back({name, {hasValue, value}});
        }
    }
    QUILB_rstr_query* query = static_cast<QUILB_rstr_query*>(std::calloc(1, sizeof(QUILB_rstr_query)));
    if (!query) return nullptr;
    query->names = static_cast<char**>(std::calloc(pairs.size() + 1, sizeof(char*)));
    query->values = static_cast<char**>(std::calloc(pairs.size() + 1, sizeof(char*)));
    if (!query->names || !query->values) {
        QUILB_rstr_uri_delete_query(query);
        return nullptr;
    }
    for (const auto& pair : pairs) {
        query->names[query->count] = copyText(pair.first);
        query->values[query->count] = pair.second.first ? copyText(pair.second.second) : nullptr;
        ++query->count;
        if (!query->names[query->count - 1] || (pair.second.first && !query->values[query->count - 1])) {
            QUILB_rstr_uri_delete_query(query);
            return nullptr;
        }
    }
    return query;
}

void QUILB_rstr_uri_delete_path(QUILB_rstr_path* path) {
    if (!path) return;
    for (int i = 0; i < path->count; ++i) std::free(path->parts[i]);
    std::free(path->parts);
    std::free(path);
}

void QUILB_rstr_uri_delete_query(QUILB_rstr_query* query) {
    if (!query) return;
    for (int i = 0; i < query->count; ++i) {
        std::free(query->names[i]);
        std::free(query->values[i]);
    }
    std::free(query->names);
    std::free(query->values);
    std::free(query);
}
}
