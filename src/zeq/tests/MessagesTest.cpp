#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JSONFormatter.h"
#include "JsonText.h"
#include "Request.h"
#include "Response.h"
#include "TestPaths.h"
#include "Time.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

struct GoldenCase {
    std::string label;
    std::string expected;
};

// The label and expected-text pairs of the hand-written golden file.
std::vector<GoldenCase> goldenCases() {
    std::ifstream in(quorvex::test::testDataPath("zeq/messages.txt"));
    std::vector<GoldenCase> cases;
    std::string line;
    std::string label;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (label.empty()) {
            label = line;
        } else {
            cases.push_back({label, line});
            label.clear();
        }
    }
    return cases;
}

// The label's words after the first, the last one taking the rest.
std::vector<std::string> fields(const std::string& label, size_t count) {
    std::vector<std::string> words;
    size_t start = label.find(' ') + 1;
    while (words.size() + 1 < count) {
        const size_t space = label.find(' ', start);
        words.push_back(label.substr(start, space - start));
        start = space + 1;
    }
    words.push_back(label.substr(start));
    return words;
}

using quorvex::test::parseJson;

std::string compact(const Variant& value) {
    return base::JSONFormatter().format(value);
}

MessageType typeNamed(const std::string& name) {
    for (int value = 0; value <= 9; ++value)
        if (name == messageTypeName(static_cast<MessageType>(value))) return static_cast<MessageType>(value);
    ADD_FAILURE() << "no message type " << name;
    return MessageType::Invalid;
}

std::string fieldsOf(const Response& response) {
    Variant record;
    record["type"] = messageTypeName(response.type);
    record["object"] = response.object;
    record["name"] = response.name;
    record["data"] = response.data;
    record["time"] = Variant(static_cast<long long>(response.time));
    return compact(record);
}

std::vector<GoldenCase> casesOf(const std::string& kind) {
    std::vector<GoldenCase> selected;
    for (const GoldenCase& c : goldenCases())
        if (c.label.compare(0, kind.size() + 1, kind + " ") == 0) selected.push_back(c);
    EXPECT_FALSE(selected.empty()) << kind;
    return selected;
}

TEST(MessagesTest, ToVariantOfEachTypeMatchesTheGoldenText) {
    for (const GoldenCase& c : casesOf("toVariant")) {
        const std::vector<std::string> f = fields(c.label, 4);
        const Response response(typeNamed(f[0]), f[1] == "-" ? "" : f[1], f[2] == "-" ? "" : f[2], parseJson(f[3]),
                                7);
        const int64_t before = static_cast<int64_t>(base::Time::now().ms() / 1000);
        Variant message = response.toVariant();
        const int64_t after = static_cast<int64_t>(base::Time::now().ms() / 1000);
        if (response.type == MessageType::ObjectSyncStart) {
            // The wall-clock seconds of the moment the map was built.
            EXPECT_GE(message["value"].integer(), before) << c.label;
            EXPECT_LE(message["value"].integer(), after) << c.label;
            message["value"] = 0;
        }
        EXPECT_EQ(c.expected, compact(message)) << c.label;
    }
}

TEST(MessagesTest, WorkedExamples) {
    Variant data;
    data["id"] = 7;
    data["object"] = Variant::Array{Variant(Variant::Array{1, 2})};
    const std::string examples[] = {
        compact(Response::event("zoka", "parsedJson", data, 5000).toVariant()),
        compact(Response(MessageType::Method, "zoka", "parseJson", "json", 6000).toVariant()),
    };
    const std::vector<GoldenCase> cases = casesOf("example");
    ASSERT_EQ(2u, cases.size());
    EXPECT_EQ(cases[0].expected, examples[0]);
    EXPECT_EQ(cases[1].expected, examples[1]);
}

TEST(MessagesTest, ClassificationMatchesTheGoldenKinds) {
    for (const GoldenCase& c : casesOf("classify")) {
        const Request request(parseJson(fields(c.label, 1)[0]), 1);
        EXPECT_STREQ(c.expected.c_str(), messageTypeName(request.type)) << c.label;
    }
}

