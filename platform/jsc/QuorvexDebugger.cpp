// The debugger entry points. (Breakpoints and stops come with the script
// rewriting; until then scripts run unchanged and nothing stops.)
#include "QuorvexJSC.h"

#include <cstdlib>

extern "C" {

void Quorvex_SetBreakpointCallback(JSContextRef, Quorvex_BreakpointCallback, void*) {}

JSValueRef Quorvex_EvaluateScript(JSContextRef ctx, JSStringRef script, JSObjectRef thisObject,
                                  JSStringRef sourceURL, int startingLineNumber, JSValueRef* exception) {
    return JSEvaluateScript(ctx, script, thisObject, sourceURL, startingLineNumber, exception);
}

JSStringRef Quorvex_ResolveSourceID(JSContextRef, Quorvex_SourceID) {
    return JSStringCreateWithUTF8CString("");
}
bool Quorvex_SetBreakpoint(JSContextRef, JSStringRef, int, int*) {
    return false;
}
bool Quorvex_SetConditionalBreakpoint(JSContextRef, int, JSStringRef) {
    return false;
}
bool Quorvex_RemoveBreakpoint(JSContextRef, int) {
    return false;
}
int Quorvex_ListBreakpoints(JSContextRef, Quorvex_BreakpointRecord*, int) {
    return 0;
}
int Quorvex_StackTrace(JSContextRef, Quorvex_StackFrameRecord*, int) {
    return 0;
}
int Quorvex_BreakpointIdAt(JSContextRef, int) {
    return -1;
}

JSStringRef* Quorvex_Identifiers(JSContextRef, int* count) {
    if (count) *count = 0;
    return nullptr;
}

bool Quorvex_EvaluateAtBreakpoint(JSContextRef, JSStringRef, JSValueRef* value, JSValueRef*) {
    if (value) *value = nullptr;
    return false;
}

int Quorvex_GetCurrentFrame(JSContextRef) {
    return 0;
}
void Quorvex_SetCurrentFrame(JSContextRef, int) {}
void Quorvex_Continue(JSContextRef) {}
void Quorvex_StepInto(JSContextRef) {}
void Quorvex_StepOver(JSContextRef) {}
void Quorvex_Finish(JSContextRef) {}
bool Quorvex_IgnoreExceptions(JSContextRef, bool) {
    return false;
}
int Quorvex_SaveDebuggerState(JSContextRef) {
    return -1;
}
void Quorvex_RestoreDebuggerState(JSContextRef, int) {}
void Quorvex_ResetDebugger(JSContextRef) {}

}  // extern "C"
