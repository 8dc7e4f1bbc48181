// A scripted stand-in for the engine extras' debugger, with the same
// symbols as the real library (link qvjsc_fake instead of qvjsc): it stops
// where a test says, hands the stop callback the (source, line, kind) it was
// given, answers inspection from scripted frames and names, and records
// every debugger call, so that a host's debugger handling can be tested
// apart from the script rewriting. Strings, values and memory are the real
// ones.
//
// A stop happens when the test calls QuorvexJSCFake::stop, or when script
// running in a context with a stop callback calls the global function
// __qv_fake_stop(source, line, kind): then the callback runs inside that
// script, as with the real debugger.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QuorvexJSC.h"

namespace quorvex::jsc {

class QuorvexJSCFake {
public:
    struct Frame {
        std::string url;
        std::string function;
        int line;
    };

    // What the fake answers: URLs of source ids, the frames while stopped
    // (innermost first) and the identifiers of every frame.
    static void setSources(std::map<Quorvex_SourceID, std::string> urls);
    static void setStack(std::vector<Frame> frames);
    static void setIdentifiers(std::vector<std::string> names);

    // Calls `ctx`'s stop callback now; false when it has none.
    static bool stop(JSContextRef ctx, Quorvex_SourceID source, int line, int kind);

    // The debugger calls in order, e.g. "SetBreakpoint http://a/b.js 3 -> 1",
    // "StepOver", "EvaluateAtBreakpoint x"; lookups without effect
    // (ResolveSourceID, the lists, GetCurrentFrame) are left out.
    static std::vector<std::string> calls();
    static void clearCalls();

    // Back to nothing scripted, nothing recorded and no contexts known.
    static void reset();
};

}  // namespace quorvex::jsc