TEST(MessagesTest, FromVariantMatchesTheGoldenFields) {
    for (const GoldenCase& c : casesOf("fromVariant"))
        EXPECT_EQ(c.expected, fieldsOf(Response::fromVariant(parseJson(fields(c.label, 1)[0])))) << c.label;
}

TEST(MessagesTest, RequestKeepsWhatThePosterGave) {
    const Variant map = parseJson(R"({"object":5,"method":"m","id":"x"})");
    const Request request(map, 0);
    EXPECT_EQ(map, request.request);
    EXPECT_EQ(0, request.flags);
    EXPECT_EQ("5", request.memberText("object"));
    EXPECT_EQ("", Request(parseJson(R"({"method":"m"})"), 1).memberText("object"));
    EXPECT_EQ("", Request(parseJson(R"({"object":null})"), 1).memberText("object"));
}

TEST(MessagesTest, MemberReadInPlaceMatchesTheCopyForEveryKind) {
    for (const char* text : {R"({"object":"zoka.a"})", R"({"object":5})", R"({"object":2.5})",
                             R"({"object":true})", R"({"object":null})", R"({"object":[1]})", R"({})"}) {
        const Request request(parseJson(text), 1);
        std::string spare = "stale";
        const std::string& read = request.memberText("object", &spare);
        EXPECT_EQ(request.memberText("object"), read) << text;
        // A string is read where it lies, not copied.
        if (request.request["object"].type() == Variant::Type::String) {
            EXPECT_EQ(&request.request["object"].string(), &read) << text;
        }
    }
}

TEST(MessagesTest, EveryKindSurvivesTheRoundTripExceptConstructor) {
    const Variant properties = parseJson(R"({"a":[1,{"b":null}]})");
    const Response sent[] = {
        Response(MessageType::Method, "zoka.x", "m", properties, 11),
        Response(MessageType::SetProperty, "zoka.x", "p", 2, 12),
        Response(MessageType::GetProperty, "zoka.x", "p", 3, 13),
        Response(MessageType::Event, "zoka.x", "e", properties, 14),
        Response(MessageType::PropertiesUpdate, "zoka.x", "", properties, 15),
        Response(MessageType::ObjectSync, "zoka.x", "", properties, 16),
        Response(MessageType::ObjectSyncComplete, "", "ObjectSyncComplete", "", 17),
    };
    for (const Response& response : sent)
        EXPECT_EQ(fieldsOf(response), fieldsOf(Response::fromVariant(response.toVariant())));
    const Response constructed =
        Response::fromVariant(Response::constructor("zoka.x", properties).toVariant());
    EXPECT_EQ(MessageType::PropertiesUpdate, constructed.type);
    EXPECT_EQ(properties, constructed.data);
}

TEST(MessagesTest, DefaultAndKindConstructorsStampTheMonotonicClock) {
    const int64_t before = static_cast<int64_t>(base::Time::monoMS());
    const Response responses[] = {Response(), Response::method("o", "m", 1), Response::objectSyncStart(),
                                  Response::objectSyncComplete()};
    const int64_t after = static_cast<int64_t>(base::Time::monoMS());
    for (const Response& response : responses) {
        EXPECT_GE(response.time, before);
        EXPECT_LE(response.time, after);
    }
    EXPECT_EQ(MessageType::Invalid, responses[0].type);
    EXPECT_TRUE(responses[0].data.isNull());
    EXPECT_EQ("ObjectSyncStart", responses[2].name);
    EXPECT_EQ("ObjectSyncComplete", responses[3].name);
}

TEST(MessagesTest, TypeNames) {
    const char* names[] = {
        "Invalid", "Method",           "Constructor", "SetProperty",     "GetProperty",
        "Event",   "PropertiesUpdate", "ObjectSync",  "ObjectSyncStart", "ObjectSyncComplete"};
    for (int value = 0; value <= 9; ++value)
        EXPECT_STREQ(names[value], messageTypeName(static_cast<MessageType>(value)));
    EXPECT_STREQ("", messageTypeName(static_cast<MessageType>(10)));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
