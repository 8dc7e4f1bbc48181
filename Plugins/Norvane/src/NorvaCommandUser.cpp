// The commands of the favourites, likes and tune history.
#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

namespace {

const char kFavorite[] = "/openapi/service/norva/user/favorite";

// The keys of a favourite set or deleted: the options, type and id.
std::string favoriteKeys(const std::string& type, const std::string& id, const WContentProvider& provider) {
    return Q::options(provider, Q::COUNTRY | Q::HEADEND | Q::DEVICE_OR_N) + "&type=" + Q::escape(type) +
           "&id=" + Q::escape(id);
}

std::string favoriteQuery(const std::string& type, const std::string& id, int imageSize,
                          const WContentProvider& provider) {
    return std::string(kFavorite) + "?" + Q::options(provider, Q::COUNTRY) + "&type=" + Q::escape(type) +
           "&id=" + Q::escape(id) + "&imagesize=" + Q::number(imageSize);
}

std::string favoriteListQuery(const std::string& type, int imageSize, const std::string& order,
                              const std::string& sort, int start, int num, const WContentProvider& provider) {
    std::string query = std::string(kFavorite) + "/list?" + Q::options(provider, Q::COUNTRY);
    if (imageSize != 0) query += "&imagesize=" + Q::number(imageSize);
    query += "&type=" + Q::escape(type);
    if (!order.empty()) query += "&order=" + Q::escape(order);
    if (!sort.empty()) query += "&sort=" + Q::escape(sort);
    if (start != 0) query += "&start=" + Q::number(start);
    if (num != 0) query += "&num=" + Q::number(num);
    return query;
}

void readFavoriteContent(const Json::Value& element, bool episode, WNVContent& content) {
    content.setID(A::text(element, "id"));
    content.setLang(A::text(element, "lang"));
    content.setTitle(A::text(element, "title"));
    if (episode) {
        content.setEpisodeTitle(A::text(element, "ep_title"));
        content.setEpisodeNum(A::integer(element, "ep_number"));
    } else {
        content.setYear(A::integer(element, "year"));
    }
    content.setType(A::text(element, "type"));
    content.setPoster(A::poster(element["poster"], A::ALWAYS));
}

// A favourite list: the elements of the array, a cancel check before each.
template <class T, class Read>
int readFavorites(const char* function, const std::string& payload, const char* arrayName, const char* where,
                  const NorvaServiceCMD& cmd, UINT64 requestRef, WContainer<T>& items, Read read) {
    return A::frameList(function, payload, items, [&](const Json::Value& root, std::list<T>& list) {
        return A::eachElement(
            root[arrayName], [&] { return cmd.cancelled(requestRef, where); },
            [&](const Json::Value& element) {
                list.emplace_back();
                read(element, list.back());
            });
    });
}

}  // namespace

void NorvaSetFavoriteCMD::MakeURL(const std::string& type, const std::string& id,
                                  const WContentProvider& provider) {
    m_url += kFavorite;
    m_body = favoriteKeys(type, id, provider);
    logRequest(__FUNCTION__);
}

void NorvaDeleteFavoriteCMD::MakeURL(const std::string& type, const std::string& id,
                                     const WContentProvider& provider) {
    m_url += std::string(kFavorite) + "?" + favoriteKeys(type, id, provider);
    logRequest(__FUNCTION__);
}

void NorvaGetFavoriteChannelCMD::MakeURL(const std::string& type, const std::string& id, int imageSize,
                                         const WContentProvider& provider) {
    m_url += favoriteQuery(type, id, imageSize, provider);
    logRequest(__FUNCTION__);
}

int NorvaGetFavoriteChannelCMD::ParseFavoriteChannel(const std::string& payload, WNVChannel& channel) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& found = root["channel"];
        A::channelTexts(found, channel, {"source", "name", "dtv", "number"});
        channel.setStationImage(A::image(found["station_img"]));
        return 0;
    });
}

void NorvaGetFavoriteContentCMD::MakeURL(const std::string& type, const std::string& id, int imageSize,
                                         const WContentProvider& provider) {
    m_url += favoriteQuery(type, id, imageSize, provider);
    logRequest(__FUNCTION__);
}

