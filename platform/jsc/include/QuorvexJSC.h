// The engine extras the script host calls besides JavaScriptCore's public C
// API. On the TV they come with the platform's own engine build; here they
// are a small library of ours on top of the public API of the desktop
// engine. Everything runs on the UI thread unless a function says otherwise.
#ifndef QUORVEX_JSC_H
#define QUORVEX_JSC_H

#include <JavaScriptCore/JavaScript.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Threading, groups, strings, values

// The public API sets its threading up on first use. These (and
// Quorvex_JSContextGroupCreate) give the calling thread the GLib main context
// that the engine's deferred work will use, which Quorvex_PumpDeferredWork
// then runs; it must happen before the thread's first engine group or
// context, and later calls change nothing. Quorvex_WTFInitializeMainThread
// also makes the first thread that calls it the engine's main thread, whose
// run loop (on that context) takes the engine's main-thread work, its timed
// full collection's included; an engine without it crashes in that
// collection. Call it on the thread that runs script (the UI thread).
void Quorvex_JSCInitializeThreading(void);
void Quorvex_WTFInitializeMainThread(void);

// A new context group (the caller releases it with JSContextGroupRelease).
JSContextGroupRef Quorvex_JSContextGroupCreate(void);

// A script string of exactly `length` UTF-8 bytes: embedded NUL bytes are
// kept, no terminator is needed, and each ill-formed sequence becomes one
// U+FFFD. `bytes` may be NULL only when `length` is 0. Released with
// JSStringRelease.
JSStringRef Quorvex_JSStringCreate(const char* bytes, size_t length);

// True when `value` is a script Array object (a Proxy of one is not).
bool Quorvex_JSValueIsArray(JSContextRef ctx, JSValueRef value);

// The source text of a function (what Function.prototype.toString gives;
// built-in functions give their "[native code]" form), or NULL when
// `function` is not a function or the text cannot be had. The caller
// releases a non-NULL result.
JSStringRef Quorvex_JSFunctionCode(JSContextRef ctx, JSObjectRef function);

// ---------------------------------------------------------------------------
// Memory

// Collects garbage (synchronously where the engine allows it) and returns
// the heap size in bytes afterwards, as Quorvex_HeapSize gives it. The
// thread's stack below the caller is cleared first: what earlier calls
// left there would keep the script objects it names alive.
int Quorvex_GarbageCollect(JSContextRef ctx);

// Turns the engine's own collection timers off for the groups made after
// the call. A timed collection runs on the engine's collector thread once
// the calling thread leaves the engine, handed over in a way the race
// detector cannot follow; a caller that turns them off collects on its own
// thread instead (Quorvex_GarbageCollect). Does nothing when the engine has
// no such switch.
void Quorvex_DisableCollectionTimers(void);

// There is no public way to drop compiled code: this collects like
// Quorvex_GarbageCollect and returns 0.
int Quorvex_ReleaseExecutableMemory(JSContextRef ctx);

// The bytes the script heap holds (clamped to INT_MAX); when the engine
// gives no figure, the bytes the C heap has in use.
int Quorvex_HeapSize(JSContextRef ctx);

// A JSON text describing the heap (sizes and object counts by type) in
// `*text`, which the caller releases. Returns false (and `*text` NULL) when
// nothing could be produced.
bool Quorvex_DumpJSHeap(JSContextRef ctx, JSStringRef* text);

// Ends the engine's background scavenger. The desktop engine owns its
// threads itself, so this is a no-op kept for the host's shutdown order.
void terminateJSCScavengeThread(void);

// Runs, without blocking, the engine's deferred work that is due on the
// calling thread (its GC timers, finalization callbacks and other timers
// live on the thread's GLib main context in the desktop build). The UI loop
// calls it on every pass. Returns the number of dispatch rounds that did
// work (0 when nothing was due; at most 64 per call).
int Quorvex_PumpDeferredWork(void);

// ---------------------------------------------------------------------------
// Watchdog

// Asked, on the thread running script, whether the script that has run for
// another interval should end. True ends it: the running script and every
// script it called unwind with an exception no script can catch, and the
// evaluation or call that entered the engine returns with that exception.
// False lets it go on until the next interval. It must not run script.
typedef bool (*Quorvex_WatchdogCallback)(JSContextRef ctx, void* state);

// Calls `callback` after every `intervalSeconds` of processor time that
// script of the group's contexts runs without returning to its caller (the
// interval starts anew at each entry into the engine). Returns false when
// the engine offers no watchdog; a NULL callback takes the watchdog off.
// The contexts stay usable after a script was ended.
bool Quorvex_SetWatchdog(JSContextGroupRef group, double intervalSeconds, Quorvex_WatchdogCallback callback,
                         void* state);

// A script the watchdog ended outside the host's calls (a promise job the
// engine runs as a call returns) leaves its stop in the group, past the end
// of that script: the next script of any of the group's contexts ends at
// its first step, and a context made meanwhile ends the process. Takes such
// a stop in ctx with a step of script that does nothing else; true if there
// was one. The step, as every call, also runs the promise jobs still queued,
// which may leave the next stop: call it until it answers false.
bool Quorvex_TakePendingStop(JSContextRef ctx);

// ---------------------------------------------------------------------------
// Promise jobs

// The engine runs a group's promise jobs (promise reactions, the steps of
// async functions) whenever the host's outermost call into it returns,
// each job as a run of script of its own: the watchdog starts timing anew
// with every job and never ends jobs that each queue the next, which hold
// the thread for ever. After Quorvex_HoldMicrotasks the group's jobs run
// only in Quorvex_RunMicrotasks, as one run that the watchdog times and
// ends like any script. The hold lasts for the life of the process (the
// group is kept with it). False when the engine offers no way to hold the
// jobs: they run as the engine runs them.
bool Quorvex_HoldMicrotasks(JSContextGroupRef group);

