// Strings, values, memory and deferred work on the public engine API.
#include "QuorvexJSC.h"

#include <alloca.h>
#include <dlfcn.h>
#include <glib.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Appends the UTF-16 form of `bytes`. Each ill-formed sequence becomes one
// U+FFFD, consuming its longest valid prefix (the replacement practice
// browsers and the standard's decoder use), so no input byte is lost
// silently and none swallows the character after it.
void appendUtf16(const unsigned char* s, size_t n, std::vector<JSChar>& out) {
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        const unsigned b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<JSChar>(b));
            ++i;
            continue;
        }
        int need;
        unsigned lo = 0x80, hi = 0xBF, cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n && s[j] >= lo && s[j] <= hi) {
            cp = (cp << 6) | (s[j] & 0x3F);
            ++j;
            ++got;
            lo = 0x80;
            hi = 0xBF;
        }
        if (got < need) {
            out.push_back(0xFFFD);
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<JSChar>(cp));
        }
        i = j;
    }
}

// How much of the thread's stack below a collection's caller is cleared
// before the collection, and how much of the stack is left untouched at
// its far end (a thread near the end of its stack clears less, or none).
constexpr uintptr_t kClearedStackBytes = 64 * 1024;
constexpr uintptr_t kStackReserveBytes = 32 * 1024;

// The lowest address of this thread's stack, looked up once per thread;
// 0 when it cannot be had.
uintptr_t stackLowEnd() {
    thread_local uintptr_t low = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t{0};
        void* address = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<uintptr_t>(address) : uintptr_t{0};
    }();
    return low;
}

// The collector takes every word of the stack it runs over that looks like
// a pointer to a script object as a reference to it. Below its caller that
// stack still holds what earlier, deeper calls left there: a page's script
// that ran inside an event (its objects, the bodies it held) stays alive
// through such words long after the page ended, until a collection that
// happens to run over other words (the next timed one, half a minute or
// more later). Zeroing the stack the collection is about to use leaves it
// only the words its own calls write.
// Uninstrumented, so that the words cleared are the thread's own stack
// even where the address checker keeps instrumented frames elsewhere.
[[gnu::noinline, gnu::no_sanitize_address]] void clearStackBelowCaller() {
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uintptr_t low = stackLowEnd();
    if (low == 0 || here <= low + kStackReserveBytes) return;
    const size_t words = std::min(kClearedStackBytes, here - low - kStackReserveBytes) / sizeof(uintptr_t);
    volatile uintptr_t* stack = static_cast<volatile uintptr_t*>(alloca(words * sizeof(uintptr_t)));
    for (size_t i = 0; i < words; ++i) stack[i] = 0;
}

// Functions the engine library exports but declares in no public header.
// They are looked up by name so that a build without them still works
// (with the fallbacks below).
using SyncCollectFn = void (*)(JSContextRef);
using MemoryStatsFn = JSObjectRef (*)(JSContextRef);

template <typename Fn>
Fn engineSymbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

SyncCollectFn syncCollect() {
    static const SyncCollectFn fn = engineSymbol<SyncCollectFn>("JSSynchronousGarbageCollectForDebugging");
    return fn;
}

using SetTimeLimitFn = void (*)(JSContextGroupRef, double, Quorvex_WatchdogCallback, void*);

SetTimeLimitFn setTimeLimit() {
    static const SetTimeLimitFn fn = engineSymbol<SetTimeLimitFn>("JSContextGroupSetExecutionTimeLimit");
    return fn;
}

// One group's watchdog. The engine calls back once per limit it is given:
// a callback that lets the script go on gives it the next interval.
struct Watchdog {
    JSContextGroupRef group = nullptr;
    double interval = 0;
    Quorvex_WatchdogCallback callback = nullptr;
    void* state = nullptr;
};

std::mutex& watchdogsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<JSContextGroupRef, std::unique_ptr<Watchdog>>& watchdogs() {
    static std::map<JSContextGroupRef, std::unique_ptr<Watchdog>> entries;
    return entries;
}

// The answer of a watchdog taken off: a check that was already due still
// comes, and the engine ends the script when it finds no callback to ask.
bool goOn(JSContextRef, void*) {
    return false;
}

bool watchdogFired(JSContextRef ctx, void* data) {
    auto* watchdog = static_cast<Watchdog*>(data);
    if (watchdog->callback(ctx, watchdog->state)) return true;
    setTimeLimit()(watchdog->group, watchdog->interval, &watchdogFired, watchdog);
    return false;
}

MemoryStatsFn memoryStats() {
    static const MemoryStatsFn fn = engineSymbol<MemoryStatsFn>("JSGetMemoryUsageStatistics");
    return fn;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(ctx, object, key, &exception);
    JSStringRelease(key);
    return exception ? nullptr : value;
}

