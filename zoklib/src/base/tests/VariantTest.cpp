#include "Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TextObject.h"

namespace quorvex {
namespace base {
namespace {

using Type = Variant::Type;

Variant parseJSON(const std::string& text) {
    std::istringstream in(text);
    return Variant::fromJSON(in);
}

TEST(VariantTest, ConstructionGivesTheKind) {
    const DataBuffer buffer("ab", 2);
    struct Case {
        Variant value;
        Type type;
    } cases[] = {
        {Variant(), Type::Null},
        {Variant(static_cast<const char*>(nullptr)), Type::Null},
        {Variant(""), Type::String},
        {Variant(std::string("x")), Type::String},
        {Variant(-1), Type::Integer},
        {Variant(int64_t{1} << 40), Type::Integer},
        {Variant(2.5), Type::Double},
        {Variant(false), Type::Boolean},
        {Variant(buffer), Type::DataBuffer},
        {Variant(Variant::StringMap{}), Type::StringMap},
        {Variant(Variant::Array{}), Type::Array},
        {Variant(std::make_shared<TextObject>("t")), Type::Custom},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type, c.value.type()) << static_cast<int>(c.type);
    EXPECT_EQ(-1, Variant(-1).integer());
    EXPECT_EQ(int64_t{1} << 40, Variant(int64_t{1} << 40).integer());
}

TEST(VariantTest, CopiesAreDeepExceptForBuffersAndObjects) {
    DataBuffer buffer("ab", 2);
    Variant original;
    original["list"][0u] = "x";
    original["buffer"] = buffer;
    Variant copy = original;
    copy["list"][0u] = "changed";
    copy["new"] = 1;
    EXPECT_EQ("x", original["list"][0u].string());
    EXPECT_EQ(2u, original.size());

    // The buffer is shared: bytes appended through one holder show in all.
    buffer.append("c", 1);
    EXPECT_EQ("abc", copy["buffer"].dataBuffer().toString());
    EXPECT_EQ(copy["buffer"].dataBuffer().data(), original["buffer"].dataBuffer().data());
}

TEST(VariantTest, AssignmentFromInsideItsOwnTree) {
    Variant self = "v";
    const Variant& alias = self;
    self = alias;
    EXPECT_EQ(Variant("v"), self);

    Variant tree;
    tree["a"]["b"] = 1;
    tree["c"] = 2;
    Variant member = tree["a"];
    tree = tree["a"];
    EXPECT_EQ(member, tree);

    Variant moved;
    moved["a"][0u] = "deep";
    moved = std::move(moved["a"]);
    EXPECT_EQ(Type::Array, moved.type());
    EXPECT_EQ("deep", moved[0u].string());
}

TEST(VariantTest, KeyAccessBuildsMaps) {
    Variant value;
    value["k"];
    value["k"];
    ASSERT_EQ(Type::StringMap, value.type());
    EXPECT_EQ(1u, value.size());
    EXPECT_TRUE(value["k"].isNull());

    Variant ordered;
    for (const char* key : {"b", "a", "ab"}) ordered[key] = key;
    std::vector<std::string> keys;
    for (const auto& entry : ordered.map()) keys.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"a", "ab", "b"}), keys);

    ordered.remove("missing");
    EXPECT_EQ(3u, ordered.size());
    ordered.remove("ab");
    EXPECT_EQ(2u, ordered.size());
    EXPECT_EQ(ordered.map().end(), ordered.map().find("ab"));
}

TEST(VariantTest, IndexAccessBuildsArrays) {
    Variant value;
    value[3u];
    ASSERT_EQ(Type::Array, value.type());
    EXPECT_EQ(4u, value.size());
    value[1u] = "second";
    EXPECT_EQ(4u, value.size());
    EXPECT_EQ("second", value[1u].string());

    Variant appended;
    for (const char* text : {"x", "y", "z"}) appended[appended.size()] = text;
    ASSERT_EQ(3u, appended.size());
    appended.removeAt(0);
    EXPECT_EQ(Variant(Variant::Array{"y", "z"}), appended);
    appended.removeAt(5);
    EXPECT_EQ(2u, appended.size());
}

