#include "NorvaAnswer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "NorvaService.h"

namespace W {

// A reader keeps the state of its parse, so each thread has its own;
// nesting beyond the bound makes jsoncpp throw, which here means "not JSON".
bool NorvaAnswer::parse(const std::string& text, Json::Value& root) {
    static thread_local const std::unique_ptr<Json::CharReader> reader([] {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        builder["stackLimit"] = kMaxDepth;
        return builder.newCharReader();
    }());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        root = Json::Value();
        return false;
    }
}

size_t NorvaAnswer::arrayElements(const Json::Value& value) {
    if (!value.isArray() && !value.isObject()) return 0;
    size_t count = value.isArray() ? value.size() : 0;
    // The parse bounds the nesting, so the recursion is bounded too.
    for (const Json::Value& inner : value) count += arrayElements(inner);
    return count;
}

int NorvaAnswer::envelope(const Json::Value& root) {
    std::string message;
    return NorvaService::ExtractErrorCodeInInt(text(root, "stat"), root["err"], message);
}

int NorvaAnswer::toIntClamped(const std::string& text) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX || (errno == ERANGE && value > 0)) return INT_MAX;
    if (value < INT_MIN || (errno == ERANGE && value < 0)) return INT_MIN;
    return static_cast<int>(value);
}

WDateTime NorvaAnswer::serviceTime(const Json::Value& object, const char* key, const WDateTime& base) {
    WDateTime time = WDateTime::fromString(text(object, key), 2, 1);
    time.setOffset(base.getOffsetSign(), base.getOffsetTime());
    return time;
}

bool NorvaAnswer::imagePresent(const Json::Value& image, ImageRule rule) {
    switch (rule) {
        case ALWAYS:
            return true;
        case HAS_MEMBERS:
            return image.size() != 0;
        case URL_PRESENT:
            return !image["url"].empty();
        case URL_NOT_EMPTY:
            return !text(image, "url").empty();
    }
    return false;
}

WNVImage NorvaAnswer::image(const Json::Value& image, unsigned fields) {
    WNVImage made;
    if (fields & URL) made.setURL(text(image, "url"));
    if (fields & TYPE) made.setType(text(image, "type"));
    if (fields & INDEX) made.setIndex(text(image, "index"));
    if (fields & WIDTH) made.setWidth(integer(image, "width"));
    if (fields & HEIGHT) made.setHeight(integer(image, "height"));
    return made;
}

std::list<WNVImage> NorvaAnswer::poster(const Json::Value& value, ImageRule rule, unsigned fields) {
    std::list<WNVImage> images;
    if (imagePresent(value, rule)) images.push_back(image(value, fields));
    return images;
}

std::list<WNVGenre> NorvaAnswer::genres(const Json::Value& array, GenreTest test) {
    std::list<WNVGenre> list;
    if (test == NOT_EMPTY ? array.empty() : array.size() == 0) return list;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        list.emplace_back();
        list.back().setGenreID(text(array[i], "id"));
    }
    return list;
}

void NorvaAnswer::channelTexts(const Json::Value& object, WNVChannel& channel,
                               std::initializer_list<const char*> keys) {
    static const struct {
        const char* key;
        void (WNVChannel::*set)(const std::string&);
    } kSetters[] = {
        {"source", &WNVChannel::setSource},
        {"name", &WNVChannel::setName},
        {"number", &WNVChannel::setNumber},
        {"dtv", &WNVChannel::setDTV},
        {"alias", &WNVChannel::setAlias},
        {"call_sign", &WNVChannel::setCallSign},
        {"digital_flag", &WNVChannel::setDigital},
        {"embed", &WNVChannel::setEmbed},
        {"freq", &WNVChannel::setFreq},
        {"major", &WNVChannel::setMajorCH},
        {"minor", &WNVChannel::setMinorCH},
        {"onid", &WNVChannel::setONID},
        {"ptc", &WNVChannel::setPtc},
        {"qam_flag", &WNVChannel::setQAM},
        {"sid", &WNVChannel::setSID},
        {"tsid", &WNVChannel::setTSID},
    };
    for (const char* key : keys)
        for (const auto& setter : kSetters)
            if (std::strcmp(setter.key, key) == 0) (channel.*setter.set)(text(object, key));
}

}  // namespace W