int clampToInt(double v) {
    if (!(v > 0)) return 0;
    return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

int mallocInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(info.uordblks);
}

// The GLib main context the engine's deferred work of this thread lands on.
// The engine's run loop for a thread takes the thread-default context that
// is pushed when the thread's first engine object is made, and keeps it; with
// none pushed it makes a private one that nobody could pump. So before the
// first group or context of a thread we push a context of our own, and the
// pump iterates that one.
struct ThreadMainContext {
    GMainContext* context = nullptr;
    bool ours = false;
    ~ThreadMainContext() {
        if (!context) return;
        if (ours) g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};
thread_local ThreadMainContext threadMainContext;

#if defined(__SANITIZE_ADDRESS__)
// Whether instrumented functions take their frames from the address
// checker's own memory (its stack-use-after-return mode); read by every
// instrumented function as it starts.
extern "C" int __asan_option_detect_stack_use_after_return;
#endif

// The collector finds what native code holds by scanning the thread's stack
// and registers, and nothing else. The address checker's
// stack-use-after-return mode moves the locals of instrumented functions
// (ours) into frames it allocates elsewhere, where the collector never looks:
// an object only such a local refers to is freed beneath its holder. A
// process that runs the engine keeps its frames on the thread's stack from
// the engine's start on; frames made before stay where they are until they
// return.
void keepFramesOnTheThreadsStack() {
#if defined(__SANITIZE_ADDRESS__)
    __atomic_store_n(&__asan_option_detect_stack_use_after_return, 0, __ATOMIC_RELAXED);
#endif
}

void setUpThreadMainContext() {
    keepFramesOnTheThreadsStack();
    ThreadMainContext& t = threadMainContext;
    if (t.context) return;
    if (GMainContext* existing = g_main_context_get_thread_default()) {
        t.context = g_main_context_ref(existing);  // set up by someone else: pump theirs
        return;
    }
    t.context = g_main_context_new();
    t.ours = true;
    g_main_context_push_thread_default(t.context);
}

// Makes the calling thread the engine's main thread, once per process. The
// engine keeps work of its own for its main thread's run loop (its memory
// pressure handling, made on the first timed full collection, and what it
// calls there): with no main thread set up, that run loop does not exist
// and the first such collection crashes. The main run loop is the calling
// thread's engine run loop, so it runs on the thread's main context.
void setUpEngineMainThread() {
    using InitializeFn = void (*)();
    static std::once_flag once;
    std::call_once(once, [] {
        // WTF::initializeMainThread(), which the engine exports without a
        // C declaration.
        if (auto initialize = engineSymbol<InitializeFn>("_ZN3WTF20initializeMainThreadEv")) initialize();
    });
}

// The engine runs a group's promise jobs (promise reactions, the steps of
// async functions) whenever the host's outermost call into it returns, one
// after another, each as a run of script of its own: its watchdog starts
// timing anew with every job, so jobs that each queue the next are never
// ended, and hold the thread for ever. A hold keeps the jobs for
// Quorvex_RunMicrotasks, which runs them all inside one call of ours: one
// run, which the watchdog times and ends. The holding is the engine's own
// delay of its job runs, a C++ object of one reference to the engine's VM
// (the VM is what a group stands for), made, counted and let go through
// the engine's exported members.
class JobHold {
public:
    static JobHold* of(JSContextGroupRef group) {
        std::lock_guard<std::mutex> lock(mutex());
        auto it = holds().find(group);
        return it == holds().end() ? nullptr : it->second.get();
    }

    static bool hold(JSContextGroupRef group) {
        if (!group || !engine().supported()) return false;
        std::lock_guard<std::mutex> lock(mutex());
        std::unique_ptr<JobHold>& entry = holds()[group];
        if (!entry) entry.reset(new JobHold(group));
        return true;
    }

