// The commands of the content, series and person details and of the
// related content.
#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

namespace {

// The persons of an array: "id", "name", then the third key's text.
std::list<WNVPerson> persons(const Json::Value& array, const char* third,
                             void (WNVPerson::*setThird)(const std::string&)) {
    std::list<WNVPerson> list;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        list.emplace_back();
        list.back().setID(A::text(array[i], "id"));
        list.back().setName(A::text(array[i], "name"));
        (list.back().*setThird)(A::text(array[i], third));
    }
    return list;
}

// A related programme: the "ot_episode" content (with its certification
// flag) or an element of "related".
void readRelated(const Json::Value& element, bool certification, WNVContent& item) {
    item.setID(A::text(element, "id"));
    item.setLang(A::text(element, "lang"));
    item.setTitle(A::text(element, "title"));
    item.setYear(A::integer(element, "year"));
    item.setType(A::text(element, "type"));
    if (certification) item.setCerti_flag(A::text(element, "cert_flag"));
    item.setGenrelist(A::genres(element["genres"]));
    item.setPoster(A::poster(element["poster"], A::ALWAYS));
    item.setRating(A::text(element, "rating"));
    item.setVod(A::text(element, "vod"));
}

}  // namespace

void NorvaGetContentDetailInfoCMD::MakeURL(const std::string& contentId, const std::string& sourceId,
                                           unsigned long startTime, WDateTime base,
                                           const WContentProvider& provider) {
    m_url += "/openapi/service/norva/browse/content/" + Q::escape(contentId) + "?" +
             Q::options(provider, Q::COUNTRY | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N);
    if (!sourceId.empty()) m_url += "&sourceid=" + Q::escape(sourceId);
    if (startTime != 0) m_url += "&starttime=" + Q::time(startTime, base);
    logRequest(__FUNCTION__);
}

int NorvaGetContentDetailInfoCMD::ParseContentDetailInfo(const std::string& payload, WDateTime base,
                                                         WContainer<WNVContent>& items) {
    std::list<WNVContent> list;
    return A::frame(
        __FUNCTION__, payload,
        [&](const Json::Value& root) {
            const Json::Value& content = root["content"];
            WNVContent programme;
            programme.setID(A::text(content, "id"));
            programme.setLang(A::text(content, "lang"));
            programme.setTitle(A::text(content, "title"));
            programme.setEpisodeTitle(A::text(content, "ep_title"));
            programme.setEpisodeNum(A::integer(content, "ep_number"));
            programme.setCerti_flag(A::text(content, "cert_flag"));
            programme.setType(A::text(content, "type"));
            if (content["genres"].size() != 0)
                programme.setGenrelist(A::genres(content["genres"], A::HAS_SIZE));
            programme.setYear(A::integer(content, "year"));
            programme.setRelease(A::text(content, "release"));
            programme.setRuntime(A::integer(content, "runtime"));
            programme.setOrigin(A::text(content, "origin"));
            programme.setVideoQuality(A::text(content, "vd_quality"));
            programme.setSummary(A::text(content, "summary"));
            programme.setPoster(A::poster(content["poster"], A::URL_PRESENT));
            programme.setDirectors(persons(content["directors"], "biography", &WNVPerson::setBiography));
            programme.setCastings(persons(content["castings"], "role", &WNVPerson::setRole));
            programme.setCertification(A::text(content, "certificates"));
            programme.setVod(A::text(content, "vod"));
            const Json::Value& channels = content["channel"];
            if (!A::hasElements(channels)) list.push_back(programme);
            for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
                const Json::Value& entry = channels[i];
                WNVContent onChannel = programme;
                WNVChannel channel;
                A::channelTexts(entry, channel, {"source", "dtv", "number"});
                if (A::imagePresent(entry["station_img"], A::URL_NOT_EMPTY))
                    channel.setStationImage(A::image(entry["station_img"]));
                onChannel.setChannel(channel);
                const Json::Value& schedule = entry["schedule"];
                if (!A::hasElements(schedule)) list.push_back(onChannel);
                for (Json::ArrayIndex j = 0; j < schedule.size(); ++j) {
                    list.push_back(onChannel);
                    list.back().setStartTime(A::serviceTime(schedule[j], "starttime", base));
                    list.back().setDuration(A::integer(schedule[j], "duration"));
                    list.back().setVideoQuality(A::text(schedule[j], "vd_quality"));
                }
            }
            A::deliver(items, list);
            return 0;
        },
        [&] {
            list.clear();
            items.clear();
        });
}

void NorvaGetPersonDetailInfoCMD::MakeURL(const std::string& personId, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/browse/person/" + Q::escape(personId) + "?" +
             Q::options(provider, Q::COUNTRY | Q::LANG);
    logRequest(__FUNCTION__);
}

int NorvaGetPersonDetailInfoCMD::ParsePersonDetailInfo(const std::string& payload, WNVPerson& person) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& found = root["person"];
        person.setID(A::text(found, "id"));
        person.setName(A::text(found, "name"));
        person.setOccupation(A::text(found, "occupation"));
        person.setBirthdate(A::text(found, "birthdate"));
        person.setDeathdate(A::text(found, "deathdate"));
        person.setLike(A::integer(found, "like"));
        person.setDislike(A::integer(found, "dislike"));
        person.setBiography(A::text(found, "biography"));
        person.setFaceImage(A::image(found["face_img"]));
        return 0;
    });
}

