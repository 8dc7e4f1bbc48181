#include "ScriptWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>

#include "Log.h"
#include "ProcessEnd.h"
#include "QuorvexJSC.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// The watchdog installed by this thread (the UI thread's), or null.
thread_local ScriptWatchdog* t_installed = nullptr;

// The engine asks every interval of processor time while one script runs;
// a longer pause means the script returned and a new one entered (a run
// that was only kept off the processor looks new too, so the limit errs
// on the side of the page).
constexpr double kSameRunGap = 0.3;

constexpr uint64_t kMiB = 1024 * 1024;

// Run once per context before any page script, with the global object and
// the native check. Lengths are read once, here, and handed on as numbers,
// so that an object's valueOf or getter cannot tell the check one size and
// the engine another; an array-like or iterable source is copied in script,
// where the engine's own checks see every step.
const char kAllocationGuards[] = R"JS((function (global, allows) {
    "use strict";
    var construct = Reflect.construct, apply = Reflect.apply, define = Object.defineProperty;
    var describe = Object.getOwnPropertyDescriptor, prototypeOf = Object.getPrototypeOf;
    var arrayFrom = Array.from, iterator = Symbol.iterator, toNumber = Number, floor = Math.floor;
    var Buffer = global.ArrayBuffer;
    var bufferLength = describe(Buffer.prototype, "byteLength").get;
    var viewLength = describe(prototypeOf(global.Int8Array.prototype), "length").get;
    function size(value) {
        var n = toNumber(value);
        return n !== n ? 0 : n < 0 ? n : floor(n);
    }
    function reads(getter, value) {
        try { return apply(getter, value, []); } catch (e) { return -1; }
    }
    // Smaller blocks are left to the checks between steps, which they
    // cannot pass by much: the check reads the process's memory.
    function refuse(bytes) {
        if (bytes >= 1048576 && !allows(bytes))
            throw new RangeError("A block of " + bytes + " bytes is more than the page's memory budget allows");
    }
    function replace(name, handler) {
        var original = global[name];
        if (typeof original !== "function") return;
        var guarded = new Proxy(original, {construct: handler});
        define(original.prototype, "constructor", {value: guarded, writable: true, configurable: true});
        define(global, name, {value: guarded, writable: true, configurable: true});
    }
    function guardMethod(name, bytesOf) {
        var original = Buffer.prototype[name];
        if (typeof original !== "function") return;
        define(Buffer.prototype, name, {value: function (length) {
            var asked = length === undefined ? reads(bufferLength, this) : size(length);
            refuse(bytesOf(asked, reads(bufferLength, this)));
            return apply(original, this, length === undefined ? [] : [asked]);
        }, writable: true, configurable: true});
    }
    replace("ArrayBuffer", function (target, args, newTarget) {
        var length = size(args[0]), options = args[1];
        refuse(length);
        if (options === null || typeof options !== "object") return construct(target, [length], newTarget);
        var limit = options.maxByteLength;
        return construct(target, [length, limit === undefined ? {} : {maxByteLength: size(limit)}], newTarget);
    });
    guardMethod("resize", function (asked, held) { return asked - held; });
    guardMethod("transfer", function (asked) { return asked; });
    guardMethod("transferToFixedLength", function (asked) { return asked; });
    ["Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array",
     "Float16Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"].forEach(function (name) {
        var perElement = global[name] && global[name].BYTES_PER_ELEMENT;
        replace(name, function (target, args, newTarget) {
            var source = args[0];
            if (source === null || (typeof source !== "object" && typeof source !== "function")) {
                var length = size(source);
                refuse(length * perElement);
                return construct(target, [length], newTarget);
            }
            if (reads(bufferLength, source) >= 0) return construct(target, args, newTarget);
            var viewed = reads(viewLength, source);
            if (viewed >= 0) {
                refuse(viewed * perElement);
                return construct(target, [source], newTarget);
            }
            var values = source[iterator] != null ? arrayFrom(source) : source;
            var count = size(values.length);
            refuse(count * perElement);
            var made = construct(target, [count], newTarget);
            for (var i = 0; i < count; ++i) made[i] = values[i];
            return made;
        });
    });
    delete global.WebAssembly;
}))JS";

}  // namespace

ScriptWatchdog::ScriptWatchdog(uint64_t memoryBudget, double timeLimit)
    : m_memoryBudget(memoryBudget), m_timeLimit(timeLimit) {}

