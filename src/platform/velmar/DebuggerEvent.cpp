#include "DebuggerEvent.h"

#include <cctype>

#include "ConsoleSink.h"
#include "DebuggerBridge.h"
#include "Log.h"
#include "ScriptEngine.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

using base::Variant;

namespace {

constexpr int kCompletionGroup = 1;
constexpr int kConsoleGroup = 2;

// Selects a stack frame for the life of the scope and restores the one
// selected before; nothing when that frame is already selected.
class FrameSelection {
public:
    FrameSelection(ScriptEngine& engine, int frame) : m_engine(engine), m_previous(engine.currentFrame()) {
        m_changed = frame != m_previous;
        if (m_changed) engine.setCurrentFrame(frame);
    }
    ~FrameSelection() {
        if (m_changed) m_engine.setCurrentFrame(m_previous);
    }
    FrameSelection(const FrameSelection&) = delete;
    FrameSelection& operator=(const FrameSelection&) = delete;

private:
    ScriptEngine& m_engine;
    int m_previous;
    bool m_changed;
};

}  // namespace

void DebuggerEvent::run() {
    std::shared_ptr<ScriptEngine> scriptEngine = engine.lock();
    if (!scriptEngine) return;
    const Variant args(arguments);
    switch (kind) {
        case Methods::addBreakpoint: {
            const int id = scriptEngine->setBreakpoint(args.mapString("url"), args.mapInt("line"));
            const std::string condition = args.mapString("condition");
            if (id >= 0 && !condition.empty()) scriptEngine->setBreakpointCondition(id, condition);
            break;
        }
        case Methods::continueFromBreakpoint:
            scriptEngine->continueExecution();
            break;
        case Methods::finish:
            scriptEngine->finish();
            break;
        case Methods::stepInto:
            scriptEngine->stepInto();
            break;
        case Methods::stepOver:
            scriptEngine->stepOver();
            break;
        case Methods::evaluate:
            runEvaluate(*scriptEngine);
            break;
        case Methods::evaluateOnCallFrame:
            runEvaluateOnCallFrame(*scriptEngine);
            break;
        case Methods::getProperties:
            runGetProperties(*scriptEngine);
            break;
        case Methods::ignoreExceptions:
            scriptEngine->ignoreExceptions(args.mapBool("ignore"));
            break;
        case Methods::removeBreakpoint:
            scriptEngine->removeBreakpoint(args.mapInt("id"));
            break;
        case kSelectFrame:
            scriptEngine->setCurrentFrame(args.mapInt("frame"));
            break;
        default:
            base::Log::error(TRACE_UI_ENGINE, "Invalid DebuggerEvent: %d", kind);
            break;
    }
}

Variant DebuggerEvent::evaluate(ScriptEngine& engine, const std::string& text, const std::string& sourceUrl,
                                Variant* exception, int depth) {
    engine.noteSource(sourceUrl);
    return engine.evaluate(text.data(), text.size(), sourceUrl, exception, depth);
}

std::string DebuggerEvent::splitObjectId(const std::string& objectId, int* frame) {
    const size_t colon = objectId.rfind(':');
    if (colon == std::string::npos) {
        *frame = 1;
        return objectId;
    }
    long long number = 0;
    for (size_t i = colon + 1; i < objectId.size() && std::isdigit(static_cast<unsigned char>(objectId[i]));
         ++i) {
        number = number * 10 + (objectId[i] - '0');
        if (number > 1000000) break;
    }
    *frame = number < 1 ? 1 : static_cast<int>(number);
    return objectId.substr(0, colon);
}

void DebuggerEvent::runEvaluate(ScriptEngine& engine) {
    const std::string expression = Variant(arguments).mapString("expression");
    const int group = Variant(arguments).mapInt("id");
    Variant answerData{Variant::StringMap()};
    answerData["expression"] = expression;
    const bool command = !expression.empty() && expression[0] == '/';
    if (group == kCompletionGroup || (group == kConsoleGroup && !command)) {
        const bool previous = engine.ignoreExceptions(false);
        Variant exception;
        answerData["result"] = evaluate(engine, expression, std::string(), &exception, 1);
        engine.ignoreExceptions(previous);
        if (!exception.isNull()) answerData["error"] = exception;
    } else if (group == kConsoleGroup) {
        if (consoleAllowed) {
            std::string output;
            if (base::Log::ConsoleSink::handleCommand(expression, output)) answerData["result"] = output;
        } else {
            base::Log::warn(TRACE_UI_ENGINE, "Refusing a console command from this debugger connection");
            answerData["error"] = "Console commands are not available to this connection";
        }
    } else {
        answerData["error"] = "Unknown object group";
    }
    answer("Evaluate", std::move(answerData));
}

void DebuggerEvent::runEvaluateOnCallFrame(ScriptEngine& engine) {
    const Variant args(arguments);
    const int frame = args.mapInt("frame");
    const std::string expression = args.mapString("expression");
    Variant exception;
    Variant result;
    {
        FrameSelection selection(engine, frame);
        result = evaluate(engine, expression, std::string(), &exception, 1);
    }
    Variant answerData{Variant::StringMap()};
    answerData["error"] = exception;
    answerData["result"]["wasThrown"] = !exception.isNull();
    answerData["result"]["result"] = result;
    answerData["ident"]["frame"] = static_cast<long long>(frame);
    answerData["ident"]["expression"] = expression;
    answer("EvaluateOnCallFrame", std::move(answerData));
}

void DebuggerEvent::runGetProperties(ScriptEngine& engine) {
    const std::string objectId = Variant(arguments).mapString("objectId");
    int frame = 1;
    const std::string expression = splitObjectId(objectId, &frame);
    // The expression reaches the script only as string values: the page's
    // describer gets its value through eval and its text as a literal, so no
    // text of the client's can change the call around it.
    const std::string literal = VelmarApplication::scriptStringLiteral(expression);
    const std::string text = "zoka.velmar._debugObject(eval(" + literal + "), " + literal + ")";
    Variant data;
    {
        FrameSelection selection(engine, frame);
        data = evaluate(engine, text, std::string(), nullptr, 3);
    }
    Variant answerData{Variant::StringMap()};
    answerData["objectId"] = objectId;
    answerData["data"] = data;
    answer("GetProperties", std::move(answerData));
}

void DebuggerEvent::answer(const char* name, Variant data) {
    if (std::shared_ptr<DebuggerBridge> target = bridge.lock())
        target->sendEvent(name, std::move(data), static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
