// The commands of the channel line-up, the headends and cities, the line-up
// test and the saved headend.
#include "NVLog.h"
#include "NorvaCommand.h"
#include "NorvaQuery.h"

namespace W {

using A = NorvaAnswer;
using Q = NorvaQuery;

namespace {

// A headend answer: its "mso" providers; -55 when there is none.
int parseHeadends(const char* function, const std::string& payload, bool satellite, const char* emptyLog,
                  const char* where, const NorvaServiceCMD& cmd, UINT64 requestRef,
                  WContainer<WNVHeadend>& headends) {
    return A::frameList(function, payload, headends,
                        [&](const Json::Value& root, std::list<WNVHeadend>& list) {
                            const Json::Value& providers = root["mso"];
                            if (!A::hasElements(providers)) {
                                NV_TRACE_IN(where, 0, "%s", emptyLog);
                                NV_LOG_ERROR_IN(where, -55);
                                return -55;
                            }
                            return A::eachElement(
                                providers, [&] { return cmd.cancelled(requestRef, where); },
                                [&](const Json::Value& element) {
                                    const Json::Value& headend = element["headend"];
                                    list.emplace_back();
                                    WNVHeadend& made = list.back();
                                    made.setMsoID(A::text(element, "id"));
                                    made.setMsoName(A::text(element, "name"));
                                    made.setMsoServiceType(A::text(element, "service_type"));
                                    if (satellite) made.setMsoSatellite(A::text(element, "satellite_enum"));
                                    made.setMsoRfDeviceType(A::text(element, "rf_device_type"));
                                    made.setMsoMbrName(A::text(element, "mbr_name"));
                                    made.setHeadendID(A::text(headend, "id"));
                                    made.setHeadendDTV(A::text(headend, "dtv"));
                                    made.setHeadendCity(A::text(headend, "city"));
                                    std::list<WNVDevice> devices;
                                    const Json::Value& entries = element["device"];
                                    for (Json::ArrayIndex j = 0; j < entries.size(); ++j) {
                                        devices.emplace_back();
                                        devices.back().setDeviceType(A::text(entries[j], "type"));
                                        devices.back().setDeviceName(A::text(entries[j], "name"));
                                    }
                                    made.setDeviceList(devices);
                                });
                        });
}

}  // namespace

void NorvaGetChannelListCMD::MakeURL(const std::string& checksum, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/gallery?" +
             Q::options(provider, Q::COUNTRY_ALWAYS | Q::LANG | Q::HEADEND | Q::DEVICE_OR_N);
    if (!checksum.empty()) m_url += "&checksum=" + Q::escape(checksum);
    logRequest(__FUNCTION__);
}

int NorvaGetChannelListCMD::ParseChannelList(const std::string& payload, WContainer<WNVChannel>& channels,
                                             std::string& checksum, bool& isNew, UINT64 requestRef) {
    const auto stop = [&] { return cancelled(requestRef, "NorvaGetChannelListCMD::ParseChannelList"); };
    return A::frameList(
        __FUNCTION__, payload, channels, [&](const Json::Value& root, std::list<WNVChannel>& list) {
            const Json::Value& sum = root["checksum"];
            isNew = A::text(sum, "stat") == "new";
            checksum = A::text(sum, "code");
            if (!isNew) return A::kNothingToRead;
            const Json::Value& lineup = root["channel"];
            if (!A::hasElements(lineup)) {
                NV_TRACE(0, "Channel size is zero.");
                NV_LOG_ERROR(-55);
                return -55;
            }
            const int status = A::eachElement(lineup, stop, [&](const Json::Value& element) {
                list.emplace_back();
                WNVChannel& channel = list.back();
                A::channelTexts(element, channel,
                                {"source", "dtv", "number", "major", "minor", "ptc", "digital_flag",
                                 "qam_flag", "onid", "tsid", "sid", "freq", "name", "alias", "embed"});
                if (A::imagePresent(element["station_img"], A::URL_PRESENT))
                    channel.setStationImage(A::image(element["station_img"]));
            });
            if (status != 0) return status;
            return A::eachElement(root["ACR"], stop, [&](const Json::Value& element) {
                list.emplace_back();
                A::channelTexts(element, list.back(), {"source", "dtv", "name", "call_sign"});
            });
        });
}

void NorvaGetHeadendCMD::MakeURL(const std::string& zipCode, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/headend?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    m_url += "&zipcode=" + Q::escape(zipCode);
    logRequest(__FUNCTION__);
}

int NorvaGetHeadendCMD::ParseHeadend(const std::string& payload, WContainer<WNVHeadend>& headends,
                                     UINT64 requestRef) {
    return parseHeadends(__FUNCTION__, payload, true, "Headend Data size is Zero",
                         "NorvaGetHeadendCMD::ParseHeadend", *this, requestRef, headends);
}

void NorvaGetHeadendKorCMD::MakeURL(const std::string& code, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/headend_kor?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    m_url += "&type=headend&code=" + Q::escape(code);
    logRequest(__FUNCTION__);
}

int NorvaGetHeadendKorCMD::ParseHeadendKor(const std::string& payload, WContainer<WNVHeadend>& headends,
                                           UINT64 requestRef) {
    return parseHeadends(__FUNCTION__, payload, false, "Headend Data Size is zero.",
                         "NorvaGetHeadendKorCMD::ParseHeadendKor", *this, requestRef, headends);
}

void NorvaGetHeadendBrowseCMD::MakeURL(const std::string& code, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/headend_browse?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    m_url += "&type=headend&code=" + Q::escape(code);
    logRequest(__FUNCTION__);
}

int NorvaGetHeadendBrowseCMD::ParseHeadendBrowse(const std::string& payload, WContainer<WNVHeadend>& headends,
                                                 UINT64 requestRef) {
    return parseHeadends(__FUNCTION__, payload, false, "Headend Data Size is zero.",
                         "NorvaGetHeadendBrowseCMD::ParseHeadendBrowse", *this, requestRef, headends);
}

void NorvaGetCityListCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/headend_kor?" + Q::options(provider, Q::COUNTRY_ALWAYS) +
             "&type=city";
    logRequest(__FUNCTION__);
}