int NorvaGetFavoriteContentCMD::ParseFavoriteContent(const std::string& payload, WNVContent& content) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        readFavoriteContent(root["content"], true, content);
        return 0;
    });
}

void NorvaGetFavoriteChannelListCMD::MakeURL(const std::string& type, int imageSize, const std::string& order,
                                             const std::string& sort, int start, int num,
                                             const WContentProvider& provider) {
    m_url += favoriteListQuery(type, imageSize, order, sort, start, num, provider);
    logRequest(__FUNCTION__);
}

int NorvaGetFavoriteChannelListCMD::ParseFavoriteChannelList(const std::string& payload,
                                                             WContainer<WNVChannel>& channels,
                                                             UINT64 requestRef) {
    return readFavorites(__FUNCTION__, payload, "channel",
                         "NorvaGetFavoriteChannelListCMD::ParseFavoriteChannelList", *this, requestRef,
                         channels, [](const Json::Value& element, WNVChannel& channel) {
                             A::channelTexts(element, channel, {"source", "dtv", "number", "name"});
                             channel.setStationImage(
                                 A::image(element["station_img"], A::URL | A::TYPE | A::WIDTH | A::HEIGHT));
                         });
}

void NorvaGetFavoriteContentListCMD::MakeURL(const std::string& type, int imageSize, const std::string& order,
                                             const std::string& sort, int start, int num,
                                             const WContentProvider& provider) {
    m_url += favoriteListQuery(type, imageSize, order, sort, start, num, provider);
    logRequest(__FUNCTION__);
}

int NorvaGetFavoriteContentListCMD::ParseFavoriteContentList(const std::string& payload,
                                                             WContainer<WNVContent>& contents,
                                                             UINT64 requestRef) {
    return readFavorites(__FUNCTION__, payload, "content",
                         "NorvaGetFavoriteContentListCMD::ParseFavoriteContentList", *this, requestRef,
                         contents, [](const Json::Value& element, WNVContent& content) {
                             readFavoriteContent(element, false, content);
                         });
}

void NorvaSendTuneHistoryCMD::MakeURL(const std::string& ttid, const std::string& sourceId,
                                      const WContentProvider& provider) {
    m_url += "/openapi/service/norva/user/tune_history";
    m_body = Q::options(provider, Q::COUNTRY | Q::HEADEND | Q::DEVICE_OR_N) + "&ttid=" + Q::escape(ttid) +
             "&sourceid=" + Q::escape(sourceId);
    logRequest(__FUNCTION__);
}

int NorvaSendTuneHistoryCMD::ParseSendTuneHistory(const std::string& payload, int& sequence) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        sequence = A::integer(root, "seq");
        return 0;
    });
}

void NorvaSendLikeCMD::MakeURL(const std::string& key, const std::string& value, const std::string& likeType,
                               const WContentProvider& provider) {
    m_url += "/openapi/service/norva/user/like";
    m_body = Q::options(provider, Q::COUNTRY) + "&" + Q::escape(key) + "=" + Q::escape(value) +
             "&type=" + Q::escape(likeType);
    SetType(likeType);
    logRequest(__FUNCTION__);
}

void NorvaGetLikeHistoryCMD::MakeURL(const std::string& key, const std::string& value,
                                     const WContentProvider& provider) {
    m_url += "/openapi/service/norva/user/like?" + Q::options(provider, Q::COUNTRY) + "&" + Q::escape(key) +
             "=" + Q::escape(value);
    logRequest(__FUNCTION__);
}

int NorvaGetLikeHistoryCMD::ParseGetLikeHistory(const std::string& payload, int& likes, int& dislikes,
                                                bool& liked, bool& disliked) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& count = root["content"]["count"];
        likes = A::integer(count, "like");
        dislikes = A::integer(count, "dislike");
        liked = A::text(count, "like_owned") == "yes";
        disliked = A::text(count, "dis_owned") == "yes";
        return 0;
    });
}

}  // namespace W
