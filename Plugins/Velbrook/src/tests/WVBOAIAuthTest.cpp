#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

TEST(WVBOAIAuthTest, ProvisioningAnswersSetTheBaseAddressOverHttpsOnly) {
    struct Case {
        const char* what;
        std::string xml;
        int status;
        const char* base;
    };
    const std::string ok = R"(<primary name="vel_brook" port="443" address="api.example"/>)";
    const Case cases[] = {
        {"443", "<ProvisionReturn>" + ok + "</ProvisionReturn>", 0, "https://api.example"},
        {"80 is signed over https too",
         R"(<ProvisionReturn><primary name="vel_brook" port="80" address="api.example"/></ProvisionReturn>)",
         0, "https://api.example"},
        {"entries as child elements",
         "<ProvisionReturn><primary><name>vel_brook</name><port>443</port><address>b.example:8443</address>"
         "</primary></ProvisionReturn>",
         0, "https://b.example:8443"},
        {"another port fails even before a good entry",
         R"(<ProvisionReturn><primary name="vel_brook" port="8080" address="x"/>)" + ok +
             "</ProvisionReturn>",
         -16, ""},
        {"other names and other services are skipped",
         R"(<ProvisionReturn><backup name="vel_brook" port="1" address="y"/>)"
         R"(<primary name="other" port="1" address="z"/>)" +
             ok + "</ProvisionReturn>",
         0, "https://api.example"},
        {"an empty address leaves no base",
         R"(<ProvisionReturn><primary name="vel_brook" port="443" address=""/></ProvisionReturn>)", -16, ""},
        {"an address that would change the path",
         R"(<ProvisionReturn><primary name="vel_brook" port="443" address="evil.example/x?"/></ProvisionReturn>)",
         -16, ""},
        {"an address with credentials",
         R"(<ProvisionReturn><primary name="vel_brook" port="443" address="u@evil.example"/></ProvisionReturn>)",
         -16, ""},
        {"wrong root", "<rsp>" + ok + "</rsp>", -16, ""},
        {"no children", "<ProvisionReturn/>", -16, ""},
        {"not XML", "<ProvisionReturn>" + ok, -500, ""},
    };
    for (const Case& c : cases) {
        W::WVBOAI plugin;
        EXPECT_EQ(plugin.parseString(c.xml), c.status) << c.what;
        EXPECT_EQ(plugin.getServerBaseURL(), c.base) << c.what;
    }
    // A base address from an earlier provisioning counts.
    W::WVBOAI plugin;
    ASSERT_EQ(plugin.parseString("<ProvisionReturn>" + ok + "</ProvisionReturn>"), 0);
    EXPECT_EQ(plugin.parseString(R"(<ProvisionReturn><primary name="other"/></ProvisionReturn>)"), 0);
    EXPECT_EQ(plugin.getServerBaseURL(), "https://api.example");

    W::HttpResponse notFound;
    notFound.setHttpResponseCode(404);
    EXPECT_EQ(plugin.getDomainNameDone(notFound), -211);
}

TEST(WVBOAIAuthTest, UploadAddressAnswers) {
    struct Case {
        std::string xml;
        int status;
        const char* id;
        const char* url;
    };
    const Case cases[] = {
        {"<rsp><result><stat>ok</stat></result><data><contentId>c1</contentId>"
         "<uploadUrl>https://h/upload/c1</uploadUrl></data></rsp>",
         0, "c1", "https://h/upload/c1"},
        {R"(<rsp><data contentId="c2"/></rsp>)", 0, "c2", ""},
        {"<rsp><result><stat>fail</stat></result><data><contentId>c3</contentId></data></rsp>", -16, "", ""},
        {"<answer/>", -16, "", ""},
        {"<rsp>", -500, "", ""},
    };
    W::WVBOAI plugin;
    for (const Case& c : cases) {
        W::WContent content;
        EXPECT_EQ(plugin.parseString(c.xml, content), c.status) << c.xml;
        EXPECT_EQ(content.getUID(), c.id) << c.xml;
        EXPECT_EQ(content.getResourceURL(), c.url) << c.xml;
    }
}

struct AccountCall {
    int status = 1;
    uint64_t reference = 0;
    int calls = 0;
    static void callback(int status, const W::WContentProvider&, uint64_t reference, void* self) {
        auto& call = *static_cast<AccountCall*>(self);
        call.status = status;
        call.reference = reference;
        ++call.calls;
    }
};

class WVBOAIAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(W::WConfigManager::getInstance()->load(dir.write("c.json", R"({"providers": {"Velbrook":
            {"app_id": "app", "AuthToken": "tok", "duid": "dev", "app_secret": "sec"}}})")));
    }
    // A live record for a request of the key, as the service keeps one
    // (the service frees its request).
    uint64_t record(unsigned key) {
        uint64_t reference = 0;
        auto* request = new W::HttpRequest(W::HTTP_POST, "https://127.0.0.1:1/", W::HttpHeader(), "");
        EXPECT_EQ(plugin.getService()->createRequestInfo(request, nullptr, key, reference), 0);
        return reference;
    }
    // A command completed by the plug-in into call.
    template <class Command>
    void bind(Command& command, AccountCall& call) {
        command.callback = &AccountCall::callback;
        command.userData = &call;
        command.plugin = &plugin;
    }
    W::HttpResponse answer(int code, const std::string& body) {
        W::HttpResponse response;
        response.setHttpResponseCode(code);
        response.setPayload(body);
        return response;
    }

    quorvex::test::TempDir dir;
    W::WVBOAI plugin;
};

