#include "DebuggerEvent.h"

#include "DebuggerBridge.h"
#include "ScriptEngine.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerEvent::run() {}

base::Variant DebuggerEvent::evaluate(ScriptEngine& engine, const std::string& text,
                                      const std::string& sourceUrl, base::Variant* exception, int depth) {
    (void)engine;
    (void)text;
    (void)sourceUrl;
    (void)exception;
    (void)depth;
    return base::Variant();
}

std::string DebuggerEvent::splitObjectId(const std::string& objectId, int* frame) {
    *frame = 1;
    return objectId;
}

void DebuggerEvent::runEvaluate(ScriptEngine&) {}
void DebuggerEvent::runEvaluateOnCallFrame(ScriptEngine&) {}
void DebuggerEvent::runGetProperties(ScriptEngine&) {}
void DebuggerEvent::answer(const char*, base::Variant) {}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
