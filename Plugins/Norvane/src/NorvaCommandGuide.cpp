// The commands of the guide, the schedules, today's files, the content
// list, the focus channel and the guide search.
#include <cstdlib>

#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

namespace {

// What sscanf's "%d-%d" reads, without its overflow: a signed decimal
// number (blanks before it allowed), then, right after it, one hyphen and a
// second number; each clamped to the int range, 0 where it is missing.
void scanRange(const std::string& text, int& first, int& second) {
    first = second = 0;
    const char* at = text.c_str();
    char* end = nullptr;
    std::strtol(at, &end, 10);
    if (end == at) return;
    first = A::toIntClamped(std::string(at, static_cast<const char*>(end)));
    if (*end != '-') return;
    at = end + 1;
    std::strtol(at, &end, 10);
    if (end != at) second = A::toIntClamped(std::string(at, static_cast<const char*>(end)));
}

}  // namespace

void NorvaGetGuideCMD::MakeURL(const std::string& channel, const std::string& chnum, unsigned long timestamp,
                               int interval, int imageSize, int start, int num, WDateTime base,
                               const WContentProvider& provider) {
    m_url += "/openapi/service/norva/browse/guide?" +
             Q::options(provider, Q::COUNTRY | Q::HEADEND | Q::DEVICE_OR_N);
    m_url += "&channel=" + Q::escapeList(channel);
    if (!chnum.empty()) m_url += "&chnum=" + Q::escapeList(chnum);
    m_url += "&interval=" + Q::number(interval);
    if (imageSize != 0) m_url += "&imagesize=" + Q::number(imageSize);
    if (start != 0) m_url += "&start=" + Q::number(start);
    if (num != 0) m_url += "&num=" + Q::number(num);
    if (timestamp != 0) m_url += "&timestamp=" + Q::time(timestamp, base);
    logRequest(__FUNCTION__);
}

int NorvaGetGuideCMD::ParseGuide(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                                 UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, items, [&](const Json::Value& root, std::list<WNVContent>& list) {
            return A::eachElement(
                root["channel"], [&] { return cancelled(requestRef, "NorvaGetGuideCMD::ParseGuide"); },
                [&](const Json::Value& entry) {
                    WNVChannel channel;
                    A::channelTexts(entry, channel, {"source", "name", "number"});
                    const Json::Value& contents = entry["content"];
                    for (Json::ArrayIndex j = 0; j < contents.size(); ++j) {
                        const Json::Value& element = contents[j];
                        list.emplace_back();
                        WNVContent& item = list.back();
                        item.setID(A::text(element, "id"));
                        item.setLang(A::text(element, "lang"));
                        item.setStartTime(A::serviceTime(element, "starttime", base));
                        item.setDuration(A::integer(element, "duration"));
                        item.setTitle(A::text(element, "title"));
                        item.setPoster(A::poster(element["poster"], A::ALWAYS));
                        item.setGenrelist(A::genres(element["genres"], A::HAS_SIZE));
                        item.setChannel(channel);
                    }
                });
        });
}

void NorvaGetScheduleCMD::MakeURL(const std::list<std::string>& sourceIds, unsigned long startTime,
                                  WDateTime base, int interval, const std::list<int>& imageSizes,
                                  const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/schedule?" + Q::options(provider, Q::COUNTRY | Q::LANG);
    m_url += "&sourceid=" + Q::join(sourceIds);
    if (startTime != 0) m_url += "&starttime=" + Q::time(startTime, base);
    m_url += "&imagesize=" + Q::join(imageSizes);
    m_url += "&interval=" + Q::number(interval);
    logRequest(__FUNCTION__);
}

