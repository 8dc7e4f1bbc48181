// Script values to Variant and back on the real engine: the conversion
// rules, and objects built to never end (throwing getters, proxies that
// make a new object on every read, millions of keys) staying bounded; and
// the bridge requests of a page in a running UI application, answered or
// refused to the script when the hub's pool cannot take them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "IZokLib.h"
#include "LogRecorder.h"
#include "QuorvexJSC.h"
#include "ScriptAppFixture.h"
#include "ScriptBinding.h"
#include "ThreadPool.h"
#include "WaitFor.h"
#include "ZEQ.h"
#include "ZvObject.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// A context of its own, current for the test; its group lives as long as
// the process, as the engine's does.
class ScriptBindingTest : public ::testing::Test {
protected:
    ScriptBindingTest() : context(JSGlobalContextCreateInGroup(group(), nullptr)), current(context) {}
    ~ScriptBindingTest() override { JSGlobalContextRelease(context); }

    static JSContextGroupRef group() {
        static JSContextGroupRef shared = JSContextGroupCreate();
        return shared;
    }

    JSValueRef run(const std::string& script) {
        JSStringRef text = Quorvex_JSStringCreate(script.data(), script.size());
        JSValueRef thrown = nullptr;
        JSValueRef value = JSEvaluateScript(context, text, nullptr, nullptr, 0, &thrown);
        JSStringRelease(text);
        EXPECT_EQ(nullptr, thrown) << script;
        return value;
    }
    base::Variant convert(const std::string& script, int depth = -1, JSValueRef* exception = nullptr) {
        JSValueRef thrown = nullptr;
        return jsToVariant(run(script), exception ? exception : &thrown, depth);
    }
    // The JSON text of the script value the Variant becomes.
    std::string roundTrip(const base::Variant& value) {
        ProtectedJSValue made = variantToJS(value);
        JSObjectRef global = JSContextGetGlobalObject(context);
        JSStringRef name = JSStringCreateWithUTF8CString("made");
        JSObjectSetProperty(context, global, name,
                            made.value() ? made.value() : JSValueMakeUndefined(context),
                            kJSPropertyAttributeNone, nullptr);
        JSStringRelease(name);
        return convert("typeof made === 'undefined' ? 'undefined' : JSON.stringify(made)").string();
    }

    JSGlobalContextRef context;
    ScopedCurrentContext current;
};

