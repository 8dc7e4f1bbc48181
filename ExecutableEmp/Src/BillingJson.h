#ifndef PAYDOCK_BILLINGJSON_H
#define PAYDOCK_BILLINGJSON_H

#include <json/json.h>

#include <cstddef>
#include <string>

namespace qox {

// JSON as the module reads and writes it: every text from outside is
// bounded in length and nesting, and request bodies keep the form the
// gateway has always read.
class BillingJson {
public:
    // Texts longer than this are not parsed.
    static constexpr size_t MAX_TEXT = 1 << 20;
    static constexpr int MAX_DEPTH = 64;

    // False for a text that is not one JSON value, or too long or too deep.
    static bool parse(const std::string& text, Json::Value& value);
    // jsoncpp's styled writer: keys in byte order, one member a line as
    // "key" : value, three spaces a level, a line end after the last brace.
    static std::string styled(const Json::Value& value);

    // One member of an object as a text.
    struct Member {
        enum Kind {
            MISSING,     // no such member (or no object): the caller's default
            EMPTY,       // null, [] or {}
            TEXT,        // a string, or true/false as "true"/"false"
            UNREADABLE,  // a number, or a non-empty array or object
        };
        Kind kind;
        std::string text;
    };
    static Member member(const Json::Value& object, const char* key);
};

}  // namespace qox

#endif