int NorvaGetScheduleCMD::ParseSchedule(const std::string& payload, WDateTime base,
                                       WContainer<WNVContent>& items, UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, items, [&](const Json::Value& root, std::list<WNVContent>& list) {
            const Json::Value& channels = root["channel"];
            if (!A::hasElements(channels)) {
                NV_TRACE(3, "Schedule Data size is zero.");
                return A::kNothingToRead;
            }
            return A::eachElement(
                channels, [&] { return cancelled(requestRef, "NorvaGetScheduleCMD::ParseSchedule"); },
                [&](const Json::Value& entry) {
                    WNVChannel channel;
                    A::channelTexts(entry, channel, {"source", "name"});
                    if (A::imagePresent(entry["station_img"], A::URL_PRESENT))
                        channel.setStationImage(A::image(entry["station_img"]));
                    const Json::Value& contents = entry["content"];
                    for (Json::ArrayIndex j = 0; j < contents.size(); ++j) {
                        const Json::Value& element = contents[j];
                        list.emplace_back();
                        WNVContent& item = list.back();
                        item.setID(A::text(element, "id"));
                        item.setLang(A::text(element, "lang"));
                        item.setTitle(A::text(element, "title"));
                        item.setType(A::text(element, "type"));
                        item.setStartTime(A::serviceTime(element, "starttime", base));
                        item.setDuration(A::integer(element, "duration"));
                        item.setGenrelist(A::genres(element["genres"]));
                        item.setPoster(A::poster(element["poster"], A::URL_PRESENT));
                        item.setChannel(channel);
                    }
                });
        });
}

void NorvaGetOnAirCMD::MakeURL(const std::list<std::string>& sourceIds, const std::list<int>& imageSizes,
                               const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/onair?" +
             Q::options(provider, Q::COUNTRY | Q::LANG | Q::HEADEND | Q::DEVICE);
    m_url += "&sourceid=" + Q::join(sourceIds);
    m_url += "&imagesize=" + Q::join(imageSizes);
    logRequest(__FUNCTION__);
}

int NorvaGetOnAirCMD::ParseOnAir(const std::string& payload, WDateTime base, WContainer<WNVContent>& items,
                                 UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, items, [&](const Json::Value& root, std::list<WNVContent>& list) {
            const Json::Value& channels = root["channel"];
            if (!A::hasElements(channels)) NV_TRACE(3, "Channel Data size is zero.");
            return A::eachElement(
                channels, [&] { return cancelled(requestRef, "NorvaGetOnAirCMD::ParseOnAir"); },
                [&](const Json::Value& entry) {
                    WNVChannel channel;
                    A::channelTexts(entry, channel, {"source", "dtv", "name"});
                    const Json::Value& element = entry["content"];
                    list.emplace_back();
                    WNVContent& item = list.back();
                    item.setID(A::text(element, "id"));
                    item.setLang(A::text(element, "lang"));
                    item.setTitle(A::text(element, "title"));
                    item.setEpisodeTitle(A::text(element, "ep_title"));
                    item.setEpisodeNum(A::integer(element, "ep_number"));
                    item.setType(A::text(element, "type"));
                    item.setStartTime(A::serviceTime(element, "starttime", base));
                    item.setDuration(A::integer(element, "duration"));
                    item.setGenrelist(A::genres(element["genres"]));
                    if (A::imagePresent(element["poster"], A::HAS_MEMBERS))
                        item.setPoster(A::poster(element["poster"], A::ALWAYS));
                    item.setChannel(channel);
                });
        });
}

void NorvaGetTodayCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/today?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N);
    logRequest(__FUNCTION__);
}

int NorvaGetTodayCMD::ParseToday(const std::string& payload, WContainer<WNVDownloadURL>& files) {
    return A::frameList(__FUNCTION__, payload, files,
                        [&](const Json::Value& root, std::list<WNVDownloadURL>& list) {
                            const Json::Value& urls = root["NORVA_url"];
                            if (!A::hasElements(urls)) {
                                NV_TRACE(0, "NORVA_url size is zero.");
                                NV_LOG_ERROR(-55);
                                return -55;
                            }
                            // No cancel check between the files.
                            return A::eachElement(
                                urls, [] { return false; },
                                [&](const Json::Value& element) {
                                    int start = 0, end = 0;
                                    scanRange(A::text(element, "time"), start, end);
                                    list.emplace_back();
                                    WNVDownloadURL& file = list.back();
                                    file.setStartTime(static_cast<unsigned>(start));
                                    file.setEndTime(static_cast<unsigned>(end));
                                    file.setURL(A::text(element, "url"));
                                    file.setFilename(A::text(element, "filename"));
                                });
                        });
}

