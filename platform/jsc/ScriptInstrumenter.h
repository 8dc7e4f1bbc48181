#ifndef QUORVEX_PLATFORM_JSC_SCRIPTINSTRUMENTER_H
#define QUORVEX_PLATFORM_JSC_SCRIPTINSTRUMENTER_H

#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
namespace platform {
namespace jsc {

// The engine's public interface has no breakpoints, so the debugger rewrites
// a script's text before it is evaluated: it calls hooks that the runtime
// defines as global functions. Only text is inserted, never a line break, so
// every line of the rewritten text is the line of the original and error
// positions still match. A valid script stays valid and means the same.
//
// Hooks the rewritten text calls (SID is the sourceId given to instrument,
// SCOPE an index into InstrumentedScript::scopes, LINE an original line):
//
//   __qv_stmt(SID, LINE, FRAME, (__qv_e)=>eval(__qv_e))
//       before every statement that may stop (not before directives or
//       function declarations, not inside for(;;) heads, not between a label
//       and its statement). FRAME is the value __qv_enter returned for the
//       innermost enclosing function, or null outside any function (the
//       script's top level and class static blocks there). The closure runs
//       its argument as code in the frame of the statement: its locals,
//       `this` and `arguments`. A statement hook whose FRAME is not the top
//       of the runtime's shadow stack means the frames above it are no
//       longer running (they returned, threw, or an async function or
//       generator suspended); a FRAME not on the stack at all is a resumed
//       async function or generator and goes on top.
//       At the top level the call is wrapped so that it adds nothing to the
//       script's completion value: {let __qv_v=__qv_stmt(...)}.
//
//   const __qv_f=__qv_enter(SID, SCOPE)
//       first thing in every function body (after its directive prologue),
//       for all forms: declarations, expressions, arrows (an expression body
//       becomes {...return EXPR}), methods, getters/setters, constructors,
//       async functions and generators (a generator's body starts at its
//       first next()). Returns the frame token, any value but null.
//
//   try{BODY}catch(__qv_x){__qv_exc(__qv_f,__qv_x);throw __qv_x}
//   finally{__qv_leave(__qv_f)}
//       around the rest of the body: __qv_exc reports an exception leaving
//       the function (the runtime stops once per thrown value: the same
//       value passes every enclosing function's wrapper on its way out);
//       the value is rethrown unchanged. __qv_leave(FRAME) pops FRAME and
//       whatever is still above it. A function whose body declares one name
//       both as a function and otherwise (legal at a function's top level,
//       not inside a block) keeps its body unwrapped: it gets __qv_enter and
//       statement hooks only.
//
// Code at the top level of a script is not wrapped (a block would change
// the scope of its declarations): the runtime sees an exception leaving the
// script from the evaluation's exception result.
struct ScriptScope {
    std::string name;  // function name, inferred for anonymous ones; "(program)" for scopes[0]
    int line = 0;      // line of the function's first token
    int parent = -1;   // lexically enclosing scope, -1 for scopes[0]
    // Names the scope declares (parameters, var/let/const/class/function
    // declarations at any block depth, catch parameters), in order of
    // appearance. Not all are visible at every statement: the runtime
    // evaluates each through the statement's closure and keeps those that
    // resolve. Names of enclosing scopes are reached through `parent`.
    std::vector<std::string> identifiers;
};

struct InstrumentedScript {
    std::string text;                 // the rewritten script, or the original when !instrumented
    bool instrumented = false;        // false: the text could not be parsed and is returned unchanged
    std::vector<int> statementLines;  // lines with a statement hook, ascending, each once
    std::vector<ScriptScope> scopes;  // scopes[0] is the script's top level
    std::string error;                // why the text was not instrumented
    int errorLine = 0;
};

class ScriptInstrumenter {
public:
    // Rewrites `source` (UTF-8). Lines are counted from firstLine, as the
    // evaluation's starting line number. Never throws.
    static InstrumentedScript instrument(std::string_view source, int sourceId, int firstLine = 1);
};

}  // namespace jsc
}  // namespace platform
}  // namespace quorvex

#endif
