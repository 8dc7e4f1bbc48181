#include "BillingJson.h"

#include <memory>

namespace qox {

bool BillingJson::parse(const std::string& text, Json::Value& value) {
    if (text.size() > MAX_TEXT) return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = MAX_DEPTH;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception&) {
        // jsoncpp throws when the nesting passes its stack limit.
        return false;
    }
}

std::string BillingJson::styled(const Json::Value& value) {
    // The current writers lay out differently; the gateway reads this form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

BillingJson::Member BillingJson::member(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key)) return {Member::MISSING, std::string()};
    const Json::Value& value = object[key];
    if (value.isString()) return {Member::TEXT, value.asString()};
    if (value.isBool()) return {Member::TEXT, value.asBool() ? "true" : "false"};
    if (value.isNull() || ((value.isArray() || value.isObject()) && value.empty()))
        return {Member::EMPTY, std::string()};
    return {Member::UNREADABLE, std::string()};
}

}  // namespace qox