// Runs the promise jobs held for the context's group, and those they
// queue, until none is left or the watchdog ends the run, which drops the
// jobs still queued. Call it when the host's outermost call into the
// engine has returned (a call from inside a run of jobs does nothing).
// False, with the watchdog's exception in `*exception` when that is given,
// when the run was ended; true when it ran out of jobs, or when the
// group's jobs are not held.
bool Quorvex_RunMicrotasks(JSContextRef ctx, JSValueRef* exception);

// ---------------------------------------------------------------------------
// Debugger
//
// The engine has no public breakpoint interface, so scripts are rewritten
// before evaluation (statement, function entry/exit and exception hooks) and
// the hooks are installed on the context's global object. Breakpoints and
// steps are therefore line-granular: a stop happens at the first statement
// that starts on a line.

// Stop kinds passed to the callback.
enum { Quorvex_StopBreakpoint = 0, Quorvex_StopException = 1, Quorvex_StopStep = 2 };

// An evaluated script: resolve it to its URL with Quorvex_ResolveSourceID.
typedef intptr_t Quorvex_SourceID;

// Called on the UI thread inside the stopped script; the script goes on
// when it returns. `state` is what was given to Quorvex_SetBreakpointCallback.
typedef void (*Quorvex_BreakpointCallback)(JSContextRef ctx, Quorvex_SourceID source, int line, int kind,
                                           void* state);

// Records of Quorvex_ListBreakpoints and Quorvex_StackTrace. The caller owns
// (and releases) the strings the functions put there.
#define QUORVEX_MAX_RECORDS 128
typedef struct Quorvex_BreakpointRecord {
    JSStringRef url;
    JSStringRef condition;  // empty string when there is none
    int line;
} Quorvex_BreakpointRecord;
typedef struct Quorvex_StackFrameRecord {
    JSStringRef url;
    JSStringRef function;  // empty for the script's top level
    int line;
} Quorvex_StackFrameRecord;

// Installs the hooks on the context's global object and sets the stop
// callback (NULL turns stops off).
void Quorvex_SetBreakpointCallback(JSContextRef ctx, Quorvex_BreakpointCallback callback, void* state);

// Evaluates like JSEvaluateScript, but rewrites the text with the debugger's
// hooks first so that breakpoints, steps and exception stops work in it, and
// gives it a source id that resolves to `sourceURL`. Use it in place of
// JSEvaluateScript for every script the debugger should see.
JSValueRef Quorvex_EvaluateScript(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception);

// The URL a source id stands for (an empty string for an unknown id). The
// caller releases it.
JSStringRef Quorvex_ResolveSourceID(JSContextRef ctx, Quorvex_SourceID source);

// Breakpoints (at most QUORVEX_MAX_RECORDS per context). Ids are positive,
// stable and never reused within a process. The three return false (and
// leave `*id` alone) when the breakpoint cannot be set or found.
bool Quorvex_SetBreakpoint(JSContextRef ctx, JSStringRef url, int line, int* id);
bool Quorvex_SetConditionalBreakpoint(JSContextRef ctx, int id, JSStringRef condition);
bool Quorvex_RemoveBreakpoint(JSContextRef ctx, int id);

// Fill at most `capacity` records (capped at QUORVEX_MAX_RECORDS) and return
// how many were filled: the breakpoints in the order they were set; the
// frames of the current stop, innermost first (none when not stopped).
int Quorvex_ListBreakpoints(JSContextRef ctx, Quorvex_BreakpointRecord* records, int capacity);
int Quorvex_StackTrace(JSContextRef ctx, Quorvex_StackFrameRecord* records, int capacity);

// The id of the breakpoint listed at `index` by Quorvex_ListBreakpoints, or
// -1 when there is none.
int Quorvex_BreakpointIdAt(JSContextRef ctx, int index);

// The identifiers visible in the current frame of the stop: a malloc'd array
// of `*count` strings (NULL and 0 when there are none or the script is not
// stopped). The caller releases each string and frees the array.
JSStringRef* Quorvex_Identifiers(JSContextRef ctx, int* count);

// Runs `script` in the current frame of the stop. Returns false (with the
// thrown value in `*exception` when that is given) when it throws or the
// script is not stopped.
bool Quorvex_EvaluateAtBreakpoint(JSContextRef ctx, JSStringRef script, JSValueRef* value,
                                  JSValueRef* exception);

// The selected frame of the stop (0 = innermost).
int Quorvex_GetCurrentFrame(JSContextRef ctx);
void Quorvex_SetCurrentFrame(JSContextRef ctx, int index);

// Arm what happens when the stop callback returns: go on, stop at the next
// statement (entering calls), at the next statement of this frame or an
// outer one, or after the current function returns.
void Quorvex_Continue(JSContextRef ctx);
void Quorvex_StepInto(JSContextRef ctx);
void Quorvex_StepOver(JSContextRef ctx);
void Quorvex_Finish(JSContextRef ctx);

// Exceptions stop the script only while not ignored. Returns the previous
// setting; a new context does not ignore them.
bool Quorvex_IgnoreExceptions(JSContextRef ctx, bool ignore);

// A token carrying this context's breakpoints (and the exception setting)
// into a later context; -1 when there is nothing to carry. A token is used
// once by Quorvex_RestoreDebuggerState.
int Quorvex_SaveDebuggerState(JSContextRef ctx);
void Quorvex_RestoreDebuggerState(JSContextRef ctx, int token);
// Forgets everything the debugger holds for the context (breakpoints,
// steps, sources, callback).
void Quorvex_ResetDebugger(JSContextRef ctx);

#ifdef __cplusplus
}
#endif

#endif
