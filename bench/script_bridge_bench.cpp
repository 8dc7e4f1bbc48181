// Bridge calls from the page's script to a native UI object and back,
// against a plain engine callback doing the same Variant work, in the same
// run with the rounds interleaved.
//
// Bridge: zoka_platform.jscBridgeInvoke("zoka.velmar", "getRenderedFps",
// {id}) through the hub to the main UI object on the UI thread, whose
// answer event returns through the hub and the script's event connection to
// a message listener of the bridge script. "batched": a round of calls, then
// the pending batch delivered (as the UI loop does once the script returns);
// "one by one": each call's answer delivered before the next call.
// Plain: a function made with JSObjectMakeFunctionWithCallback that converts
// its arguments with jsToVariant and returns variantToJS of the same answer
// map the bridge delivers.
//
// Needs an X server: tests/support/with-xvfb build/bench/script_bridge_bench [calls per round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BenchUi.h"
#include "QuorvexJSC.h"
#include "Response.h"
#include "RuntimeFolder.h"
#include "ScriptBinding.h"
#include "ScriptEngine.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "Time.h"

using namespace quorvex;
using namespace quorvex::application;
using namespace quorvex::application::velmar;

namespace {

bench::BenchUi* g_ui = nullptr;

ScriptEngine& engine() {
    return g_ui->engine();
}

double nowNs() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_nsec);
}

// The plain counterpart of a bridge call: the arguments as the binding
// converts them, the answer as the event connection hands it over.
JSValueRef plainCall(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                     const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    JSValueRef thrown = nullptr;
    const std::string object = jsValueToString(count > 0 ? arguments[0] : nullptr, &thrown);
    const std::string method = jsValueToString(count > 1 ? arguments[1] : nullptr, &thrown);
    base::Variant request = jsToVariant(count > 2 ? arguments[2] : nullptr, &thrown, -1);
    if (thrown) {
        *exception = thrown;
        return JSValueMakeUndefined(context);
    }
    request["object"] = object;
    request["method"] = method;
    base::Variant data;
    data["id"] = static_cast<int32_t>(request["id"].real());
    data["fps"] = 0;
    const base::Variant answer =
        zeq::Response::event(object, method, std::move(data), base::Time::monoMS()).toVariant();
    return variantToJS(answer).value();
}

// Hands the pending batch of bridge messages to the script now.
JSValueRef flushEvents(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                       JSValueRef*) {
    engine().processEvents();
    return JSValueMakeUndefined(context);
}

void defineFunction(JSContextRef context, const char* name, JSObjectCallAsFunctionCallback body) {
    JSStringRef text = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), text,
                        JSObjectMakeFunctionWithCallback(context, text, body), kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(text);
}

const char* const kPage =
    "var answered = 0;"
    "zoka.addMessageListener(function (m) { if (m.name === 'getRenderedFps') ++answered; });"
    "function bridgeBatched(n) { for (var i = 0; i < n; ++i)"
    "  zoka_platform.jscBridgeInvoke('zoka.velmar', 'getRenderedFps', {id: i}); }"
    "function bridgeOneByOne(n) { for (var i = 0; i < n; ++i) {"
    "  zoka_platform.jscBridgeInvoke('zoka.velmar', 'getRenderedFps', {id: i}); benchFlush(); } }"
    "function plain(n) { for (var i = 0; i < n; ++i) {"
    "  var m = benchPlainCall('zoka.velmar', 'getRenderedFps', {id: i}); if (m.name === 'getRenderedFps') "
    "++answered; } }";

// Nanoseconds per call of one round of n calls of the script function;
// -1 when not every call was answered.
double round(const char* function, int calls, bool flushAfter) {
    return g_ui->onUi([&] {
        engine().evaluate("answered = 0;", "bench://reset");
        const std::string text = std::string(function) + "(" + std::to_string(calls) + ");";
        const double start = nowNs();
        engine().evaluate(text, "bench://round");
        if (flushAfter) engine().processEvents();
        const double ns = (nowNs() - start) / calls;
        const base::Variant answered = engine().evaluate("answered", "bench://count");
        return answered.real() == calls ? ns : -1.0;
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = 15;

    quorvex::test::TempDir folder;
    quorvex::test::useRuntimeFolder(folder.path(), "esn=BENCH-0001\nsoftwareVersion=1\n");
    bench::BenchUi ui;
    g_ui = &ui;
    const bool ready = ui.start();
    int status = 1;
    if (ready) {
        ui.onUi([] {
            JSGlobalContextRef context = engine().jscState()->context;
            defineFunction(context, "benchPlainCall", plainCall);
            defineFunction(context, "benchFlush", flushEvents);
            engine().evaluate(kPage, "bench://page");
        });
        // Warm-up: the engine's compilers and the allocators settle.
        round("bridgeBatched", calls, true);
        round("plain", calls, false);
        round("bridgeOneByOne", calls, false);
        std::vector<double> batched, oneByOne, plain;
        bool answeredAll = true;
        for (int r = 0; r < rounds; ++r) {
            batched.push_back(round("bridgeBatched", calls, true));
            plain.push_back(round("plain", calls, false));
            oneByOne.push_back(round("bridgeOneByOne", calls, false));
            answeredAll = answeredAll && batched.back() > 0 && plain.back() > 0 && oneByOne.back() > 0;
        }
        if (!answeredAll) {
            std::fprintf(stderr, "script_bridge_bench: a round lost answers\n");
        } else {
            std::printf("%d calls per round, %d interleaved rounds; ns per call (calls/s at the median)\n",
                        calls, rounds);
            const auto line = [&](const char* name, const std::vector<double>& ns) {
                std::printf("  %-22s median %8.0f  min %8.0f  (%9.0f/s)  x%.2f of plain\n", name, median(ns),
                            minimum(ns), 1e9 / median(ns), median(ns) / median(plain));
            };
            line("plain callback", plain);
            line("bridge, batched", batched);
            line("bridge, one by one", oneByOne);
            status = 0;
        }
    } else {
        std::fprintf(stderr, "script_bridge_bench: the UI application did not start\n");
    }

    return status;
}
