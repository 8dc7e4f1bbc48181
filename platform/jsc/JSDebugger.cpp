#include "JSDebugger.h"

#include "JSStrings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

namespace quorvex::jsc {

namespace {

std::mutex registryMutex;
std::atomic<unsigned> registryGeneration{1};  // changes whenever the registry does
std::map<JSGlobalContextRef, JSDebugger*>& registry() {
    static auto* map = new std::map<JSGlobalContextRef, JSDebugger*>;
    return *map;
}

// The last answer of forContext on this thread, for as long as the registry
// does not change. It is kept on the heap: the engine's collector scans a
// thread's own storage with its stack for pointers to script objects, and a
// context named there stayed alive after its release (its page's whole
// heap with it) until the next lookup named another.
struct LastLookup {
    JSGlobalContextRef context = nullptr;
    JSDebugger* debugger = nullptr;
    unsigned generation = 0;
};
LastLookup& lastLookup() {
    thread_local const std::unique_ptr<LastLookup> last = std::make_unique<LastLookup>();
    return *last;
}

struct SavedState {
    struct Breakpoint {
        int id;
        std::string url;
        int line;
        std::string condition;
    };
    std::vector<Breakpoint> breakpoints;
    bool ignoreExceptions;
};
std::map<int, SavedState>& savedStates() {
    static auto* map = new std::map<int, SavedState>;
    return *map;
}
int nextToken = 0;

// Ids are unique in the process, so an id a client kept from an old context
// never names another breakpoint.
std::atomic<int> nextBreakpointId{1};
std::atomic<intptr_t> nextSourceId{1};

// A hook argument as an integer; anything that is not a finite number is 0.
long long integerArg(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t i) {
    if (i >= argc || !JSValueIsNumber(ctx, argv[i])) return 0;
    double v = JSValueToNumber(ctx, argv[i], nullptr);
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return 0;
    return static_cast<long long>(v);
}

int clampLine(long long v) {
    return v < 0 ? 0 : v > 1000000000 ? 1000000000 : static_cast<int>(v);
}

// Names are put into probe text, so only plain identifiers pass (a global
// property name can be any string).
bool isIdentifier(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '$' || c >= 0x80)) return false;
    return true;
}

const char* const kHookNames[] = {"__qv_stmt", "__qv_enter", "__qv_leave", "__qv_exc"};
constexpr const char* kHookPrefix = "__qv_";

}  // namespace

// Hooks, evaluations and stops may outlive a reset that happens inside them
// (a reload requested while stopped): the object then stays until the
// outermost of them returns.
class JSDebuggerBusy {
public:
    explicit JSDebuggerBusy(JSDebugger* d) : d_(d) { ++d_->busy_; }
    ~JSDebuggerBusy() {
        if (--d_->busy_ == 0 && d_->dead_) {
            JSGlobalContextRef ctx = d_->ctx_;
            delete d_;
            JSGlobalContextRelease(ctx);
        }
    }

private:
    JSDebugger* d_;
};

JSDebugger::JSDebugger(JSGlobalContextRef ctx) : ctx_(ctx) {
    // One protected array holds every frame's closure (slot = frame index):
    // cheaper per statement than protecting each closure.
    closures_ = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
    JSValueProtect(ctx_, closures_);
}

JSDebugger::~JSDebugger() {
    JSValueUnprotect(ctx_, closures_);
    if (reportedException_) JSValueUnprotect(ctx_, reportedException_);
}

JSDebugger* JSDebugger::forContext(JSContextRef ctx, bool create) {
    if (!ctx) return nullptr;
    JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
    // Every hook call looks its debugger up: remember the last answer of
    // this thread until the registry changes.
    LastLookup& last = lastLookup();
    const unsigned generation = registryGeneration.load(std::memory_order_acquire);
    if (global == last.context && generation == last.generation) return last.debugger;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry().find(global);
    if (it != registry().end()) {
        last = {global, it->second, registryGeneration.load(std::memory_order_relaxed)};
        return it->second;
    }
    if (!create) return nullptr;
    // The reference keeps the context's address from being reused by a new
    // context while this state is filed under it.
    JSGlobalContextRetain(global);
    auto* d = new JSDebugger(global);
    registry()[global] = d;
    registryGeneration.fetch_add(1, std::memory_order_release);
    return d;
}

