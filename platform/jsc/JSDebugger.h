// The runtime side of the line debugger of one script context.
//
// Scripts run rewritten by ScriptInstrumenter (see Quorvex_EvaluateScript);
// the rewritten text calls hook functions that this class installs on the
// context's global object (ScriptInstrumenter.h describes each call):
//   __qv_stmt(sourceId, line, frame, evalInFrame)  before a statement
//   __qv_enter(sourceId, scope) -> frame          on entry to a function
//   __qv_leave(frame)                              on every exit of it
//   __qv_exc(frame, exception)                     an exception leaves it
// From these it keeps a shadow stack of frames (with each frame's latest
// evaluation closure), decides breakpoints, conditions and steps, and calls
// the stop callback. Lines are lines of the evaluated text counted from the
// evaluation's starting line. Everything runs on the thread of the context.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuorvexJSC.h"
#include "ScriptInstrumenter.h"

namespace quorvex::jsc {

class JSDebugger {
public:
    // The debugger of `ctx`'s global context, made on first use (holding a
    // reference on the context until `destroy`), or null for a null context.
    static JSDebugger* forContext(JSContextRef ctx, bool create = true);
    // Forgets the context's debugger and drops the reference it held.
    static void destroy(JSContextRef ctx);

    // Saved breakpoints and settings, for a later context of the process.
    static int saveState(JSContextRef ctx);
    static void restoreState(JSContextRef ctx, int token);

    ~JSDebugger();

    void setCallback(Quorvex_BreakpointCallback callback, void* state);

    JSValueRef evaluate(JSStringRef script, JSObjectRef thisObject, JSStringRef url, int startingLine,
                        JSValueRef* exception);
    std::string sourceUrl(Quorvex_SourceID source) const;
    // A source of already rewritten text, and its evaluation: what
    // `evaluate` does after the rewriting (tests drive the hooks with it).
    Quorvex_SourceID addSource(const std::string& url, std::vector<platform::jsc::ScriptScope> scopes);
    JSValueRef runSource(Quorvex_SourceID id, JSStringRef text, JSObjectRef thisObject, int startingLine,
                         JSValueRef* exception);

    bool setBreakpoint(const std::string& url, int line, int* id);
    bool setCondition(int id, const std::string& condition);
    bool removeBreakpoint(int id);
    int listBreakpoints(Quorvex_BreakpointRecord* records, int capacity) const;
    int breakpointIdAt(int index) const;

    bool stopped() const { return stopDepth_ > 0; }
    size_t frameCount() const { return frames_.size(); }
    size_t sourceCount() const { return sources_.size(); }
    static constexpr size_t kMaxFrames = 20000;
    int stackTrace(Quorvex_StackFrameRecord* records, int capacity) const;
    std::vector<std::string> identifiers();
    bool evaluateInFrame(JSStringRef script, JSValueRef* value, JSValueRef* exception);
    int currentFrame() const { return stopped() ? selectedFrame_ : 0; }
    void selectFrame(int index);

    enum class Step { None, Into, Over, Finish };
    void resume(Step step);
    bool ignoreExceptions(bool ignore);

private:
    struct Breakpoint {
        int id;
        std::string url;
        int line;
        std::string condition;
    };
    struct Frame {
        double token;  // what __qv_enter returned; 0 for a script's top level
        Quorvex_SourceID source;
        int scope;  // index into the source's scopes; -1 unknown
        int line;
        bool hasEvaluator;  // its closure is in closures_ (after its first statement)
        int stoppedAtLine;  // the line this frame last stopped at, while on it
    };
    struct Source {
        std::string url;
        std::vector<platform::jsc::ScriptScope> scopes;
    };
    struct LiveFrame {  // a function frame entered and not yet left
        Quorvex_SourceID source;
        int scope;
    };

    friend class JSDebuggerBusy;
    explicit JSDebugger(JSGlobalContextRef ctx);
    void installHooks();
    static JSValueRef hookStatement(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
    static JSValueRef hookEnter(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                JSValueRef*);
    static JSValueRef hookLeave(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                JSValueRef*);
    static JSValueRef hookException(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);

    void onStatement(Quorvex_SourceID source, int line, double frame, JSValueRef evaluator);
    double onEnter(Quorvex_SourceID source, int scope);
    void onLeave(double frame);
    void onException(double frame, JSValueRef exception);
    bool pushFrame(double token, Quorvex_SourceID source, int scope, int line);
    void popFramesTo(size_t depth);
    // The index of the frame a hook names; brings it back on top when it
    // was suspended (a resumed generator or async function).
    size_t frameFor(double token, Quorvex_SourceID source);
    const Breakpoint* breakpointAt(Quorvex_SourceID source, int line) const;
    bool conditionHolds(const Breakpoint& bp, JSValueRef evaluator);
    void stop(Quorvex_SourceID source, int line, int kind);
    JSValueRef evaluatorOf(size_t frame) const;
    bool callEvaluator(JSValueRef evaluator, JSStringRef script, JSValueRef* value, JSValueRef* exception);
    std::string text(JSValueRef value);
    const Frame* selected() const;
    std::string functionName(const Frame& f) const;

    JSGlobalContextRef ctx_;
    Quorvex_BreakpointCallback callback_ = nullptr;
    void* callbackState_ = nullptr;
    std::map<Quorvex_SourceID, Source> sources_;
    std::map<double, LiveFrame> live_;
    double nextFrame_ = 1;
    std::vector<Breakpoint> breakpoints_;
    std::vector<Frame> frames_;  // outermost first
    JSObjectRef closures_;       // protected array: the closure of frames_[i] at index i
    size_t stopDepth_ = 0;       // frames at the current stop; 0 when running
    int selectedFrame_ = 0;
    Step step_ = Step::None;
    size_t stepDepth_ = 0;
    int quiet_ = 0;  // > 0 while the debugger runs script itself: no stops
    bool ignoreExceptions_ = false;
    JSValueRef reportedException_ = nullptr;  // protected; the last exception stopped at
    bool hooksInstalled_ = false;
    int busy_ = 0;       // hooks, evaluations and stops of this debugger on the stack
    bool dead_ = false;  // reset while busy: freed when the last of them returns
};

}  // namespace quorvex::jsc
