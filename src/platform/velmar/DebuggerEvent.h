#ifndef QUORVEX_VELMAR_DEBUGGEREVENT_H
#define QUORVEX_VELMAR_DEBUGGEREVENT_H

#include <memory>
#include <string>

#include "Variant.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;
class ScriptEngine;

// One debugger object's request handed to the UI thread, where the script
// runs: kind is the method's index (Methods::DebuggerBridge). It holds the
// engine and the bridge weakly: a gone engine makes it do nothing, a gone
// bridge drops its answer.
class DebuggerEvent : public VelmarEvent {
public:
    // Beyond the methods' kinds: selects the stack frame of "frame" (the
    // debugger object's frame property, written on a hub thread).
    static constexpr int kSelectFrame = 100;

    DebuggerEvent() = default;

    void run() override;
    std::string describe() const override { return "DebuggerEvent"; }

    // Runs text in the script (or, while stopped, in the selected frame)
    // with its result converted down to depth; a source name with "://"
    // joins the engine's sources. A thrown value goes to exception.
    static base::Variant evaluate(ScriptEngine& engine, const std::string& text, const std::string& sourceUrl,
                                  base::Variant* exception, int depth);
    // Splits a getProperties object id "expression[:frame]" into the
    // expression and the 1-based frame (1 without a suffix or below 1).
    static std::string splitObjectId(const std::string& objectId, int* frame);

    int kind = -1;
    std::weak_ptr<ScriptEngine> engine;
    std::weak_ptr<DebuggerBridge> bridge;
    base::Variant::StringMap arguments;
    // An evaluate from a debugging client's connection in a debug build:
    // console command lines ("/...") may run.
    bool consoleAllowed = false;

private:
    void runEvaluate(ScriptEngine& engine);
    void runEvaluateOnCallFrame(ScriptEngine& engine);
    void runGetProperties(ScriptEngine& engine);
    void answer(const char* name, base::Variant data);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
