#include <gtest/gtest.h>

#include <stdexcept>

#include "NorvaAnswer.h"
#include "NorvaService.h"

namespace {

using W::NorvaService;

TEST(NorvaServiceStatusTest, HttpCodesMapToServiceThenFrameworkStatuses) {
    const struct {
        int code;
        int service;
        int framework;
    } cases[] = {
        {200, 0, 0},     {201, 0, 0},     {304, 0, 0},      {400, 141, -205}, {403, 141, -205},
        {404, 45, -205}, {410, 45, -205}, {401, 142, -202}, {409, 44, -203},  {412, 44, -203},
        {500, 43, -107}, {502, 255, -16}, {204, 255, -16},  {0, 255, -16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NorvaService::getNorvaSTATUS(c.code), c.service) << c.code;
        EXPECT_EQ(NorvaService::getBrastleSTATUS(NorvaService::getNorvaSTATUS(c.code)), c.framework)
            << c.code;
    }
    EXPECT_TRUE(NorvaService::HasHTTPOKStatus(200));
    EXPECT_TRUE(NorvaService::HasHTTPOKStatus(204));
    for (int code : {201, 304, 206, 0}) EXPECT_FALSE(NorvaService::HasHTTPOKStatus(code)) << code;
}

TEST(NorvaServiceStatusTest, TransportAndServiceStatusesMapByTheTable) {
    const struct {
        int status;
        int framework;
    } cases[] = {
        {0, 0},      {600, 600}, {1, -1},    {5, -3},   {21, -200}, {22, -13},  {23, -13},  {24, -500},
        {25, -200},  {26, -13},  {27, -13},  {28, -13}, {29, -107}, {30, -202}, {41, -100}, {42, -105},
        {43, -107},  {44, -203}, {45, -205}, {61, -5},  {67, -5},   {81, -108}, {102, -9},  {141, -205},
        {142, -202}, {2, -16},   {60, -16},  {68, -16}, {143, -16}, {255, -16}, {-1, -16},  {700, -16},
    };
    for (const auto& c : cases) EXPECT_EQ(NorvaService::getBrastleSTATUS(c.status), c.framework) << c.status;
}

TEST(NorvaServiceStatusTest, ErrorCodeTextsMapToServiceStatuses) {
    const struct {
        const char* code;
        int status;
    } cases[] = {
        {"206", 142}, {"600", 142}, {"100", 1}, {"212", 1},  {"204", 101}, {"603", 101},
        {"602", 21},  {"610", 21},  {"OK", 0},  {"ok", 255}, {"", 255},    {" 100", 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NorvaService::getNorvaSTATUS(std::string(c.code)), c.status) << c.code;
}

// An error envelope is never success: a code that would compute to 0
// becomes -9000, and codes far out of range stay negative.
TEST(NorvaServiceStatusTest, EnvelopesGiveZeroOnlyForOkWithoutError) {
    const struct {
        const char* payload;
        int status;
        const char* msg;
    } cases[] = {
        {R"({"rsp": {"stat": "ok"}})", 0, ""},
        {R"({"rsp": {"stat": "OKAY", "err": {}}})", 0, ""},
        {R"({"rsp": {"stat": "OK", "err": {"code": "100", "msg": "bad"}}})", -9100, "bad"},
        {R"({"rsp": {"stat": "fail"}})", -9000, ""},
        {R"({"rsp": {"stat": "fail", "err": {"code": "-9103"}}})", -103, ""},
        {R"({"rsp": {"stat": "fail", "err": {"code": "-9000", "msg": "zero"}}})", -9000, "zero"},
        {R"({"rsp": {"stat": "fail", "err": {"code": "-20000"}}})", -11000, ""},
        {R"({"rsp": {"stat": "fail", "err": {"code": "99999999999"}}})", -9000, ""},
        {R"({"rsp": {"stat": "fail", "err": {"code": {"x": 1}}}})", -57, ""},
        {R"({"rsp": {"stat": ["ok"]}})", -57, ""},
        {"", -56, ""},
        {"<html>", -56, ""},
    };
    for (const auto& c : cases) {
        std::string msg;
        EXPECT_EQ(NorvaService::ExtractErrorCodeInInt(c.payload, msg), c.status) << c.payload;
        EXPECT_EQ(msg, c.msg) << c.payload;
    }
    // Nesting deeper than the reader's bound is no JSON answer either.
    const std::string deep = "{\"rsp\": " + std::string(200, '[') + std::string(200, ']') + "}";
    std::string msg;
    EXPECT_EQ(NorvaService::ExtractErrorCodeInInt(deep, msg), -56);
}

TEST(NorvaAnswerTest, IntegerTextsReadBaseTenClampedToTheIntRange) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"640px", 640},
        {"px", 0},
        {"", 0},
        {" 48", 48},
        {"-5", -5},
        {"+7", 7},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"4294967296", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(W::NorvaAnswer::toIntClamped(c.text), c.value) << c.text;
}

