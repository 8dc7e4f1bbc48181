#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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

TEST_F(QuorvexJSC, EmptyStringServesAsAPropertyName) {
    JSStringRef name = Quorvex_JSStringCreate("", 0);
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    JSObjectSetProperty(ctx_, global, name, JSValueMakeNumber(ctx_, 7), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    EXPECT_EQ(number("this['']"), 7);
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

// Objects of a class whose finalizer counts them by the tag each carries.
constexpr int kHeldTag = 1;
constexpr int kDroppedTag = 2;
int finalizedWithTag[3];
void countFinalized(JSObjectRef object) {
    ++finalizedWithTag[reinterpret_cast<intptr_t>(JSObjectGetPrivate(object))];
}

[[gnu::noinline]] void makeTagged(JSContextRef ctx, JSClassRef tagged, int tag, JSObjectRef* into,
                                  size_t count) {
    for (size_t i = 0; i < count; ++i)
        into[i] = JSObjectMake(ctx, tagged, reinterpret_cast<void*>(static_cast<intptr_t>(tag)));
}

[[gnu::noinline]] void makeDropped(JSContextRef ctx, JSClassRef tagged, size_t count) {
    std::vector<JSObjectRef> dropped(count);
    makeTagged(ctx, tagged, kDroppedTag, dropped.data(), count);
}

// The collector finds what native code holds by scanning the thread's stack:
// an object that only a local of a native frame refers to lives as long as
// that frame, under every build's settings (the address checker's
// stack-use-after-return mode among them, which moves instrumented frames
// elsewhere unless the engine's start keeps them on the stack).
TEST_F(QuorvexJSC, WhatANativeFramesLocalsHoldLivesThroughAFullCollection) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Tagged";
    definition.finalize = countFinalized;
    JSClassRef tagged = JSClassCreate(&definition);
    std::fill(std::begin(finalizedWithTag), std::end(finalizedWithTag), 0);
    constexpr size_t kCount = 64;
    JSObjectRef held[kCount] = {};
    makeTagged(ctx_, tagged, kHeldTag, held, kCount);
    makeDropped(ctx_, tagged, kCount);
    Quorvex_GarbageCollect(ctx_);
    // The collection ran and swept: what nothing holds any more went.
    EXPECT_GT(finalizedWithTag[kDroppedTag], 0);
    EXPECT_EQ(finalizedWithTag[kHeldTag], 0) << "of " << kCount << " objects held by this frame";
    if (finalizedWithTag[kHeldTag] == 0) {
        for (JSObjectRef object : held) EXPECT_TRUE(JSValueIsObjectOfClass(ctx_, object, tagged));
    }
    JSClassRelease(tagged);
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
