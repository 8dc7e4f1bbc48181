#include <gtest/gtest.h>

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

}  // namespace