void JSDebugger::destroy(JSContextRef ctx) {
    if (!ctx) return;
    JSDebugger* d = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = registry().find(JSContextGetGlobalContext(ctx));
        if (it == registry().end()) return;
        d = it->second;
        registry().erase(it);
        registryGeneration.fetch_add(1, std::memory_order_release);
    }
    if (d->busy_ > 0) {
        // Still on the stack: nothing more may stop; freed when it unwinds.
        d->dead_ = true;
        d->callback_ = nullptr;
        d->breakpoints_.clear();
        d->step_ = Step::None;
        return;
    }
    JSGlobalContextRef global = d->ctx_;
    delete d;
    JSGlobalContextRelease(global);
}

int JSDebugger::saveState(JSContextRef ctx) {
    JSDebugger* d = forContext(ctx, false);
    if (!d || (d->breakpoints_.empty() && !d->ignoreExceptions_)) return -1;
    SavedState saved;
    for (const Breakpoint& bp : d->breakpoints_)
        saved.breakpoints.push_back({bp.id, bp.url, bp.line, bp.condition});
    saved.ignoreExceptions = d->ignoreExceptions_;
    std::lock_guard<std::mutex> lock(registryMutex);
    if (nextToken == INT32_MAX) nextToken = 0;
    int token = nextToken++;
    savedStates()[token] = std::move(saved);
    return token;
}

void JSDebugger::restoreState(JSContextRef ctx, int token) {
    SavedState saved;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = savedStates().find(token);
        if (it == savedStates().end()) return;
        saved = std::move(it->second);
        savedStates().erase(it);
    }
    JSDebugger* d = forContext(ctx);
    if (!d) return;
    d->breakpoints_.clear();
    for (const auto& bp : saved.breakpoints)
        d->breakpoints_.push_back({bp.id, bp.url, bp.line, bp.condition});
    d->ignoreExceptions_ = saved.ignoreExceptions;
}

void JSDebugger::setCallback(Quorvex_BreakpointCallback callback, void* state) {
    callback_ = callback;
    callbackState_ = state;
    if (callback) installHooks();
}

void JSDebugger::installHooks() {
    if (hooksInstalled_) return;
    hooksInstalled_ = true;
    const JSObjectCallAsFunctionCallback fns[] = {hookStatement, hookEnter, hookLeave, hookException};
    JSObjectRef global = JSContextGetGlobalObject(ctx_);
    for (size_t i = 0; i < 4; ++i) {
        JSStringRef name = JSStringCreateWithUTF8CString(kHookNames[i]);
        JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx_, name, fns[i]);
        JSObjectSetProperty(
            ctx_, global, name, fn,
            kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete,
            nullptr);
        JSStringRelease(name);
    }
}

std::string JSDebugger::sourceUrl(Quorvex_SourceID source) const {
    auto it = sources_.find(source);
    return it == sources_.end() ? std::string() : it->second.url;
}

// ---------------------------------------------------------------------------
// Evaluation

JSValueRef JSDebugger::evaluate(JSStringRef script, JSObjectRef thisObject, JSStringRef url, int startingLine,
                                JSValueRef* exception) {
    JSDebuggerBusy busy(this);
    if (startingLine < 1) startingLine = 1;
    const Quorvex_SourceID id = nextSourceId++;
    platform::jsc::InstrumentedScript rewritten =
        platform::jsc::ScriptInstrumenter::instrument(toUtf8(script), static_cast<int>(id), startingLine);
    Source& source = sources_[id];
    source.url = toUtf8(url);
    if (!rewritten.instrumented) {
        // Text that does not parse runs as it is, so that the engine reports
        // the syntax error as usual.
        return runSource(id, script, thisObject, startingLine, exception);
    }
    source.scopes = std::move(rewritten.scopes);
    JSStringRef text = toJS(rewritten.text);
    JSValueRef value = runSource(id, text, thisObject, startingLine, exception);
    JSStringRelease(text);
    return value;
}

Quorvex_SourceID JSDebugger::addSource(const std::string& url,
                                       std::vector<platform::jsc::ScriptScope> scopes) {
    const Quorvex_SourceID id = nextSourceId++;
    sources_[id] = Source{url, std::move(scopes)};
    return id;
}

