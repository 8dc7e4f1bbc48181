#include "FunctionThread.h"
#include "JsonValue.h"
#include "Variant.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvex {
namespace base {
namespace {

JsonValue parsed(const std::string& text) {
    JsonValue value(JsonValue::JsonNull);
    value.parse(text);
    return value;
}

std::string nested(int depth, const char* open, const char* inner, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

struct ParseCase {
    std::string text;
    std::string printed;
};

// Each text parsed into a fresh null value and printed; "<error>" marks an
// invalid result.
const std::vector<ParseCase>& parseCases() {
    static const std::vector<ParseCase> cases = {
        {"  {\"b\": 1, \"a\": [true, null, \"x\"]}  trailing words", "{\"a\":[true,null,\"x\"],\"b\":1}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":1}"},
        {"{\"a\":1,}", "<error>"},
        {"{\"a\" 1}", "<error>"},
        {"{\"a\":}", "{\"a\":null}"},
        {"{\"a\":,\"b\":2}", "{\"a\":null,\"b\":2}"},
        {"{a:1}", "<error>"},
        {"{}", "{}"},
        {"{ }", "{}"},
        {"[]", "[]"},
        {"[1,]", "[1,null]"},
        {"[,1]", "[null,1]"},
        {"[1,,2]", "[1,null,2]"},
        {"[,]", "[null,null]"},
        // Blanks stand between tokens only.
        {" [ 1 , 2 ] ", "[1,2]"},
        {"[1 2]", "<error>"},
        {"[1 2 . 5 e 1]", "<error>"},
        {"[1. 5]", "<error>"},
        {"[1e 5]", "<error>"},
        {"[1 ]", "[1]"},
        {"[1;2]", "<error>"},
        {"-0", "-0"},
        {"0.5", "0.5"},
        {"1e5", "1e5"},
        {"0e5", "0e5"},
        {"-1.25E-3", "-1.25E-3"},
        {"01", "0"},
        {"[01]", "<error>"},
        {"{\"a\":01}", "<error>"},
        {"1.", "<error>"},
        {"-", "<error>"},
        {"- 1", "<error>"},
        {"-1 ", "-1"},
        {"1 2", "1"},
        {"1e", "<error>"},
        {"1e+", "<error>"},
        {"+1", "null"},
        {"x", "null"},
        {"", "null"},
        {"   ", "null"},
        {"t r u e", "<error>"},
        {"[tr ue]", "<error>"},
        {"n ull", "<error>"},
        {"[true ,false ,null ]", "[true,false,null]"},
        {"false", "false"},
        {"fals", "<error>"},
        {"nul", "<error>"},
        {"nulL", "<error>"},
        {"\"\\u00e9e\"", "\"\xC3\xA9\x65\""},
        {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"\"\\uD83D \\uDE00\"", "<error>"},
        {"\"\\uD83D\\ uDE00\"", "<error>"},
        {"\"\\ud83d\"", "<error>"},
        {"\"\\ud83d\\u0041\"", "<error>"},
        {"\"\\ud83dx\"", "<error>"},
        {"\"\\udc00\"", "\"\xED\xB0\x80\""},
        {"\"\\u0041\\u07FF\\uffff\"", "\"A\xDF\xBF\xEF\xBF\xBF\""},
        {"\"a\\ufffeb\"", "\"ab\""},
        {"\"\\u00\"", "<error>"},
        {"\"\\u00g0\"", "<error>"},
        {"\"\\u 0041\"", "<error>"},
        {"\"\\x\"", "<error>"},
        {"\"\\ n\"", "<error>"},
        {"\" a \"", "\" a \""},
        {"\"\\/\\b\\f\\r\\t\\\"\\\\\"", "\"/\\b\\f\\r\\t\\\"\\\\\""},
        {"\"line\nfeed\"", "\"line\\nfeed\""},
        {std::string("\"nul\0byte\"", 10), "\"nul\\u0000byte\""},
        {"\"\xFF\xC3\"", "\"\xFF\xC3\""},
        {"\"abc", "<error>"},
        {"\"abc\\", "<error>"},
        {"[1,", "<error>"},
        {"[1", "<error>"},
        {"[", "<error>"},
        {"{", "<error>"},
        {"{\"a\"", "<error>"},
        {"{\"a\":", "<error>"},
        {"{\"a\":1", "<error>"},
        {"[[1],[2,[3]]]", "[[1],[2,[3]]]"},
        {"[1,[2,x]]", "<error>"},
        {"[1,[2,]]", "[1,[2,null]]"},
        {"[1,[2,]x]", "<error>"},
        {"{\"b\":1,\"a\":2,\"c\":{\"z\":[],\"y\":{}}}", "{\"a\":2,\"b\":1,\"c\":{\"y\":{},\"z\":[]}}"},
        {"{\"c\":1,\"a\":2,\"b\":3,\"a\":4}", "{\"a\":2,\"b\":3,\"c\":1}"},
        {"{\"a\":{},\"a\":{\"b\":1}}", "{\"a\":{}}"},
        {"{\"a\":[1],\"a\":[2,[3]],\"b\":true}", "{\"a\":[1],\"b\":true}"},
        {"{\"a\":1,\"a\":x}", "<error>"},
        {"{\"a\":1,\"a\":[1,}", "<error>"},
        {"{\"\":0,\"\\u0000\":1}", "{\"\":0,\"\\u0000\":1}"},
        {"[{},{\"k\":{}},[{}]]", "[{},{\"k\":{}},[{}]]"},
        // Long strings, with escapes around where the reader flushes its
        // runs of plain bytes.
        {"\"" + std::string(127, 'a') + "\\n" + std::string(300, 'b') + "\"",
         "\"" + std::string(127, 'a') + "\\n" + std::string(300, 'b') + "\""},
        {"\"" + std::string(128, 'a') + "\\u00e9" + std::string(128, 'b') + "\"",
         "\"" + std::string(128, 'a') + "\xC3\xA9" + std::string(128, 'b') + "\""},
        {"[\"" + std::string(256, 'a') + "\"]", "[\"" + std::string(256, 'a') + "\"]"},
        {"\"" + std::string(200, 'a'), "<error>"},
    };
    return cases;
}

TEST(JsonValueTest, ParseTable) {
    for (const ParseCase& c : parseCases()) EXPECT_EQ(c.printed, parsed(c.text).toString()) << c.text;
}

// Variant::fromJSON reads the text in one pass of its own; it must give
// what converting the parsed tree gives, and leave the stream alike.
TEST(JsonValueTest, FromJSONGivesTheTreesVariant) {
    for (const ParseCase& c : parseCases()) {
        for (const std::string& text : {c.text, c.text + " [9]", "  " + c.text + "\n"}) {
            std::istringstream treeIn(text);
            JsonValue tree(JsonValue::JsonNull);
            tree.parse(treeIn);
            Variant expected;
            tree.toVariant(expected);

            std::istringstream in(text);
            const Variant value = Variant::fromJSON(in);
            EXPECT_EQ(expected, value) << text << " gave " << value.toString();
            EXPECT_EQ(treeIn.rdstate(), in.rdstate()) << text;
            in.clear();
            treeIn.clear();
            EXPECT_EQ(treeIn.tellg(), in.tellg()) << text;
        }
    }
}

TEST(JsonValueTest, AStartThatBeginsNoValueKeepsTheTarget) {
    JsonValue value("kept");
    value.parse("x");
    EXPECT_EQ("\"kept\"", value.toString());
    JsonValue invalid;
    invalid.parse("?");
    EXPECT_FALSE(invalid.isValid());
    invalid.parse("[2]");
    EXPECT_EQ("[2]", invalid.toString());
}

TEST(JsonValueTest, ParseReadsOneValueAndLeavesTheRest) {
    std::istringstream in("01 [true]");
    JsonValue first(JsonValue::JsonNull);
    in >> first;
    EXPECT_EQ("0", first.number());
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ("1 [true]", rest);

    std::istringstream cut("[1");
    JsonValue value(JsonValue::JsonNull);
    cut >> value;
    EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(cut.fail());
    // A failed stream is not read at all.
    JsonValue untouched(JsonValue::JsonNull);
    cut >> untouched;
    EXPECT_EQ(JsonValue::JsonNull, untouched.type());
}

TEST(JsonValueTest, NestingDepthIsBounded) {
    const int limit = JsonValue::kMaxNestingDepth;
    EXPECT_EQ(JsonValue::JsonArray, parsed(nested(limit, "[", "", "]")).type());
    EXPECT_EQ(JsonValue::JsonObject, parsed(nested(limit - 1, "{\"k\":", "{}", "}")).type());
    EXPECT_FALSE(parsed(nested(limit + 1, "[", "", "]")).isValid());
    EXPECT_FALSE(parsed(nested(limit, "{\"k\":", "[]", "}")).isValid());
    EXPECT_FALSE(parsed(std::string(1000000, '[')).isValid());
    EXPECT_FALSE(parsed(nested(200000, "[{\"a\":", "1", "}]")).isValid());

    std::istringstream tooDeep(nested(limit + 1, "[", "", "]"));
    EXPECT_TRUE(Variant::fromJSON(tooDeep).isNull());
}

// Outside documents are read on service threads, whose stacks are the
// default 64 KiB: the deepest document the reader accepts must fit.
TEST(JsonValueTest, FromJSONReadsTheDeepestDocumentsOnASmallStack) {
    const int limit = JsonValue::kMaxNestingDepth;
    struct Case {
        std::string text;
        int depth;  // of the tree read, -1 for Null
    } cases[] = {
        {nested(limit, "{\"k\":", "1", "}"), limit},
        {nested(limit, "[", "\"leaf\"", "]"), limit},
        {nested(limit / 2, "[{\"a\":0,\"k\":", "true", "}]"), limit},
        {nested(limit + 1, "[", "", "]"), -1},
        {nested(limit, "{\"k\":", "[]", "}"), -1},
        {nested(100000, "[{\"k\":", "", "}]"), -1},
    };
    for (const Case& c : cases) {
        int depth = -2;
        FunctionThread reader([&] {
            std::istringstream in(c.text);
            const Variant tree = Variant::fromJSON(in);
            int levels = 0;
            for (const Variant* v = &tree; v->size() != 0; ++levels) {
                v = v->type() == Variant::Type::Array ? &v->array().front() : &v->map().rbegin()->second;
            }
            depth = tree.isNull() ? -1 : levels;
        });
        reader.Start();
        ASSERT_TRUE(reader.Wait(Time(0)).ok());
        EXPECT_EQ(c.depth, depth) << c.text.substr(0, 40);
    }
}

TEST(JsonValueTest, TreesAtTheDepthLimitCopyPrintAndConvert) {
    const std::string text = nested(JsonValue::kMaxNestingDepth / 2, "{\"k\":[", "\"leaf\"", "]}");
    const JsonValue value = parsed(text);
    ASSERT_TRUE(value.isValid());
    EXPECT_EQ(text, value.toString());
    const JsonValue copy = value.clone();
    EXPECT_EQ(value, copy);

    std::istringstream in(text);
    const Variant tree = Variant::fromJSON(in);
    const Variant treeCopy = tree;
    EXPECT_EQ(tree, treeCopy);
    EXPECT_EQ(text, treeCopy.toString());
}

TEST(JsonValueTest, HandlesShareNodes) {
    JsonValue root(JsonValue::JsonObject);
    JsonValue member = root["a"];
    member = JsonValue("x");
    EXPECT_EQ("{\"a\":\"x\"}", root.toString());

    // get() and at() read without creating.
    EXPECT_FALSE(root.get("missing").isValid());
    EXPECT_EQ(1u, root.object().size());
    EXPECT_FALSE(root.at(0).isValid());
    root.get("a").string() = "y";
    EXPECT_EQ("{\"a\":\"y\"}", root.toString());

    JsonValue shared = root;
    JsonValue clone = root.clone();
    root["b"] = JsonValue(true);
    EXPECT_EQ(root, shared);
    EXPECT_NE(root, clone);
    EXPECT_EQ("{\"a\":\"y\"}", clone.toString());

    // Assigning into a handle with a node copies into that node.
    JsonValue target(JsonValue::JsonArray);
    JsonValue alias = target;
    target = clone;
    EXPECT_EQ("{\"a\":\"y\"}", alias.toString());
    clone["a"] = JsonValue("z");
    EXPECT_EQ("{\"a\":\"y\"}", alias.toString());

    // A value of its own tree can be assigned to it.
    JsonValue tree = parsed("{\"a\":{\"b\":[1]}}");
    tree = tree.get("a");
    EXPECT_EQ("{\"b\":[1]}", tree.toString());
    const JsonValue& self = tree;
    tree = self;
    EXPECT_EQ("{\"b\":[1]}", tree.toString());

    JsonValue fromInvalid(JsonValue::JsonNull);
    JsonValue seen = fromInvalid;
    fromInvalid = JsonValue();
    EXPECT_FALSE(seen.isValid());
}

TEST(JsonValueTest, CreatingAccess) {
    JsonValue array(JsonValue::JsonArray);
    array[2] = JsonValue("third");
    EXPECT_EQ("[null,null,\"third\"]", array.toString());
    EXPECT_FALSE(array[-1].isValid());
    JsonValue invalid;
    EXPECT_FALSE(invalid["k"].isValid());
    EXPECT_FALSE(invalid[0].isValid());
    EXPECT_FALSE(invalid.isValid());

    JsonValue number(JsonValue::JsonNumber);
    EXPECT_EQ("0", number.toString());
    number["k"];
    EXPECT_EQ("{\"k\":null}", number.toString());
    number.setType(JsonValue::JsonObject);
    EXPECT_EQ("{}", number.toString());
    JsonValue handle = number;
    number.invalidate();
    EXPECT_FALSE(number.isValid());
    EXPECT_TRUE(handle.isValid());
}

TEST(JsonValueTest, PrintEscapesBytes) {
    EXPECT_EQ("\"\\u0001\x7F\xC3\xA9\\u000b\"", JsonValue("\x01\x7F\xC3\xA9\x0B").toString());
    EXPECT_EQ("<error>", JsonValue().toString());
    JsonValue array(JsonValue::JsonArray);
    array[0] = JsonValue();
    std::ostringstream out;
    out << array;
    EXPECT_EQ("[<error>]", out.str());
}

TEST(JsonValueTest, Equality) {
    EXPECT_EQ(JsonValue(), JsonValue());
    EXPECT_EQ(JsonValue(JsonValue::JsonNull), JsonValue(JsonValue::JsonNull));
    EXPECT_NE(parsed("1"), parsed("1.0"));
    EXPECT_EQ(parsed("{\"b\":[1,\"x\"],\"a\":true}"), parsed("{\"a\":true,\"b\":[1,\"x\"]}"));
    EXPECT_NE(parsed("[1,2]"), parsed("[1]"));
    EXPECT_NE(parsed("{\"a\":1}"), parsed("{\"b\":1}"));
    EXPECT_NE(JsonValue(true), JsonValue(false));
}

}  // namespace
}  // namespace base
}  // namespace quorvex