    // Runs what is held, and what that queues, until none is left or the
    // run is ended: the engine runs the jobs when its delay count falls to
    // 0, and the hold is taken again at once.
    void runHeld() {
        engine().release(m_scope);
        engine().retake(m_scope);
    }

private:
    // The engine's members, looked up once.
    struct Members {
        using Make = void (*)(void* scope, void* vm);
        using Change = void (*)(void* scope);
        Make make = engineSymbol<Make>("_ZN3JSC2VM24DrainMicrotaskDelayScopeC1ERS0_");
        Change retake = engineSymbol<Change>("_ZN3JSC2VM24DrainMicrotaskDelayScope9incrementEv");
        Change release = engineSymbol<Change>("_ZN3JSC2VM24DrainMicrotaskDelayScope9decrementEv");
        bool supported() const { return make && retake && release; }
    };
    static const Members& engine() {
        static const Members members;
        return members;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    // Never destroyed: a hold lasts as long as the process.
    static std::map<JSContextGroupRef, std::unique_ptr<JobHold>>& holds() {
        static auto* entries = new std::map<JSContextGroupRef, std::unique_ptr<JobHold>>;
        return *entries;
    }

    explicit JobHold(JSContextGroupRef group) {
        engine().make(m_scope, const_cast<OpaqueJSContextGroup*>(group));
    }

    // The engine's object: one pointer, given room to spare.
    alignas(void*) unsigned char m_scope[4 * sizeof(void*)] = {};
};

// A run of held jobs is not started again from inside one.
thread_local bool t_runningJobs = false;

JSValueRef runHeldJobs(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    if (JobHold* hold = JobHold::of(JSContextGetGroup(ctx))) hold->runHeld();
    return JSValueMakeUndefined(ctx);
}

#if defined(__SANITIZE_THREAD__)
// The engine's collector stops every thread that uses the engine with a
// signal whose handler waits, in sigsuspend, for a second signal that lets
// the thread go on. The race detector runs a handler late, at the thread's
// next interceptor, and after such a handler leaves the thread with every
// signal blocked: the next stop is never answered (nor is any stop of a
// thread asleep in a futex it does not see), and the collector waits for
// ever. Race-detector builds hand that one signal to the kernel directly.
// The handler is the engine's own code, which the detector does not see.
void deliverEngineStopSignalDirectly() {
    static std::once_flag once;
    std::call_once(once, [] {
        typedef int (*Sigaction)(int, const struct sigaction*, struct sigaction*);
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        Sigaction direct = libc ? reinterpret_cast<Sigaction>(dlsym(libc, "sigaction")) : nullptr;
        // The signal the engine takes, as it chooses it.
        const char* chosen = std::getenv("JSC_SIGNAL_FOR_GC");
        const int number = chosen ? std::atoi(chosen) : SIGUSR1;
        struct sigaction engine {};
        if (direct && sigaction(number, nullptr, &engine) == 0 && engine.sa_handler != SIG_DFL &&
            engine.sa_handler != SIG_IGN)
            direct(number, &engine, nullptr);
        if (libc) dlclose(libc);
    });
}
#endif

}  // namespace

extern "C" {

void Quorvex_JSCInitializeThreading(void) {
    setUpThreadMainContext();
}
void Quorvex_WTFInitializeMainThread(void) {
    setUpThreadMainContext();
    setUpEngineMainThread();
}
void terminateJSCScavengeThread(void) {}

JSContextGroupRef Quorvex_JSContextGroupCreate(void) {
    // Creating the group makes the thread's engine run loop: the deferred
    // work context must be in place before that.
    setUpThreadMainContext();
    JSContextGroupRef group = JSContextGroupCreate();
#if defined(__SANITIZE_THREAD__)
    deliverEngineStopSignalDirectly();
#endif
    return group;
}

JSStringRef Quorvex_JSStringCreate(const char* bytes, size_t length) {
    std::vector<JSChar> utf16;
    if (bytes && length) appendUtf16(reinterpret_cast<const unsigned char*>(bytes), length, utf16);
    // A null character pointer makes a null string, which crashes the
    // engine when used as a property name; an empty one must be real.
    static const JSChar none = 0;
    return JSStringCreateWithCharacters(utf16.empty() ? &none : utf16.data(), utf16.size());
}

bool Quorvex_JSValueIsArray(JSContextRef ctx, JSValueRef value) {
    return ctx && value && JSValueIsArray(ctx, value);
}

JSStringRef Quorvex_JSFunctionCode(JSContextRef ctx, JSObjectRef function) {
    if (!ctx || !function || !JSObjectIsFunction(ctx, function)) return nullptr;
    // Function.prototype.toString of this context rather than the function's
    // own "toString", which the script may have replaced or made throw.
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSValueRef ctor = property(ctx, global, "Function");
    if (!ctor || !JSValueIsObject(ctx, ctor)) return nullptr;
    JSValueRef proto = property(ctx, JSValueToObject(ctx, ctor, nullptr), "prototype");
    if (!proto || !JSValueIsObject(ctx, proto)) return nullptr;
    JSValueRef toString = property(ctx, JSValueToObject(ctx, proto, nullptr), "toString");
    if (!toString || !JSValueIsObject(ctx, toString)) return nullptr;
    JSObjectRef fn = JSValueToObject(ctx, toString, nullptr);
    if (!JSObjectIsFunction(ctx, fn)) return nullptr;
    JSValueRef exception = nullptr;
    JSValueRef text = JSObjectCallAsFunction(ctx, fn, function, 0, nullptr, &exception);
    if (exception || !text || !JSValueIsString(ctx, text)) return nullptr;
    return JSValueToStringCopy(ctx, text, nullptr);
}

int Quorvex_HeapSize(JSContextRef ctx) {
    if (ctx && memoryStats()) {
        JSObjectRef stats = memoryStats()(ctx);
        JSValueRef size = stats ? property(ctx, stats, "heapSize") : nullptr;
        if (size && JSValueIsNumber(ctx, size)) return clampToInt(JSValueToNumber(ctx, size, nullptr));
    }
    return mallocInUse();
}

int Quorvex_GarbageCollect(JSContextRef ctx) {
    if (!ctx) return 0;
    if (syncCollect()) {
        clearStackBelowCaller();
        syncCollect()(ctx);
    } else {
        JSGarbageCollect(ctx);  // only a request: it runs from the deferred work
    }
    return Quorvex_HeapSize(ctx);
}

void Quorvex_DisableCollectionTimers(void) {
    using DisableFn = void (*)();
    if (const DisableFn disable = engineSymbol<DisableFn>("JSDisableGCTimer")) disable();
}

int Quorvex_ReleaseExecutableMemory(JSContextRef ctx) {
    Quorvex_GarbageCollect(ctx);
    return 0;
}

bool Quorvex_DumpJSHeap(JSContextRef ctx, JSStringRef* text) {
    if (!text) return false;
    *text = nullptr;
    if (!ctx) return false;
    if (memoryStats()) {
        JSObjectRef stats = memoryStats()(ctx);
        if (stats) *text = JSValueCreateJSONString(ctx, stats, 2, nullptr);
    }
    if (!*text) {
        std::string json = "{\n  \"mallocInUse\": " + std::to_string(mallocInUse()) + "\n}";
        *text = JSStringCreateWithUTF8CString(json.c_str());
    }
    return *text != nullptr;
}

bool Quorvex_SetWatchdog(JSContextGroupRef group, double intervalSeconds, Quorvex_WatchdogCallback callback,
                         void* state) {
    if (!group || !setTimeLimit()) return false;
    std::lock_guard<std::mutex> lock(watchdogsMutex());
    auto& entries = watchdogs();
    if (!callback) {
        // No limit, rather than a cleared one: the script of the group that
        // runs beneath this call (a page replaced from inside its script)
        // goes on.
        setTimeLimit()(group, std::numeric_limits<double>::infinity(), &goOn, nullptr);
        entries.erase(group);
        return true;
    }
    if (!(intervalSeconds > 0)) return false;
    std::unique_ptr<Watchdog>& entry = entries[group];
    if (!entry) entry = std::make_unique<Watchdog>();
    entry->group = group;
    entry->interval = intervalSeconds;
    entry->callback = callback;
    entry->state = state;
    setTimeLimit()(group, intervalSeconds, &watchdogFired, entry.get());
    return true;
}

bool Quorvex_TakePendingStop(JSContextRef ctx) {
    if (!ctx) return false;
    // The engine looks for a stop at every turn of a loop.
    JSStringRef step = JSStringCreateWithUTF8CString("(function () { for (var i = 0; i < 2; ++i) {} })()");
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, step, nullptr, nullptr, 1, &exception);
    JSStringRelease(step);
    return exception != nullptr;
}

bool Quorvex_HoldMicrotasks(JSContextGroupRef group) {
    return JobHold::hold(group);
}

bool Quorvex_RunMicrotasks(JSContextRef ctx, JSValueRef* exception) {
    if (exception) *exception = nullptr;
    JobHold* hold = ctx ? JobHold::of(JSContextGetGroup(ctx)) : nullptr;
    if (!hold || t_runningJobs) return true;
    t_runningJobs = true;
    // A function of ours, called from here, is the one run the jobs make:
    // the engine runs them inside it.
    JSObjectRef run = JSObjectMakeFunctionWithCallback(ctx, nullptr, &runHeldJobs);
    JSValueRef thrown = nullptr;
    JSObjectCallAsFunction(ctx, run, nullptr, 0, nullptr, &thrown);
    t_runningJobs = false;
    if (exception) *exception = thrown;
    return thrown == nullptr;
}

int Quorvex_PumpDeferredWork(void) {
    // Bounded, so that a source that is always ready cannot hold the UI loop.
    constexpr int kMaxRounds = 64;
    GMainContext* context = threadMainContext.context;  // null: the global default
    int rounds = 0;
    while (rounds < kMaxRounds && g_main_context_iteration(context, FALSE)) ++rounds;
    return rounds;
}

}  // extern "C"