JSValueRef JSDebugger::runSource(Quorvex_SourceID id, JSStringRef text, JSObjectRef thisObject,
                                 int startingLine, JSValueRef* exception) {
    JSDebuggerBusy busy(this);
    installHooks();
    JSStringRef url = toJS(sourceUrl(id));
    const bool pushed = pushFrame(0, id, 0, startingLine);
    const size_t depth = frames_.size();
    JSValueRef thrown = nullptr;
    JSValueRef value = JSEvaluateScript(ctx_, text, thisObject, url, startingLine, &thrown);
    JSStringRelease(url);
    // (Without room for the script's frame it ran, but could not stop.)
    if (pushed) {
        popFramesTo(depth);
        if (thrown && frames_.size() == depth && frames_.back().hasEvaluator) {
            // The top level has no exception wrapper: stop for an exception
            // leaving the script while its frame still stands. (A script
            // that never ran a statement, e.g. one that does not parse, has
            // no place to stop at.)
            onException(0, thrown);
        }
        popFramesTo(depth - 1);
    }
    if (reportedException_) {
        JSValueUnprotect(ctx_, reportedException_);
        reportedException_ = nullptr;
    }
    // A script that made no function can be named by nothing that runs
    // later: forget it, so that hosts evaluating many small texts do not
    // pile up sources.
    auto src = sources_.find(id);
    if (src != sources_.end() && src->second.scopes.size() <= 1 && !stopped()) sources_.erase(src);
    if (exception) *exception = thrown;
    return thrown ? nullptr : value;
}

// ---------------------------------------------------------------------------
// Hooks

JSValueRef JSDebugger::hookStatement(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef*) {
    if (JSDebugger* d = forContext(ctx, false)) {
        JSDebuggerBusy busy(d);
        d->onStatement(integerArg(ctx, argc, argv, 0), clampLine(integerArg(ctx, argc, argv, 1)),
                       static_cast<double>(integerArg(ctx, argc, argv, 2)), argc > 3 ? argv[3] : nullptr);
    }
    return JSValueMakeUndefined(ctx);
}

JSValueRef JSDebugger::hookEnter(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef*) {
    JSDebugger* d = forContext(ctx, false);
    if (!d) return JSValueMakeNumber(ctx, 0);
    JSDebuggerBusy busy(d);
    long long scope = integerArg(ctx, argc, argv, 1);
    return JSValueMakeNumber(
        ctx, d->onEnter(integerArg(ctx, argc, argv, 0), scope < 0 || scope > INT32_MAX ? -1 : int(scope)));
}

JSValueRef JSDebugger::hookLeave(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                 const JSValueRef argv[], JSValueRef*) {
    if (JSDebugger* d = forContext(ctx, false)) {
        JSDebuggerBusy busy(d);
        d->onLeave(static_cast<double>(integerArg(ctx, argc, argv, 0)));
    }
    return JSValueMakeUndefined(ctx);
}

JSValueRef JSDebugger::hookException(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef*) {
    if (JSDebugger* d = forContext(ctx, false)) {
        JSDebuggerBusy busy(d);
        d->onException(static_cast<double>(integerArg(ctx, argc, argv, 0)),
                       argc > 1 ? argv[1] : JSValueMakeUndefined(ctx));
    }
    return JSValueMakeUndefined(ctx);
}

bool JSDebugger::pushFrame(double token, Quorvex_SourceID source, int scope, int line) {
    // The hooks are callable by any script: made-up frame tokens must not
    // grow the stack without end. (Real nesting ends at the engine's own
    // stack limit well before this.)
    if (frames_.size() >= kMaxFrames) return false;
    frames_.push_back(Frame{token, source, scope, line, false, 0});
    return true;
}

void JSDebugger::popFramesTo(size_t depth) {
    while (frames_.size() > depth) {
        if (frames_.back().hasEvaluator)
            JSObjectSetPropertyAtIndex(ctx_, closures_, static_cast<unsigned>(frames_.size() - 1),
                                       JSValueMakeUndefined(ctx_), nullptr);
        frames_.pop_back();
    }
    // Back in the host: a step waiting for this stack to go on ends here
    // (a step into stops at whatever script runs next).
    if (frames_.empty() && (step_ == Step::Over || step_ == Step::Finish)) step_ = Step::None;
}