ScriptWatchdog::~ScriptWatchdog() {
    uninstall();
    {
        std::lock_guard<std::mutex> lock(m_ceilingMutex);
        m_stopping = true;
    }
    m_ceilingStop.notify_all();
    if (m_ceiling.joinable()) m_ceiling.join();
}

bool ScriptWatchdog::install(JSContextGroupRef group) {
    uninstall();
    m_lastAsked = -1;
    if (!Quorvex_SetWatchdog(group, kInterval, &ScriptWatchdog::shouldEnd, this)) {
        static bool warned = false;
        if (!warned)
            base::Log::warn(TRACE_UI_ENGINE,
                            "The script engine has no watchdog: a page that never returns "
                            "cannot be ended");
        warned = true;
        return false;
    }
    m_group = group;
    t_installed = this;
    // What the runtime held when its first page started: what pages add is
    // counted from here, and a page that ends (or navigates) cannot move it.
    if (m_baseline == 0) {
        m_baseline = residentBytes();
        if (m_memoryBudget > 0 && m_baseline > 0)
            m_ceiling = std::thread(&ScriptWatchdog::watchCeiling, this);
    }
    return true;
}

void ScriptWatchdog::uninstall() {
    if (!m_group) return;
    Quorvex_SetWatchdog(m_group, 0, nullptr, nullptr);
    m_group = nullptr;
    if (t_installed == this) t_installed = nullptr;
}

double ScriptWatchdog::now() {
    timespec clock{};
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<double>(clock.tv_sec) + static_cast<double>(clock.tv_nsec) / 1e9;
}

ScriptWatchdog* ScriptWatchdog::ofThisThread() {
    return t_installed;
}

bool ScriptWatchdog::mayWait(double& deadline) {
    deadline = std::numeric_limits<double>::infinity();
    if (velmarQuitRequested() || m_ended != None) return false;
    noteRun(now());
    if (m_timeLimit > 0) deadline = m_runStart + m_timeLimit;
    return true;
}

void ScriptWatchdog::waited(bool reachedLimit) {
    if (reachedLimit) {
        endForTime();
        return;
    }
    // Whatever the script does next is the same run.
    m_lastAsked = now();
}

uint64_t ScriptWatchdog::residentBytes() {
    // Opened once and kept: a process out of descriptors (a peer holding
    // many connections) would otherwise read no memory figures, and every
    // check would pass. Read again from its start each time; an open that
    // failed is tried again at the next reading.
    static std::atomic<int> kept{-1};
    int statm = kept.load();
    if (statm < 0) {
        statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        if (statm < 0) return 0;
        int none = -1;
        if (!kept.compare_exchange_strong(none, statm)) {
            close(statm);  // another thread's is kept
            statm = none;
        }
    }
    char text[128];
    const ssize_t length = pread(statm, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    text[length] = '\0';
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void ScriptWatchdog::watchCeiling() {
    const uint64_t ceiling = m_baseline + 2 * m_memoryBudget;
    std::unique_lock<std::mutex> lock(m_ceilingMutex);
    while (!m_ceilingStop.wait_for(lock, std::chrono::milliseconds(kCeilingIntervalMs),
                                   [this] { return m_stopping; })) {
        const uint64_t resident = residentBytes();
        if (resident <= ceiling) continue;
        // The UI thread is inside one step that nothing interrupts: the
        // line and the flush of standard streams, then the end, at once and
        // with this status (the step must not go on taking memory while an
        // exit hook waits).
        char line[256];
        std::snprintf(line, sizeof line,
                      "The page took the runtime from %" PRIu64 " MiB to %" PRIu64
                      " MiB in one step of script, past twice its memory budget of %" PRIu64
                      " MiB: the runtime ends (status %d)",
                      m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB, kOverMemoryExitStatus);
        std::fprintf(stderr, "%s\n", line);
        std::fflush(nullptr);
        base::endProcessAtOnce(kOverMemoryExitStatus);
    }
}

bool ScriptWatchdog::passedBudget() {
    if (m_memoryBudget == 0 || m_baseline == 0) return false;
    const uint64_t resident = residentBytes();
    if (resident <= m_baseline + m_memoryBudget) {
        m_overBudget = false;
        return false;
    }
    if (m_overBudget) return false;
    m_overBudget = true;
    base::Log::error(TRACE_UI_ENGINE,
                     "The page took the runtime from %" PRIu64 " MiB to %" PRIu64
                     " MiB, more than its memory budget of %" PRIu64 " MiB: it is ended",
                     m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB);
    return true;
}

bool ScriptWatchdog::guardAllocations(JSContextRef ctx) {
    JSStringRef source = JSStringCreateWithUTF8CString(kAllocationGuards);
    JSValueRef exception = nullptr;
    const JSValueRef made = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception || !made || !JSValueIsObject(ctx, made)) return false;
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.callAsFunction = &ScriptWatchdog::allowsAllocation;
    JSClassRef checkClass = JSClassCreate(&definition);
    JSObjectRef check = JSObjectMake(ctx, checkClass, this);
    JSClassRelease(checkClass);
    const JSValueRef arguments[] = {JSContextGetGlobalObject(ctx), check};
    JSObjectCallAsFunction(ctx, JSValueToObject(ctx, made, nullptr), nullptr, 2, arguments, &exception);
    return exception == nullptr;
}

JSValueRef ScriptWatchdog::allowsAllocation(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t count,
                                            const JSValueRef arguments[], JSValueRef*) {
    auto* watchdog = static_cast<ScriptWatchdog*>(JSObjectGetPrivate(function));
    const double bytes = count > 0 ? JSValueToNumber(ctx, arguments[0], nullptr) : 0;
    bool allowed = true;
    if (watchdog && bytes > 0)
        allowed = watchdog->allowsAllocation(bytes >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes));
    return JSValueMakeBoolean(ctx, allowed);
}