TEST(VariantTest, MutableAccessReplacesOtherKinds) {
    Variant text = "x";
    text["k"] = 1;
    EXPECT_EQ(Type::StringMap, text.type());
    Variant number = 5;
    number[0u] = true;
    EXPECT_EQ(Type::Array, number.type());
    EXPECT_EQ(1u, number.size());
}

TEST(VariantTest, ConstAccessNeverChangesTheValue) {
    Variant map;
    map["a"] = 1;
    const Variant& constMap = map;
    EXPECT_TRUE(constMap["missing"].isNull());
    EXPECT_EQ(&Variant::sharedNull(), &constMap["missing"]);
    EXPECT_EQ(&Variant::sharedNull(), &constMap[0u]);
    EXPECT_EQ(1u, map.size());

    const Variant text = "abc";
    EXPECT_TRUE(text["a"].isNull());
    EXPECT_EQ(Type::String, text.type());

    Variant array;
    array[1u] = 1;
    const Variant& constArray = array;
    EXPECT_TRUE(constArray[2u].isNull());
    EXPECT_TRUE(constArray[static_cast<size_t>(-1)].isNull());
    EXPECT_EQ(2u, array.size());

    const Variant integer = 4;
    EXPECT_TRUE(integer.map().empty());
    EXPECT_EQ(0u, integer.size());
    EXPECT_EQ(0u, Variant().size());
    EXPECT_EQ(0u, Variant("abc").size());
    EXPECT_FALSE(Variant("x").dataBuffer().data());
    EXPECT_EQ(0, Variant("x").dataBuffer().size());
}