void NorvaGetSeriesDetailInfoCMD::MakeURL(const std::string& contentId, const std::string& sourceId,
                                          const WContentProvider& provider) {
    m_url += "/openapi/service/norva/browse/content/" + Q::escape(contentId) + "/series?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::HEADEND | Q::DEVICE);
    // The series query names the language after the device, unlike the others.
    m_url += Q::options(provider, Q::LANG);
    m_url += "&sourceid=" + Q::escape(sourceId);
    logRequest(__FUNCTION__);
}

int NorvaGetSeriesDetailInfoCMD::ParseSeriesDetailInfo(const std::string& payload, WDateTime base,
                                                       WNVContent& series, WContainer<WNVContent>& episodes,
                                                       UINT64 requestRef) {
    std::list<WNVContent> list;
    // One episode; false once the request is cancelled.
    const auto readEpisode = [&](const Json::Value& element) {
        if (cancelled(requestRef, "NorvaGetSeriesDetailInfoCMD::ParseSeriesDetailInfo")) return false;
        list.emplace_back();
        WNVContent& episode = list.back();
        WNVChannel channel;
        A::channelTexts(element, channel, {"source", "name", "number"});
        episode.setChannel(channel);
        episode.setStartTime(A::serviceTime(element, "starttime", base));
        episode.setID(A::text(element, "id"));
        episode.setTitle(A::text(element, "title"));
        episode.setSeasonNum(A::integer(element, "season_seq"));
        episode.setEpisodeNum(A::integer(element, "episode_seq"));
        episode.setCerti_flag(A::text(element, "cert_flag"));
        episode.setGenrelist(A::genres(element["genres"]));
        episode.setYear(A::integer(element, "year"));
        episode.setRelease(A::text(element, "release"));
        episode.setDuration(A::integer(element, "duration"));
        episode.setShortDesc(A::text(element, "short_desc"));
        episode.setPoster(A::poster(element["poster"], A::URL_NOT_EMPTY));
        return true;
    };
    return A::frame(
        __FUNCTION__, payload,
        [&](const Json::Value& root) {
            const Json::Value& found = root["series"];
            series.setID(A::text(found, "id"));
            series.setTitle(A::text(found, "title"));
            series.setStartYear(A::integer(found, "startyear"));
            series.setEndYear(A::integer(found, "endyear"));
            series.setType(A::text(found, "type"));
            series.setPoster(A::poster(found["poster"], A::URL_NOT_EMPTY));
            const Json::Value& seasons = found["season"];
            NV_TRACE(0, "season size = [%d]\n", static_cast<int>(seasons.size()));
            bool going = true;
            if (A::hasElements(seasons)) {
                for (Json::ArrayIndex i = 0; going && i < seasons.size(); ++i) {
                    const Json::Value& inSeason = seasons[i]["episode"];
                    for (Json::ArrayIndex j = 0; going && j < inSeason.size(); ++j)
                        going = readEpisode(inSeason[j]);
                }
            } else {
                const Json::Value& plain = found["episode"];
                NV_TRACE(0, "episode size = [%d]\n", static_cast<int>(plain.size()));
                if (!A::hasElements(plain)) return 0;
                for (Json::ArrayIndex j = 0; going && j < plain.size(); ++j) going = readEpisode(plain[j]);
            }
            if (!going) {
                list.clear();
                episodes.clear();
                return 600;
            }
            A::deliver(episodes, list);
            return 0;
        },
        [&] {
            list.clear();
            episodes.clear();
        });
}

void NorvaGetRelatedCMD::MakeURL(const std::string& contentId, int imageSize,
                                 const WContentProvider& provider) {
    m_url += "/openapi/service/norva/recommend/related?" +
             Q::options(provider, Q::COUNTRY | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N);
    m_url += "&TTID=" + Q::escape(contentId);
    if (imageSize != 0) m_url += "&imagesize=" + Q::number(imageSize);
    logRequest(__FUNCTION__);
}

int NorvaGetRelatedCMD::ParseGetRelated(const std::string& payload, WContainer<WNVContent>& contents,
                                        WContainer<WNVPerson>& castAndCrew, WContainer<WNVContent>& related) {
    std::list<WNVContent> items, others;
    std::list<WNVPerson> people;
    return A::frame(
        __FUNCTION__, payload,
        [&](const Json::Value& root) {
            items.emplace_back();
            readRelated(root["ot_episode"]["content"], true, items.back());
            A::deliver(contents, items);
            people = persons(root["castncrew"], "role", &WNVPerson::setRole);
            A::deliver(castAndCrew, people);
            const Json::Value& elements = root["related"];
            for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
                others.emplace_back();
                readRelated(elements[i], false, others.back());
            }
            A::deliver(related, others);
            return 0;
        },
        [&] {
            items.clear();
            others.clear();
            people.clear();
            contents.clear();
            castAndCrew.clear();
            related.clear();
        });
}

}  // namespace W
