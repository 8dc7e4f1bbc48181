// The commands of the recommendations: smart channel and smart popular,
// popular channels, missed and candidate missed programmes, combinations.
#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

namespace {

const unsigned kCommonParts = Q::COUNTRY | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N;

// One element of a smart list; "rec_type" only for the smart channel.
void readSmart(const Json::Value& element, const WDateTime& base, bool recommendType, WNVContent& item) {
    WNVChannel channel;
    item.setTimeslot(A::integer(element, "timeslot"));
    item.setSequence(A::integer(element, "sequence"));
    channel.setSource(A::text(element, "source"));
    if (recommendType) item.setRecommendType(A::text(element, "rec_type"));
    channel.setNumber(A::text(element, "number"));
    channel.setName(A::text(element, "name"));
    item.setStartTime(A::serviceTime(element, "starttime", base));
    item.setDuration(A::integer(element, "duration"));
    const Json::Value& content = element["content"];
    item.setID(A::text(content, "id"));
    item.setLang(A::text(content, "lang"));
    item.setSeasonNum(A::integer(content, "season_seq"));
    item.setEpisodeNum(A::integer(content, "episode_seq"));
    item.setTitle(A::text(content, "title"));
    item.setYear(A::integer(content, "year"));
    item.setType(A::text(content, "type"));
    item.setMissedCH(A::text(content, "missed"));
    item.setCerti_flag(A::text(content, "cert_flag"));
    item.setGenrelist(A::genres(content["genres"]));
    item.setPoster(A::poster(content["poster"], A::URL_NOT_EMPTY, A::URL | A::TYPE | A::INDEX));
    item.setChannel(channel);
}

void readPopular(const Json::Value& element, const WDateTime&, WNVContent& item) {
    WNVChannel channel;
    channel.setSource(A::text(element, "source"));
    channel.setNumber(A::text(element, "number"));
    const Json::Value& content = element["content"];
    item.setID(A::text(content, "id"));
    item.setLang(A::text(content, "lang"));
    item.setTitle(A::text(content, "title"));
    item.setYear(A::integer(content, "year"));
    item.setType(A::text(content, "type"));
    item.setGenrelist(A::genres(content["genres"]));
    item.setPoster(A::poster(content["poster"], A::URL_NOT_EMPTY));
    item.setChannel(channel);
}

void readMissed(const Json::Value& element, const WDateTime& base, WNVContent& item) {
    WNVChannel channel;
    channel.setSource(A::text(element, "source"));
    channel.setNumber(A::text(element, "number"));
    item.setStartTime(A::serviceTime(element, "starttime", base));
    item.setDuration(A::integer(element, "duration"));
    const Json::Value& content = element["content"];
    item.setID(A::text(content, "id"));
    item.setLang(A::text(content, "lang"));
    item.setTitle(A::text(content, "title"));
    item.setEpisodeTitle(A::text(content, "ep_title"));
    item.setEpisodeNum(A::integer(content, "ep_number"));
    item.setYear(A::integer(content, "year"));
    item.setType(A::text(content, "type"));
    item.setGenrelist(A::genres(content["genres"]));
    item.setPoster(A::poster(content["poster"], A::HAS_MEMBERS, A::URL | A::TYPE | A::INDEX));
    item.setChannel(channel);
}

// The walk of a recommendation array: each element read by read(element,
// base, item), a cancel check before each. An absent or empty array is
// emptyStatus (-55 after the log line, or 0 with the container untouched).
template <class Read>
int readRecommendations(const char* function, const std::string& payload, const char* arrayName,
                        const char* emptyLog, const char* where, const NorvaServiceCMD& cmd,
                        const WDateTime& base, UINT64 requestRef, WContainer<WNVContent>& items,
                        int exceptionStatus, Read read) {
    return A::frameList(
        function, payload, items,
        [&](const Json::Value& root, std::list<WNVContent>& list) {
            const Json::Value& elements = root[arrayName];
            if (!A::hasElements(elements)) {
                if (!emptyLog) return A::kNothingToRead;
                NV_TRACE_IN(function, 0, "%s", emptyLog);
                NV_LOG_ERROR_IN(function, -55);
                return -55;
            }
            return A::eachElement(
                elements, [&] { return cmd.cancelled(requestRef, where); },
                [&](const Json::Value& element) {
                    list.emplace_back();
                    read(element, base, list.back());
                });
        },
        exceptionStatus);
}

}  // namespace

void NorvaGetSmartChannelCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/smart_channel?" + Q::options(provider, kCommonParts);
    logRequest(__FUNCTION__);
}

int NorvaGetSmartChannelCMD::ParseGetSmartChannel(const std::string& payload, WContainer<WNVContent>& items,
                                                  WDateTime base, UINT64 requestRef) {
    return readRecommendations(__FUNCTION__, payload, "channel_guide", "Smart Channel Data size is zero.",
                               "NorvaGetSmartChannelCMD::ParseGetSmartChannel", *this, base, requestRef,
                               items, -57,
                               [](const Json::Value& element, const WDateTime& at, WNVContent& item) {
                                   readSmart(element, at, true, item);
                               });
}

void NorvaGetSmartPopularCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/smart_popular?" + Q::options(provider, kCommonParts);
    logRequest(__FUNCTION__);
}

