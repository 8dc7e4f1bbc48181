#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSCTestContext.h"

namespace {

using QuorvexJSC = JSCTestContext;

std::vector<JSChar> units(JSStringRef s) {
    const JSChar* p = JSStringGetCharactersPtr(s);
    return std::vector<JSChar>(p, p + JSStringGetLength(s));
}

TEST_F(QuorvexJSC, StringFromBytesKeepsExactlyTheBytesAndReplacesIllFormedUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<JSChar> expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"ascii", "ab", {'a', 'b'}},
        {"embedded NUL kept", std::string("a\0b", 3), {'a', 0, 'b'}},
        {"two- and three-byte", "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"four-byte as a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"lone continuation byte", "a\x80z", {'a', 0xFFFD, 'z'}},
        {"truncated sequence at the end", "a\xE2\x82", {'a', 0xFFFD}},
        {"truncated sequence keeps the next char", "\xE2\x82z", {0xFFFD, 'z'}},
        {"overlong form", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"invalid lead bytes", "\xFF\xFE", {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases) {
        JSStringRef s = Quorvex_JSStringCreate(c.bytes.data(), c.bytes.size());
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(units(s), c.expected) << c.name;
        JSStringRelease(s);
    }
    // Only the given length is read: no terminator needed.
    const char notTerminated[3] = {'x', 'y', 'z'};
    JSStringRef s = Quorvex_JSStringCreate(notTerminated, 2);
    EXPECT_EQ(units(s), (std::vector<JSChar>{'x', 'y'}));
    JSStringRelease(s);
    s = Quorvex_JSStringCreate(nullptr, 0);
    EXPECT_EQ(JSStringGetLength(s), 0u);
    JSStringRelease(s);
}

TEST_F(QuorvexJSC, StringWithNulSurvivesAsAScriptValue) {
    JSStringRef s = Quorvex_JSStringCreate("a\0b", 3);
    setGlobal("s", JSValueMakeString(ctx_, s));
    JSStringRelease(s);
    EXPECT_EQ(number("s.length"), 3);
    EXPECT_EQ(number("s.charCodeAt(1)"), 0);
}

TEST_F(QuorvexJSC, IsArrayOnlyForScriptArrays) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"[]", true},           {"[1,[2]]", true},
        {"new Array(3)", true}, {"({length: 1, 0: 1})", false},
        {"'abc'", false},       {"new Uint8Array(2)", false},
        {"null", false},        {"(function(){return arguments})(1)", false},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(Quorvex_JSValueIsArray(ctx_, run(code)), expected) << code;
    EXPECT_FALSE(Quorvex_JSValueIsArray(ctx_, nullptr));
}

TEST_F(QuorvexJSC, FunctionCodeGivesTheSourceTextEvenWhenToStringIsReplaced) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"(function add(a, b) { return a + b; })", "function add(a, b) { return a + b; }"},
        {"((x) => x * 2)", "(x) => x * 2"},
        {"(function () { var f = function g() {}; f.toString = function () { throw 1; }; return f; })()",
         "function g() {}"},
    };
    for (const auto& [code, expected] : cases) {
        JSObjectRef fn = JSValueToObject(ctx_, run(code), nullptr);
        JSStringRef src = Quorvex_JSFunctionCode(ctx_, fn);
        ASSERT_NE(src, nullptr) << code;
        EXPECT_EQ(toUtf8(src), expected);
        JSStringRelease(src);
    }
    JSStringRef native = Quorvex_JSFunctionCode(ctx_, JSValueToObject(ctx_, run("Math.max"), nullptr));
    ASSERT_NE(native, nullptr);
    EXPECT_NE(toUtf8(native).find("[native code]"), std::string::npos);
    JSStringRelease(native);
    EXPECT_EQ(Quorvex_JSFunctionCode(ctx_, JSValueToObject(ctx_, run("({})"), nullptr)), nullptr);
    EXPECT_EQ(Quorvex_JSFunctionCode(ctx_, nullptr), nullptr);
}

TEST_F(QuorvexJSC, HeapFiguresFollowWhatTheScriptHolds) {
    const int before = Quorvex_GarbageCollect(ctx_);
    EXPECT_GT(before, 0);
    run("var big = []; for (var i = 0; i < 200000; i++) big.push({i: i});");
    const int held = Quorvex_HeapSize(ctx_);
    EXPECT_GT(held, before + 1000000);
    run("big = null;");
    EXPECT_LT(Quorvex_GarbageCollect(ctx_), held - 1000000);
    EXPECT_EQ(Quorvex_ReleaseExecutableMemory(ctx_), 0);

    JSStringRef dump = nullptr;
    ASSERT_TRUE(Quorvex_DumpJSHeap(ctx_, &dump));
    ASSERT_NE(dump, nullptr);
    // The dump is JSON text the script side can read back.
    setGlobal("dump", JSValueMakeString(ctx_, dump));
    JSStringRelease(dump);
    EXPECT_GT(number("JSON.parse(dump).heapSize"), 0);
    EXPECT_FALSE(Quorvex_DumpJSHeap(ctx_, nullptr));
}

TEST(QuorvexJSCThreading, SetUpCallsAreHarmlessBeforeEveryContext) {
    for (int i = 0; i < 2; ++i) {
        Quorvex_JSCInitializeThreading();
        Quorvex_WTFInitializeMainThread();
        JSContextGroupRef g = Quorvex_JSContextGroupCreate();
        JSGlobalContextRef c = JSGlobalContextCreateInGroup(g, nullptr);
        EXPECT_NE(JSContextGetGlobalObject(c), nullptr);
        JSGlobalContextRelease(c);
        JSContextGroupRelease(g);
    }
    terminateJSCScavengeThread();
}

}  // namespace
