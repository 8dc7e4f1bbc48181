#include "WVBOAI.h"

#include <gtest/gtest.h>

#include "SharingPeer.h"
#include "WaitFor.h"

extern "C" W::WPlugin* createPlugin();
extern "C" void destroyPlugin(W::WPlugin* plugin);

namespace velbrooktest {
namespace {

int s_calls = 0;
template <class... Args>
void countCall(Args...) {
    ++s_calls;
}

TEST(WVBOAIEntryTest, TheEntryPointsMakeAndFreeOnePlugin) {
    destroyPlugin(nullptr);
    W::WPlugin* made = createPlugin();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isValid());
    auto* plugin = static_cast<W::WVBOAI*>(made);
    EXPECT_EQ(plugin->getContentProvider().getName(), "Velbrook");
    EXPECT_EQ(plugin->getContentProvider().getID(), 12);
    EXPECT_NE(plugin->getService(), nullptr);
    EXPECT_EQ(plugin->getServerBaseURL(), "");
    destroyPlugin(made);
}

TEST(WVBOAIEntryTest, UnsupportedOperationsRefuseWithoutCallingBack) {
    LogCapture log;
    W::WVBOAI plugin;
    W::WRequestStatus status;
    const W::WGroup group;
    const W::WContent content;
    const W::WComment comment;
    std::list<W::WException*> exceptions;
    struct Case {
        const char* name;
        std::function<int(W::WRequestStatus&)> call;
    };
    const Case cases[] = {
        {"login", [&](W::WRequestStatus& s) { return plugin.login("u", "p", &countCall, nullptr, s); }},
        {"logout", [&](W::WRequestStatus& s) { return plugin.logout(&countCall, nullptr, s); }},
        {"resolveException",
         [&](W::WRequestStatus& s) { return plugin.resolveException(nullptr, &countCall, nullptr, s); }},
        {"unregisterVB", [&](W::WRequestStatus& s) { return plugin.unregisterVB(&countCall, nullptr, s); }},
        {"retrieveGroupGallery",
         [&](W::WRequestStatus& s) {
             return plugin.retrieveGroupGallery(group, W::VB_CONTENT_PHOTO, 1, W::VB_SEARCH_AFTER,
                                                W::VB_SORT_ALPHABETICAL, W::VB_ORDER_ASCENDING, &countCall,
                                                nullptr, s);
         }},
        {"updateContent",
         [&](W::WRequestStatus& s) { return plugin.updateContent(content, "t", &countCall, nullptr, s); }},
        {"updateComment",
         [&](W::WRequestStatus& s) { return plugin.updateComment(comment, &countCall, nullptr, s); }},
    };
    for (const Case& c : cases) {
        status.setRequestID(99);
        status.setReqRefernce(99);
        EXPECT_EQ(c.call(status), -15) << c.name;
        EXPECT_EQ(status.getRequestID(), 0u) << c.name;
        EXPECT_EQ(status.getReqRefernce(), 0u) << c.name;
        EXPECT_EQ(status.getWStatus(), -15) << c.name;
        EXPECT_NE(log.text().find(std::string("[") + c.name + ":"), std::string::npos) << c.name;
    }
    EXPECT_EQ(plugin.retrieveExceptions(exceptions), -15);
    EXPECT_EQ(s_calls, 0);
    EXPECT_NE(log.text().find("#ERROR WSTATUS:WSTATUS_NOT_SUPPORTED(-15)\tFILE:"), std::string::npos);
}

TEST(WVBOAIEntryTest, CancelAndProgressNeedALoginAndTheOwnProvider) {
    SharingPeer peer;
    ASSERT_TRUE(peer.start());
    W::WVBOAI plugin;
    const W::WContentProvider own = plugin.getContentProvider(), other("Norvane", W::SERVICE_NORVANE);
    double done = 5, total = 5;
    EXPECT_EQ(plugin.cancel(own, 1), -202);
    EXPECT_EQ(plugin.progressStatus(own, done, total, 1), -202);
    EXPECT_EQ(done + total, 10);
    ASSERT_TRUE(logIn(plugin, peer));
    EXPECT_EQ(plugin.cancel(other, 1), -1);
    EXPECT_EQ(plugin.progressStatus(other, done, total, 1), -1);
    EXPECT_EQ(done + total, 0);
    EXPECT_EQ(plugin.cancel(own, 1), -9);
    EXPECT_EQ(plugin.progressStatus(own, done, total, 1), -9);
}

TEST(WVBOAIEntryTest, TheDispatchIgnoresKeysWithoutCommandAndAlwaysReturnsTheReference) {
    const W::WContentProvider provider("Velbrook", W::SERVICE_VELBROOK);
    W::HttpResponse response;
    EXPECT_EQ(W::WVBOAI::cbFnRequestCompleted(0, response, nullptr, 42), 42u);
    for (unsigned key : {0u, 3u, 5u, 11u, 14u, 20u, 99u}) {
        W::AuthVBCMD command(provider);
        command.setCMDKey(key);
        command.callback = &countCall;
        EXPECT_EQ(W::WVBOAI::cbFnRequestCompleted(0, response, &command, 42), 42u);
    }
    // A command without its plug-in object is dropped.
    W::AuthVBCMD orphan(provider);
    orphan.setCMDKey(W::AuthVBCMD::kKey);
    orphan.callback = &countCall;
    EXPECT_EQ(W::WVBOAI::cbFnRequestCompleted(0, response, &orphan, 7), 7u);
    EXPECT_EQ(s_calls, 0);
}

TEST(WVBOAIEntryTest, CommandListOperations) {
    W::WVBOAI plugin;
    const W::WContentProvider& provider = plugin.getContentProvider();
    auto* listed = new W::AuthVBCMD(provider);
    plugin.addCMD(listed);
    W::AuthVBCMD stranger(provider);
    plugin.cleanupCMD(&stranger);  // not listed: left alone
    plugin.cleanupCMD(listed);
    plugin.cleanupCMD(listed);  // gone: nothing
    plugin.addCMD(new W::AuthVBCMD(provider));
    plugin.addCMD(new W::GroupCreationCMD(provider));
    // The destructor frees the rest (LeakSanitizer checks).
}

}  // namespace
}  // namespace velbrooktest
