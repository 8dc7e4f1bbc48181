#ifndef TESTS_SUPPORT_JSONLINES_H
#define TESTS_SUPPORT_JSONLINES_H

#include <json/json.h>

#include <memory>
#include <string>

namespace quorvex::test {

// One line of a JSON-line protocol (a peer's or a host's): its value, null
// when it is not JSON.
inline Json::Value parseJsonLine(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
    return value;
}

// A value as one line.
inline std::string jsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace quorvex::test

#endif