TEST(NorvaAnswerTest, ImagePresenceRules) {
    using A = W::NorvaAnswer;
    const struct {
        const char* image;
        bool always, hasMembers, urlPresent, urlNotEmpty;
    } cases[] = {
        {"null", true, false, false, false},
        {"{}", true, false, false, false},
        {R"({"url": ""})", true, true, true, false},
        {R"({"type": "still"})", true, true, false, false},
        {R"({"url": "https://img.test/a.jpg"})", true, true, true, true},
    };
    for (const auto& c : cases) {
        Json::Value image;
        ASSERT_TRUE(A::parse(c.image, image) || std::string(c.image) == "null") << c.image;
        EXPECT_EQ(A::imagePresent(image, A::ALWAYS), c.always) << c.image;
        EXPECT_EQ(A::imagePresent(image, A::HAS_MEMBERS), c.hasMembers) << c.image;
        EXPECT_EQ(A::imagePresent(image, A::URL_PRESENT), c.urlPresent) << c.image;
        EXPECT_EQ(A::imagePresent(image, A::URL_NOT_EMPTY), c.urlNotEmpty) << c.image;
        EXPECT_EQ(A::poster(image, A::URL_PRESENT).size(), c.urlPresent ? 1u : 0u) << c.image;
    }
}

// The frame of a list read into a container: what reaches the container
// for each way the reading ends. The reading always puts one item in its
// list first, so that an emptied list shows.
// An answer of many tiny elements would make a big item of each: past the
// element cap it is refused before any reading.
std::string answerOfEmptyObjects(size_t count) {
    std::string payload = R"({"rsp": {"stat": "ok", "list": [)";
    for (size_t i = 0; i < count; ++i) payload += i ? ",{}" : "{}";
    return payload + "]}}";
}

TEST(NorvaAnswerTest, ListFrameDeliversOnlyWhatWasReadWhole) {
    const std::string atTheCap = answerOfEmptyObjects(W::NorvaAnswer::kMaxElements);
    const std::string pastTheCap = answerOfEmptyObjects(W::NorvaAnswer::kMaxElements + 1);
    const struct {
        std::string payload;
        int read;  // what the reading gives; 1: it throws
        int status;
        int count;
    } cases[] = {
        {R"({"rsp": {"stat": "ok"}})", 0, 0, 1},
        {R"({"rsp": {"stat": "ok"}})", 600, 600, -1},
        {R"({"rsp": {"stat": "ok"}})", W::NorvaAnswer::kNothingToRead, 0, 5},
        {R"({"rsp": {"stat": "ok"}})", -55, -55, 5},
        {R"({"rsp": {"stat": "ok"}})", 1, -57, -1},
        {"not json", 0, -56, 5},
        {atTheCap, 0, 0, 1},
        {pastTheCap, 0, -403, 5},
    };
    for (const auto& c : cases) {
        W::WContainer<W::WNVGenre> container;
        container.setCount(5);
        const int status = W::NorvaAnswer::frameList("test", c.payload, container,
                                                     [&](const Json::Value&, std::list<W::WNVGenre>& list) {
                                                         list.emplace_back();
                                                         if (c.read == 1)
                                                             throw std::runtime_error("wrong kind");
                                                         return c.read;
                                                     });
        EXPECT_EQ(status, c.status) << c.read;
        EXPECT_EQ(container.getCount(), c.count) << c.read;
        EXPECT_EQ(container.getData().size(), c.count == 1 ? 1u : 0u) << c.read;
    }
}

// The walk stops at the first element the cancel check refuses.
TEST(NorvaAnswerTest, EachElementStopsAtACancel) {
    Json::Value array(Json::arrayValue);
    for (int i = 0; i < 4; ++i) array.append(i);
    int visited = 0, asked = 0;
    EXPECT_EQ(W::NorvaAnswer::eachElement(
                  array, [&] { return ++asked == 3; }, [&](const Json::Value&) { ++visited; }),
              600);
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(W::NorvaAnswer::eachElement(
                  array, [] { return false; }, [&](const Json::Value&) { ++visited; }),
              0);
    EXPECT_EQ(visited, 6);
}

}  // namespace