void NorvaGetFocusChannelCMD::MakeURL(const std::string& sourceId, int imageSize, int num,
                                      const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/focus_channel?" + Q::options(provider, Q::COUNTRY | Q::LANG);
    m_url += "&sourceid=" + Q::escape(sourceId);
    if (imageSize != 0) m_url += "&imagesize=" + Q::number(imageSize);
    if (num != 0) m_url += "&num=" + Q::number(num);
    logRequest(__FUNCTION__);
}

int NorvaGetFocusChannelCMD::ParseFocusChannel(const std::string& payload, WDateTime base,
                                               WContainer<WNVContent>& items, UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, items, [&](const Json::Value& root, std::list<WNVContent>& list) {
            WNVChannel channel;
            A::channelTexts(root, channel, {"source", "name"});
            if (A::imagePresent(root["station_img"], A::URL_PRESENT))
                channel.setStationImage(A::image(root["station_img"]));
            const Json::Value& contents = root["content"];
            if (!A::hasElements(contents)) {
                NV_TRACE(0, "Contents Data size is zero.");
                NV_LOG_ERROR(-55);
                return -55;
            }
            return A::eachElement(
                contents, [&] { return cancelled(requestRef, "NorvaGetFocusChannelCMD::ParseFocusChannel"); },
                [&](const Json::Value& element) {
                    list.emplace_back();
                    WNVContent& item = list.back();
                    item.setID(A::text(element, "id"));
                    item.setLang(A::text(element, "lang"));
                    item.setTitle(A::text(element, "title"));
                    item.setEpisodeTitle(A::text(element, "ep_title"));
                    item.setEpisodeNum(A::integer(element, "ep_number"));
                    item.setType(A::text(element, "type"));
                    item.setGenrelist(A::genres(element["genres"]));
                    item.setShortDesc(A::text(element, "short_desc"));
                    item.setStartTime(A::serviceTime(element, "starttime", base));
                    item.setDuration(A::integer(element, "duration"));
                    item.setPoster(A::poster(element["poster"], A::URL_PRESENT));
                    item.setChannel(channel);
                });
        });
}

void NorvaGetContentListCMD::MakeURL(const std::list<int>& genres, unsigned long time, int start, int num,
                                     WDateTime base, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/browse/content/list?" +
             Q::options(provider, Q::COUNTRY | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N);
    if (!genres.empty()) m_url += "&genre=" + Q::join(genres);
    if (time != 0) m_url += "&timestamp=" + Q::time(time, base);
    if (start != 0) m_url += "&start=" + Q::number(start);
    if (num != 0) m_url += "&num=" + Q::number(num);
    logRequest(__FUNCTION__);
}

int NorvaGetContentListCMD::ParseContentList(const std::string& payload, WDateTime,
                                             WContainer<WNVContent>& items, UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, items, [&](const Json::Value& root, std::list<WNVContent>& list) {
            const Json::Value& contents = root["content"];
            if (!A::hasElements(contents)) {
                NV_TRACE(0, "Content List size is zero.");
                return A::kNothingToRead;
            }
            return A::eachElement(
                contents, [&] { return cancelled(requestRef, "NorvaGetContentListCMD::ParseContentList"); },
                [&](const Json::Value& element) {
                    list.emplace_back();
                    WNVContent& item = list.back();
                    item.setID(A::text(element, "id"));
                    item.setLang(A::text(element, "lang"));
                    item.setTitle(A::text(element, "title"));
                    item.setType(A::text(element, "type"));
                    item.setGenrelist(A::genres(element["genres"]));
                    item.setYear(A::integer(element, "year"));
                    item.setRuntime(A::integer(element, "runtime"));
                    item.setPoster(A::poster(element["poster"], A::URL_PRESENT));
                });
        });
}

void NorvaSearchEpgCMD::MakeURL(const std::string& text, const std::string& exact, int start, int num,
                                const WContentProvider& provider) {
    m_url += "/openapi/service/norva/search/epg_search?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    m_url += "&q=" + Q::escape(text);
    if (!exact.empty()) m_url += "&exact=" + Q::escape(exact);
    if (start >= 0) m_url += "&start=" + Q::number(start);
    if (num > 0) m_url += "&num=" + Q::number(num);
    m_url += Q::options(provider, Q::HEADEND | Q::DEVICE_OR_N);
    logRequest(__FUNCTION__);
}

}  // namespace W