size_t JSDebugger::frameFor(double token, Quorvex_SourceID source) {
    for (size_t i = frames_.size(); i > 0; --i) {
        const Frame& f = frames_[i - 1];
        // A top-level statement belongs to the innermost script frame.
        if (token == 0 ? f.token == 0 : f.token == token) {
            popFramesTo(i);  // what stood above has returned, thrown or suspended
            return i - 1;
        }
    }
    bool pushed;
    if (token == 0) {
        pushed = pushFrame(0, source, 0, 0);  // a script run without Quorvex_EvaluateScript
    } else {
        auto it = live_.find(token);
        pushed = it != live_.end() ? pushFrame(token, it->second.source, it->second.scope, 0)
                                   : pushFrame(token, source, -1, 0);
    }
    (void)pushed;  // when full, the statement counts for the innermost frame
    return frames_.size() - 1;
}

void JSDebugger::onStatement(Quorvex_SourceID source, int line, double token, JSValueRef evaluator) {
    const size_t index = frameFor(token, source);
    Frame& f = frames_[index];
    f.line = line;
    if (f.line != f.stoppedAtLine) f.stoppedAtLine = 0;
    if (evaluator) {
        // Checked when it is called: a hook must stay cheap.
        JSObjectSetPropertyAtIndex(ctx_, closures_, static_cast<unsigned>(index), evaluator, nullptr);
        f.hasEvaluator = true;
    }
    // A statement runs: whatever was thrown before has been caught.
    if (reportedException_) {
        JSValueUnprotect(ctx_, reportedException_);
        reportedException_ = nullptr;
    }
    if (quiet_ || !callback_ || stopped() || dead_) return;

    const size_t depth = frames_.size();
    const bool stepDue = (step_ == Step::Into) || (step_ == Step::Over && depth <= stepDepth_) ||
                         (step_ == Step::Finish && depth < stepDepth_);
    const Breakpoint* bp = f.stoppedAtLine == f.line ? nullptr : breakpointAt(f.source, f.line);
    if (bp && !conditionHolds(*bp, evaluatorOf(index))) bp = nullptr;
    if (!bp && !stepDue) return;
    Frame& top = frames_.back();
    top.stoppedAtLine = top.line;
    stop(top.source, top.line, bp ? Quorvex_StopBreakpoint : Quorvex_StopStep);
}

double JSDebugger::onEnter(Quorvex_SourceID source, int scope) {
    // Frames of generators that never finish are never left: keep the
    // table bounded by forgetting the oldest.
    constexpr size_t kMaxLive = 10000;
    if (live_.size() >= kMaxLive) live_.erase(live_.begin());
    const double token = nextFrame_++;
    int line = 0;
    auto it = sources_.find(source);
    if (it != sources_.end() && scope >= 0 && static_cast<size_t>(scope) < it->second.scopes.size())
        line = it->second.scopes[scope].line;
    if (pushFrame(token, source, scope, line)) live_[token] = LiveFrame{source, scope};
    return token;
}

void JSDebugger::onLeave(double token) {
    if (token == 0) return;  // no function frame has it: a top level ends with its evaluation
    live_.erase(token);
    for (size_t i = frames_.size(); i > 0; --i) {
        if (frames_[i - 1].token == token) {
            popFramesTo(i - 1);
            break;
        }
    }
}

void JSDebugger::onException(double token, JSValueRef exception) {
    if (quiet_ || !callback_ || ignoreExceptions_ || stopped() || dead_) return;
    if (reportedException_ && JSValueIsStrictEqual(ctx_, reportedException_, exception)) return;
    JSValueProtect(ctx_, exception);
    if (reportedException_) JSValueUnprotect(ctx_, reportedException_);
    reportedException_ = exception;
    // The frame the exception leaves knows the statement that threw (or
    // that called the function that did).
    const Frame& f = frames_[frameFor(token, 0)];
    stop(f.source, f.line, Quorvex_StopException);
}

