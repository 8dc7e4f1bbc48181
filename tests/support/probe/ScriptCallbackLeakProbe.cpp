// A callback of ours that page script calls, for script_leaks_check.py: the
// leak checker must report what the callback loses, under the tests' lists
// (gl-leaks.supp and the engine's line built into every program that runs
// it), and report nothing when the callback hands its memory back.
//
//   zv_script_leak_probe leaking|keeping
//
// The script calls the callback 100 times; each call copies the script's
// text argument into a buffer of 200 bytes of its own, which "leaking" then
// loses and "keeping" frees. The context group lives for the process, as
// the UI's script host keeps its own, so the engine's own memory is still
// held at exit. Exit status 0, 2 for bad arguments, 3 when the script did
// not run; the checker's own status on a report.
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kBufferSize = 200;
bool losesBuffers = false;
int calls = 0;

JSValueRef copyArgument(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                        const JSValueRef arguments[], JSValueRef*) {
    char* buffer = new char[kBufferSize];
    JSStringRef text = count > 0 ? JSValueToStringCopy(context, arguments[0], nullptr) : nullptr;
    const size_t written = text ? JSStringGetUTF8CString(text, buffer, kBufferSize) : 0;
    if (text) JSStringRelease(text);
    ++calls;
    if (!losesBuffers) delete[] buffer;
    return JSValueMakeNumber(context, static_cast<double>(written));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "leaking" && mode != "keeping") {
        std::fprintf(stderr, "usage: %s leaking|keeping\n", argv[0]);
        return 2;
    }
    losesBuffers = mode == "leaking";
    static JSContextGroupRef group = JSContextGroupCreate();
    JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("copyArgument");
    JSObjectRef function = JSObjectMakeFunctionWithCallback(context, name, copyArgument);
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, function, kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(name);
    JSStringRef script = JSStringCreateWithUTF8CString(
        "var total = 0; for (var i = 0; i < 100; i++) total += copyArgument('page ' + i); total");
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    const bool ran = value && !exception && calls == 100;
    JSGlobalContextRelease(context);
    if (!ran) std::fprintf(stderr, "script leak probe: the script did not call the callback 100 times\n");
    return ran ? 0 : 3;
}