const char kOk[] = "<rsp><result><stat>ok</stat><desc>fine</desc></result><data/></rsp>";
const char kFail[] = "<rsp><result><stat>fail</stat><desc>no</desc></result></rsp>";

TEST_F(WVBOAIAccountTest, AuthenticationCompletions) {
    struct Case {
        const char* what;
        int session;
        int code;
        const char* body;
        int result;
        bool loggedIn;
    };
    const Case cases[] = {
        {"accepted", 0, 200, kOk, 0, true},
        {"refused", 0, 200, kFail, -208, false},
        {"a server error with an envelope is read", 0, 500, kOk, 0, true},
        {"401 without a body", 0, 401, "", -202, false},
        {"not found", 0, 404, kOk, -211, false},
        {"redirect", 0, 302, kOk, -16, false},
        {"no answer", 21, 0, "", -200, false},
        {"cancelled before the answer", 600, 0, "", 600, false},
        {"not XML", 0, 200, "<rsp><result>", -500, false},
        {"another root", 0, 200, "<html/>", -16, false},
    };
    for (const Case& c : cases) {
        plugin.getService()->setUserCredential(nullptr, plugin.getContentProvider());
        W::AuthVBCMD command(plugin.getContentProvider());
        AccountCall call;
        bind(command, call);
        const uint64_t reference = record(6);
        EXPECT_EQ(plugin.cbAuthDone(c.session, answer(c.code, c.body), &command, reference), reference);
        EXPECT_EQ(call.calls, 1) << c.what;
        EXPECT_EQ(call.status, c.result) << c.what;
        EXPECT_EQ(call.reference, reference) << c.what;
        EXPECT_EQ(plugin.getService()->isLoggedIn(), c.loggedIn) << c.what;
    }
}

TEST_F(WVBOAIAccountTest, ACancelAfterTheAnswerOrNoCallerLogsOut) {
    W::AuthVBCMD command(plugin.getContentProvider());
    AccountCall call;
    bind(command, call);
    const uint64_t reference = record(6);
    plugin.getService()->setRespondStatus(reference);
    EXPECT_EQ(plugin.getService()->setCancelStatus(reference), 600);
    plugin.cbAuthDone(0, answer(200, kOk), &command, reference);
    EXPECT_EQ(call.status, 600);
    EXPECT_FALSE(plugin.getService()->isLoggedIn());

    command.callback = nullptr;
    plugin.cbAuthDone(0, answer(200, kOk), &command, record(6));
    EXPECT_FALSE(plugin.getService()->isLoggedIn());
    // Nothing is called for a missing command or plug-in object.
    command.plugin = nullptr;
    command.callback = &AccountCall::callback;
    EXPECT_EQ(plugin.cbAuthDone(0, answer(200, kOk), &command, 5), 5u);
    EXPECT_EQ(plugin.cbAuthDone(0, answer(200, kOk), nullptr, 6), 6u);
    EXPECT_EQ(call.calls, 1);
}

TEST_F(WVBOAIAccountTest, RegistrationCompletionsReadOnly200) {
    struct Case {
        int code;
        const char* body;
        int result;
    };
    const Case cases[] = {{200, kOk, 0}, {200, kFail, -16}, {500, kOk, -209}, {401, "", -202}};
    for (const Case& c : cases) {
        W::RegisterVBCMD command(plugin.getContentProvider());
        AccountCall call;
        bind(command, call);
        plugin.cbRegisterDone(0, answer(c.code, c.body), &command, record(4));
        EXPECT_EQ(call.status, c.result) << c.code << c.body;
    }
}

TEST_F(WVBOAIAccountTest, MissingCredentialsRefuseBeforeAnyRequest) {
    for (const char* missing : {"app_id", "AuthToken", "duid", "app_secret"}) {
        std::string options;
        for (const char* name : {"app_id", "AuthToken", "duid", "app_secret"})
            options += std::string(options.empty() ? "" : ", ") + "\"" + name + "\": \"" +
                       (name == missing ? "" : "x") + "\"";
        ASSERT_TRUE(W::WConfigManager::getInstance()->load(
            dir.write("m.json", "{\"providers\": {\"Velbrook\": {" + options + "}}}")));
        W::WRequestStatus status;
        EXPECT_EQ(plugin.authVB(&AccountCall::callback, nullptr, status), -1) << options;
        EXPECT_EQ(status.getRequestID(), 6u);
        EXPECT_EQ(status.getReqRefernce(), 0u);
        EXPECT_EQ(status.getWStatus(), -1);
        EXPECT_EQ(plugin.registerVB(&AccountCall::callback, nullptr, status), -1) << options;
        EXPECT_EQ(status.getRequestID(), 4u);
        EXPECT_EQ(status.getWStatus(), -1);
    }
}

}  // namespace
}  // namespace velbrooktest
