#include "VBService.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VBServiceCMD.h"

namespace velbrooktest {
namespace {

const W::WContentProvider kServiceProvider("Velbrook", W::SERVICE_VELBROOK);

// A service whose commands are counted as they are released.
class VBServiceTest : public ::testing::Test {
protected:
    VBServiceTest() { service->setCommandRelease(&VBServiceTest::release, this); }
    static void release(W::VBServiceCMD* command, void* self) {
        static_cast<VBServiceTest*>(self)->released.push_back(command);
        delete command;
    }
    // A record of a request that is never sent, for a command with the key.
    uint64_t record(unsigned key, W::VBServiceArgs** arguments = nullptr, W::HttpRequest** made = nullptr) {
        auto* command = new W::AuthVBCMD(kServiceProvider);
        command->setCMDKey(key);
        auto* args = new W::VBServiceArgs{service.get(), command, &VBServiceTest::completion};
        service->addARGS(args);
        uint64_t reference = 0;
        auto* request = new W::HttpRequest(W::HTTP_GET, "https://127.0.0.1:1/", W::HttpHeader(), "");
        EXPECT_EQ(service->createRequestInfo(request, args, key, reference), 0);
        if (arguments) *arguments = args;
        if (made) *made = request;
        return reference;
    }
    static uint64_t completion(W::SESSION_STATUS status, const W::HttpResponse&, W::VBServiceCMD* command,
                               uint64_t reference) {
        s_completions.push_back({status, command, reference});
        return reference;
    }
    struct Completion {
        W::SESSION_STATUS status;
        W::VBServiceCMD* command;
        uint64_t reference;
    };
    static inline std::vector<Completion> s_completions;

