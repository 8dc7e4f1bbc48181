#include "ScriptArguments.h"

#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using OipfJavaScript::isScriptIdentifier;
using OipfJavaScript::parseArgumentList;
using OipfJavaScript::scriptStringLiteral;

TEST(ScriptArguments, ListsOfLiteralsAndBareWordsBecomeTexts) {
    const struct {
        const char* text;
        bool ok;
        std::vector<std::string> values;
    } cases[] = {
        {"", true, {}},
        {"  \t", true, {}},
        {"\"urn:a\", \"urn:b\"", true, {"urn:a", "urn:b"}},
        {"'single' ,\"double\"", true, {"single", "double"}},
        {"bare word , other", true, {"bare word", "other"}},
        {"\"a,b\"", true, {"a,b"}},
        {"\"q\\\"uote\\\\ \\n\\t\\x41\\u00e9\"", true, {"q\"uote\\ \n\tA\xC3\xA9"}},
        {"\"\\ud83d\\ude00\"", true, {"\xF0\x9F\x98\x80"}},
        {"\"\\ud83d\"", true, {"\xEF\xBF\xBD"}},
        {"\"\\u12\"", false, {}},
        {"\"open", false, {}},
        {"\"a\" \"b\"", false, {}},
        {"\"a\"); evil(); (\"", false, {}},
        {"a,,b", false, {}},
        {"a,", false, {}},
        {"\"a\\", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> values = {"stale"};
        EXPECT_EQ(parseArgumentList(c.text, values), c.ok) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(ScriptArguments, ListsAreBounded) {
    std::string many;
    for (size_t i = 0; i <= OipfJavaScript::kMaxArgumentListItems; ++i) many += i ? ",x" : "x";
    std::vector<std::string> values;
    EXPECT_FALSE(parseArgumentList(many, values));
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(parseArgumentList(std::string(OipfJavaScript::kMaxArgumentListBytes + 1, 'x'), values));
    EXPECT_TRUE(parseArgumentList(std::string(OipfJavaScript::kMaxArgumentListBytes, 'x'), values));
}

// What the script engine reads back from a literal is the text itself.
TEST(ScriptArguments, LiteralsReadBackAsTheTextInTheScriptEngine) {
    const std::string texts[] = {
        "plain",
        "",
        "\"); host.fail(1); (\"",
        "back\\slash",
        "line\nfeed\r\x01\x7F",
        "sep\xE2\x80\xA8"
        "arator\xE2\x80\xA9",
        "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "</script>",
    };
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    for (const std::string& text : texts) {
        const std::string script = "(" + scriptStringLiteral(text) + ")";
        JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
        JSValueRef exception = nullptr;
        JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 1, &exception);
        JSStringRelease(source);
        ASSERT_EQ(exception, nullptr) << script;
        ASSERT_TRUE(JSValueIsString(context, value)) << script;
        JSStringRef string = JSValueToStringCopy(context, value, nullptr);
        std::vector<char> bytes(JSStringGetMaximumUTF8CStringSize(string));
        JSStringGetUTF8CString(string, bytes.data(), bytes.size());
        JSStringRelease(string);
        EXPECT_EQ(std::string(bytes.data()), text) << script;
    }
    JSGlobalContextRelease(context);
    // Bytes that are no UTF-8 become U+FFFD, and stay inside the literal.
    EXPECT_EQ(scriptStringLiteral("a\xFF\xE2\""), "\"a\\ufffd\\ufffd\\\"\"");
}

TEST(ScriptArguments, ConstructorNamesAreScriptIdentifiers) {
    for (const char* name : {"StringCollection", "_x", "$y1"}) EXPECT_TRUE(isScriptIdentifier(name)) << name;
    for (const char* name : {"", "1x", "a.b", "X()", "a b", "new X"})
        EXPECT_FALSE(isScriptIdentifier(name)) << name;
}

}  // namespace
