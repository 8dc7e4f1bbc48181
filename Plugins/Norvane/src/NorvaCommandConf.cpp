// The commands of the service's configuration (genres, log settings,
// certification rule), the history reset and uploads, the agreements and
// the download.
#include <unistd.h>

#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

void NorvaGetGenreListCMD::MakeURL(const std::string& checksum, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/genre?" + Q::options(provider, Q::COUNTRY_ALWAYS | Q::LANG);
    if (!checksum.empty()) m_url += "&checksum=" + Q::escape(checksum);
    logRequest(__FUNCTION__);
}

int NorvaGetGenreListCMD::ParseGenreList(const std::string& payload, WContainer<WNVGenre>& genres,
                                         WContainer<WNVRepGenre>& representatives, std::string& checksum,
                                         bool& isNew, UINT64 requestRef) {
    std::list<WNVGenre> genreList;
    std::list<WNVRepGenre> repList;
    const char* where = "NorvaGetGenreListCMD::ParseGenreList";
    const auto drop = [&] {
        genreList.clear();
        repList.clear();
        genres.clear();
        representatives.clear();
    };
    return A::frame(
        __FUNCTION__, payload,
        [&](const Json::Value& root) {
            const Json::Value& sum = root["checksum"];
            isNew = A::text(sum, "stat") == "new";
            checksum = A::text(sum, "code");
            if (!isNew) return 0;
            const Json::Value& list = root["genre"];
            if (list.size() == 0) {
                NV_TRACE(0, "Genre size is zero");
                NV_LOG_ERROR(-57);
                return -57;
            }
            for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
                if (cancelled(requestRef, where)) {
                    drop();
                    return 600;
                }
                const Json::Value& element = list[i];
                genreList.emplace_back();
                WNVGenre& genre = genreList.back();
                genre.setGenreID(A::text(element, "id"));
                genre.setGenreRepID(A::text(element, "rep_id"));
                genre.setGenreName(A::text(element, "name"));
                genre.setGenreImages({A::image(element["genre_img"], A::URL | A::TYPE | A::INDEX)});
            }
            A::deliver(genres, genreList);
            const Json::Value& reps = root["rep_genre"];
            if (reps.size() == 0)
                NV_TRACE(0, "[--NorvaGetGenreListCMD::ParseGenreList] rep_genre size is zero");
            for (Json::ArrayIndex i = 0; i < reps.size(); ++i) {
                if (cancelled(requestRef, where)) {
                    drop();
                    return 600;
                }
                repList.emplace_back();
                repList.back().setGenreRepID(A::text(reps[i], "rep_id"));
                repList.back().setGenreRepName(A::text(reps[i], "name"));
            }
            A::deliver(representatives, repList);
            return 0;
        },
        drop);
}

void NorvaGetConfLogCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/log?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::HEADEND | Q::DEVICE_OR_N);
    logRequest(__FUNCTION__);
}

int NorvaGetConfLogCMD::ParseConfLog(const std::string& payload, WNVLog& log) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& service = root["service"];
        log.setName(A::text(service, "name"));
        log.setURL(A::text(service, "url"));
        log.setQueueMax(A::text(service, "queue_max"));
        log.setExpiration(A::text(service, "expiration"));
        log.setLogLevel(A::text(service, "loglevel"));
        std::list<WNVEvent> events;
        const Json::Value& list = service["event"];
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            events.emplace_back();
            events.back().setName(A::text(list[i], "name"));
            events.back().setLogLevel(A::text(list[i], "loglevel"));
        }
        log.setEvents(events);
        return 0;
    });
}

void NorvaGetCertificationRuleCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/cert_rule?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::HEADEND | Q::DEVICE_OR_N);
    logRequest(__FUNCTION__);
}

int NorvaGetCertificationRuleCMD::ParseCertificationRule(const std::string& payload,
                                                         WNVCertificationRule& rule) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        rule.setFirstScreen(A::text(root, "first_screen"));
        rule.setAdultDefault(A::text(root, "adult_default"));
        rule.setBarMode(A::text(root, "bar_mode"));
        rule.setBarRatio(A::text(root, "bar_ratio"));
        const Json::Value& service = root["service"];
        rule.setType(A::text(service, "cert_type"));
        rule.setRule(A::text(service, "rule"));
        rule.setBeginTime(A::text(service, "uptime_begin"));
        rule.setEndTime(A::text(service, "uptime_end"));
        return 0;
    });
}

void NorvaResetHistoryCMD::MakeURL(unsigned long time, WDateTime server, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/reset?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    if (time != 0) m_url += "&timestamp=" + Q::time(time, server);
    logRequest(__FUNCTION__);
}

void NorvaCheckUploadCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/conf/upload_check?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::HEADEND | Q::DEVICE);
    logRequest(__FUNCTION__);
}

int NorvaCheckUploadCMD::ParseCheckUpload(const std::string& payload, std::string& url,
                                          std::string& fileName) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        url = A::text(root, "url");
        fileName = A::text(root, "filename");
        return 0;
    });
}

// The file name is one query value; it joins a query the URL already has.
void NorvaSendChannelCMD::MakeURL(const std::string& fileName, const WContentProvider&) {
    m_url += (m_url.find('?') == std::string::npos ? "?filename=" : "&filename=") + Q::escape(fileName);
    logRequest(__FUNCTION__);
}

void NorvaCheckAgreementCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/agreement/check?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    logRequest(__FUNCTION__);
}

int NorvaCheckAgreementCMD::ParseCheckAgreement(const std::string& payload, std::string& status,
                                                std::string& confirmed) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& info = root["reg_info"];
        status = A::text(info, "status");
        confirmed = A::text(info, "confirmed");
        return 0;
    });
}

void NorvaConfirmAgreementCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/agreement/confirm?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    logRequest(__FUNCTION__);
}

void NorvaSetAnonymAgreementCMD::MakeURL(bool flag, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/agreement/anonym?" + Q::options(provider, Q::COUNTRY_ALWAYS) +
             "&flag=" + (flag ? "yes" : "no");
    logRequest(__FUNCTION__);
}

void NorvaRevocateAgreementCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/agreement/revocation?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    logRequest(__FUNCTION__);
}

// Whatever became of the request, a temporary file not renamed into place
// goes with its command.
NorvaDownloadCMD::~NorvaDownloadCMD() {
    if (!m_partPath.empty()) unlink(m_partPath.c_str());
}

void NorvaDownloadCMD::MakeURL(const std::string& url, const std::string& localPath,
                               const std::string& fileName) {
    m_downloadUrl = url;
    m_localPath = localPath;
    m_fileName = fileName;
    NV_TRACE(0, "URL:[%s]\n", m_url.c_str());
}

}  // namespace W
