// A fresh engine context per test, and helpers to run script text in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "QuorvexJSC.h"

class JSCTestContext : public ::testing::Test {
protected:
    void SetUp() override {
        group_ = Quorvex_JSContextGroupCreate();
        ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
    }
    void TearDown() override {
        JSGlobalContextRelease(ctx_);
        JSContextGroupRelease(group_);
    }

    static std::string toUtf8(JSStringRef s) {
        size_t max = JSStringGetMaximumUTF8CStringSize(s);
        std::string out(max, '\0');
        size_t n = JSStringGetUTF8CString(s, out.data(), max);
        out.resize(n ? n - 1 : 0);
        return out;
    }

    // Runs `code` and returns its value; a thrown exception fails the test.
    JSValueRef run(const std::string& code) {
        JSStringRef script = JSStringCreateWithUTF8CString(code.c_str());
        JSValueRef exception = nullptr;
        JSValueRef v = JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &exception);
        JSStringRelease(script);
        EXPECT_EQ(exception, nullptr) << "threw: " << (exception ? text(exception) : "") << "\n" << code;
        return v;
    }

    std::string text(JSValueRef v) {
        JSStringRef s = JSValueToStringCopy(ctx_, v, nullptr);
        if (!s) return "(no string)";
        std::string out = toUtf8(s);
        JSStringRelease(s);
        return out;
    }

    double number(const std::string& code) { return JSValueToNumber(ctx_, run(code), nullptr); }

    void setGlobal(const char* name, JSValueRef v) {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), key, v, kJSPropertyAttributeNone, nullptr);
        JSStringRelease(key);
    }

    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef ctx_ = nullptr;
};