    // Declared first: the service, going first, releases into it.
    std::vector<W::VBServiceCMD*> released;
    std::unique_ptr<W::VBService> service = std::make_unique<W::VBService>("Velbrook", kServiceProvider);
};

TEST_F(VBServiceTest, ReferenceIdsStartAtOneAndNameOneRecordEach) {
    W::HttpRequest* request = nullptr;
    const uint64_t first = record(7, nullptr, &request), second = record(7);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(service->getMagicID(), 12u);
    EXPECT_EQ(service->getReferenceID(request), 1u);
    // A record removed alone leaves its request to the caller.
    service->deleteRequestInfo(1);
    EXPECT_EQ(service->getReferenceID(request), 0u);
    delete request;
    EXPECT_EQ(service->setCancelStatus(1), -9);
    EXPECT_EQ(service->setCancelStatus(2), 600);
}

TEST(VBReferenceIdsTest, IdsWrapAfterTenMillionAndPassOverLiveOnes) {
    W::VBReferenceIds ids(W::VBReferenceIds::kLast - 1);
    const auto none = [](uint64_t) { return false; };
    EXPECT_EQ(ids.next(none), 10000000u);
    EXPECT_EQ(ids.next(none), 1u);
    W::VBReferenceIds wrapping(W::VBReferenceIds::kLast);
    EXPECT_EQ(wrapping.next([](uint64_t id) { return id == 1 || id == 2; }), 3u);
    EXPECT_EQ(wrapping.next(none), 4u);
    W::VBReferenceIds full(5);
    EXPECT_EQ(full.next([](uint64_t) { return true; }), 0u);
}

TEST_F(VBServiceTest, CancelFollowsTheClassOfTheCommandKey) {
    struct Case {
        unsigned key;
        bool answered;
        int result;
        bool flag;
        bool requestCancelled;
    };
    const Case cases[] = {
        // read: cancelled even after the answer, which the completion then drops
        {7, false, 600, true, true},
        {7, true, 600, true, false},
        {21, true, 600, true, false},
        // change: only while it runs
        {8, false, 600, true, true},
        {8, true, -15, false, false},
        {19, true, -15, false, false},
        // transfer: only while it runs
        {12, false, 600, true, true},
        {12, true, -9, false, false},
        {22, true, -9, false, false},
        // unsupported keys and keys beyond the table
        {0, false, -15, false, false},
        {3, false, -15, false, false},
        {23, false, -15, false, false},
    };
    for (const Case& c : cases) {
        W::VBServiceArgs* args = nullptr;
        const uint64_t id = record(c.key, &args);
        if (c.answered) service->setRespondStatus(id);
        EXPECT_EQ(service->setCancelStatus(id), c.result) << c.key << " " << c.answered;
        EXPECT_EQ(service->getCancelStatus(id), c.flag) << c.key << " " << c.answered;
        if (c.flag) {
            EXPECT_EQ(service->setCancelStatus(id), 700) << c.key;
        }
        service->cleanRequest(id);
    }
    EXPECT_EQ(service->setCancelStatus(999), -9);
}

TEST_F(VBServiceTest, ProgressIsAskedOnlyOfTransfers) {
    double done = -1, total = -1;
    EXPECT_EQ(service->getProgressStatus(done, total, 1), -9);
    const uint64_t list = record(7), download = record(16);
    done = total = -1;
    EXPECT_EQ(service->getProgressStatus(done, total, list), -15);
    EXPECT_EQ(done + total, 0);
    EXPECT_EQ(service->getProgressStatus(done, total, 999), -1);
    EXPECT_EQ(done + total, 0);
    EXPECT_EQ(service->getProgressStatus(done, total, download), 0);
    EXPECT_FALSE(service->getRespondStatus(download));
    service->setRespondStatus(download);
    service->updateProgressStatus(download);
    EXPECT_EQ(service->getProgressStatus(done, total, download), 0);
    EXPECT_EQ(done, total);
}

TEST_F(VBServiceTest, ACompletionCleansItsRequestAndReleasesItsCommandOnce) {
    s_completions.clear();
    W::VBServiceArgs* args = nullptr;
    W::HttpRequest* request = nullptr;
    const uint64_t id = record(7, &args, &request);
    W::VBServiceCMD* command = args->command;
    service->setRequestedStatus(id);
    EXPECT_TRUE(service->getRequestedStatus(id));
    // A callback for a request the service does not know does nothing.
    W::HttpRequest stranger(W::HTTP_GET, "https://127.0.0.1:1/", W::HttpHeader(), "");
    W::VBService::cbVBFnCallback(0, &stranger, args);
    W::VBService::cbVBFnCallback(0, request, nullptr);
    EXPECT_TRUE(s_completions.empty());
    EXPECT_TRUE(released.empty());

    W::VBService::cbVBFnCallback(0, request, args);
    ASSERT_EQ(s_completions.size(), 1u);
    EXPECT_EQ(s_completions[0].status, 0);
    EXPECT_EQ(s_completions[0].command, command);
    EXPECT_EQ(s_completions[0].reference, id);
    // Cleaned: later questions find no record.
    EXPECT_EQ(released, std::vector<W::VBServiceCMD*>{command});
    EXPECT_FALSE(service->getRequestedStatus(id));
    service->cleanRequest(id);
    EXPECT_EQ(released.size(), 1u);

    // A cancelled completion leaves the record unanswered and still cleans it.
    const uint64_t cancelled = record(16, &args, &request);
    W::VBService::cbVBFnCallback(600, request, args);
    EXPECT_EQ(s_completions.back().status, 600);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(service->setCancelStatus(cancelled), -9);
}

TEST_F(VBServiceTest, StatusMaps) {
    const std::pair<int, int> http[] = {{200, 0},    {201, 0},    {304, 0},    {400, -205}, {401, -202},
                                        {403, -210}, {404, -211}, {410, -211}, {409, -212}, {412, -203},
                                        {500, -209}, {302, -16},  {502, -16},  {0, -16}};
    for (const auto& c : http)
        EXPECT_EQ(W::VBService::getBrastleSTATUS(W::VBService::getVBSTATUS(c.first)), c.second) << c.first;
    const std::pair<int, int> framework[] = {
        {0, 0},     {600, 600}, {1, -1},     {5, -3},     {21, -200}, {25, -200}, {22, -13}, {28, -13},
        {24, -500}, {29, -107}, {30, -202},  {41, -100},  {42, -105}, {61, -5},   {67, -5},  {68, -16},
        {81, -108}, {102, -9},  {141, -205}, {142, -202}, {143, -16}, {-1, -16},  {2, -16},  {255, -16}};
    for (const auto& c : framework) EXPECT_EQ(W::VBService::getBrastleSTATUS(c.first), c.second) << c.first;
    const std::pair<const char*, int> codes[] = {
        {"1000", -1},   {"1004", -1},   {"1005", -16}, {"2003", -204}, {"2007", -16}, {"3015", -204},
        {"9000", -209}, {"9001", -209}, {"9002", -16}, {"abc", -16},   {"", -16},     {"2003x", -204}};
    for (const auto& c : codes)
        EXPECT_EQ(W::VBService::getVBSTATUS(std::string(c.first)), c.second) << c.first;
}

TEST_F(VBServiceTest, DestroyingTheServiceReleasesEveryCommandOnce) {
    record(7);
    record(12);
    record(22);
    service.reset();
    EXPECT_EQ(released.size(), 3u);
}

}  // namespace
}  // namespace velbrooktest