TEST_F(ScriptBindingTest, ScriptValuesBecomeVariants) {
    const struct {
        const char* script;
        int depth;
        const char* json;
    } cases[] = {
        {"undefined", -1, "null"},
        {"null", -1, "null"},
        {"true", -1, "true"},
        {"1", -1, "1"},
        {"'t\\u00e9xt'", -1, "t\xc3\xa9xt"},
        {"({a: 1})", -1, "{\"a\":1}"},
        {"[]", -1, "null"},
        {"({})", -1, "null"},
        {"[1, 'x', [2, [3]]]", -1, "[1,\"x\",[2,[3]]]"},
        {"[1, [2]]", 0, "(Array)"},
        {"[1, 2]", 0, "[1,2]"},
        {"[1, [2, [3]]]", 1, "[1,\"(Array)\"]"},
        {"({a: {b: 1}})", 0, "(Object)"},
        {"({a: {b: {c: 1}}})", 1, "{\"a\":\"(Object)\"}"},
        {"({f: function () {}})", 0, "(Object)"},
        {"(function () { var o = {x: 1}; o.self = o; return o; })()", -1,
         "{\"self\":\"(Recursive Object reference)\",\"x\":1}"},
        {"(function () { var f = function g() { return 1; }; return {a: f, b: f}; })()", -1,
         "{\"a\":\"function g() { return 1; }\",\"b\":\"function g() { return 1; }\"}"},
        {"Symbol('s')", -1, "null"},
        {"10n", -1, "null"},
        {"({s: Symbol('s'), n: 1n})", -1, "{\"n\":null,\"s\":null}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.json, convert(c.script, c.depth).toString()) << c.script << " depth " << c.depth;
    }
    // Numbers are doubles, never integers.
    EXPECT_EQ(base::Variant::Type::Double, convert("({a: 1})")["a"].type());
}

TEST_F(ScriptBindingTest, HostileObjectsEndBounded) {
    // A getter that throws: the member is null and the exception reported.
    JSValueRef exception = nullptr;
    const base::Variant partial =
        convert("({a: 1, get b() { throw new Error('no'); }, c: 3})", -1, &exception);
    EXPECT_EQ("{\"a\":1,\"b\":null,\"c\":3}", partial.toString());
    EXPECT_NE(nullptr, exception);

    // Every read makes a new object: no cycle to cut, so only the nesting
    // limit ends it.
    const base::Variant minted = convert(
        "(function () { var h = {ownKeys: () => ['next'], getOwnPropertyDescriptor: () => ({value: 0, "
        "enumerable: true, configurable: true})}; h.get = () => new Proxy({}, h); return new Proxy({}, h); "
        "})()");
    int levels = 0;
    for (const base::Variant* level = &minted; level->type() == base::Variant::Type::StringMap;
         level = &(*level)["next"])
        ++levels;
    EXPECT_EQ(ConversionGuard::kMaxNesting, levels);

    // Two million keys: only the value budget is converted.
    const base::Variant wide = convert(
        "(function () { var keys = []; for (var i = 0; i < 2000000; ++i) keys.push('k' + i); "
        "return new Proxy({}, {ownKeys: () => keys, getOwnPropertyDescriptor: () => ({value: 1, "
        "enumerable: true, configurable: true}), get: () => 1}); })()");
    ASSERT_EQ(base::Variant::Type::StringMap, wide.type());
    EXPECT_EQ(ConversionGuard::kMaxValues, wide.map().size());

    // A wide and deep tree shares one budget.
    const base::Variant tree = convert(
        "(function () { function make(d) { if (d === 0) return 1; var o = {}; for (var i = 0; i < 10; ++i) "
        "o['m' + i] = make(d - 1); return o; } return make(7); })()");
    EXPECT_LT(tree.toString().size(), size_t(100) * ConversionGuard::kMaxValues);
}

TEST_F(ScriptBindingTest, HostileShapesConvertWithoutCrashing) {
    const struct {
        const char* script;
        int depth;
        const char* json;
        bool throws;
    } cases[] = {
        // The depth-0 look for object members reads the throwing getter too.
        {"({get a() { throw new Error('no'); }, b: 2})", 0, "{\"a\":null,\"b\":2}", true},
        // Proxies whose key list or descriptors throw: nothing to list, the
        // exception reported, and none left pending for the next evaluation
        // (each row evaluates first).
        {"new Proxy({}, {ownKeys: function () { throw new Error('keys'); }})", -1, "null", true},
        {"new Proxy({}, {ownKeys: () => ['x'], getOwnPropertyDescriptor: function () { throw new Error('d'); "
         "}})",
         -1, "null", true},
        {"(function () { var p = Proxy.revocable({a: 1}, {}); p.revoke(); return p.proxy; })()", -1, "null",
         true},
        // A new object on every read is still an object member at depth 0.
        {"new Proxy({}, {ownKeys: () => ['a', 'b'], getOwnPropertyDescriptor: () => ({value: 0, enumerable: "
         "true, configurable: true}), get: () => ({})})",
         0, "(Object)", false},
        // A getter that deletes a later member: the listed name reads undefined.
        {"(function () { var o = {}; Object.defineProperty(o, 'a', {enumerable: true, get: function () { "
         "delete o.b; return 1; }}); o.b = 2; return o; })()",
         -1, "{\"a\":1,\"b\":null}", false},
        // A getter that adds members while it is read: only the listed names.
        {"(function () { var o = {n: 0}; Object.defineProperty(o, 'grow', {enumerable: true, get: function "
         "() "
         "{ o['m' + (++o.n)] = {}; return 1; }}); return o; })()",
         -1, "{\"grow\":1,\"n\":0}", false},
    };
    for (const auto& c : cases) {
        JSValueRef exception = nullptr;
        const base::Variant value = convert(c.script, c.depth, &exception);
        EXPECT_EQ(c.json, value.toString()) << c.script;
        EXPECT_EQ(c.throws, exception != nullptr) << c.script;
    }
}

TEST_F(ScriptBindingTest, HugeArraysKeepOnlyTheValueBudget) {
    // A real array far past the budget: the result holds no more elements
    // than the budget allows, and those are the first ones.
    const base::Variant big =
        convert("(function () { var a = []; for (var i = 0; i < 300000; ++i) a.push(i); return a; })()");
    ASSERT_EQ(base::Variant::Type::Array, big.type());
    ASSERT_EQ(ConversionGuard::kMaxValues, big.array().size());
    EXPECT_EQ(0.0, big.array().front().real());
    EXPECT_EQ(double(ConversionGuard::kMaxValues - 1), big.array().back().real());
    // At depth 0 only the kept elements are looked at for objects.
    const base::Variant shallow = convert(
        "(function () { var a = []; for (var i = 0; i < 300000; ++i) a.push(i); a.push({}); return a; })()",
        0);
    ASSERT_EQ(base::Variant::Type::Array, shallow.type());
    EXPECT_EQ(ConversionGuard::kMaxValues, shallow.array().size());
}

TEST_F(ScriptBindingTest, VariantsBecomeScriptValues) {
    base::Variant nested;
    nested["list"] =
        base::Variant(base::Variant::Array{base::Variant(1), base::Variant("two"), base::Variant()});
    nested["flag"] = true;
    nested["big"] = static_cast<long long>(1) << 40;
    nested["real"] = 0.5;
    nested[""] = "empty key";
    base::Variant::Array many;
    for (int i = 0; i < 100; ++i) many.push_back(base::Variant(i));
    const struct {
        base::Variant value;
        const char* json;
    } cases[] = {
        {base::Variant(), "undefined"},
        {nested,
         "{\"\":\"empty key\",\"big\":1099511627776,\"flag\":true,\"list\":[1,\"two\",null],\"real\":0.5}"},
        {base::Variant(base::DataBuffer(std::string("bytes"))), "\"bytes\""},
        {base::Variant(base::Variant::Array()), "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, roundTrip(c.value)) << c.value.toString();
    // Past the stack buffer of short arrays.
    const base::Variant back = jsToVariant(variantToJS(base::Variant(many)).value(), nullptr, -1);
    ASSERT_EQ(100u, back.array().size());
    EXPECT_EQ(99.0, back.array()[99].real());
    // Strings keep NUL bytes both ways.
    const std::string withNul("x\0y", 3);
    EXPECT_EQ(withNul, jsToVariant(variantToJS(base::Variant(withNul)).value(), nullptr, -1).string());
}

// A bridge object whose "hold" keeps a pool worker until the test opens
// the gate; "answer" (an event with its id) and the property "value" (a
// SetProperty message) answer every request that reaches it.
class Answerer : public zeq::ZvObject {
public:
    enum Method { Answer, Hold };
    Answerer() : ZvObject("burst", properties, methods()) {}

    bool invoke(int method, const zeq::Request& request) override {
        if (method == Hold) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_holding;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return true;
        }
        if (method == Answer) {
            sendEvent("answered", request.request["id"], 0);
            return true;
        }
        return ZvObject::invoke(method, request);
    }
    bool getProperty(int, base::Variant* value) override {
        *value = 0;
        return true;
    }
    bool setProperty(int, const base::Variant&) override { return true; }

    // Waits until count requests hold a worker each.
    bool holding(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_holding >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    static const PropertyInfo properties[];
    static const MethodInfo* methods() {
        // In name order, as the lookup wants them.
        static const MethodInfo table[] = {{"answer", argumentNames("id")}, {"hold", {}}, {nullptr, {}}};
        return table;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_open = false;
};
const zeq::ZvObject::PropertyInfo Answerer::properties[] = {{"value", ReadWrite}, {nullptr, 0}};

class ScriptRequestTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        test::ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        // The page learns of the object from the hub's sync when it loads.
        ASSERT_TRUE(zeq::ZEQ::instance()->addObject("zoka", answerer));
        onUi([&] { engine().load(""); });
        ASSERT_TRUE(waitForScript("zoka.isReady() && typeof zoka.burst === 'object'"));
    }
    void TearDown() override {
        answerer->open();
        test::ScriptAppTest::TearDown();
    }

    std::shared_ptr<Answerer> answerer = std::make_shared<Answerer>();
};

// Five thousand requests at once while every pool worker is held: the hub
// queues what its pool takes and the script gets false for every other
// one, at once. Each queued request is answered once the workers go on, so
// that every request is either answered or refused, never lost; the log
// counts the refusals in a line or two instead of one line each.
TEST_F(ScriptRequestTest, ABurstPastThePoolsQueueIsAnsweredOrRefusedToTheScript) {
    const int burst = 5000;
    const int workers = ZokConfiguration::zeqThreadPoolThreadCount;
    const struct {
        const char* name;
        const char* request;   // of request number i
        const char* answered;  // of message m, the request's number or undefined
    } cases[] = {
        {"invoke", "zoka.burst.invoke('answer', {id: i})",
         "m.type === 'Event' && m.name === 'answered' ? m.data : undefined"},
        {"setProperty", "zoka.burst.setProperty('value', i)",
         "m.type === 'SetProperty' && m.property === 'value' ? m.value : undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval(std::string("var answered = {}, answers = 0, twice = 0, refused = [];"
                         "var listener = function (m) {"
                         "  if (m.object !== 'zoka.burst') return;"
                         "  var i = ") +
             c.answered +
             ";"
             "  if (i === undefined) return;"
             "  if (answered[i]) ++twice;"
             "  answered[i] = true; ++answers;"
             "};"
             "zoka.addMessageListener(listener);");
        for (int i = 0; i < workers; ++i) eval("zoka.burst.invoke('hold', {})");
        ASSERT_TRUE(answerer->holding(workers));
        quorvex::test::ScopedRecordingSink log;
        const auto logged = std::chrono::steady_clock::now();
        eval("for (var i = 0; i < " + std::to_string(burst) + "; ++i) if (" + c.request +
             " === false) refused.push(i);");
        const int refused = static_cast<int>(eval("refused.length").real());
        EXPECT_EQ(burst - base::ThreadPool::maxQueuedJobs, refused);
        answerer->open();
        EXPECT_TRUE(waitForScript("answers + refused.length === " + std::to_string(burst), 60000));
        EXPECT_TRUE(eval("twice === 0 && refused.every(function (i) { return !answered[i]; })").boolean());
        // The refusals' lines: one per interval at most while the log was
        // recorded (however slowly this machine ran the burst), never one
        // per refusal; the count of the last ones may come after.
        const size_t lines = log->texts(TRACE_THREADPOOL).size();
        EXPECT_LE(lines, 1 + static_cast<uint64_t>(quorvex::test::msSince(logged)) /
                                 base::ThreadPool::refusalLogIntervalMs)
            << log->joined(TRACE_THREADPOOL);
        eval("zoka.removeMessageListener(listener)");
        // The next case holds the workers anew.
        answerer = std::make_shared<Answerer>();
        ASSERT_TRUE(zeq::ZEQ::instance()->addObject("zoka", answerer));
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