const JSDebugger::Breakpoint* JSDebugger::breakpointAt(Quorvex_SourceID source, int line) const {
    if (breakpoints_.empty()) return nullptr;
    auto it = sources_.find(source);
    if (it == sources_.end()) return nullptr;
    for (const Breakpoint& bp : breakpoints_)
        if (bp.line == line && bp.url == it->second.url) return &bp;
    return nullptr;
}

bool JSDebugger::conditionHolds(const Breakpoint& bp, JSValueRef evaluator) {
    if (bp.condition.empty()) return true;
    JSStringRef condition = toJS(bp.condition);
    JSValueRef value = nullptr, exception = nullptr;
    ++quiet_;
    bool ok = callEvaluator(evaluator, condition, &value, &exception);
    --quiet_;
    JSStringRelease(condition);
    // A condition that throws does not stop the script.
    return ok && JSValueToBoolean(ctx_, value);
}

void JSDebugger::stop(Quorvex_SourceID source, int line, int kind) {
    stopDepth_ = frames_.empty() ? 1 : frames_.size();
    selectedFrame_ = 0;
    step_ = Step::None;
    ++quiet_;  // what the client evaluates while stopped does not stop again
    callback_(ctx_, source, line, kind, callbackState_);
    --quiet_;
    stopDepth_ = 0;
    selectedFrame_ = 0;
}

void JSDebugger::resume(Step step) {
    if (!stopped()) return;
    step_ = step;
    stepDepth_ = stopDepth_;
}

bool JSDebugger::ignoreExceptions(bool ignore) {
    bool previous = ignoreExceptions_;
    ignoreExceptions_ = ignore;
    return previous;
}

// ---------------------------------------------------------------------------
// Breakpoints

bool JSDebugger::setBreakpoint(const std::string& url, int line, int* id) {
    if (url.empty() || line < 0) return false;
    for (const Breakpoint& bp : breakpoints_) {
        if (bp.url == url && bp.line == line) {
            if (id) *id = bp.id;
            return true;
        }
    }
    if (breakpoints_.size() >= QUORVEX_MAX_RECORDS) return false;
    breakpoints_.push_back({nextBreakpointId++, url, line, {}});
    if (id) *id = breakpoints_.back().id;
    return true;
}

bool JSDebugger::setCondition(int id, const std::string& condition) {
    for (Breakpoint& bp : breakpoints_) {
        if (bp.id == id) {
            bp.condition = condition;
            return true;
        }
    }
    return false;
}

bool JSDebugger::removeBreakpoint(int id) {
    for (auto it = breakpoints_.begin(); it != breakpoints_.end(); ++it) {
        if (it->id == id) {
            breakpoints_.erase(it);
            return true;
        }
    }
    return false;
}

int JSDebugger::listBreakpoints(Quorvex_BreakpointRecord* records, int capacity) const {
    if (!records || capacity <= 0) return 0;
    int n = 0;
    for (const Breakpoint& bp : breakpoints_) {
        if (n >= capacity || n >= QUORVEX_MAX_RECORDS) break;
        records[n++] = {toJS(bp.url), toJS(bp.condition), bp.line};
    }
    return n;
}

int JSDebugger::breakpointIdAt(int index) const {
    return index >= 0 && static_cast<size_t>(index) < breakpoints_.size() ? breakpoints_[index].id : -1;
}

// ---------------------------------------------------------------------------
// Inspection at a stop

const JSDebugger::Frame* JSDebugger::selected() const {
    if (!stopped() || frames_.empty()) return nullptr;
    size_t depth = std::min(stopDepth_, frames_.size());
    return &frames_[depth - 1 - static_cast<size_t>(selectedFrame_)];
}

std::string JSDebugger::functionName(const Frame& f) const {
    if (f.token == 0) return {};
    auto it = sources_.find(f.source);
    if (it == sources_.end() || f.scope < 0 || static_cast<size_t>(f.scope) >= it->second.scopes.size())
        return "(anonymous)";
    return it->second.scopes[f.scope].name;
}

int JSDebugger::stackTrace(Quorvex_StackFrameRecord* records, int capacity) const {
    if (!records || capacity <= 0 || !stopped()) return 0;
    int n = 0;
    size_t depth = std::min(stopDepth_, frames_.size());
    for (size_t i = depth; i > 0 && n < capacity && n < QUORVEX_MAX_RECORDS; --i) {
        const Frame& f = frames_[i - 1];
        records[n++] = {toJS(sourceUrl(f.source)), toJS(functionName(f)), f.line};
    }
    return n;
}