int NorvaGetSmartPopularCMD::ParseGetSmartPopular(const std::string& payload, WContainer<WNVContent>& items,
                                                  WDateTime base, UINT64 requestRef) {
    return readRecommendations(__FUNCTION__, payload, "channel_guide", "Smart Populer Data size is zero.",
                               "NorvaGetSmartPopularCMD::ParseGetSmartPopular", *this, base, requestRef,
                               items, -57,
                               [](const Json::Value& element, const WDateTime& at, WNVContent& item) {
                                   readSmart(element, at, false, item);
                               });
}

void NorvaGetPopularChCMD::MakeURL(int imageSize, int count, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/popularch?" + Q::options(provider, kCommonParts);
    if (imageSize != 0) m_url += "&imagesize=" + Q::number(imageSize);
    if (count != 0) m_url += "&n=" + Q::number(count);
    logRequest(__FUNCTION__);
}

int NorvaGetPopularChCMD::ParseGetPopularCh(const std::string& payload, WContainer<WNVContent>& items,
                                            WDateTime base, UINT64 requestRef) {
    return readRecommendations(__FUNCTION__, payload, "channel", nullptr,
                               "NorvaGetPopularChCMD::ParseGetPopularCh", *this, base, requestRef, items, -16,
                               &readPopular);
}

void NorvaGetMissedCMD::MakeURL(const std::string& order, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/missed?" + Q::options(provider, kCommonParts);
    m_url += "&order=" + Q::escape(order);
    logRequest(__FUNCTION__);
}

int NorvaGetMissedCMD::ParseGetMissed(const std::string& payload, WContainer<WNVContent>& items,
                                      WDateTime base, UINT64 requestRef) {
    return readRecommendations(__FUNCTION__, payload, "channel", nullptr, "NorvaGetMissedCMD::ParseGetMissed",
                               *this, base, requestRef, items, -57, &readMissed);
}

void NorvaGetCandidateMissedCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/candidate_missed?" + Q::options(provider, kCommonParts);
    logRequest(__FUNCTION__);
}

int NorvaGetCandidateMissedCMD::ParseGetCandidateMissed(const std::string& payload,
                                                        WContainer<WNVContent>& items, WDateTime base,
                                                        UINT64 requestRef) {
    return readRecommendations(__FUNCTION__, payload, "candidate_missed", nullptr,
                               "NorvaGetCandidateMissedCMD::ParseGetCandidateMissed", *this, base, requestRef,
                               items, -57, &readMissed);
}

void NorvaGetCombinationCMD::MakeURL(const std::string& modelFirmCode, const WContentProvider& provider) {
    m_url += "/openapi/service/concierge/combination?" + Q::options(provider, Q::COUNTRY_ALWAYS | Q::LANG);
    if (!Q::option(provider, "norva_headend").empty()) m_url += Q::options(provider, Q::HEADEND);
    if (!Q::option(provider, "norva_device_type").empty()) m_url += Q::options(provider, Q::DEVICE);
    m_url += "&modelfirmcode=" + Q::escape(modelFirmCode);
    logRequest(__FUNCTION__);
}

int NorvaGetCombinationCMD::ParseCombination(const std::string& payload, WDateTime base,
                                             WNVConcierge& concierge) {
    std::list<WNVCombination> list;
    return A::frame(
        __FUNCTION__, payload,
        [&](const Json::Value& root) {
            const Json::Value& personalized = root["concierge"]["personalized"];
            const Json::Value& tv = personalized["tv"];
            for (Json::ArrayIndex i = 0; i < tv.size(); ++i) {
                const Json::Value& element = tv[i];
                list.emplace_back();
                WNVCombination& entry = list.back();
                entry.setType(1);
                entry.setSource(A::text(element, "source"));
                entry.setStartTime(A::serviceTime(element, "starttime", base));
                entry.setDuration(A::integer(element, "duration"));
                entry.setID(A::text(element, "id"));
                entry.setTitle(A::text(element, "title"));
                entry.setCerti_flag(A::text(element, "cert_flag"));
                entry.setGenrelist(A::genres(element["genres"]));
                entry.setImages(A::poster(element["poster"], A::ALWAYS, A::URL | A::TYPE | A::INDEX));
            }
            const Json::Value& movies = personalized["movie"];
            for (Json::ArrayIndex i = 0; i < movies.size(); ++i) {
                const Json::Value& element = movies[i];
                list.emplace_back();
                WNVCombination& entry = list.back();
                entry.setType(2);
                entry.setID(A::text(element, "id"));
                entry.setTitle(A::text(element, "title"));
                entry.setGenrelist(A::genres(element["genres"]));
                entry.setImages(A::poster(element["poster"], A::ALWAYS, A::URL | A::TYPE | A::INDEX));
            }
            const Json::Value& apps = personalized["apps"];
            for (Json::ArrayIndex i = 0; i < apps.size(); ++i) {
                const Json::Value& element = apps[i];
                list.emplace_back();
                WNVCombination& entry = list.back();
                entry.setType(3);
                entry.setID(A::text(element, "id"));
                entry.setTitle(A::text(element, "title"));
                entry.setCategory(A::text(element, "category"));
                const Json::Value& images = element["thumbnail"]["images"];
                if (images.size() != 0) {
                    std::list<WNVImage> thumbnails;
                    for (Json::ArrayIndex j = 0; j < images.size(); ++j)
                        thumbnails.push_back(A::image(images[j], A::URL | A::TYPE | A::WIDTH | A::HEIGHT));
                    entry.setImages(thumbnails);
                }
            }
            concierge.setPersonalized(list);
            return 0;
        },
        [&] {
            list.clear();
            concierge.Reset();
        });
}

}  // namespace W
