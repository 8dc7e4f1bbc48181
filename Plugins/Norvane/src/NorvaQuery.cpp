#include "NorvaQuery.h"

#include <oauth.h>

#include <cstdlib>

#include "NorvaService.h"
#include "WConfigManager.h"

namespace W {

std::string NorvaQuery::option(const WContentProvider& provider, const char* key) {
    return WConfigManager::getInstance()->getCPOption(provider, key).toString();
}

std::string NorvaQuery::options(const WContentProvider& provider, unsigned parts) {
    std::string out;
    const std::string country = option(provider, "norva_country");
    if ((parts & COUNTRY_ALWAYS) || ((parts & COUNTRY) && !country.empty())) out += "country=" + country;
    if (parts & LANG) {
        const std::string language = option(provider, "norva_language");
        if (!language.empty()) out += "&lang=" + language;
    }
    if (parts & HEADEND) out += "&headend=" + option(provider, "norva_headend");
    if (parts & (DEVICE | DEVICE_OR_N)) {
        const std::string device = option(provider, "norva_device_type");
        out += "&device=" + (device.empty() && (parts & DEVICE_OR_N) ? std::string("N") : device);
    }
    return out;
}

std::string NorvaQuery::escape(const std::string& text) {
    char* escaped = oauth_url_escape(text.c_str());
    if (!escaped) return std::string();
    std::string out(escaped);
    std::free(escaped);
    return out;
}

std::string NorvaQuery::escapeList(const std::string& text) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        out += escape(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return out;
        out += ',';
        start = comma + 1;
    }
}

namespace {

template <class T, class Text>
std::string joined(const std::list<T>& values, Text text) {
    std::string out;
    for (auto it = values.begin(); it != values.end(); ++it)
        out += (it == values.begin() ? "" : ",") + text(*it);
    return out;
}

}  // namespace

std::string NorvaQuery::join(const std::list<std::string>& values) {
    return joined(values, &NorvaQuery::escape);
}

std::string NorvaQuery::join(const std::list<int>& values) {
    return joined(values, &NorvaQuery::number);
}

std::string NorvaQuery::number(int value) {
    return NorvaService::int2str(static_cast<unsigned int>(value));
}

std::string NorvaQuery::time(unsigned long seconds, const WDateTime& base) {
    WDateTime when = WDateTime::fromTime_t(static_cast<time_t>(seconds));
    when.setOffset(base.getOffsetSign(), base.getOffsetTime());
    return when.toUTC().toString();
}

}  // namespace W
