// The playback reports as the device writes them: play data in both forms,
// the preview reports, heartbeats and the session parameters, with the
// session or heartbeat data only inside the encrypted payload; and the
// reports that must not go out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "HeartbeatRequest.h"
#include "PlaydataRequest.h"
#include "PreviewRequest.h"
#include "SessionParams.h"
#include "SystemData.h"
#include "TempDir.h"
#include "ZVErrorCode.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpPayload.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {
namespace {

const char kProvisioning[] =
    "esn=ESN-REPORTS\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";
const std::string& kPrefix = zelpNamespacePrefix();

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) return "(no " + open + ")";
    const size_t end = text.find(close, start);
    return end == std::string::npos ? "(no " + close + ")" : text.substr(start, end + close.size() - start);
}

// A session with positions: 61 s of play, video and audio streams.
std::shared_ptr<SessionPlaydataGroup> session() {
    auto group = std::make_shared<SessionPlaydataGroup>(kPrefix, 7001, 100, 2, 101, 63, 170, 61);
    group->getPlaybackTime()->addStreamPlayTime(PlaybackTime::Video, "v-1", 60);
    group->getPlaybackTime()->addStreamPlayTime(PlaybackTime::Video, "v-1", 1);
    group->getPlaybackTime()->addStreamPlayTime(3, "ignored", 9);
    group->getPlaybackTime()->addStreamPlayTime(PlaybackTime::Audio, "a<1>", 61);
    return group;
}

const char kSession[] =
    "<zelp:sessiondata><zelp:movieid>7001</zelp:movieid><zelp:sessionstart>100</zelp:sessionstart>"
    "<zelp:sessionend>170</zelp:sessionend><zelp:firstpts><zelp:pts>2</zelp:pts><zelp:timestamp>101"
    "</zelp:timestamp></zelp:firstpts><zelp:lastpts><zelp:pts>63</zelp:pts><zelp:timestamp>170</"
    "zelp:timestamp>"
    "</zelp:lastpts><zelp:playbacktime><zelp:total>61</zelp:total><zelp:videostreamplaytimes>"
    "<zelp:streamplaytime><zelp:downloadableid>v-1</zelp:downloadableid><zelp:playtime>60</zelp:playtime>"
    "</zelp:streamplaytime><zelp:streamplaytime><zelp:downloadableid>v-1</"
    "zelp:downloadableid><zelp:playtime>1"
    "</zelp:playtime></zelp:streamplaytime></zelp:videostreamplaytimes><zelp:audiostreamplaytimes>"
    "<zelp:streamplaytime><zelp:downloadableid>a&lt;1&gt;</zelp:downloadableid><zelp:playtime>61</"
    "zelp:playtime>"
    "</zelp:streamplaytime></zelp:audiostreamplaytimes></zelp:playbacktime></zelp:sessiondata>";

const char kNoPositions[] =
    "<zelp:sessiondata><zelp:movieid>5</zelp:movieid><zelp:sessionstart>10</zelp:sessionstart>"
    "<zelp:sessionend>20</zelp:sessionend><zelp:error/></zelp:sessiondata>";

class PlaybackMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ids = "<zelp:appid>" + std::to_string(data().getAppId()) + "</zelp:appid><zelp:sessionid>" +
              std::to_string(data().getSessionId()) + "</zelp:sessionid>";
    }

    config::SystemData& data() { return *lib.getSystemData(); }

    // The request as one attempt writes it: the body element (its payload
    // replaced by "[payload]") and the payload's decrypted content.
    struct Written {
        std::string body;
        std::string content;
        bool sendable;
    };
    Written write(ZelpRequest& request, const std::string& bodyName) {
        EmptyResponse response(kPrefix, &lib);
        request.prepare(response);
        const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(kPrefix);
        archive->writeRecord(request);
        Written written{between(archive->getBuffer(), "<zelp:" + bodyName, "</zelp:" + bodyName + ">"), "",
                        request.takeWriteError().ok()};
        const std::string payload = between(written.body, "<zelp:payload", "</zelp:payload>");
        if (payload[0] == '(') return written;
        written.body.replace(written.body.find(payload), payload.size(), "[payload]");
        ZelpPayload reader(kPrefix, request.getSecurityContext());
        EXPECT_TRUE(archiving::ArchiveFactory::createXmlInputArchive(kPrefix, payload)->readRecord(reader));
        EXPECT_NE(payload.find("encrypted=\"true\""), std::string::npos);
        EXPECT_TRUE(reader.getContent(written.content));
        return written;
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kProvisioning};
    std::string ids;
};