int NorvaGetCityListCMD::ParseCityList(const std::string& payload, std::map<int, std::string>& states,
                                       std::multimap<int, WNVCityCode>& cities, UINT64 requestRef) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        const Json::Value& list = root["state"];
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const int position = static_cast<int>(i);
            states.emplace(position, A::text(list[i], "name"));
            const Json::Value& cityList = list[i]["city"];
            for (Json::ArrayIndex j = 0; j < cityList.size(); ++j) {
                if (cancelled(requestRef, "NorvaGetCityListCMD::ParseCityList")) return 600;
                WNVCityCode city;
                city.setCode(A::text(cityList[j], "code"));
                city.setName(A::text(cityList[j], "name"));
                cities.emplace(position, city);
            }
        }
        return 0;
    });
}

void NorvaGetCityListBrowseCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/headend_browse?" + Q::options(provider, Q::COUNTRY_ALWAYS) +
             "&type=list";
    logRequest(__FUNCTION__);
}

int NorvaGetCityListBrowseCMD::ParseCityList(const std::string& payload, WContainer<WNVCityCode>& regions,
                                             UINT64 requestRef) {
    return A::frameList(
        __FUNCTION__, payload, regions, [&](const Json::Value& root, std::list<WNVCityCode>& list) {
            return A::eachElement(
                root["geo_level_1"],
                [&] { return cancelled(requestRef, "NorvaGetCityListBrowseCMD::ParseCityList"); },
                [&](const Json::Value& element) {
                    list.emplace_back();
                    list.back().setCode(A::text(element, "code"));
                    list.back().setName(A::text(element, "name"));
                });
        });
}

void NorvaGetLineupTestCMD::MakeURL(const std::string& headend, const WContentProvider& provider) {
    m_url += "/openapi/service/norva/channel/lineup_test?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    m_url += "&headend=" + Q::escape(headend);
    logRequest(__FUNCTION__);
}

int NorvaGetLineupTestCMD::ParseLineupTest(const std::string& payload, WContainer<WNVQuiz>& quizzes) {
    return A::frameList(__FUNCTION__, payload, quizzes,
                        [&](const Json::Value& root, std::list<WNVQuiz>& list) {
                            // No cancel check between the questions.
                            return A::eachElement(
                                root["quiz"], [] { return false; },
                                [&](const Json::Value& element) {
                                    list.emplace_back();
                                    WNVQuiz& quiz = list.back();
                                    quiz.setNumber(A::text(element, "number"));
                                    quiz.setMajor(A::text(element, "major"));
                                    quiz.setMinor(A::text(element, "minor"));
                                    quiz.setPTC(A::text(element, "ptc"));
                                    std::list<WNVAnswer> answers;
                                    const Json::Value& entries = element["answer"];
                                    for (Json::ArrayIndex j = 0; j < entries.size(); ++j) {
                                        const Json::Value& headend = entries[j]["headend"];
                                        answers.emplace_back();
                                        answers.back().setName(A::text(entries[j], "name"));
                                        answers.back().setHeadendId(A::text(headend, "id"));
                                        answers.back().setDTV(A::text(headend, "dtv"));
                                        answers.back().setCity(A::text(headend, "city"));
                                        answers.back().setDeviceType(A::text(headend, "device"));
                                    }
                                    quiz.setAnswerList(answers);
                                });
                        });
}

void NorvaSaveHeadendCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/user/save_headend";
    m_body = Q::options(provider, Q::COUNTRY | Q::HEADEND | Q::DEVICE);
    logRequest(__FUNCTION__);
}

void NorvaLoadHeadendCMD::MakeURL(const WContentProvider& provider) {
    m_url += "/openapi/service/norva/user/load_headend?" + Q::options(provider, Q::COUNTRY_ALWAYS);
    logRequest(__FUNCTION__);
}

int NorvaLoadHeadendCMD::ParseLoadHeadend(const std::string& payload, WNVHeadend& headend) {
    return A::frame(__FUNCTION__, payload, [&](const Json::Value& root) {
        headend.setHeadendID(A::text(root["headend"], "id"));
        WNVDevice device;
        device.setDeviceType(A::text(root["device"], "type"));
        headend.setDeviceList({device});
        return 0;
    });
}

}  // namespace W
