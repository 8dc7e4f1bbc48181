#include "JSONFormatter.h"
#include "Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "TextObject.h"

namespace quorvex {
namespace base {
namespace {

Variant nestedExample() {
    Variant value;
    value["a"] = 1;
    value["b"][0u] = true;
    value["b"][1u]["c"];
    return value;
}

TEST(JSONFormatterTest, CompactForm) {
    Variant nested;
    nested[0u] = 1;
    nested[1u] = Variant::Array{2, 3};
    nested[2u] = 4;
    Variant withEmpty;
    withEmpty["b"] = Variant::StringMap{};
    withEmpty["a"] = 1;
    Variant ordered;
    for (const char* key : {"b", "B", "a", "ab", "\xC3\xA9"}) ordered[key] = 0;
    struct Case {
        Variant value;
        const char* expected;
    } cases[] = {
        {Variant(Variant::Array{}), "[]"},
        {Variant(Variant::StringMap{}), "{}"},
        {nested, "[1,[2,3],4]"},
        {withEmpty, "{\"a\":1,\"b\":{}}"},
        {ordered, "{\"B\":0,\"a\":0,\"ab\":0,\"b\":0,\"\xC3\xA9\":0}"},
        {nestedExample(), "{\"a\":1,\"b\":[true,{\"c\":null}]}"},
        {Variant(Variant::Array{Variant::Array{}, Variant::StringMap{}}), "[[],{}]"},
        {Variant(), "null"},
        {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Variant(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {Variant(false), "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, JSONFormatter(0).format(c.value));
}

TEST(JSONFormatterTest, PrettyExampleIsExact) {
    const std::string expected =
        "\n"
        "{\n"
        "   \"a\": 1,\n"
        "   \"b\":    [\n"
        "      true,\n"
        "      \n"
        "            {\n"
        "         \"c\": null\n"
        "      }\n"
        "   ]\n"
        "}";
    EXPECT_EQ(expected, JSONFormatter(JSONFormatter::Pretty).format(nestedExample()));
}

TEST(JSONFormatterTest, PrettyEdges) {
    EXPECT_EQ("\n[\n   \n]", JSONFormatter(JSONFormatter::Pretty).format(Variant(Variant::Array{})));
    EXPECT_EQ("7", JSONFormatter(JSONFormatter::Pretty).format(Variant(7)));
    EXPECT_EQ("\"s\"", JSONFormatter(JSONFormatter::Pretty).format(Variant("s")));
    Variant list;
    list[0u] = Variant::Array{1};
    list[1u] = 2;
    EXPECT_EQ("\n[\n   \n      [\n      1\n   ], \n   2\n]",
              JSONFormatter(JSONFormatter::Pretty).format(list));
    EXPECT_EQ("   ", JSONFormatter::indent(1));
    EXPECT_EQ("", JSONFormatter::indent(0));
}

TEST(JSONFormatterTest, OmitNull) {
    Variant map;
    map["a"];
    map["b"] = 1;
    Variant allNull;
    allNull["x"];
    allNull["y"][0u];
    Variant trailing;
    trailing[0u] = 1;
    trailing[1u];
    Variant middle;
    middle["a"] = 1;
    middle["b"];
    middle["c"] = 2;
    struct Case {
        Variant value;
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {map, JSONFormatter::OmitNull, "{\"b\":1}"},
        {map, 0, "{\"a\":null,\"b\":1}"},
        {Variant(Variant::Array{Variant(), 1}), JSONFormatter::OmitNull, "[1]"},
        {trailing, JSONFormatter::OmitNull, "[1]"},
        {middle, JSONFormatter::OmitNull, "{\"a\":1,\"c\":2}"},
        {allNull, JSONFormatter::OmitNull, "{\"y\":[]}"},
        {Variant(), JSONFormatter::OmitNull, ""},
        {Variant(std::nan("")), JSONFormatter::OmitNull, "null"},
        {Variant(Variant::Array{std::nan("")}), JSONFormatter::OmitNull, "[null]"},
        {middle, JSONFormatter::OmitNull | JSONFormatter::Pretty, "\n{\n   \"a\": 1,\n   \"c\": 2\n}"},
        {map, 4, "{\"a\":null,\"b\":1}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, JSONFormatter(c.flags).format(c.value)) << c.expected;
}

TEST(JSONFormatterTest, ScalarTexts) {
    DataBuffer buffer("ab\n", 3);
    struct Case {
        Variant value;
        std::string expected;
    } cases[] = {
        {Variant(std::string("\x01\x0b\x7f/\"\\\b\f\n\r\t\x1f", 12)),
         "\"\\u0001\\u000b\x7f/\\\"\\\\\\b\\f\\n\\r\\t\\u001f\""},
        {Variant(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {Variant("\xC3\xA9\xFF"), "\"\xC3\xA9\xFF\""},
        {Variant(buffer), "\"ab\\n\""},
        {Variant(DataBuffer()), "\"\""},
        {Variant(std::make_shared<TextObject>("{\"x\":1}")), "{\"x\":1}"},
        {Variant(std::shared_ptr<Variant::CustomObject>()), "null"},
        {Variant(3.0), "3"},
        {Variant(-2.5), "-2.5"},
        {Variant(1e300), "1e+300"},
        {Variant(1e20), "1e+20"},
        {Variant(0.00000015), "1.5e-07"},
        {Variant(0.1 + 0.2), "0.3"},
        {Variant(1.0 / 3), "0.333333333333333"},
        {Variant(123456789012345678.0), "1.23456789012346e+17"},
        {Variant(-0.0), "-0"},
        {Variant(std::numeric_limits<double>::infinity()), "null"},
        {Variant(-std::numeric_limits<double>::infinity()), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, JSONFormatter(0).format(c.value));
}

TEST(JSONFormatterTest, WriteStringToStream) {
    std::ostringstream out;
    JSONFormatter::writeString(out, "a\"b", 3);
    JSONFormatter::writeString(out, "ignored", 0);
    JSONFormatter::writeString(out, "ignored", -4);
    EXPECT_EQ("\"a\\\"b\"\"\"\"\"", out.str());
    EXPECT_EQ("application/json", JSONFormatter::contentType());
}

TEST(JSONFormatterTest, DeepTreesAreWrittenWithoutRecursion) {
    constexpr int kDepth = 100000;
    Variant tree = 1;
    for (int i = 0; i < kDepth; ++i) {
        Variant outer;
        outer[0u] = std::move(tree);
        tree = std::move(outer);
    }
    const std::string text = JSONFormatter(0).format(tree);
    EXPECT_EQ(std::string(kDepth, '[') + "1" + std::string(kDepth, ']'), text);
    EXPECT_EQ(text, JSONFormatter(JSONFormatter::OmitNull).format(tree));
}

}  // namespace
}  // namespace base
}  // namespace quorvex
