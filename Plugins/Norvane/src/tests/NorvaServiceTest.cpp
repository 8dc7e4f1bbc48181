#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "HttpDelegator.h"
#include "NorvaService.h"
#include "TempDir.h"
#include "WConfigManager.h"
#include "WNorvaOAI.h"
#include "WaitFor.h"

namespace {

using W::NorvaService;
namespace test = quorvex::test;

const W::WContentProvider kProvider(W::WNorvaOAI::kProviderName, W::WNorvaOAI::kServiceType);

// Options of the provider for one test.
void configure(const test::TempDir& dir, const std::string& options) {
    ASSERT_TRUE(W::WConfigManager::getInstance()->load(
        dir.write("config.json", "{\"providers\": {\"Norvane\": {" + options + "}}}")));
}

// A record of a request of the key that is never sent; its reference.
W::UINT64 liveRequest(NorvaService& service, unsigned key) {
    W::UINT64 reference = 0;
    EXPECT_EQ(service.createRequestInfo(
                  new W::HttpRequest(W::HTTP_GET, "https://127.0.0.1:1/", W::HttpHeader(), ""), nullptr, key,
                  reference),
              0);
    return reference;
}

TEST(NorvaServiceTest, CancelByKeyThenAgainThenAfterCleanUp) {
    NorvaService service("Norvane", kProvider);
    const struct {
        unsigned key;
        bool answered;
        int first, second;
    } cases[] = {
        {25, false, 600, 700}, {6, true, 600, 700},   {3, false, 600, 700},  {51, false, 600, 700},
        {51, true, -9, -9},    {8, false, -15, -15},  {46, false, -15, -15}, {22, false, -15, -15},
        {40, false, -15, -15}, {11, false, -15, -15}, {41, false, 600, 700},
    };
    for (const auto& c : cases) {
        const W::UINT64 reference = liveRequest(service, c.key);
        if (c.answered) service.setRespondStatus(reference);
        EXPECT_EQ(service.setCancelStatus(reference), c.first) << c.key;
        EXPECT_EQ(service.setCancelStatus(reference), c.second) << c.key;
        service.cleanRequest(reference);
        EXPECT_EQ(service.setCancelStatus(reference), -9) << c.key;
    }
    EXPECT_EQ(service.setCancelStatus(0), -9);

    // Once its completion is under way, a caller that already has its
    // answer finds nothing to cancel, though the record is still there.
    for (const bool cancelledFirst : {false, true}) {
        const W::UINT64 reference = liveRequest(service, 25);
        if (cancelledFirst) {
            EXPECT_EQ(service.setCancelStatus(reference), 600);
        }
        service.setCompleting(reference, !cancelledFirst);
        EXPECT_EQ(service.getRespondStatus(reference), !cancelledFirst);
        EXPECT_EQ(service.setCancelStatus(reference), -9) << cancelledFirst;
        EXPECT_EQ(service.getCancelStatus(reference), cancelledFirst);
        service.cleanRequest(reference);
    }
}

// References start at 1 and are never shared by two live requests.
TEST(NorvaServiceTest, ReferencesCountFromOne) {
    NorvaService service("Norvane", kProvider);
    const W::UINT64 first = liveRequest(service, 25);
    const W::UINT64 second = liveRequest(service, 25);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    service.cleanRequest(first);
    service.cleanRequest(second);
}

// Ten million references: opt-in.
TEST(NorvaServiceTest, ReferencesWrapAfterTenMillionPassingOverOnesInUse) {
    if (!std::getenv("ZV_LONG_TESTS")) GTEST_SKIP() << "set ZV_LONG_TESTS=1";
    NorvaService service("Norvane", kProvider);
    const W::UINT64 held = liveRequest(service, 25);
    ASSERT_EQ(held, 1u);
    W::UINT64 last = 0;
    // Records without a framework request: only the drawing is measured.
    for (W::UINT64 i = 2; i <= NorvaService::kLastReference; ++i) {
        ASSERT_EQ(service.createRequestInfo(nullptr, nullptr, 25, last), 0);
        service.deleteRequestInfo(last);
    }
    EXPECT_EQ(last, NorvaService::kLastReference);
    const W::UINT64 wrapped = liveRequest(service, 25);
    EXPECT_EQ(wrapped, 2u);
    service.cleanRequest(wrapped);
    service.cleanRequest(held);
}

TEST(NorvaServiceTest, TokenJoinsSessionUserAndTheDigestOfSeedAndSecret) {
    test::TempDir dir;
    configure(dir, "\"norva_secret_key\": \"secret-1\"");
    NorvaService service("Norvane", kProvider);
    EXPECT_FALSE(service.IsAvailableSession());
    W::WNVSession session;
    session.setSessionID("sid-7");
    session.setUserID("uid-3");
    session.setSeedKey("seed-42");
    service.setSessionInfo(session);
    EXPECT_TRUE(service.IsAvailableSession());
    EXPECT_EQ(service.getSessionToken(kProvider), "sid-7+uid-3+603c6202e9be522598a24c2e88509e3652640c7f");
    EXPECT_EQ(service.getSessionToken(kProvider), service.getSessionToken(kProvider));
    session.setUserID("");
    session.setSeedKey("seed-43");
    service.setSessionInfo(session);
    const std::string token = service.getSessionToken(kProvider);
    EXPECT_EQ(token.substr(0, 7), "sid-7++");
    EXPECT_EQ(token.size(), 7u + 40u);
    EXPECT_NE(token.substr(7), "603c6202e9be522598a24c2e88509e3652640c7f");
    session.setSeedKey("");
    service.setSessionInfo(session);
    EXPECT_FALSE(service.IsAvailableSession());
}

// A queue that refuses the request after its records were made: the
// records and the command go exactly once, the registry is pruned, and the
// caller learns the queue's status.
TEST(NorvaServiceTest, RefusedIssueUndoesEveryRecordOnce) {
    test::TempDir dir;
    configure(dir,
              "\"norva_base_url\": \"https://127.0.0.1:1\", \"norva_country\": \"KR\", "
              "\"norva_headend\": \"HE1\", \"norva_app_key\": \"a\", \"norva_duid\": \"d\"");
    W::HttpDelegator::initLibrary();
    W::WNorvaOAI plugin;
    W::HttpDelegator::getInstance()->setRefusing(true);
    W::WRequestStatus status;
    EXPECT_EQ(plugin.getLocalTime(nullptr, nullptr, status), -2);
    EXPECT_EQ(status.getRequestID(), 6u);
    EXPECT_EQ(status.getWStatus(), -2);
    EXPECT_EQ(plugin.getAuthSeedkey(nullptr, nullptr, status), -2);
    EXPECT_EQ(status.getRequestID(), 3u);
    EXPECT_EQ(plugin.registeredCommands(), 0u);
    W::HttpDelegator::getInstance()->setRefusing(false);
}

std::atomic<int> completions{0};

// A completion that hands back 0 instead of its reference.
W::UINT64 completeWithZero(W::SESSION_STATUS, const W::HttpResponse&, W::NorvaServiceCMD*, W::UINT64) {
    ++completions;
    return 0;
}

// Whatever a completion returns, the request it completed is cleaned by
// the reference the service holds: nothing stays behind (LeakSanitizer
// checks the rest).
TEST(NorvaServiceTest, CompletionsReturningZeroAreCleanedAllTheSame) {
    W::HttpDelegator::initLibrary();
    NorvaService service("Norvane", kProvider);
    for (unsigned key : {1u, 25u}) {
        auto cmd = std::make_unique<W::NorvaServiceCMD>(kProvider, nullptr, nullptr);
        cmd->setCMDKey(key);
        W::UINT64 reference = 0;
        const int before = completions;
        // Nothing listens on port 1: the transfer fails at once.
        ASSERT_EQ(service.getDataRequest("https://127.0.0.1:1/x", W::NorvaHeaders(), "", cmd, reference,
                                         &completeWithZero),
                  0);
        EXPECT_FALSE(cmd);
        ASSERT_TRUE(test::waitFor([&] {
            return completions > before && service.setCancelStatus(reference) == -9;
        })) << key;
    }
}

TEST(NorvaServiceTest, TextHelpers) {
    std::string text = "a  b c";
    EXPECT_EQ(NorvaService::space2Char(text), "a++b+c");
    EXPECT_EQ(text, "a++b+c");
    std::string none;
    EXPECT_EQ(NorvaService::space2Char(none), "");
    EXPECT_EQ(NorvaService::int2str(0), "0");
    EXPECT_EQ(NorvaService::int2str(4294967295u), "4294967295");
}

}  // namespace
