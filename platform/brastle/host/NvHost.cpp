// nv-host: a content-manager host for the live-TV plug-in. It loads the
// plug-in library, makes one plug-in object and runs one JSON command per
// line of standard input, named after the operation, with its arguments as
// members:
//   {"op": "getAuthSeedkey"}, {"op": "getGuide", "channel": "11,12", "interval": 6, ...}
// Each command is answered at once on standard output by one JSON line with
// the operation's return value and request status
//   {"op": "...", "return": r, "key": k, "ref": id, "status": s}
// and each completion later by one line
//   {"done": "...", "status": s, "ref": id, "results": [...]}
// with the completion's result values in their order as JSON (containers as
// {"count", "text", "data"}). "cancel" takes "ref"; "getTodaySchedule"
// answers with its container at once; "destroy" destroys the plug-in object,
// whatever is still in flight, as the end of input does. Log lines of the
// plug-in go to standard error.
//
// Usage: nv-host --plugin LIBRARY --config FRAMEWORK.json [--debug-level N]
#include <json/json.h>

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "PluginHost.h"
#include "WNorvaneOAI.h"

namespace {

using namespace W;
using brastlehost::emit;

template <class T>
Json::Value resultJson(const WContainer<T>& container) {
    Json::Value out;
    out["count"] = container.getCount();
    out["text"] = container.getText();
    out["data"] = nvJson(container.getData());
    return out;
}
Json::Value resultJson(bool value) {
    return Json::Value(value);
}
Json::Value resultJson(const WContentProvider& provider) {
    return Json::Value(provider.getName());
}
Json::Value resultJson(const std::map<int, std::string>& values) {
    Json::Value out(Json::objectValue);
    for (const auto& entry : values) out[std::to_string(entry.first)] = entry.second;
    return out;
}
Json::Value resultJson(const std::multimap<int, WNVCityCode>& values) {
    Json::Value out(Json::arrayValue);
    for (const auto& entry : values) {
        Json::Value pair(Json::arrayValue);
        pair.append(entry.first);
        pair.append(entry.second.toJson());
        out.append(pair);
    }
    return out;
}
template <class T>
auto resultJson(const T& value) -> decltype(nvJson(value)) {
    return nvJson(value);
}

// What a completion needs of its command: the operation's name.
std::mutex callsLock;
std::list<std::string> calls;

void* newCall(const std::string& op) {
    std::lock_guard<std::mutex> hold(callsLock);
    calls.push_back(op);
    return &calls.back();
}

// Every completion of the plug-in has the form (status, results...,
// reference, user data).
template <class Tuple, size_t... I>
void printResults(Json::Value& out, const Tuple& values, std::index_sequence<I...>) {
    out["results"] = Json::arrayValue;
    (out["results"].append(resultJson(std::get<I>(values))), ...);
}

template <class... A>
void onDone(int status, A... values) {
    const auto all = std::forward_as_tuple(values...);
    constexpr size_t count = sizeof...(A);
    Json::Value out;
    out["done"] = *static_cast<const std::string*>(std::get<count - 1>(all));
    out["status"] = status;
    out["ref"] = Json::UInt64(std::get<count - 2>(all));
    printResults(out, all, std::make_index_sequence<count - 2>());
    emit(out);
}

// The completion of a callback type.
template <class... A>
auto done(void (*)(int, A...)) -> void (*)(int, A...) {
    return &onDone<A...>;
}
template <class F>
F done() {
    return done(F());
}

std::list<std::string> texts(const Json::Value& values) {
    std::list<std::string> out;
    for (const Json::Value& value : values) out.push_back(value.asString());
    return out;
}

std::list<int> numbers(const Json::Value& values) {
    std::list<int> out;
    for (const Json::Value& value : values) out.push_back(value.asInt());
    return out;
}

Json::Value run(brastlehost::PluginLibrary& library, const Json::Value& c) {
    const std::string op = c["op"].asString();
    Json::Value out;
    out["op"] = op;
    // The live-TV plug-in's object is a WNorvaneOAI by its contract.
    WNorvaneOAI& oai = *static_cast<WNorvaneOAI*>(library.plugin());
    const auto s = [&](const char* field) { return c[field].asString(); };
    const auto i = [&](const char* field) { return c[field].asInt(); };
    const auto u = [&](const char* field) { return static_cast<unsigned long>(c[field].asUInt64()); };
    void* call = newCall(op);
    WRequestStatus st;
    int r;
    if (op == "cancel") {
        const WContentProvider provider(c.get("provider", "Norvane").asString(),
                                        static_cast<ServiceType>(c.get("providerType", 14).asInt()));
        out["return"] = oai.cancel(provider, c["ref"].asUInt64());
        return out;
    } else if (op == "setAuthSeedkey") {
        WNVSession session;
        session.setSessionID(s("id"));
        session.setUserID(s("user"));
        session.setSeedKey(s("seedkey"));
        out["return"] = oai.setAuthSeedkey(session);
        return out;
    } else if (op == "getTodaySchedule") {
        WContainer<WNVContent> contents;
        out["return"] = oai.getTodaySchedule(s("path"), contents);
        out["results"].append(resultJson(contents));
        return out;
    } else if (op == "login") {
        r = oai.login(s("user"), s("password"), nullptr, call, st);
    } else if (op == "getAuthSeedkey") {
        r = oai.getAuthSeedkey(done<FnNVSession>(), call, st);
    } else if (op == "getGenreList") {
        r = oai.getGenreList(done<FnNVGenreList>(), s("checksum"), call, st);
    } else if (op == "getConfLog") {
        r = oai.getConfLog(done<FnNVLog>(), call, st);
    } else if (op == "getLocalTime") {
        r = oai.getLocalTime(done<FnNVLocaltime>(), call, st);
    } else if (op == "resetHistory") {
        r = oai.resetHistory(done<FnNVResult>(), u("time"), call, st);
    } else if (op == "getServerUrl") {
        r = oai.getServerUrl(done<FnNVServerUrl>(), call, st);
    } else if (op == "checkUpload") {
        r = oai.checkUpload(done<FnNVTexts>(), call, st);
    } else if (op == "sendChannel") {
        r = oai.sendChannel(done<FnNVResult>(), s("url"), s("fileName"), call, st);
    } else if (op == "getCertificationRule") {
        r = oai.getCertificationRule(done<FnNVCertificationRule>(), call, st);
    } else if (op == "getChannelList") {
        r = oai.getChannelList(done<FnNVChannelList>(), s("checksum"), call, st);
    } else if (op == "getHeadend") {
        r = oai.getHeadend(done<FnNVHeadendList>(), s("zipcode"), call, st);
    } else if (op == "getCityList") {
        r = oai.getCityList(done<FnNVCityList>(), call, st);
    } else if (op == "getCityList_browse") {
        r = oai.getCityList_browse(done<FnNVCityCodeList>(), call, st);
    } else if (op == "getHeadend_Kor") {
        r = oai.getHeadend_Kor(done<FnNVHeadendList>(), s("code"), call, st);
    } else if (op == "getHeadend_browse") {
        r = oai.getHeadend_browse(done<FnNVHeadendList>(), s("code"), call, st);
    } else if (op == "getSchedule") {
        r = oai.getSchedule(done<FnNVContentList>(), texts(c["sources"]), u("start"), i("interval"),
                            numbers(c["imageSizes"]), call, st);
    } else if (op == "getOnAir") {
        r = oai.getOnAir(done<FnNVContentList>(), texts(c["sources"]), numbers(c["imageSizes"]), call, st);
    } else if (op == "getTodayURL") {
        r = oai.getTodayURL(done<FnNVDownloadURLList>(), call, st);
    } else if (op == "getLineupTest") {
        r = oai.getLineupTest(done<FnNVQuizList>(), s("headend"), call, st);
    } else if (op == "getFocusChannel") {
        r = oai.getFocusChannel(done<FnNVContentList>(), s("source"), i("imageSize"), i("num"), call, st);
    } else if (op == "getContentList") {
        r = oai.getContentList(done<FnNVContentList>(), numbers(c["genres"]), u("time"), i("start"), i("num"),
                               call, st);
    } else if (op == "getContentDetailInfo") {
        r = oai.getContentDetailInfo(done<FnNVContentList>(), s("content"), s("source"), u("start"), call,
                                     st);
    } else if (op == "getGuide") {
        r = oai.getGuide(done<FnNVContentList>(), s("channel"), s("chnum"), u("timestamp"), i("interval"),
                         i("imageSize"), i("start"), i("num"), call, st);
    } else if (op == "getPersonDetailInfo") {
        r = oai.getPersonDetailInfo(done<FnNVPerson>(), s("person"), call, st);
    } else if (op == "getSeriesDetailInfo") {
        r = oai.getSeriesDetailInfo(done<FnNVSeries>(), s("content"), s("source"), call, st);
    } else if (op == "setFavorite") {
        r = oai.setFavorite(done<FnNVResult>(), s("type"), s("id"), call, st);
    } else if (op == "deleteFavorite") {
        r = oai.deleteFavorite(done<FnNVResult>(), s("type"), s("id"), call, st);
    } else if (op == "getFavoriteChannel") {
        r = oai.getFavoriteChannel(done<FnNVChannel>(), s("type"), s("id"), i("imageSize"), call, st);
    } else if (op == "getFavoriteContent") {
        r = oai.getFavoriteContent(done<FnNVContent>(), s("type"), s("id"), i("imageSize"), call, st);
    } else if (op == "getFavoriteChannelList") {
        r = oai.getFavoriteChannelList(done<FnNVChannels>(), s("type"), i("imageSize"), s("order"), s("sort"),
                                       i("start"), i("num"), call, st);
    } else if (op == "getFavoriteContentList") {
        r = oai.getFavoriteContentList(done<FnNVContentList>(), s("type"), i("imageSize"), s("order"),
                                       s("sort"), i("start"), i("num"), call, st);
    } else if (op == "sendTuneHistory") {
        r = oai.sendTuneHistory(done<FnNVSequence>(), s("ttid"), s("source"), call, st);
    } else if (op == "sendLike") {
        r = oai.sendLike(done<FnNVLike>(), s("key"), s("value"), s("likeType"), call, st);
    } else if (op == "getLikeHistory") {
        r = oai.getLikeHistory(done<FnNVLikeHistory>(), s("key"), s("value"), call, st);
    } else if (op == "saveHeadend") {
        r = oai.saveHeadend(done<FnNVResult>(), call, st);
    } else if (op == "loadHeadend") {
        r = oai.loadHeadend(done<FnNVHeadend>(), call, st);
    } else if (op == "getSmartChannel") {
        r = oai.getSmartChannel(done<FnNVContentList>(), call, st);
    } else if (op == "getSmartPopular") {
        r = oai.getSmartPopular(done<FnNVContentList>(), call, st);
    } else if (op == "getPopularChannel") {
        r = oai.getPopularChannel(done<FnNVContentList>(), i("imageSize"), i("count"), call, st);
    } else if (op == "getRelatedContent") {
        r = oai.getRelatedContent(done<FnNVRelated>(), s("content"), i("imageSize"), call, st);
    } else if (op == "getMissedContent") {
        r = oai.getMissedContent(done<FnNVContentList>(), s("order"), call, st);
    } else if (op == "getCandidateMissedContent") {
        r = oai.getCandidateMissedContent(done<FnNVContentList>(), call, st);
    } else if (op == "getCombination") {
        r = oai.getCombination(done<FnNVConcierge>(), s("modelFirmCode"), call, st);
    } else if (op == "searchEPG") {
        r = oai.searchEPG(done<FnNVText>(), s("text"), s("exact"), i("start"), i("num"), call, st);
    } else if (op == "checkAgreement") {
        r = oai.checkAgreement(done<FnNVTexts>(), call, st);
    } else if (op == "confirmAgreement") {
        r = oai.confirmAgreement(done<FnNVResult>(), call, st);
    } else if (op == "setAnonymAgreement") {
        r = oai.setAnonymAgreement(done<FnNVResult>(), c["flag"].asBool(), call, st);
    } else if (op == "revocateAgreement") {
        r = oai.revocateAgreement(done<FnNVResult>(), call, st);
    } else if (op == "download") {
        const WContentProvider provider(c.get("provider", "Norvane").asString(),
                                        static_cast<ServiceType>(c.get("providerType", 14).asInt()));
        r = oai.download(provider, s("url"), s("dir"), s("name"), done<PFN_NORVA_URL_DOWNLOAD>(), call, st);
    } else {
        out["error"] = "unknown op";
        return out;
    }
    out["return"] = r;
    out["key"] = st.getRequestID();
    out["ref"] = Json::UInt64(st.getReqRefernce());
    out["status"] = st.getWStatus();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    return brastlehost::hostMain("nv-host", argc, argv, run);
}