void JSDebugger::selectFrame(int index) {
    if (!stopped() || index < 0) return;
    if (static_cast<size_t>(index) < std::min(stopDepth_, frames_.size())) selectedFrame_ = index;
}

std::vector<std::string> JSDebugger::identifiers() {
    std::vector<std::string> names;
    const Frame* f = selected();
    if (!f) return names;
    auto src = sources_.find(f->source);
    if (src != sources_.end()) {
        // The frame's own names, then those of each enclosing scope out to
        // the script's top level.
        const auto& scopes = src->second.scopes;
        for (int s = f->scope, guard = 0; s >= 0 && static_cast<size_t>(s) < scopes.size() && guard < 1000;
             s = scopes[s].parent, ++guard)
            names.insert(names.end(), scopes[s].identifiers.begin(), scopes[s].identifiers.end());
    }
    if (f->token == 0) {
        // At the top level also the globals of other scripts: the global
        // object's enumerable properties (the engine's own are not).
        JSPropertyNameArrayRef props = JSObjectCopyPropertyNames(ctx_, JSContextGetGlobalObject(ctx_));
        size_t n = JSPropertyNameArrayGetCount(props);
        for (size_t i = 0; i < n; ++i) names.push_back(toUtf8(JSPropertyNameArrayGetNameAtIndex(props, i)));
        JSPropertyNameArrayRelease(props);
    }
    // Only what the frame can read right now (no hooks, nothing still in
    // its temporal dead zone), each name once.
    std::vector<std::string> readable;
    for (const std::string& name : names) {
        if (!isIdentifier(name) || name.rfind(kHookPrefix, 0) == 0) continue;
        bool seen = false;
        for (const std::string& r : readable) seen = seen || r == name;
        if (seen) continue;
        JSStringRef probe = toJS("typeof " + name + ", 0");
        JSValueRef value = nullptr, exception = nullptr;
        ++quiet_;
        bool ok = callEvaluator(evaluatorOf(f - frames_.data()), probe, &value, &exception);
        --quiet_;
        JSStringRelease(probe);
        if (ok) readable.push_back(name);
    }
    return readable;
}

bool JSDebugger::evaluateInFrame(JSStringRef script, JSValueRef* value, JSValueRef* exception) {
    if (value) *value = nullptr;
    const Frame* f = selected();
    if (!f || !script) return false;
    JSDebuggerBusy busy(this);
    ++quiet_;
    bool ok = callEvaluator(evaluatorOf(f - frames_.data()), script, value, exception);
    --quiet_;
    return ok;
}

JSValueRef JSDebugger::evaluatorOf(size_t frame) const {
    if (frame >= frames_.size() || !frames_[frame].hasEvaluator) return nullptr;
    return JSObjectGetPropertyAtIndex(ctx_, closures_, static_cast<unsigned>(frame), nullptr);
}

bool JSDebugger::callEvaluator(JSValueRef evaluator, JSStringRef script, JSValueRef* value,
                               JSValueRef* exception) {
    JSValueRef thrown = nullptr, result = nullptr;
    if (evaluator && JSValueIsObject(ctx_, evaluator) &&
        JSObjectIsFunction(ctx_, JSValueToObject(ctx_, evaluator, nullptr))) {
        JSValueRef arg = JSValueMakeString(ctx_, script);
        result = JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, evaluator, nullptr), nullptr, 1, &arg,
                                        &thrown);
    } else {
        // No statement of the frame has run yet: its scope is the global one.
        result = JSEvaluateScript(ctx_, script, nullptr, nullptr, 1, &thrown);
    }
    if (exception) *exception = thrown;
    if (value) *value = thrown ? nullptr : result;
    return !thrown;
}

std::string JSDebugger::text(JSValueRef value) {
    JSStringRef s = JSValueToStringCopy(ctx_, value, nullptr);
    std::string out = toUtf8(s);
    if (s) JSStringRelease(s);
    return out;
}

}  // namespace quorvex::jsc