TEST(VariantTest, Equality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Variant custom(std::make_shared<TextObject>("t"));
    const Variant nanValue(nan);
    DataBuffer noBytes;
    noBytes.reserve(1);
    struct Case {
        Variant a;
        Variant b;
        bool equal;
    } cases[] = {
        {Variant(), Variant(), true},
        {Variant(1), Variant(1.0), false},
        {Variant(1), Variant("1"), false},
        {Variant(1), Variant(true), false},
        {Variant(0.0), Variant(-0.0), true},
        {nanValue, nanValue, false},
        {custom, custom, false},
        {Variant(DataBuffer("ab", 2)), Variant(DataBuffer("ab", 2)), true},
        {Variant(DataBuffer("ab", 2)), Variant(DataBuffer("ac", 2)), false},
        {Variant(DataBuffer()), Variant(DataBuffer()), true},
        {Variant(DataBuffer()), Variant(noBytes), false},
        {Variant(noBytes), Variant(noBytes), true},
        {Variant(Variant::Array{1, "a"}), Variant(Variant::Array{1, "a"}), true},
        {Variant(Variant::Array{1, "a"}), Variant(Variant::Array{1}), false},
        {Variant(Variant::StringMap{{"a", 1}}), Variant(Variant::StringMap{{"a", 1}}), true},
        {Variant(Variant::StringMap{{"a", 1}}), Variant(Variant::StringMap{{"b", 1}}), false},
        {Variant(std::string("a\0b", 3)), Variant(std::string("a\0c", 3)), false},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(c.equal, c.a == c.b) << "case " << i++;
}

TEST(VariantTest, DeepTreesDieWithoutRecursion) {
    // Built by moves, which do not recurse; the destructor must not either.
    Variant tree;
    for (int i = 0; i < 200000; ++i) {
        Variant outer;
        outer[i % 2 ? "k" : "m"][0u] = std::move(tree);
        tree = std::move(outer);
    }
    tree.clear();
    EXPECT_TRUE(tree.isNull());
}

TEST(VariantTest, ConvertTable) {
    const Variant map(Variant::StringMap{{"a", 1}});
    const Variant array(Variant::Array{1, "x"});
    const DataBuffer bytes("12", 2);
    const Variant custom(std::make_shared<TextObject>("{\"x\":1}"));
    struct Case {
        const char* name;
        Variant source;
        Type wanted;
        Variant expected;
    } cases[] = {
        {"null to string", Variant(), Type::String, Variant()},
        {"null to integer", Variant(), Type::Integer, Variant()},
        {"string to string", Variant("s"), Type::String, Variant("s")},
        {"leading blank", Variant(" \t\n\v\f\r42"), Type::Integer, Variant(42)},
        {"trailing blank", Variant("42 "), Type::Integer, Variant()},
        {"plus", Variant("+7"), Type::Integer, Variant(7)},
        {"hex", Variant("0x10"), Type::Integer, Variant()},
        {"octal-looking", Variant("010"), Type::Integer, Variant(10)},
        {"minimum", Variant("-2147483648"), Type::Integer, Variant(-2147483647 - 1)},
        {"above maximum", Variant("2147483648"), Type::Integer, Variant()},
        {"far above maximum", Variant("99999999999999999999"), Type::Integer, Variant()},
        {"empty", Variant(""), Type::Integer, Variant()},
        {"sign only", Variant("-"), Type::Integer, Variant()},
        {"12x", Variant("12x"), Type::Integer, Variant()},
        {"fraction", Variant("1.5"), Type::Integer, Variant()},
        {"double 3.99", Variant(3.99), Type::Integer, Variant(3)},
        {"double -3.99", Variant(-3.99), Type::Integer, Variant(-3)},
        {"double 1e10", Variant(1e10), Type::Integer, Variant(2147483647)},
        {"double -1e10", Variant(-1e10), Type::Integer, Variant(-2147483647 - 1)},
        {"double NaN", Variant(std::nan("")), Type::Integer, Variant(0)},
        {"true to integer", Variant(true), Type::Integer, Variant(1)},
        {"array to integer", array, Type::Integer, Variant()},
        {"buffer to integer", Variant(bytes), Type::Integer, Variant(12)},
        {"2.5", Variant("2.5"), Type::Double, Variant(2.5)},
        {"2.5x", Variant("2.5x"), Type::Double, Variant()},
        {".5", Variant(".5"), Type::Double, Variant(0.5)},
        {"5.", Variant("5."), Type::Double, Variant(5.0)},
        {"exponent", Variant("-1.5E+2"), Type::Double, Variant(-150.0)},
        {"bare exponent", Variant("1e"), Type::Double, Variant()},
        {"point only", Variant("."), Type::Double, Variant()},
        {"inf word", Variant("inf"), Type::Double, Variant()},
        {"hex float", Variant("0x1p3"), Type::Double, Variant()},
        {"out of range", Variant("1e999"), Type::Double, Variant()},
        {"integer 7", Variant(7), Type::Double, Variant(7.0)},
        {"false to double", Variant(false), Type::Double, Variant(0.0)},
        {"map to double", map, Type::Double, Variant()},
        {"true text", Variant("true"), Type::Boolean, Variant(true)},
        {"false text", Variant("false"), Type::Boolean, Variant(false)},
        {"True text", Variant("True"), Type::Boolean, Variant()},
        {"0", Variant("0"), Type::Boolean, Variant(false)},
        {"0.5", Variant("0.5"), Type::Boolean, Variant(true)},
        {"empty to bool", Variant(""), Type::Boolean, Variant()},
        {"integer 0", Variant(0), Type::Boolean, Variant(false)},
        {"double NaN to bool", Variant(std::nan("")), Type::Boolean, Variant(true)},
        {"integer 42", Variant(42), Type::String, Variant("42")},
        {"map text", map, Type::String, Variant("{\"a\":1}")},
        {"array text", array, Type::String, Variant("[1,\"x\"]")},
        {"bool text", Variant(true), Type::String, Variant("true")},
        {"double text", Variant(0.1), Type::String, Variant("0.1")},
        {"buffer text", Variant(bytes), Type::String, Variant("\"12\"")},
        {"custom text", custom, Type::String, Variant("{\"x\":1}")},
        {"buffer kind gives string", Variant(42), Type::DataBuffer, Variant("42")},
        {"string to buffer kind", Variant("s"), Type::DataBuffer, Variant("s")},
        {"to array", Variant("[1]"), Type::Array, Variant()},
        {"to map", Variant(1), Type::StringMap, Variant()},
        {"to custom", Variant(1), Type::Custom, Variant()},
        {"to null", Variant(1), Type::Null, Variant()},
    };
    for (const Case& c : cases) {
        const Variant before = c.source;
        const Variant result = c.source.convert(c.wanted);
        EXPECT_EQ(c.expected.type(), result.type()) << c.name;
        if (c.expected.type() == Type::Double) {
            EXPECT_DOUBLE_EQ(c.expected.real(), result.real()) << c.name;
        } else {
            EXPECT_EQ(c.expected, result) << c.name << ": " << result.toString();
        }
        if (c.source.type() != Type::Double && c.source.type() != Type::Custom) {
            EXPECT_EQ(before, c.source) << c.name;
        }
    }
}

TEST(VariantTest, TypedAccessors) {
    bool ok = false;
    EXPECT_EQ(5, Variant((int64_t{1} << 32) + 5).integerValue(&ok, -1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(-1, Variant("12x").integerValue(&ok, -1));
    EXPECT_FALSE(ok);
    EXPECT_EQ(12, Variant("12").integerValue(&ok, -1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(1, Variant(true).integerValue(&ok));
    EXPECT_TRUE(ok);

    EXPECT_TRUE(Variant("yes").boolValue(&ok, true));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Variant("0.0").boolValue(&ok, true));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Variant("2").boolValue(&ok, false));
    EXPECT_TRUE(ok);

    EXPECT_EQ("dflt", Variant().stringValue(&ok, "dflt"));
    EXPECT_FALSE(ok);
    EXPECT_EQ("[1]", Variant(Variant::Array{1}).stringValue(&ok, "dflt"));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(7.0, Variant(7).doubleValue(&ok, -1.0));
    EXPECT_TRUE(ok);

    // A null flag pointer is fine everywhere.
    EXPECT_EQ(3, Variant("x").integerValue(nullptr, 3));
    EXPECT_EQ(3, Variant("x").mapInt("k", nullptr, 3));
}

TEST(VariantTest, MapAccessors) {
    Variant map;
    map["int"] = "17";
    map["text"] = "word";
    map["flag"] = "true";
    map["real"] = 2;
    bool ok = false;
    EXPECT_EQ(17, map.mapInt("int", &ok, -1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(-1, map.mapInt("text", &ok, -1));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(map.mapBool("flag", &ok, false));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(map.mapBool("missing", &ok, true));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Variant(5).mapBool("flag", &ok, true));
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(2.0, map.mapDouble("real", &ok, -1));
    EXPECT_TRUE(ok);
    EXPECT_EQ("word", map.mapString("text", &ok, "d"));
    EXPECT_TRUE(ok);

    EXPECT_EQ(Variant("word"), map.mapValue("text", &ok, Variant(5)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Variant(5), map.mapValue("missing", &ok, Variant(5)));
    EXPECT_FALSE(ok);
    EXPECT_EQ(Variant(5), Variant("x").mapValue("text", &ok, Variant(5)));
    EXPECT_FALSE(ok);
}

TEST(VariantTest, ToString) {
    EXPECT_EQ("x", Variant("x").toString());
    EXPECT_EQ("x", Variant("x").toString(true));
    EXPECT_EQ("null", Variant().toString());
    EXPECT_EQ("-5", Variant(-5).toString());
    Variant map;
    map["b"] = 1;
    map["a"] = Variant::Array{true};
    EXPECT_EQ("{\"a\":[true],\"b\":1}", map.toString());
    EXPECT_EQ("\n{\n   \"a\":    [\n      true\n   ], \n   \"b\": 1\n}", map.toString(true));
}

TEST(VariantTest, FromJSONStructures) {
    Variant array;
    array[0u] = 1;
    array[1u];
    array[2u] = "a";
    struct Case {
        const char* text;
        Variant expected;
    } cases[] = {
        {"{}", Variant()},
        {"[]", Variant(Variant::Array{})},
        {"[1, null, \"a\"]", array},
        {"{\"a\":{}}", Variant(Variant::StringMap{{"a", Variant()}})},
        {"{\"b\":[{}],\"a\":true}",
         Variant(Variant::StringMap{{"a", true}, {"b", Variant::Array{Variant()}}})},
        {"\"s\\u00e9\"", Variant("s\xC3\xA9")},
        {"false", Variant(false)},
        {"null", Variant()},
        {"", Variant()},
        {"x", Variant()},
        {"[1, 2", Variant()},
        {"[\"abc", Variant()},
        {"{\"a\":1,}", Variant()},
        {"7 trailing", Variant(7)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, parseJSON(c.text)) << c.text;
}

TEST(VariantTest, FromJSONNumberRule) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        Variant expected;
    } cases[] = {
        {"10", Variant(10)},
        {"0", Variant(0)},
        {"-17", Variant(-17)},
        {"-0", Variant(0)},
        {"9223372036854775807", Variant(max)},
        {"-9223372036854775808", Variant(min)},
        {"1e2", Variant(100)},
        {"1e3", Variant(1000)},
        {"1.00E+2", Variant(100)},
        {"1.0e2", Variant(100)},
        {"2500e-2", Variant(25)},
        {"0e-4", Variant(0)},
        {"0e99999999999999", Variant(0)},
        {"0.000e-99999999999999", Variant(0)},
        {"1e0", Variant(1)},
        {"922337203685477580e1", Variant(int64_t{9223372036854775800})},
        {"922337203685477581e1", Variant(9.22337203685477581e18)},
        {"-922337203685477580e1", Variant(int64_t{-9223372036854775800})},
        {"25e-1", Variant(2.5)},
        {"1e99999999999999999999", Variant()},
        {"1.0", Variant(1.0)},
        {"5.000", Variant(5.0)},
        {"1.5e2", Variant(150.0)},
        {"1.05e3", Variant(1050.0)},
        {"1.5e3", Variant(1500.0)},
        {"123e-1", Variant(12.3)},
        {"9223372036854775808", Variant(9223372036854775808.0)},
        {"1e19", Variant(1e19)},
        {"1e999", Variant()},
        {"-1e999", Variant()},
        {"1e-999", Variant(0.0)},
    };
    for (const auto& c : cases) {
        const Variant result = parseJSON(c.text);
        EXPECT_EQ(c.expected.type(), result.type()) << c.text;
        if (c.expected.type() == Type::Double) {
            EXPECT_DOUBLE_EQ(c.expected.real(), result.real()) << c.text;
        } else {
            EXPECT_EQ(c.expected, result) << c.text << " gave " << result.toString();
        }
    }
}

TEST(VariantTest, FromJSONLeavesTheRestInTheStream) {
    std::istringstream in("[1] {\"a\":2}");
    EXPECT_EQ(Variant(Variant::Array{1}), Variant::fromJSON(in));
    EXPECT_EQ(Variant(Variant::StringMap{{"a", 2}}), Variant::fromJSON(in));
    EXPECT_TRUE(Variant::fromJSON(in).isNull());
}

TEST(VariantTest, FromQueryString) {
    using Map = Variant::StringMap;
    struct Case {
        std::string query;
        bool decode;
        Map expected;
    } cases[] = {
        {"a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", true, {{"a", "2"}}},
        {"flag", true, {{"flag", ""}}},
        {"a=x+y%20z", true, {{"a", "x y z"}}},
        {"a=1&", true, {{"a", "1"}, {"", ""}}},
        {"&&", true, {{"", ""}}},
        {"=v", true, {{"", "v"}}},
        {"k%3D=v", true, {{"k=", "v"}}},
        {"a==b", true, {{"a", "=b"}}},
        {"a&b=c", true, {{"a", ""}, {"b", "c"}}},
        {" a = b ", true, {{" a ", " b "}}},
        {"", true, {}},
        {"a=x+y%20z", false, {{"a", "x+y%20z"}}},
        {"a=%41%4a%4A", true, {{"a", "AJJ"}}},
        {"a=%zz", true, {{"a", "\xEA"}}},
        {"a=b%4", true, {{"a", "b"}}},
        {"a=b%", true, {{"a", "b"}}},
        {"a%=1", true, {{"a", "1"}}},
        {"a=%00b", true, {{"a", std::string("\0b", 2)}}},
        {std::string("a=1\0&b=2", 8), true, {{"a", "1"}}},
        {std::string("\0a", 2), true, {{"", ""}}},
        {"n=12", true, {{"n", "12"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Variant(c.expected), Variant(Variant::fromQueryString(c.query, c.decode))) << c.query;
    }
}

}  // namespace
}  // namespace base
}  // namespace quorvex
