#include "AseSimpleJsonArraySerializer.h"

#include <gtest/gtest.h>

#include "AseParameterReader.h"
#include "MediaFileDriver.h"

namespace quorvex {
namespace ase {
namespace {

typedef AseSimpleJsonArraySerializer::SimpleObj Obj;

TEST(AseSimpleJsonArraySerializerTest, WritesCompactArrays) {
    struct Case {
        const char* name;
        std::vector<AseSimpleJsonArraySerializer::Object> objects;
        const char* expected;
    } cases[] = {
        {"empty list", {}, ""},
        {"one empty object", {{}}, "[{}]"},
        {"members in order, repeated key twice",
         {{Obj::text("id", "a"), Obj::number("rtt", -5), Obj::number("rtt", 1234567)}},
         R"([{"id":"a","rtt":-5,"rtt":1234567}])"},
        {"two objects", {{Obj::number("a", 1)}, {Obj::text("b", "")}}, R"([{"a":1},{"b":""}])"},
        {"a text that starts with a bracket stays a text", {{Obj::text("v", "[1,2]")}}, R"([{"v":"[1,2]"}])"},
        {"quotes, backslashes and control bytes are escaped",
         {{Obj::text("k\"ey", "a\\b\"c\n\x01")}},
         "[{\"k\\\"ey\":\"a\\\\b\\\"c\\n\\u0001\"}]"},
        {"an embedded array is a typed member",
         {{Obj::array("list", "[{\"a\":1}]")}},
         R"([{"list":[{"a":1}]}])"},
        {"an empty embedded array stays JSON", {{Obj::array("list", "")}}, R"([{"list":[]}])"},
    };
    for (const Case& c : cases) {
        AseSimpleJsonArraySerializer serializer;
        for (const auto& object : c.objects) serializer.add(object);
        EXPECT_EQ(c.expected, serializer.serialize()) << c.name;
    }
}

// The readers every heuristic class uses for its numeric parameters.
TEST(AseParameterReaderTest, ReadsNumbersFromTheFrontOfTheText) {
    struct Case {
        const char* text;
        uint32_t asUnsigned;
        uint32_t bounded;  // range 100..1000000, default 2000
        int32_t asInt;
        double asDouble;
    } cases[] = {
        {"", 7, 2000, -7, 0.5},
        {"99", 99, 2000, 99, 99},
        {"100", 100, 100, 100, 100},
        {"1000000", 1000000, 1000000, 1000000, 1000000},
        {"1000001", 1000001, 2000, 1000001, 1000001},
        {"  250kbps", 250, 250, 250, 250},
        {"-1", 4294967295u, 2000, -1, -1},
        {"abc", 7, 2000, -7, 0.5},
        {"4294967296", 7, 2000, -7, 4294967296.0},
        {"0.75", 0, 2000, 0, 0.75},
    };
    for (const Case& c : cases) {
        MapConfig config;
        config.values["p"] = c.text;
        EXPECT_EQ(c.asUnsigned, readUnsignedParameter(config, "p", 7)) << c.text;
        EXPECT_EQ(c.bounded, readBoundedParameter(config, "p", 2000, 100, 1000000)) << c.text;
        EXPECT_EQ(c.asInt, readIntParameter(config, "p", -7)) << c.text;
        EXPECT_DOUBLE_EQ(c.asDouble, readDoubleParameter(config, "p", 0.5)) << c.text;
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
