#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "NvHost.h"

namespace norvanetest {
namespace {

// The request headers the plug-in chose, in the order they left (libcurl's
// own are left out).
std::vector<std::string> ownHeaders(const Json::Value& entry) {
    static const std::set<std::string> curls{"Host",           "Accept", "Accept-Encoding",  "User-Agent",
                                             "Content-Length", "Expect", "Transfer-Encoding"};
    std::vector<std::string> names;
    for (const Json::Value& header : entry["headers"])
        if (!curls.count(header[0].asString())) names.push_back(header[0].asString());
    return names;
}

std::string header(const Json::Value& entry, const std::string& name) {
    for (const Json::Value& header : entry["headers"])
        if (header[0].asString() == name) return header[1].asString();
    return std::string();
}

// The members of expected, read from actual (an item holds more fields than
// the peer's reading names); a value of another kind, or an array of
// another length, stays whole, so that the comparison shows it.
Json::Value subset(const Json::Value& actual, const Json::Value& expected) {
    if (actual.type() != expected.type()) return actual;
    if (!expected.isObject()) {
        if (!expected.isArray() || actual.size() != expected.size()) return actual;
        Json::Value out(Json::arrayValue);
        for (Json::ArrayIndex i = 0; i < expected.size(); ++i) out.append(subset(actual[i], expected[i]));
        return out;
    }
    Json::Value out(Json::objectValue);
    for (const std::string& name : expected.getMemberNames())
        out[name] = subset(actual[name], expected[name]);
    return out;
}

class NvHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()) << "the live-TV peer did not start"; }

    void startHost(const std::string& options = "{}") {
        logPath = peer.dir().path() + "/plugin.log";
        ASSERT_TRUE(host.start(peer.configure(options), logPath));
    }
    // An operation that must be queued; its completion.
    Json::Value call(const Json::Value& command) {
        const Json::Value queued = host.run(command);
        EXPECT_EQ(queued["return"].asInt(), 0) << jsonText(queued);
        EXPECT_EQ(queued["status"].asInt(), 0) << jsonText(queued);
        EXPECT_NE(queued["ref"].asUInt64(), 0u) << jsonText(queued);
        // A refused operation has no completion to wait for.
        if (queued["return"].asInt() != 0) return Json::Value();
        return host.done(command["op"].asString());
    }
    Json::Value call(const char* command) { return call(parseJsonLine(command)); }
    void session() {
        const Json::Value done = call(R"({"op": "getAuthSeedkey"})");
        ASSERT_EQ(done["status"].asInt(), 0) << jsonText(done);
    }
    void localTime() {
        const Json::Value done = call(R"({"op": "getLocalTime"})");
        ASSERT_EQ(done["status"].asInt(), 0) << jsonText(done);
    }
    Json::Value last() {
        const Json::Value log = peer.log();
        return log.empty() ? Json::Value() : log[log.size() - 1];
    }
    // The host's exit status; its log's end when it failed.
    int finish() {
        const int status = host.finish();
        if (status != 0) {
            const std::string log = pluginLog();
            const size_t report = log.find("Sanitizer");
            ADD_FAILURE() << log.substr(report == std::string::npos ? 0 : report, 6000);
        }
        return status;
    }
    std::string pluginLog() {
        std::ifstream in(logPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    NorvaPeer peer;
    NvHostRun host;
    std::string logPath;
};

TEST_F(NvHostTest, SessionLocalTimeGuideScheduleLineupAndFavourites) {
    startHost();
    session();
    Json::Value entry = last();
    EXPECT_EQ(entry["method"].asString(), "GET");
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/norva/auth/seedkey");
    EXPECT_EQ(entry["rawQuery"].asString(), "");
    EXPECT_EQ(ownHeaders(entry),
              (std::vector<std::string>{"AppKey", "AuthToken", "Cache-Control", "Content-Type", "CountryCode",
                                        "DUID", "ModelID", "Pragma", "Version"}));
    EXPECT_EQ(header(entry, "AppKey"), "app-9");
    EXPECT_EQ(header(entry, "DUID"), "duid-5");
    EXPECT_EQ(header(entry, "CountryCode"), "KR");
    EXPECT_EQ(header(entry, "Version"), "0.59");

    // Without the server's time the guide is refused before anything is sent.
    const size_t sent = peer.log().size();
    const Json::Value refused = host.run(R"({"op": "getGuide", "channel": "11,12", "interval": 6})");
    EXPECT_EQ(refused["return"].asInt(), -59);
    EXPECT_EQ(refused["key"].asUInt(), 25u);
    EXPECT_EQ(refused["ref"].asUInt64(), 0u);
    EXPECT_EQ(refused["status"].asInt(), -59);
    EXPECT_EQ(peer.log().size(), sent);

    const Json::Value time = call(R"({"op": "getLocalTime"})");
    ASSERT_EQ(time["status"].asInt(), 0) << jsonText(time);
    EXPECT_EQ(time["results"][0]["Difference"].asString(), "+09:00");
    entry = last();
    EXPECT_EQ(entry["rawQuery"].asString(), "country=KR&headend=HE1&device=N");
    EXPECT_TRUE(ownHeaders(entry).empty());

    const Json::Value guide = call(R"({"op": "getGuide", "channel": "11,12", "interval": 6})");
    ASSERT_EQ(guide["status"].asInt(), 0) << jsonText(guide);
    entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/norva/browse/guide");
    EXPECT_EQ(entry["rawQuery"].asString(), "country=KR&headend=HE1&device=N&channel=11,12&interval=6");
    EXPECT_TRUE(entry["token"].asBool());
    EXPECT_EQ(ownHeaders(entry),
              (std::vector<std::string>{"AppKey", "Cache-Control", "Content-Type", "Pragma", "Token"}));
    const Json::Value expected = peer.reading("browse.guide");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(guide["results"][0]["count"].asInt(), 4);
    EXPECT_EQ(jsonText(subset(guide["results"][0]["data"], expected)), jsonText(expected));

    const Json::Value schedule =
        call(R"({"op": "getSchedule", "sources": ["21"], "interval": 3, "imageSizes": [1, 2]})");
    ASSERT_EQ(schedule["status"].asInt(), 0) << jsonText(schedule);
    EXPECT_EQ(last()["path"].asString(), "/openapi/service/norva/channel/schedule");
    const Json::Value scheduled = peer.reading("channel.schedule");
    EXPECT_EQ(jsonText(subset(schedule["results"][0]["data"], scheduled)), jsonText(scheduled));

    const Json::Value lineup = call(R"({"op": "getChannelList", "checksum": ""})");
    ASSERT_EQ(lineup["status"].asInt(), 0) << jsonText(lineup);
    entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/norva/channel/gallery");
    EXPECT_TRUE(entry["gzip"].asBool());
    EXPECT_EQ(header(entry, "Accept-encoding"), "gzip, deflate");
    const Json::Value channels = peer.reading("channel.gallery");
    EXPECT_EQ(jsonText(subset(lineup["results"][0]["data"], channels)), jsonText(channels));
    EXPECT_EQ(lineup["results"][1].asString(), "sum-new");
    EXPECT_TRUE(lineup["results"][2].asBool());
    // Only "new", exactly, marks a line-up to read.
    peer.answer("channel.gallery", parseJsonLine(R"({"corpus": "channel.gallery:NEW"})"));
    const Json::Value same = call(R"({"op": "getChannelList", "checksum": "sum-new"})");
    EXPECT_EQ(same["status"].asInt(), 0) << jsonText(same);
    EXPECT_TRUE(same["results"][0]["data"].empty());
    EXPECT_EQ(same["results"][1].asString(), "sum-NEW");
    EXPECT_FALSE(same["results"][2].asBool());
    EXPECT_NE(last()["rawQuery"].asString().find("&checksum=sum-new"), std::string::npos);

    for (const char* op : {"getSmartChannel", "getSmartPopular"}) {
        Json::Value command;
        command["op"] = op;
        const Json::Value smart = call(command);
        ASSERT_EQ(smart["status"].asInt(), 0) << jsonText(smart);
        EXPECT_TRUE(last()["gzip"].asBool()) << op;
        const Json::Value read = peer.reading(last()["name"].asString());
        ASSERT_EQ(read.size(), 2u) << op;
        EXPECT_EQ(jsonText(subset(smart["results"][0]["data"], read)), jsonText(read)) << op;
    }

    const Json::Value set = call(R"({"op": "setFavorite", "type": "channel", "id": "11"})");
    EXPECT_EQ(set["status"].asInt(), 0) << jsonText(set);
    EXPECT_EQ(last()["method"].asString(), "PUT");
    const Json::Value removed = call(R"({"op": "deleteFavorite", "type": "channel", "id": "11"})");
    EXPECT_EQ(removed["status"].asInt(), 0) << jsonText(removed);
    EXPECT_EQ(last()["method"].asString(), "DELETE");

    for (const Json::Value& seen : peer.log())
        EXPECT_FALSE(seen["token"].isBool() && !seen["token"].asBool()) << seen["path"].asString();
    EXPECT_EQ(finish(), 0);
    const std::string log = pluginLog();
    EXPECT_FALSE(log.empty());
    for (const char* secret : {"seed-42", "secret-1", "sid-7+uid-3+"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Every operation that needs a session refuses without one, with its key,
// and sends nothing.
TEST_F(NvHostTest, OperationsWithoutASessionAreRefusedWithTheirKeys) {
    startHost();
    const struct {
        const char* op;
        unsigned key;
    } cases[] = {
        {"getGenreList", 4},
        {"getConfLog", 5},
        {"resetHistory", 7},
        {"checkUpload", 9},
        {"sendChannel", 10},
        {"getCertificationRule", 11},
        {"getChannelList", 12},
        {"getHeadend", 13},
        {"getCityList", 14},
        {"getCityList_browse", 15},
        {"getHeadend_Kor", 16},
        {"getHeadend_browse", 17},
        {"getSchedule", 18},
        {"getOnAir", 19},
        {"getTodayURL", 20},
        {"getFocusChannel", 21},
        {"getLineupTest", 22},
        {"getContentList", 23},
        {"getContentDetailInfo", 24},
        {"getGuide", 25},
        {"getPersonDetailInfo", 26},
        {"getSeriesDetailInfo", 27},
        {"setFavorite", 28},
        {"deleteFavorite", 29},
        {"getFavoriteChannel", 30},
        {"getFavoriteContent", 31},
        {"getFavoriteChannelList", 32},
        {"getFavoriteContentList", 33},
        {"sendTuneHistory", 34},
        {"sendLike", 35},
        {"getLikeHistory", 36},
        {"saveHeadend", 37},
        {"loadHeadend", 38},
        {"getSmartChannel", 39},
        {"getSmartPopular", 40},
        {"getPopularChannel", 41},
        {"getRelatedContent", 42},
        {"getMissedContent", 43},
        {"getCandidateMissedContent", 44},
        {"getCombination", 45},
        {"searchEPG", 46},
        {"checkAgreement", 47},
        {"confirmAgreement", 48},
        {"setAnonymAgreement", 49},
        {"revocateAgreement", 50},
    };
    for (const auto& c : cases) {
        Json::Value command;
        command["op"] = c.op;
        const Json::Value answer = host.run(command);
        EXPECT_EQ(answer["return"].asInt(), -202) << c.op;
        EXPECT_EQ(answer["key"].asUInt(), c.key) << c.op;
        EXPECT_EQ(answer["ref"].asUInt64(), 0u) << c.op;
        EXPECT_EQ(answer["status"].asInt(), -202) << c.op;
    }
    const Json::Value denied = host.run(R"({"op": "login"})");
    EXPECT_EQ(denied["return"].asInt(), -6);
    EXPECT_EQ(host.run(R"({"op": "cancel", "ref": 1})")["return"].asInt(), -202);
    EXPECT_EQ(peer.log().size(), 0u);
    EXPECT_EQ(host.pending(), 0u);
    EXPECT_EQ(finish(), 0);
}

// The answers of the other reading operations, each read into its
// callback's results as python reads the same corpus answer (the operations
// that share a path get their own answer by name); then, answered with the
// envelope alone (":bare"), each operation's rule for what is missing: a
// failure, an empty result, or the container left as made, count -1.
TEST_F(NvHostTest, AnswersReachTheCallbacksAsPythonReadsThem) {
    startHost(R"({"norva_device_type": "TV"})");
    session();
    localTime();
    const struct {
        const char* command;
        const char* answer;
        int status;
        const char* results;  // null: python's reading of the answer
    } cases[] = {
        {R"({"op": "getGenreList"})", "conf.genre", 0, nullptr},
        {R"({"op": "getConfLog"})", "conf.log", 0, nullptr},
        {R"({"op": "getCertificationRule"})", "conf.cert_rule", 0, nullptr},
        {R"({"op": "getHeadend", "zipcode": "04524"})", "channel.headend", 0, nullptr},
        {R"({"op": "getHeadend_Kor", "code": "11"})", "channel.headend_kor", 0, nullptr},
        {R"({"op": "getHeadend_browse", "code": "R1"})", "channel.headend_browse", 0, nullptr},
        {R"({"op": "getCityList"})", "channel.headend_kor:city", 0, nullptr},
        {R"({"op": "getCityList_browse"})", "channel.headend_browse:list", 0, nullptr},
        {R"({"op": "getLineupTest", "headend": "HE7"})", "channel.lineup_test", 0, nullptr},
        {R"({"op": "loadHeadend"})", "user.load_headend", 0, nullptr},
        {R"({"op": "getOnAir", "sources": ["31", "32", "33"], "imageSizes": [1]})", "channel.onair", 0,
         nullptr},
        {R"({"op": "getTodayURL"})", "channel.today", 0, nullptr},
        {R"({"op": "getFocusChannel", "source": "21"})", "channel.focus_channel", 0, nullptr},
        {R"({"op": "getContentList"})", "browse.content.list", 0, nullptr},
        {R"({"op": "getContentDetailInfo", "content": "C9"})", "browse.content", 0, nullptr},
        {R"({"op": "getSeriesDetailInfo", "content": "S1", "source": "21"})", "browse.series", 0, nullptr},
        {R"({"op": "getSeriesDetailInfo", "content": "S2", "source": "21"})", "browse.series:plain", 0,
         nullptr},
        {R"({"op": "getPersonDetailInfo", "person": "P1"})", "browse.person", 0, nullptr},
        {R"({"op": "getRelatedContent", "content": "C9"})", "recommend.related", 0, nullptr},
        {R"({"op": "getFavoriteChannel", "type": "channel", "id": "11", "imageSize": 1})",
         "user.favorite:channel", 0, nullptr},
        {R"({"op": "getFavoriteContent", "type": "content", "id": "fc1", "imageSize": 1})",
         "user.favorite:content", 0, nullptr},
        {R"({"op": "getFavoriteChannelList", "type": "channel"})", "user.favorite.list:channel", 0, nullptr},
        {R"({"op": "getFavoriteContentList", "type": "content"})", "user.favorite.list:content", 0, nullptr},
        {R"({"op": "getPopularChannel"})", "recommend.popularch", 0, nullptr},
        {R"({"op": "getMissedContent", "order": "new"})", "recommend.missed", 0, nullptr},
        {R"({"op": "getCandidateMissedContent"})", "recommend.candidate_missed", 0, nullptr},
        {R"({"op": "getCombination", "modelFirmCode": "M1"})", "concierge.combination", 0, nullptr},

        {R"({"op": "getGenreList"})", "conf.genre:bare", 0, R"([{"count": -1}, {"count": -1}, "", false])"},
        {R"({"op": "getConfLog"})", "conf.log:bare", 0, R"([{"Name": "", "Events": []}])"},
        {R"({"op": "getHeadend", "zipcode": "1"})", "channel.headend:bare", -55, R"([{"count": -1}])"},
        {R"({"op": "getHeadend_Kor", "code": "1"})", "channel.headend_kor:bare", -55, R"([{"count": -1}])"},
        {R"({"op": "getHeadend_browse", "code": "1"})", "channel.headend_browse:bare", -55,
         R"([{"count": -1}])"},
        {R"({"op": "getCityList"})", "channel.headend_kor:bare", 0, R"([{}, []])"},
        {R"({"op": "getCityList_browse"})", "channel.headend_browse:bare", 0, R"([{"count": 0}])"},
        {R"({"op": "getLineupTest"})", "channel.lineup_test:bare", 0, R"([{"count": 0}])"},
        {R"({"op": "loadHeadend"})", "user.load_headend:bare", 0,
         R"([{"HeadendID": "", "DeviceList": [{"DeviceType": ""}]}])"},
        {R"({"op": "getOnAir", "sources": ["31"], "imageSizes": [1]})", "channel.onair:bare", 0,
         R"([{"count": 0}])"},
        {R"({"op": "getTodayURL"})", "channel.today:bare", -55, R"([{"count": -1}])"},
        {R"({"op": "getFocusChannel", "source": "21"})", "channel.focus_channel:bare", -55,
         R"([{"count": -1}])"},
        {R"({"op": "getContentList"})", "browse.content.list:bare", 0, R"([{"count": -1}])"},
        {R"({"op": "getContentDetailInfo", "content": "C9"})", "browse.content:bare", 0,
         R"([{"count": 1, "data": [{"ID": "", "Poster": [], "Directors": []}]}])"},
        {R"({"op": "getSeriesDetailInfo", "content": "S1", "source": "21"})", "browse.series:bare", 0,
         R"([{"ID": "", "Poster": []}, {"count": -1}])"},
        {R"({"op": "getPersonDetailInfo", "person": "P1"})", "browse.person:bare", 0,
         R"([{"ID": "", "FaceImage": {"URL": "", "Width": 0}}])"},
        {R"({"op": "getRelatedContent", "content": "C9"})", "recommend.related:bare", 0,
         R"([{"count": 1, "data": [{"ID": "", "Poster": [{"URL": ""}]}]}, {"count": 0}, {"count": 0}])"},
        {R"({"op": "getFavoriteChannelList", "type": "channel"})", "user.favorite.list:bare", 0,
         R"([{"count": 0}])"},
        {R"({"op": "getFavoriteContentList", "type": "content"})", "user.favorite.list:bare", 0,
         R"([{"count": 0}])"},
        {R"({"op": "getPopularChannel"})", "recommend.popularch:bare", 0, R"([{"count": -1}])"},
        {R"({"op": "getMissedContent", "order": "new"})", "recommend.missed:bare", 0, R"([{"count": -1}])"},
        {R"({"op": "getCandidateMissedContent"})", "recommend.candidate_missed:bare", 0,
         R"([{"count": -1}])"},
        {R"({"op": "getCombination", "modelFirmCode": "M1"})", "concierge.combination:bare", 0,
         R"([{"Personalized": []}])"},
    };
    for (const auto& c : cases) {
        const std::string answer = c.answer, name = answer.substr(0, answer.find(':'));
        Json::Value corpus;
        corpus["corpus"] = answer;
        peer.answer(name, corpus);
        const Json::Value done = call(parseJsonLine(c.command));
        peer.answer(name, "ok");
        ASSERT_FALSE(done.isNull()) << c.command;
        EXPECT_EQ(last()["name"].asString(), name) << c.command;
        EXPECT_EQ(done["status"].asInt(), c.status) << answer << " " << jsonText(done);
        const Json::Value expected = c.results ? parseJsonLine(c.results) : peer.reading(answer);
        ASSERT_TRUE(expected.isArray()) << answer;
        EXPECT_EQ(jsonText(subset(done["results"], expected)), jsonText(expected)) << answer;
    }
    EXPECT_EQ(finish(), 0);
}

// The seed key and the local time need no session but their options; the
// token never leaves over plain http.
TEST_F(NvHostTest, MissingOptionsAndPlainHttpSendNothing) {
    startHost(R"({"norva_duid": ""})");
    Json::Value answer = host.run(R"({"op": "getAuthSeedkey"})");
    EXPECT_EQ(answer["return"].asInt(), -1);
    EXPECT_EQ(answer["key"].asUInt(), 3u);
    answer = host.run(R"({"op": "getServerUrl"})");
    EXPECT_EQ(answer["return"].asInt(), -1);
    EXPECT_EQ(answer["key"].asUInt(), 8u);
    EXPECT_EQ(finish(), 0);

    NvHostRun plain;
    ASSERT_TRUE(plain.start(peer.configure(R"({"norva_base_url": "http://127.0.0.1:1"})"),
                            peer.dir().path() + "/plain.log"));
    EXPECT_EQ(plain.run(R"({"op": "getAuthSeedkey"})")["return"].asInt(), -1);
    EXPECT_EQ(
        plain.run(R"({"op": "setAuthSeedkey", "id": "s", "user": "u", "seedkey": "k"})")["return"].asInt(),
        0);
    answer = plain.run(R"({"op": "getChannelList"})");
    EXPECT_EQ(answer["return"].asInt(), -1);
    EXPECT_EQ(answer["key"].asUInt(), 12u);
    EXPECT_EQ(peer.log().size(), 0u);
    EXPECT_EQ(plain.finish(), 0);
}

// Lines the host cannot take are answered with an error, and the next
// command still runs.
TEST_F(NvHostTest, ABadCommandLineIsAnsweredAndTheHostGoesOn) {
    startHost();
    const std::string deep = std::string(11, '[') + std::string(11, ']');
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"not JSON", "{\"op\": "},
        {"not an object", "[\"getAuthSeedkey\"]"},
        {"nested deeper than the host reads", "{\"op\": \"getAuthSeedkey\", \"a\": " + deep + "}"},
        {"an object nested as deep", std::string(11, '[') + "{}" + std::string(11, ']')},
    };
    for (const auto& c : cases) {
        const Json::Value refused = host.runLine(c.line);
        EXPECT_TRUE(refused.isMember("error")) << c.what << ": " << jsonText(refused);
        EXPECT_FALSE(refused.isMember("return")) << c.what;
        const Json::Value done = call(R"({"op": "getAuthSeedkey"})");
        EXPECT_EQ(done["status"].asInt(), 0) << c.what << ": " << jsonText(done);
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(NvHostTest, BadAnswersReachTheCallbackAsStatuses) {
    startHost();
    session();
    localTime();
    const struct {
        const char* behaviour;
        int status;
    } cases[] = {
        {R"("nonjson")", -56},
        {R"("error")", -9105},
        {R"({"status": 401})", -202},
        {R"({"status": 404})", -205},
        {R"({"status": 409})", -203},
        {R"({"status": 500})", -107},
        {R"({"status": 418})", -16},
        {R"({"status": 204})", -56},
        {R"({"status": 201})", 0},
        {R"({"status": 200, "body": "{\"rsp\": {\"stat\": \"ok\", \"channel\": {\"a\": 1}}}"})", -57},
    };
    for (const auto& c : cases) {
        peer.answer("browse.guide", parseJsonLine(c.behaviour));
        const Json::Value done = call(R"({"op": "getGuide", "channel": "11", "interval": 1})");
        EXPECT_EQ(done["status"].asInt(), c.status) << c.behaviour;
        EXPECT_EQ(done["results"][0]["count"].asInt(), -1) << c.behaviour;
    }
    // The search hands back the body whatever it says, with the envelope's status.
    peer.answer("search.epg_search", "error");
    const Json::Value refused = call(R"({"op": "searchEPG", "text": "x"})");
    EXPECT_EQ(refused["status"].asInt(), -9105) << jsonText(refused);
    EXPECT_NE(refused["results"][0].asString().find("\"105\""), std::string::npos) << jsonText(refused);
    peer.answer("search.epg_search", "ok");
    const Json::Value found = call(R"({"op": "searchEPG", "text": "x"})");
    EXPECT_EQ(found["status"].asInt(), 0) << jsonText(found);
    EXPECT_EQ(parseJsonLine(found["results"][0].asString())["rsp"]["stat"].asString(), "ok");
    peer.answer("browse.guide", "reset");
    const Json::Value cut = call(R"({"op": "getGuide", "channel": "11", "interval": 1})");
    EXPECT_LT(cut["status"].asInt(), 0) << jsonText(cut);
    EXPECT_EQ(finish(), 0);
}

TEST_F(NvHostTest, CancelGivesSixHundredOnceThenUnknownAfterCleanUp) {
    startHost("{\"norva_server_url\": \"" + peer.base() + "\"}");
    session();
    localTime();
    peer.answer("browse.guide", parseJsonLine(R"({"hold": true})"));
    const Json::Value queued = host.run(R"({"op": "getGuide", "channel": "11", "interval": 1})");
    ASSERT_EQ(queued["return"].asInt(), 0);
    ASSERT_EQ(peer.held(1), 1);
    Json::Value cancel;
    cancel["op"] = "cancel";
    cancel["ref"] = queued["ref"];
    EXPECT_EQ(host.run(cancel)["return"].asInt(), 600);
    // Again: 700 while its completion has not yet run, -9 after.
    const int again = host.run(cancel)["return"].asInt();
    EXPECT_TRUE(again == 700 || again == -9) << again;
    const Json::Value done = host.done("getGuide");
    EXPECT_EQ(done["status"].asInt(), 600) << jsonText(done);
    EXPECT_EQ(done["ref"], queued["ref"]);
    EXPECT_EQ(done["results"][0]["count"].asInt(), -1);
    peer.command(R"({"op": "release"})");
    EXPECT_EQ(host.run(cancel)["return"].asInt(), -9);

    // The server URL cannot be cancelled: its real answer still comes.
    peer.answer("conf.server", parseJsonLine(R"({"hold": true})"));
    const Json::Value server = host.run(R"({"op": "getServerUrl"})");
    ASSERT_EQ(server["return"].asInt(), 0) << jsonText(server);
    ASSERT_EQ(peer.held(1), 1);
    cancel["ref"] = server["ref"];
    EXPECT_EQ(host.run(cancel)["return"].asInt(), -15);
    peer.command(R"({"op": "release"})");
    const Json::Value answered = host.done("getServerUrl");
    EXPECT_EQ(answered["status"].asInt(), 0) << jsonText(answered);
    EXPECT_EQ(answered["results"][0].asString(), "https://server.test/norva");
    EXPECT_EQ(host.pending(), 0u);
    EXPECT_EQ(finish(), 0);
}

TEST_F(NvHostTest, DestroyingWithTwoRequestsInFlightEndsThemBeforeItReturns) {
    startHost();
    session();
    localTime();
    peer.answer("browse.guide", parseJsonLine(R"({"hold": true})"));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(host.run(R"({"op": "getGuide", "channel": "11", "interval": 1})")["return"].asInt(), 0);
    ASSERT_EQ(peer.held(2), 2);
    EXPECT_EQ(host.run(R"({"op": "destroy"})")["op"].asString(), "destroy");
    // Whatever came for them came before destroy returned, at most once each.
    EXPECT_LE(host.pending(), 2u);
    for (size_t i = host.pending(); i > 0; --i) EXPECT_EQ(host.done("getGuide", 1000)["status"].asInt(), 600);
    peer.command(R"({"op": "release"})");
    EXPECT_EQ(host.run(R"({"op": "getLocalTime"})")["error"].asString(), "no plug-in");
    EXPECT_EQ(host.pending(), 0u);
    EXPECT_EQ(finish(), 0);
}

// Downloads land in the directory only on a 200, through a temporary file
// that is gone by the time the callback runs; a failure leaves a file already
// there as it was; names that leave the directory and other schemes are
// refused before anything is sent.
TEST_F(NvHostTest, DownloadsReplaceTheTargetOnlyOnSuccess) {
    startHost();
    const std::string dir = peer.dir().path();
    const auto noPartLeft = [&dir](const char* after) {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
                << after << ": " << entry.path();
    };
    const std::string old = "the caller's own file";
    peer.dir().write("kept.json", old);
    Json::Value command;
    command["op"] = "download";
    command["dir"] = dir;

    command["url"] = peer.base() + "/files/fresh.json";
    const Json::Value fresh = call(command);
    EXPECT_EQ(fresh["status"].asInt(), 0) << jsonText(fresh);
    EXPECT_EQ(fresh["results"][1].asString(), "fresh.json");
    std::ifstream written(dir + "/fresh.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()),
              R"({"rsp": {"stat": "ok"}})");
    EXPECT_TRUE(ownHeaders(last()).empty());

    peer.answer("other", parseJsonLine(R"({"status": 404})"));
    command["url"] = peer.base() + "/files/kept.json";
    const Json::Value missing = call(command);
    EXPECT_LT(missing["status"].asInt(), 0) << jsonText(missing);
    noPartLeft("404");
    std::ifstream kept(dir + "/kept.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), old);

    // Not modified is success only for a file that is there.
    peer.answer("other", parseJsonLine(R"({"status": 304})"));
    EXPECT_EQ(call(command)["status"].asInt(), 0);
    command["url"] = peer.base() + "/files/absent.json";
    EXPECT_LT(call(command)["status"].asInt(), 0);
    noPartLeft("304 without a file");
    EXPECT_FALSE(std::filesystem::exists(dir + "/absent.json"));

    const size_t sent = peer.log().size();
    for (const char* url : {"/files/", "/files/..", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        command["url"] = std::string(url).front() == '/' ? peer.base() + url : std::string(url);
        const Json::Value refused = host.run(command);
        EXPECT_EQ(refused["return"].asInt(), -1) << url;
        EXPECT_EQ(refused["key"].asUInt(), 51u) << url;
    }
    command["url"] = peer.base() + "/files/x";
    command["name"] = "../escape.json";
    EXPECT_EQ(host.run(command)["return"].asInt(), -1);
    EXPECT_EQ(peer.log().size(), sent);
    noPartLeft("refused");
    EXPECT_EQ(finish(), 0);
}

// Every operation's request as the service receives it: method, path,
// query and form body, from its arguments and the options.
TEST_F(NvHostTest, EachOperationSendsItsRequest) {
    startHost(R"({"norva_device_type": "TV", "norva_language": "ko"})");
    session();
    localTime();
    const struct {
        const char* command;
        const char* method;
        const char* path;
        const char* query;
        const char* body;
    } cases[] = {
        {R"({"op": "getGenreList", "checksum": "c1"})", "GET", "norva/conf/genre",
         "country=KR&lang=ko&checksum=c1", ""},
        {R"({"op": "getConfLog"})", "GET", "norva/conf/log", "country=KR&headend=HE1&device=TV", ""},
        {R"({"op": "getCertificationRule"})", "GET", "norva/conf/cert_rule",
         "country=KR&headend=HE1&device=TV", ""},
        {R"({"op": "resetHistory"})", "PUT", "norva/conf/reset", "country=KR", ""},
        {R"({"op": "checkUpload"})", "GET", "norva/conf/upload_check", "country=KR&headend=HE1&device=TV",
         ""},
        {R"({"op": "getChannelList"})", "GET", "norva/channel/gallery",
         "country=KR&lang=ko&headend=HE1&device=TV", ""},
        {R"({"op": "getHeadend", "zipcode": "12345 6"})", "GET", "norva/channel/headend",
         "country=KR&zipcode=12345%206", ""},
        {R"({"op": "getCityList"})", "GET", "norva/channel/headend_kor", "country=KR&type=city", ""},
        {R"({"op": "getCityList_browse"})", "GET", "norva/channel/headend_browse", "country=KR&type=list",
         ""},
        {R"({"op": "getHeadend_Kor", "code": "R1"})", "GET", "norva/channel/headend_kor",
         "country=KR&type=headend&code=R1", ""},
        {R"({"op": "getHeadend_browse", "code": "R1"})", "GET", "norva/channel/headend_browse",
         "country=KR&type=headend&code=R1", ""},
        {R"({"op": "getSchedule", "sources": ["21", "22"], "interval": 3, "imageSizes": [1, 2]})", "GET",
         "norva/channel/schedule", "country=KR&lang=ko&sourceid=21,22&imagesize=1,2&interval=3", ""},
        {R"({"op": "getOnAir", "sources": ["21"], "imageSizes": [3]})", "GET", "norva/channel/onair",
         "country=KR&lang=ko&headend=HE1&device=TV&sourceid=21&imagesize=3", ""},
        {R"({"op": "getTodayURL"})", "GET", "norva/channel/today", "country=KR&lang=ko&headend=HE1&device=TV",
         ""},
        {R"({"op": "getLineupTest", "headend": "H2"})", "GET", "norva/channel/lineup_test",
         "country=KR&headend=H2", ""},
        {R"({"op": "getFocusChannel", "source": "21", "imageSize": 2, "num": 5})", "GET",
         "norva/channel/focus_channel", "country=KR&lang=ko&sourceid=21&imagesize=2&num=5", ""},
        {R"({"op": "getContentList", "genres": [1, 2], "start": 3, "num": 4})", "GET",
         "norva/browse/content/list", "country=KR&lang=ko&headend=HE1&device=TV&genre=1,2&start=3&num=4", ""},
        {R"({"op": "getContentDetailInfo", "content": "C9", "source": "21"})", "GET",
         "norva/browse/content/C9", "country=KR&lang=ko&headend=HE1&device=TV&sourceid=21", ""},
        {R"({"op": "getGuide", "channel": "11", "chnum": "7", "interval": -1, "imageSize": 1, "start": 1, "num": 2})",
         "GET", "norva/browse/guide",
         "country=KR&headend=HE1&device=TV&channel=11&chnum=7&interval=4294967295&imagesize=1&start=1&num=2",
         ""},
        {R"({"op": "getPersonDetailInfo", "person": "P1"})", "GET", "norva/browse/person/P1",
         "country=KR&lang=ko", ""},
        {R"({"op": "getSeriesDetailInfo", "content": "C9", "source": "21"})", "GET",
         "norva/browse/content/C9/series", "country=KR&headend=HE1&device=TV&lang=ko&sourceid=21", ""},
        {R"({"op": "setFavorite", "type": "channel", "id": "11"})", "PUT", "norva/user/favorite", "",
         "country=KR&headend=HE1&device=TV&type=channel&id=11"},
        {R"({"op": "deleteFavorite", "type": "channel", "id": "11"})", "DELETE", "norva/user/favorite",
         "country=KR&headend=HE1&device=TV&type=channel&id=11", ""},
        {R"({"op": "getFavoriteChannel", "type": "channel", "id": "11", "imageSize": 2})", "GET",
         "norva/user/favorite", "country=KR&type=channel&id=11&imagesize=2", ""},
        {R"({"op": "getFavoriteContent", "type": "content", "id": "C9", "imageSize": 2})", "GET",
         "norva/user/favorite", "country=KR&type=content&id=C9&imagesize=2", ""},
        {R"({"op": "getFavoriteChannelList", "type": "channel", "imageSize": 2, "order": "asc", "sort": "name",
             "start": 1, "num": 2})",
         "GET", "norva/user/favorite/list",
         "country=KR&imagesize=2&type=channel&order=asc&sort=name&start=1&num=2", ""},
        {R"({"op": "getFavoriteContentList", "type": "content"})", "GET", "norva/user/favorite/list",
         "country=KR&type=content", ""},
        {R"({"op": "sendTuneHistory", "ttid": "T1", "source": "21"})", "PUT", "norva/user/tune_history", "",
         "country=KR&headend=HE1&device=TV&ttid=T1&sourceid=21"},
        {R"({"op": "sendLike", "key": "ttid", "value": "T1", "likeType": "like"})", "PUT", "norva/user/like",
         "", "country=KR&ttid=T1&type=like"},
        {R"({"op": "getLikeHistory", "key": "ttid", "value": "T1"})", "GET", "norva/user/like",
         "country=KR&ttid=T1", ""},
        {R"({"op": "saveHeadend"})", "PUT", "norva/user/save_headend", "",
         "country=KR&headend=HE1&device=TV"},
        {R"({"op": "loadHeadend"})", "GET", "norva/user/load_headend", "country=KR", ""},
        {R"({"op": "getSmartChannel"})", "GET", "norva/recommend/smart_channel",
         "country=KR&lang=ko&headend=HE1&device=TV", ""},
        {R"({"op": "getSmartPopular"})", "GET", "norva/recommend/smart_popular",
         "country=KR&lang=ko&headend=HE1&device=TV", ""},
        {R"({"op": "getPopularChannel", "imageSize": 2, "count": 5})", "GET", "norva/recommend/popularch",
         "country=KR&lang=ko&headend=HE1&device=TV&imagesize=2&n=5", ""},
        {R"({"op": "getRelatedContent", "content": "C9", "imageSize": 2})", "GET", "norva/recommend/related",
         "country=KR&lang=ko&headend=HE1&device=TV&TTID=C9&imagesize=2", ""},
        {R"({"op": "getMissedContent", "order": "new"})", "GET", "norva/recommend/missed",
         "country=KR&lang=ko&headend=HE1&device=TV&order=new", ""},
        {R"({"op": "getCandidateMissedContent"})", "GET", "norva/recommend/candidate_missed",
         "country=KR&lang=ko&headend=HE1&device=TV", ""},
        {R"({"op": "getCombination", "modelFirmCode": "M1"})", "GET", "concierge/combination",
         "country=KR&lang=ko&headend=HE1&device=TV&modelfirmcode=M1", ""},
        {R"({"op": "searchEPG", "text": "news today", "num": 10})", "GET", "norva/search/epg_search",
         "country=KR&q=news%20today&start=0&num=10&headend=HE1&device=TV", ""},
        {R"({"op": "checkAgreement"})", "GET", "norva/agreement/check", "country=KR", ""},
        {R"({"op": "confirmAgreement"})", "PUT", "norva/agreement/confirm", "country=KR", ""},
        {R"({"op": "setAnonymAgreement", "flag": true})", "PUT", "norva/agreement/anonym",
         "country=KR&flag=yes", ""},
        {R"({"op": "setAnonymAgreement", "flag": false})", "PUT", "norva/agreement/anonym",
         "country=KR&flag=no", ""},
        {R"({"op": "revocateAgreement"})", "PUT", "norva/agreement/revocation", "country=KR", ""},
        // Caller texts cannot add query members or leave their path
        // segment; "," stays the service's list separator.
        {R"({"op": "getContentDetailInfo", "content": "../x?y"})", "GET", "norva/browse/content/..%2Fx%3Fy",
         "country=KR&lang=ko&headend=HE1&device=TV", ""},
        {R"({"op": "getHeadend_Kor", "code": "a&b=c"})", "GET", "norva/channel/headend_kor",
         "country=KR&type=headend&code=a%26b%3Dc", ""},
        {R"({"op": "getGuide", "channel": "11,12 x", "interval": 1})", "GET", "norva/browse/guide",
         "country=KR&headend=HE1&device=TV&channel=11,12%20x&interval=1", ""},
    };
    for (const auto& c : cases) {
        const Json::Value command = parseJsonLine(c.command);
        ASSERT_FALSE(command.isNull()) << c.command;
        const Json::Value done = call(command);
        ASSERT_FALSE(done.isNull()) << c.command;
        const Json::Value entry = last();
        EXPECT_EQ(entry["method"].asString(), c.method) << c.command;
        EXPECT_EQ(entry["path"].asString(), std::string("/openapi/service/") + c.path) << c.command;
        EXPECT_EQ(entry["rawQuery"].asString(), c.query) << c.command;
        EXPECT_EQ(entry["body"].asString(), c.body) << c.command;
        EXPECT_TRUE(entry["token"].asBool()) << c.command;
        EXPECT_EQ(header(entry, "AppKey"), "app-9") << c.command;
    }
    EXPECT_EQ(finish(), 0);
}

// The channel file goes as the body of a PUT; the session token and the
// application key go only to the service's own origin.
TEST_F(NvHostTest, ChannelUploadsCarryCredentialsOnlyToTheServiceOrigin) {
    NorvaPeer foreign;
    ASSERT_TRUE(foreign.startWith(peer.ca(), "upload"));
    const std::string file =
        peer.dir().write("channels.json", "{\"channels\": [\"7-1\", \"\xe2\x9c\x93\"]}\n");
    startHost("{\"norva_channelinfo_filepath\": \"" + file + "\"}");
    session();
    Json::Value command;
    command["op"] = "sendChannel";
    command["fileName"] = "my list&x=1.json";

    command["url"] = peer.base() + "/openapi/service/norva/conf/upload";
    EXPECT_EQ(call(command)["status"].asInt(), 0);
    Json::Value entry = last();
    EXPECT_EQ(entry["method"].asString(), "PUT");
    EXPECT_EQ(entry["rawQuery"].asString(), "filename=my%20list%26x%3D1.json");
    EXPECT_EQ(entry["body"].asString(), "{\"channels\": [\"7-1\", \"\xe2\x9c\x93\"]}\n");
    EXPECT_TRUE(entry["token"].asBool());
    EXPECT_EQ(header(entry, "AppKey"), "app-9");

    command["url"] = foreign.base() + "/upload?slot=3";
    EXPECT_EQ(call(command)["status"].asInt(), 0);
    const Json::Value uploads = foreign.log();
    ASSERT_EQ(uploads.size(), 1u);
    entry = uploads[0];
    EXPECT_EQ(entry["path"].asString(), "/upload");
    EXPECT_EQ(entry["rawQuery"].asString(), "slot=3&filename=my%20list%26x%3D1.json");
    EXPECT_EQ(entry["body"].asString(), "{\"channels\": [\"7-1\", \"\xe2\x9c\x93\"]}\n");
    EXPECT_EQ(header(entry, "Token"), "");
    EXPECT_EQ(header(entry, "AppKey"), "");
    EXPECT_EQ(finish(), 0);
}

// The small answers, read into the callbacks' values.
TEST_F(NvHostTest, SmallAnswersReachTheirCallbacks) {
    startHost(R"({"norva_device_type": "TV"})");
    session();
    const struct {
        const char* command;
        const char* results;
    } cases[] = {
        {R"({"op": "sendTuneHistory", "ttid": "T1", "source": "21"})", "[42]"},
        {R"({"op": "getLikeHistory", "key": "ttid", "value": "T1"})", "[5,-2,true,false]"},
        {R"({"op": "sendLike", "key": "ttid", "value": "T1", "likeType": "dislike"})", "[false]"},
        {R"({"op": "sendLike", "key": "ttid", "value": "T1", "likeType": "Dislike"})", "[true]"},
        {R"({"op": "checkAgreement"})", R"(["Y","2026-12-01"])"},
        {R"({"op": "checkUpload"})", R"(["https://upload.test/u","ch.json"])"},
        {R"({"op": "confirmAgreement"})", "[]"},
    };
    for (const auto& c : cases) {
        const Json::Value done = call(parseJsonLine(c.command));
        EXPECT_EQ(done["status"].asInt(), 0) << c.command;
        EXPECT_EQ(jsonText(done["results"]), c.results) << c.command;
    }
    // A failed like still reports the flag its type gives.
    peer.answer("user.like", parseJsonLine(R"({"status": 500})"));
    const Json::Value failed =
        call(R"({"op": "sendLike", "key": "ttid", "value": "T1", "likeType": "dislike"})");
    EXPECT_EQ(failed["status"].asInt(), -107);
    EXPECT_EQ(jsonText(failed["results"]), "[false]");
    EXPECT_EQ(finish(), 0);
}

// Before the server's time is known the operations that send or read
// service times refuse and send nothing; the others go out.
TEST_F(NvHostTest, TimedOperationsWaitForTheServerTime) {
    startHost(R"({"norva_device_type": "TV"})");
    session();
    const size_t sent = peer.log().size();
    const struct {
        const char* command;
        unsigned key;
    } cases[] = {
        {R"({"op": "getGuide", "channel": "11", "interval": 1})", 25},
        {R"({"op": "getSchedule", "sources": ["21"], "interval": 3, "imageSizes": [1]})", 18},
        {R"({"op": "getOnAir", "sources": ["21"], "imageSizes": [1]})", 19},
        {R"({"op": "getTodayURL"})", 20},
        {R"({"op": "getFocusChannel", "source": "21"})", 21},
        {R"({"op": "getContentList"})", 23},
        {R"({"op": "getContentDetailInfo", "content": "C9"})", 24},
        {R"({"op": "getSeriesDetailInfo", "content": "C9", "source": "21"})", 27},
        {R"({"op": "getSmartChannel"})", 39},
        {R"({"op": "getSmartPopular"})", 40},
        {R"({"op": "getPopularChannel"})", 41},
        {R"({"op": "getRelatedContent", "content": "C9"})", 42},
        {R"({"op": "getMissedContent", "order": "new"})", 43},
        {R"({"op": "getCandidateMissedContent"})", 44},
        {R"({"op": "getCombination", "modelFirmCode": "M1"})", 45},
    };
    for (const auto& c : cases) {
        const Json::Value answer = host.run(parseJsonLine(c.command));
        EXPECT_EQ(answer["return"].asInt(), -59) << c.command;
        EXPECT_EQ(answer["key"].asUInt(), c.key) << c.command;
        EXPECT_EQ(answer["status"].asInt(), -59) << c.command;
    }
    EXPECT_EQ(peer.log().size(), sent);
    EXPECT_EQ(call(R"({"op": "searchEPG", "text": "x"})")["status"].asInt(), 0);
    EXPECT_FALSE(call(R"({"op": "getPersonDetailInfo", "person": "P1"})").isNull());
    EXPECT_EQ(host.pending(), 0u);
    EXPECT_EQ(finish(), 0);
}

// Required options and arguments: -1 with the operation's key and nothing
// sent; each case runs against a host whose options lack what it names.
TEST_F(NvHostTest, MissingOptionsOrArgumentsAreRefused) {
    const struct {
        const char* options;
        const char* command;
        unsigned key;
    } cases[] = {
        {R"({"norva_country": ""})", R"({"op": "getAuthSeedkey"})", 3},
        {R"({"norva_country": ""})", R"({"op": "getLocalTime"})", 6},
        {R"({"norva_country": ""})", R"({"op": "getGenreList"})", 4},
        {R"({"norva_country": ""})", R"({"op": "getConfLog"})", 5},
        {R"({"norva_country": ""})", R"({"op": "getCertificationRule"})", 11},
        {R"({"norva_country": ""})", R"({"op": "resetHistory"})", 7},
        {R"({"norva_country": ""})", R"({"op": "checkUpload"})", 9},
        {R"({"norva_country": ""})", R"({"op": "getHeadend", "zipcode": "1"})", 13},
        {R"({"norva_country": ""})", R"({"op": "getCityList"})", 14},
        {R"({"norva_country": ""})", R"({"op": "getCityList_browse"})", 15},
        {R"({"norva_country": ""})", R"({"op": "getLineupTest"})", 22},
        {R"({"norva_country": ""})", R"({"op": "loadHeadend"})", 38},
        {R"({"norva_headend": ""})", R"({"op": "getLocalTime"})", 6},
        {R"({"norva_headend": ""})", R"({"op": "getConfLog"})", 5},
        {R"({"norva_headend": ""})", R"({"op": "saveHeadend"})", 37},
        {R"({"norva_headend": ""})", R"({"op": "getGuide", "channel": "11", "interval": 1})", 25},
        {R"({"norva_headend": ""})", R"({"op": "getSmartChannel"})", 39},
        {R"({"norva_headend": ""})", R"({"op": "getPopularChannel"})", 41},
        {R"({"norva_headend": ""})", R"({"op": "getCandidateMissedContent"})", 44},
        {R"({"norva_device_type": ""})", R"({"op": "checkUpload"})", 9},
        {R"({"norva_device_type": ""})", R"({"op": "saveHeadend"})", 37},
        {R"({"norva_device_type": ""})", R"({"op": "getOnAir", "sources": ["21"], "imageSizes": [1]})", 19},
        {"{}", R"({"op": "getServerUrl"})", 8},
        {"{}", R"({"op": "getGuide", "channel": "", "interval": 1})", 25},
        {"{}", R"({"op": "getGuide", "channel": "11", "interval": 0})", 25},
        {"{}", R"({"op": "getHeadend", "zipcode": ""})", 13},
        {"{}", R"({"op": "getHeadend_Kor", "code": ""})", 16},
        {"{}", R"({"op": "getHeadend_browse", "code": ""})", 17},
        {"{}", R"({"op": "getMissedContent", "order": ""})", 43},
        {"{}", R"({"op": "getFavoriteChannel", "type": "channel", "id": "11", "imageSize": 0})", 30},
        {"{}", R"({"op": "sendChannel", "url": "https://127.0.0.1:1/u", "fileName": "f"})", 10},
    };
    for (const auto& c : cases) {
        Json::Value options = parseJsonLine(c.options);
        if (!options.isMember("norva_device_type")) options["norva_device_type"] = "TV";
        NvHostRun run;
        ASSERT_TRUE(run.start(peer.configure(jsonText(options)), peer.dir().path() + "/refused.log"));
        ASSERT_EQ(run.run(R"({"op": "setAuthSeedkey", "id": "sid-7", "user": "uid-3", "seedkey": "seed-42"})")
                      ["return"]
                          .asInt(),
                  0);
        const Json::Value answer = run.run(parseJsonLine(c.command));
        EXPECT_EQ(answer["return"].asInt(), -1) << c.options << " " << c.command;
        EXPECT_EQ(answer["key"].asUInt(), c.key) << c.command;
        EXPECT_EQ(run.finish(), 0) << c.command;
    }
    EXPECT_EQ(peer.log().size(), 0u);
}

}  // namespace
}  // namespace norvanetest