TEST_F(PlaybackMessagesTest, BodyTable) {
    data().setXid(777);
    const std::vector<config::SystemData::TextPair> params = {{"n", "1"}, {"n", ""}};
    struct Case {
        const char* what;
        bool withParams;  // and the account's ids
        std::function<std::unique_ptr<ZelpRequest>()> build;
        std::string bodyName;
        std::string body;
        std::string content;
    };
    const std::string sessionParams =
        "<zelp:sessionparams><zelp:sessionparam><zelp:name>n</zelp:name><zelp:value>1</zelp:value>"
        "</zelp:sessionparam><zelp:sessionparam><zelp:name>n</zelp:name><zelp:value/></zelp:sessionparam>"
        "</zelp:sessionparams>";
    const std::string pair =
        "<zelp:quorvexidpair><zelp:quorvexid>QID</zelp:quorvexid><zelp:securequorvexid>"
        "SQID</zelp:securequorvexid></zelp:quorvexidpair>";
    const std::vector<unsigned char> lTicket = {'L', 'T', '&'};
    const auto noPositions = [] { return std::make_shared<SessionPlaydataGroup>(kPrefix, 5, 10, 20); };
    IZelpLib* const l = &lib;
    const Case cases[] = {
        {"play data, id form", true,
         [&] { return std::make_unique<PlaydataRequest>(l, "", session(), 3, 9); }, "playdata",
         "<zelp:playdata>" + ids + "<zelp:trackid>3</zelp:trackid><zelp:xid>9</zelp:xid>" + pair +
             sessionParams + "[payload]</zelp:playdata>",
         kSession},
        {"play data, no ids, no parameters, no positions", false,
         [&] { return std::make_unique<PlaydataRequest>(l, "", noPositions(), 3, 9); }, "playdata",
         "<zelp:playdata>" + ids +
             "<zelp:trackid>3</zelp:trackid><zelp:xid>9</zelp:xid>[payload]</zelp:playdata>",
         kNoPositions},
        {"play data, ticket form", true,
         [&] { return std::make_unique<PlaydataRequest>(l, "", session(), lTicket); }, "playdata",
         "<zelp:playdata><zelp:lticket expiration=\"0\">LT&amp;</zelp:lticket>[payload]</zelp:playdata>",
         kSession},
        {"preview complete, id form", true,
         [&] { return std::make_unique<PreviewCompleteRequest>(l, session(), 3); }, "previewcomplete",
         "<zelp:previewcomplete>" + ids + "<zelp:trackid>3</zelp:trackid><zelp:xid>777</zelp:xid>" + pair +
             sessionParams + "[payload]</zelp:previewcomplete>",
         kSession},
        {"preview complete, ticket form", true,
         [&] { return std::make_unique<PreviewCompleteRequest>(l, session(), lTicket); }, "previewcomplete",
         "<zelp:previewcomplete><zelp:lticket expiration=\"0\">LT&amp;</zelp:lticket>" + sessionParams +
             "[payload]</zelp:previewcomplete>",
         kSession},
        {"preview transition, id form", true,
         [&] {
             return std::make_unique<PreviewTransitionRequest>(l, "", session(), std::vector<unsigned char>(),
                                                               "d-1", 3, 9, nullptr);
         },
         "previewtransition",
         "<zelp:previewtransition>" + sessionParams +
             "[payload]<zelp:mticket expiration=\"0\"/><zelp:downloadableid>d-1</zelp:downloadableid>" + ids +
             "<zelp:trackid>3</zelp:trackid><zelp:xid>9</zelp:xid></zelp:previewtransition>",
         kSession},
        {"preview transition, ticket form", true,
         [&] { return std::make_unique<PreviewTransitionRequest>(l, "", session(), lTicket); },
         "previewtransition",
         "<zelp:previewtransition>" + sessionParams +
             "[payload]<zelp:lticket expiration=\"0\">LT&amp;</zelp:lticket></zelp:previewtransition>",
         kSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data().setSessionParams(c.withParams ? params : std::vector<config::SystemData::TextPair>());
        ASSERT_TRUE(data()
                        .setQuorvexId(c.withParams ? config::SystemData::TextPair("QID", "SQID")
                                                   : config::SystemData::TextPair())
                        .ok());
        const std::unique_ptr<ZelpRequest> request = c.build();
        const Written written = write(*request, c.bodyName);
        EXPECT_TRUE(written.sendable);
        EXPECT_EQ(c.body, written.body);
        EXPECT_EQ(c.content, written.content);
    }
}

TEST_F(PlaybackMessagesTest, HeartbeatTable) {
    struct Case {
        int32_t type;
        const char* typeText;
        bool moved;
    };
    const Case cases[] = {
        {HeartbeatRequest::Interval, "<zelp:heartbeattype>interval</zelp:heartbeattype>", false},
        {HeartbeatRequest::Suspend, "<zelp:heartbeattype>suspend</zelp:heartbeattype>", false},
        {HeartbeatRequest::Resume, "<zelp:heartbeattype>resume</zelp:heartbeattype>", true},
        {3, "<zelp:heartbeattype/>", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        HeartbeatRequest request(&lib, 42, 100, 1, 101, 30, 130, 29);
        request.getPlaybackTime()->addStreamPlayTime(PlaybackTime::TimedText, "t", 29);
        request.setEventType(c.type);
        // Only the last position moves.
        if (c.moved) request.setPosition(31, 132);
        const Written written = write(request, "heartbeat");
        EXPECT_EQ("<zelp:heartbeat>[payload]</zelp:heartbeat>", written.body);
        EXPECT_EQ(
            std::string("<zelp:heartbeatdata><zelp:movieid>42</zelp:movieid><zelp:sessionstart>100"
                        "</zelp:sessionstart>") +
                c.typeText +
                "<zelp:firstpts><zelp:pts>1</zelp:pts><zelp:timestamp>101</zelp:timestamp></zelp:firstpts>"
                "<zelp:lastpts><zelp:pts>" +
                (c.moved ? "31" : "30") + "</zelp:pts><zelp:timestamp>" + (c.moved ? "132" : "130") +
                "</zelp:timestamp></zelp:lastpts><zelp:playbacktime><zelp:total>29</zelp:total>"
                "<zelp:timedtextstreamplaytimes><zelp:streamplaytime><zelp:downloadableid>t"
                "</zelp:downloadableid><zelp:playtime>29</zelp:playtime></zelp:streamplaytime>"
                "</zelp:timedtextstreamplaytimes></zelp:playbacktime></zelp:heartbeatdata>",
            written.content);
    }
}

// Viewing data never travels in clear: a report whose payload cannot be
// encrypted is written without it and marked unsendable.
TEST_F(PlaybackMessagesTest, ReportWithoutContextIsNotSendable) {
    HeartbeatRequest heartbeat(&lib, 42, 1, 1, 1, 1, 1, 1);
    PlaydataRequest playdata(&lib, "", session(), 3, 9);
    for (ZelpRequest* request : std::vector<ZelpRequest*>{&heartbeat, &playdata}) {
        const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(kPrefix);
        archive->writeRecord(*request);  // no attempt prepared it: no context
        EXPECT_EQ(ZVErr_Uninitialized, request->takeWriteError().code());
        EXPECT_EQ(std::string::npos, archive->getBuffer().find("payload"));
    }
}

// Without a client ticket nothing is sent and the answer slot keeps what it
// held.
TEST_F(PlaybackMessagesTest, ReportsNeedARegisteredAccount) {
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&lib));
    const auto held = std::make_shared<EmptyResponse>(kPrefix, &lib);
    std::shared_ptr<EmptyResponse> response = held;
    HeartbeatRequest heartbeat(&lib, 42, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(ZVErr_ZELP_RegistrationRequired, HeartbeatRequest::execute(heartbeat, response, engine).code());
    PlaydataRequest playdata(&lib, "", session(), 3, 9);
    EXPECT_EQ(ZVErr_ZELP_RegistrationRequired, PlaydataRequest::execute(playdata, response, engine).code());
    PreviewCompleteRequest complete(&lib, session(), 3);
    EXPECT_EQ(ZVErr_ZELP_RegistrationRequired,
              PreviewCompleteRequest::execute(complete, response, engine).code());
    PreviewTransitionRequest transition(&lib, "", session(), std::vector<unsigned char>{'L'});
    EXPECT_EQ(ZVErr_ZELP_RegistrationRequired,
              PreviewTransitionRequest::execute(transition, response, engine).code());
    EXPECT_EQ(held, response);
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