bool ScriptWatchdog::allowsAllocation(uint64_t bytes) {
    if (m_memoryBudget == 0 || m_baseline == 0) return true;
    const uint64_t resident = residentBytes();
    const uint64_t limit = m_baseline + m_memoryBudget;
    if (resident < limit && bytes <= limit - resident) return true;
    // The page ends for this excess: what it holds until its memory is
    // collected (or still takes before its script stops) is the same
    // excess, no reason to end the next page, the error page, again.
    m_overBudget = true;
    if (m_ended == None) {
        base::Log::error(TRACE_UI_ENGINE,
                         "The page asked for %" PRIu64 " MiB at once with the runtime from %" PRIu64
                         " MiB at %" PRIu64 " MiB, more than its memory budget of %" PRIu64
                         " MiB allows: it is ended",
                         bytes / kMiB, m_baseline / kMiB, resident / kMiB, m_memoryBudget / kMiB);
        m_ended = MemoryBudget;
    }
    return false;
}

void ScriptWatchdog::checkMemory() {
    if (m_ended == None && passedBudget()) m_ended = MemoryBudget;
}

ScriptWatchdog::Reason ScriptWatchdog::takeEnded() {
    const Reason reason = m_ended;
    m_ended = None;
    return reason;
}

std::string ScriptWatchdog::describe(Reason reason) const {
    char text[160];
    switch (reason) {
        case TimeLimit:
            std::snprintf(text, sizeof text, "The page's script ran for more than %g s without returning",
                          m_timeLimit);
            return text;
        case MemoryBudget:
            std::snprintf(text, sizeof text, "The page used more than its memory budget of %" PRIu64 " MiB",
                          m_memoryBudget / kMiB);
            return text;
        default:
            return std::string();
    }
}

bool ScriptWatchdog::shouldEnd(JSContextRef, void* state) {
    auto* watchdog = static_cast<ScriptWatchdog*>(state);
    if (!watchdog->shouldEnd()) return false;
    // The engine asks no more once it ended a script. But a host call whose
    // call into the page was ended (a getter of a value it converts) goes
    // on, with more of the page's script or back into the page's loop, so
    // the engine keeps asking and ends that too.
    Quorvex_SetWatchdog(watchdog->m_group, kInterval, &ScriptWatchdog::shouldEnd, watchdog);
    return true;
}

bool ScriptWatchdog::shouldEnd() {
    if (velmarQuitRequested()) return true;
    if (m_ended != None) return true;  // the page is to end: nothing of it goes on
    if (passedBudget()) {
        m_ended = MemoryBudget;
        return true;
    }
    const double at = now();
    noteRun(at);
    if (m_timeLimit > 0 && at - m_runStart >= m_timeLimit) {
        endForTime();
        return true;
    }
    return false;
}

void ScriptWatchdog::noteRun(double at) {
    if (m_lastAsked < 0 || at - m_lastAsked > kSameRunGap) m_runStart = at - kInterval;
    m_lastAsked = at;
}

void ScriptWatchdog::endForTime() {
    base::Log::error(TRACE_UI_ENGINE,
                     "The page's script ran for more than %g s without returning: it is ended", m_timeLimit);
    m_ended = TimeLimit;
    m_lastAsked = -1;
}

void ScriptWatchdogTimer::timerFired() {
    m_engine->checkWatchdog();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
