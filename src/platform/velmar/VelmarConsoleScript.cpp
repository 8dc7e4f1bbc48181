// The console's side of the script engine: typed script lines, the
// debugger's commands and the version report.
#include <gnu/libc-version.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleSupport.h"
#include "Log.h"
#include "ScriptEngine.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "VelmarConsole.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

ScriptEngine* engine() {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->scriptEngine().get() : nullptr;
}

// The whole word read as a decimal number.
bool wholeNumber(const std::string& word, long* value) {
    if (word.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(word.c_str(), &end, 10);
    return end && *end == '\0';
}

void warn(const std::string& text) {
    base::Log::warn(TRACE_UI_ENGINE, "%s", text.c_str());
}

// The console numbers breakpoints by their place in its listing (from 1);
// the engine's id of the one at that place, or -1.
int breakpointAt(ScriptEngine& script, long place) {
    std::vector<ScriptEngine::Breakpoint> breakpoints;
    script.listBreakpoints(breakpoints);
    if (place < 1 || static_cast<size_t>(place) > breakpoints.size()) return -1;
    return breakpoints[static_cast<size_t>(place - 1)].id;
}

void listBreakpoints(ScriptEngine& script) {
    std::vector<ScriptEngine::Breakpoint> breakpoints;
    script.listBreakpoints(breakpoints);
    if (breakpoints.empty()) warn("No breakpoints");
    for (size_t i = 0; i < breakpoints.size(); ++i) {
        const ScriptEngine::Breakpoint& entry = breakpoints[i];
        std::string line = std::to_string(i + 1) + " " + entry.url + ":" + std::to_string(entry.line);
        if (!entry.condition.empty()) line += " (" + entry.condition + ")";
        warn(line);
    }
}

void breakCommand(ScriptEngine& script, const std::vector<std::string>& args) {
    long place = 0;
    if (args.size() == 1) {
        listBreakpoints(script);
    } else if (wholeNumber(args[1], &place)) {
        // A condition is script text the page runs: typed only where typed
        // script lines are accepted.
        const std::string condition = joinedWords(args, 2);
        if (!condition.empty() && !VelmarConsole::scriptLinesAccepted()) return;
        const int id = breakpointAt(script, place);
        if (id >= 0) script.setBreakpointCondition(id, condition);
    } else if (args.size() == 3) {
        const int line = int(std::strtol(args[2].c_str(), nullptr, 10));
        const int id = script.setBreakpoint(args[1], line);
        if (id < 0)
            base::Log::warn(TRACE_UI_ENGINE, "Unable to set breakpoint at %s:%d", args[1].c_str(), line);
        else
            base::Log::warn(TRACE_UI_ENGINE, "Breakpoint %u set at %s:%d", unsigned(id), args[1].c_str(),
                            line);
    } else {
        warn("Invalid arguments");
    }
}

void deleteCommand(ScriptEngine& script, const std::vector<std::string>& args) {
    if (args.size() < 2) return;
    char* end = nullptr;
    const long place = std::strtol(args[1].c_str(), &end, 10);
    if (end == args[1].c_str()) {
        warn("Invalid integer");
        return;
    }
    const int id = breakpointAt(script, place);
    if (id >= 0) script.removeBreakpoint(id);
}

void backtraceCommand(ScriptEngine& script) {
    std::vector<ScriptEngine::StackFrame> stack;
    script.stackTrace(stack);
    if (stack.empty()) warn("No stack trace");
    for (size_t i = 0; i < stack.size(); ++i)
        warn(std::to_string(i + 1) + " " + stack[i].url + ":" + std::to_string(stack[i].line) + " " +
             stack[i].function);
}

void identifiersCommand(ScriptEngine& script) {
    const base::Variant identifiers = script.identifiers();
    const bool listed = (identifiers.type() == base::Variant::Type::Array ||
                         identifiers.type() == base::Variant::Type::StringMap) &&
                        identifiers.size() > 0;
    warn(listed ? identifiers.toString(true) : std::string("No identifiers"));
}

// A string member as text; anything else (or nothing) as empty text.
std::string stringOrEmpty(const base::Variant& value) {
    return value.type() == base::Variant::Type::String ? value.string() : std::string();
}

const char* flagOf(const base::Variant& value) {
    return value.type() == base::Variant::Type::Boolean && value.boolean() ? "true" : "false";
}

bool nonEmptyText(const base::Variant& value) {
    return value.type() == base::Variant::Type::String && !value.string().empty();
}

// One library record: its line, and its options on a line of their own.
// UI libraries leave out versions that are empty.
void libraryLines(const base::Variant& library, bool ui) {
    std::string line = "  - " + stringOrEmpty(library["name"]);
    const base::Variant& runtime = library["runtime"];
    const base::Variant& compiled = library["compiled"];
    if (ui ? nonEmptyText(runtime) : !runtime.isNull()) line += " " + stringOrEmpty(runtime);
    if (ui ? nonEmptyText(compiled) : !compiled.isNull())
        line += " (compiled " + stringOrEmpty(compiled) + ")";
    warn(line);
    if (!library["options"].isNull()) warn("    Options: " + stringOrEmpty(library["options"]));
}

void versionsCommand() {
    const base::Variant report = VelmarConsole::evaluateScript("zoka.device.SDKVersion", 5);
    if (report.isNull()) return;
    warn("Velmar built " + stringOrEmpty(report["buildDate"]) + " at " + stringOrEmpty(report["buildTime"]));
    warn(std::string("Production: ") + flagOf(report["production"]) + ", Debug: " + flagOf(report["debug"]));
    warn("CPU endianness: little");
    warn("GPU endianness: little");
    warn(std::string("glibc version: ") + gnu_get_libc_version() + " " + gnu_get_libc_release());
    warn(" ");
    warn("Components:");
    const base::Variant& components = report["components"];
    if (components.type() == base::Variant::Type::StringMap)
        for (const auto& entry : components.map())
            warn("  - " + entry.first + ": " + stringOrEmpty(entry.second));
    warn(" ");
    warn("Build options:");
    warn("  - Platform: kaltrix-capp");
    warn("  - Event loop: posix");
    warn("  - JavaScript engine: jsc");
    warn("  - Graphics: kaltrix");
    warn("  - Text rasterizer: freetype");
    warn("  - Unicode library: none");
    warn("  - Input: kaltrix-capp");
    warn("  - Network: hst");
    warn("  - Built-in image formats: JPEG (fast, upsample: no) PNG MNG WEBP ");
    warn(std::string("  - Using platform decoders: ") +
         (VelmarConfiguration::values.platformSurfaceDecoders ? "yes" : "no"));
    for (const bool ui : {false, true}) {
        warn(" ");
        warn(ui ? "UI Libraries:" : "Libraries:");
        const base::Variant& libraries = report[ui ? "uiLibraries" : "libraries"];
        if (libraries.type() != base::Variant::Type::Array) continue;
        for (const base::Variant& library : libraries.array()) libraryLines(library, ui);
    }
}

}  // namespace

base::Variant VelmarConsole::evaluateScript(const std::string& text, int depth) {
    ScriptEngine* script = engine();
    if (!script) return base::Variant();
    return script->evaluate(text.data(), text.size(), "CONSOLE", nullptr, depth);
}

void VelmarConsole::scriptCommand(int id, const std::vector<std::string>& args) {
    if (id == 38) {
        versionsCommand();
        return;
    }
    ScriptEngine* script = engine();
    if (!script) return;
    switch (id) {
        case 29:
            breakCommand(*script, args);
            break;
        case 30:
            deleteCommand(*script, args);
            break;
        case 31:
            script->continueExecution();
            break;
        case 32:
            script->stepOver();
            break;
        case 33:
            script->stepInto();
            break;
        case 34:
            script->finish();
            break;
        case 35:
            backtraceCommand(*script);
            break;
        case 36: {
            long frame = 0;
            if (args.size() > 1 && (frame = std::strtol(args[1].c_str(), nullptr, 10)) >= 0)
                script->setCurrentFrame(int(frame));
            break;
        }
        case 37:
            identifiersCommand(*script);
            break;
        default:
            break;
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
