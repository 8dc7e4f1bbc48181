// The console's command language: "/" and a command word (or the start of
// one) with arguments; other lines are script expressions.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "Animation.h"
#include "AppConfiguration.h"
#include "Configuration.h"
#include "ConsoleDumps.h"
#include "ConsoleSupport.h"
#include "CookieManager.h"
#include "DebugFlags.h"
#include "DiskCache.h"
#include "FontManager.h"
#include "FreetypeCache.h"
#include "InputManager.h"
#include "InspectionPaths.h"
#include "Instrumentation.h"
#include "KeyRepeatTimer.h"
#include "Log.h"
#include "NetworkManager.h"
#include "ResourceCache.h"
#include "Resources.h"
#include "Sample.h"
#include "Screen.h"
#include "ScriptEngine.h"
#include "StringTokenizer.h"
#include "Style.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "TextLayout.h"
#include "Thread.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "VelmarConsole.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

const VelmarConsole::Command VelmarConsole::commands[] = {
    {0, "memory", "Dump memory information"},
    {1, "instrumentation", nullptr},
    {5, "gc", "Force a garbage collection"},
    {6, "repeat", nullptr},
    {7, "widget", "Display information about <widget>"},
    {8, "g", nullptr},
    {9, "sample", nullptr},
    {10, "network", "Display networking information"},
    {21, "cookies", "Display all cookies in the cookie jar"},
    {11, "render", nullptr},
    {12, "reload", "Reload current page"},
    {23, "commandline", "Display commandline arguments"},
    {12, "load", "Load URL <url>"},
    {13, "purge", "Purge the surface cache"},
    {40, "lines", nullptr},
    {14, "grab", "Grab <widget> in JS and image format"},
    {15, "layout", "Cause a re-layout of the scene"},
    {16, "update", "Cause a re-render of the scene"},
    {17, "views", "Display information about <widget>"},
    {18, "quit", "Quit"},
    {19, "surface", "Disable surface information"},
    {2, "cache", "Display <mem> or <disk> cached information"},
    {3, "key", "Simulate <key> press/release"},
    {22, "fonts", "Display font information"},
    {24, "set", "Set internal state information"},
    {25, "overlay", "Draw an overlay at <rect>"},
    {26, "resources", "Display compiled in resources"},
    {27, "text", "Display rich text information for <widget>"},
    {20, "help", "This helpful document!"},
    {29, "break", "Set JS breakpoint"},
    {30, "delete", "Remove JS breakpoint"},
    {31, "continue", "Continue from JS breakpoint"},
    {32, "next", "Step over JS statement"},
    {33, "step", "Step into JS statement"},
    {34, "finish", "Finish a JS statement"},
    {35, "backtrace", "Get a stack trace at the current breakpoint"},
    {36, "frame", "Set the current frame for the current break"},
    {37, "identifiers", "Get all identifiers for the current breakpoint"},
    {38, "versions", "Get a list of third party libraries in use and their versions"},
    {39, "/", "Draws a handy line separator, useful for debugging"},
    {-1, nullptr, nullptr},
};

namespace {

// Numbers of the "grab" output files.
int grabCounter = 0;

long number(const std::string& word) {
    return std::strtol(word.c_str(), nullptr, 10);
}

// The row for a command word: an exact name, else the one name it begins;
// null for none or more than one.
const VelmarConsole::Command* findCommand(const std::string& word) {
    const VelmarConsole::Command* prefix = nullptr;
    for (const VelmarConsole::Command* row = VelmarConsole::commands; row->name; ++row) {
        const std::string name = row->name;
        if (name == word) return row;
        if (name.compare(0, word.size(), word) != 0) continue;
        if (prefix) {
            base::Log::warn(TRACE_UI_ENGINE, "Ambiguous commandline: %s", word.c_str());
            return nullptr;
        }
        prefix = row;
    }
    return prefix;
}

void logResult(const base::Variant& result) {
    const std::string text = result.isNull() ? std::string("undefined") : result.toString(true);
    base::Log::warn(TRACE_JAVASCRIPT, "Result:\n%s", text.c_str());
}

void memoryCommand(const std::vector<std::string>& args) {
    bool js = false;
    std::string name;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "js")
            js = true;
        else if (args[i] != "leaks")
            name = args[i];
    }
    if (js) {
        // Empty without a running script engine.
        VelmarApplication* application = VelmarApplication::instance();
        const std::shared_ptr<ScriptEngine> engine = application ? application->scriptEngine() : nullptr;
        const std::string heap = engine ? engine->dumpHeap() : std::string();
        FILE* file = name.empty() ? nullptr : openWithBackup("jsheap_" + name);
        if (file) {
            std::fprintf(file, "JSHEAP(%ld)\n********%s********", static_cast<long>(std::time(nullptr)),
                         heap.c_str());
            std::fclose(file);
        } else {
            base::Log::warn(TRACE_UI_ENGINE, "JSHeap: ******\n%s\n******\n", heap.c_str());
        }
    }
    base::Log::warn(TRACE_UI_ENGINE, "DONE");
}

void instrumentationCommand(const std::vector<std::string>& args) {
    using zoklog::Instrumentation;
    auto control = [](int32_t type) {
        Instrumentation::postEventFirst(std::make_unique<Instrumentation::Event>(type));
    };
    if (args.size() < 2 || args[1] == "flush") {
        control(Instrumentation::Event::Flush);
    } else if (args[1] == "enable") {
        control(Instrumentation::Event::Enable);
    } else if (args[1] == "disable") {
        control(Instrumentation::Event::Disable);
    } else if (args[1] == "switched" && args.size() > 2) {
        control(args[2] == "on" ? Instrumentation::Event::SwitchedOn : Instrumentation::Event::SwitchedOff);
    } else if (args[1] == "stash" && args.size() > 2) {
        if (args[2] == "on") {
            control(Instrumentation::Event::StashOn);
        } else if (args[2] == "off") {
            control(Instrumentation::Event::StashOff);
        } else if (args[2] == "pop") {
            const std::vector<base::Variant> events = Instrumentation::popStash();
            base::Log::warn(TRACE_UI_ENGINE) << "Popped " << events.size() << " event(s)";
        }
    } else if (args[1] == "event" && args.size() > 2) {
        Instrumentation::postEvent(
            std::make_unique<Instrumentation::Event>(Instrumentation::Event::Normal, args[2], base::Variant(),
                                                     Instrumentation::Event::Single, base::Time::monoMS()));
    }
}

// Bit 1 a script collection; bit 0 the surfaces of what cannot be seen
// and both caches' free surfaces. The bytes the widget tree let go.
uint64_t collectGarbage(int flags) {
    uint64_t freed = 0;
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return 0;
    if ((flags & 2) && application->scriptEngine()) application->scriptEngine()->garbageCollect();
    if (!(flags & 1)) return 0;
    if (std::shared_ptr<Widget> root = rootWidget()) freed = root->purgeInvisible(0xff, 0, 0);
    if (application->surfaceCache()) application->surfaceCache()->purge(-1);
    if (application->textSurfaceCache()) application->textSurfaceCache()->purge(-1);
    return freed;
}

void widgetCommand(const std::vector<std::string>& args) {
    const int32_t id = args.size() > 1 ? int32_t(number(args[1])) : -1;
    std::shared_ptr<Widget> widget = consoleWidget(id);
    if (args.size() <= 2) {
        if (widget)
            base::Log::warn(TRACE_UI_ENGINE, "WidgetBridge(%d):\n%s", int(widget->id()),
                            widget->toVariant(0, false).toString(true).c_str());
        return;
    }
    if (!VelmarConsole::scriptLinesAccepted()) return;
    logResult(VelmarConsole::evaluateScript(
        "zoka.velmar.findWidget(" + std::to_string(id) + ")." + joinedWords(args, 2), 1));
}

void sampleCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        Sample::dump(nullptr);
    } else if (args[1] == "clear") {
        Sample::clear();
    } else if (args[1] == "start" || args[1] == "stop") {
        const bool on = args[1] == "start";
        base::Log::warn(TRACE_VELMAR_SAMPLE, on ? "Sample started." : "Sample stopped.");
        Sample::setSampling(on);
    } else if (FILE* file = openWithBackup(args[1])) {
        Sample::dump(file);
        std::fclose(file);
    }
}

void loadCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    std::string url = application.currentUrl();
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "uiboot" || args[i] == "base")
            url = AppConfiguration::uiUrl(true);
        else if (args[i] == "current")
            url = application.currentUrl();
        else
            url = args[i];
    }
    application.setLocation(url);
}

void purgeCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    uint64_t freed = 0;
    if (std::shared_ptr<Widget> root = rootWidget())
        freed = args.size() > 1 && args[1] == "all" ? root->purgeAll(0xff) : root->purgeInvisible(0xff, 0, 0);
    if (application.surfaceCache()) application.surfaceCache()->purge(-1);
    base::Log::warn(TRACE_UI_ENGINE, "Purged: %d\n", int(freed));
}

bool grabCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    std::shared_ptr<Widget> widget = consoleWidget(args.size() > 1 ? int32_t(number(args[1])) : -1);
    if (!widget) return false;
    const int n = grabCounter;
    const std::string description = widget->dump(false);
    if (FILE* file = openWithBackup("widget_" + std::to_string(n) + ".js")) {
        std::fprintf(file, "// %s\n", description.c_str());
        std::fprintf(file, "var widget = %s\n", widget->toVariant(0, true).toString(true).c_str());
        std::fputs("function createWidget(obj) {\n", file);
        std::fputs("     zoka.velmar.beginPendingSync();\n", file);
        std::fputs("     var widget = zoka.velmar.makeWidget(obj);\n", file);
        std::fputs("     zoka.velmar.endPendingSync();\n", file);
        std::fputs("     return widget;\n", file);
        std::fputs("}\n", file);
        std::fputs("function makeScene() { zoka.velmar.scene.widget = createWidget(widget); }\n", file);
        // The location as a script literal: quotes in it end nothing.
        std::fprintf(file, "zoka.velmar._baseUrl = %s;\n",
                     VelmarApplication::scriptStringLiteral(application.currentUrl()).c_str());
        std::fputs("zoka.addEventListener(\"init\", makeScene);\n", file);
        std::fputs("zoka.isReady ? makeScene() : zoka.init();\n", file);
        std::fclose(file);
    }
    if (std::shared_ptr<Surface> surface = widget->grab()) {
        const base::DataBuffer bytes = InspectionPaths::encodeSurface(surface);
        const std::string name = "widget_" + std::to_string(n) + ".img";
        if (!bytes.empty()) {
            if (FILE* file = openWithBackup(name)) {
                const size_t size = size_t(bytes.size());
                if (std::fwrite(bytes.data(), 1, size, file) != size)
                    base::Log::error(TRACE_UI_ENGINE, "Unable to write %zu characters to %s (%d)", size,
                                     dumpPath(name).c_str(), errno);
                std::fclose(file);
            }
        }
    }
    base::Log::warn(TRACE_UI_ENGINE, "[%s] DUMPED %s", description.c_str(),
                    dumpPath("widget_" + std::to_string(n)).c_str());
    ++grabCounter;
    return true;
}

void cacheCommand(const std::vector<std::string>& args) {
    DiskCache::DumpOptions options;
    bool disk = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "disk")
            disk = true;
        else if (word == "memory")
            disk = false;
        else if (word == "raw")
            options.flags |= 1;
        else if (word == "hex")
            options.flags &= ~1;
        else if (word == "headers")
            options.flags = 2;
        else
            parseDumpOption(options, word);
    }
    if (disk) {
        if (std::shared_ptr<DiskCache> cache = DiskCache::instance()) cache->dump(options);
    } else {
        ResourceCache::instance()->dump(options);
    }
}

void surfaceCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    DiskCache::DumpOptions options;
    bool text = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "text")
            text = true;
        else
            parseDumpOption(options, args[i]);
    }
    const std::shared_ptr<SurfaceCache>& cache =
        text ? application.textSurfaceCache() : application.surfaceCache();
    if (cache) cache->dump(options);
}

void fontsCommand(const std::vector<std::string>& args) {
    if (args.size() < 2)
        FontManager::dump();
    else if (args[1] == "cache")
        ftcache::dumpCaches();
}

void logAreas() {
    base::Log::warn(TRACE_UI_ENGINE, "Traceareas:");
    for (const base::TraceArea* area : base::TraceArea::getAreas(std::string()))
        base::Log::warn(TRACE_UI_ENGINE, "%c %s", area->enabled ? '*' : ' ', area->name.c_str());
    base::Log::warn(TRACE_UI_ENGINE, "Tracearea Groups:\n");
    for (const std::string& group : base::TraceArea::getGroups()) {
        const std::vector<base::TraceArea*> areas = base::TraceArea::getAreas(group);
        if (areas.empty()) continue;
        std::string line = "  " + group + ": ";
        for (size_t i = 0; i < areas.size(); ++i) line += (i ? "," : "") + areas[i]->name;
        base::Log::warn(TRACE_UI_ENGINE, "%s", line.c_str());
    }
}

void setLog(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        logAreas();
        return;
    }
    if (args[2] == "none") {
        for (base::TraceArea* area : base::TraceArea::getAreas(std::string())) area->enabled = false;
        return;
    }
    bool ok = true;
    const base::TraceAreas areas = base::TraceAreas::parse(args[2], &ok);
    if (ok) areas.apply(base::TraceAreas::Replace);
}

void setScreen(const std::vector<std::string>& args) {
    auto logAlpha = [] {
        base::Log::warn(TRACE_UI_ENGINE, "Alpha: %s", Screen::formatName(Screen::format(1)).c_str());
    };
    auto logOpaque = [] {
        base::Log::warn(TRACE_UI_ENGINE, "Opaque: %s", Screen::formatName(Screen::format(0)).c_str());
    };
    auto logEndian = [] {
        base::Log::warn(TRACE_UI_ENGINE, "Endian: %s", Screen::endianName(Screen::endian()).c_str());
    };
    if (args.size() < 4) {
        logAlpha();
        logOpaque();
        logEndian();
        base::Log::warn(TRACE_UI_ENGINE, "Full-Screen!");
    } else if (args[2] == "alpha") {
        Screen::setFormat(1, args[3]);
        logAlpha();
    } else if (args[2] == "opaque") {
        Screen::setFormat(0, args[3]);
        logOpaque();
    } else if (args[2] == "endian") {
        Screen::setEndian(args[3]);
        logEndian();
    } else {
        base::Log::warn(TRACE_UI_ENGINE, "Cannot find format type: %s", args[2].c_str());
    }
}

void setCache(VelmarApplication& application, const std::vector<std::string>& args) {
    if (args.size() < 3) {
        base::Log::warn(TRACE_UI_ENGINE, "/%s cache <memory|disk|surface> <capacity>", args[0].c_str());
        return;
    }
    const std::string& which = args[2];
    const std::string value = args.size() > 3 ? args[3] : std::string();
    if (which == "memory") {
        ResourceCache* cache = ResourceCache::instance();
        if (value == "clear")
            cache->clear();
        else if (!value.empty())
            cache->setCapacity(number(value));
        base::Log::warn(TRACE_UI_ENGINE, "Cache: %s: %d", "memory", int(cache->capacity()));
    } else if (which == "disk") {
        std::shared_ptr<DiskCache> cache = DiskCache::instance();
        if (cache && value == "clear") {
            cache->clear();
        } else if (cache && value == "clearStats") {
            cache->resetStatistics();
        } else if (cache && value == "flush") {
            cache->flush();
        } else if (cache && !value.empty()) {
            // A configuration text as the application stores it.
            const VelmarApplication::DiskCacheSettings settings =
                VelmarApplication::diskCacheSettings(value, VelmarConfiguration::values);
            if (settings.shutdown)
                cache->shutdown();
            else if (!settings.off)
                cache->configure(settings.capacity, settings.maxPending, settings.maxWrites,
                                 settings.catalogTimer);
        }
        if (cache) {
            base::ScopedMutex lock(DiskCache::mutex());
            base::Log::warn(TRACE_UI_ENGINE, "Cache: %s: %d", "disk", int(cache->capacity()));
        } else {
            base::Log::warn(TRACE_UI_ENGINE, "Cache: %s: Disabled", "disk");
        }
    } else if (which == "text" || which == "surface") {
        const std::shared_ptr<SurfaceCache>& cache =
            which == "text" ? application.textSurfaceCache() : application.surfaceCache();
        if (!cache) return;
        if (value == "clear")
            cache->clear();
        else if (!value.empty())
            cache->setCapacity(int32_t(number(value)));
        base::Log::warn(TRACE_UI_ENGINE, "Cache: %s: %d", which.c_str(), int(cache->capacity()));
    }
}

void setCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    const std::string what = args.size() > 1 ? args[1] : std::string();
    if (what == "fps") {
        if (args.size() == 3) Animation::setFPS(int(number(args[2])));
        base::Log::warn(TRACE_UI_ENGINE, "FPS: %d", Animation::getFPS());
    } else if (what == "log") {
        setLog(args);
    } else if (what == "input") {
        if (application.inputManager()) {
            if (args.size() > 2) application.inputManager()->parseHoldStyle(args[2]);
            base::Log::warn(TRACE_UI_ENGINE, "Style: %s",
                            InputManager::holdStyleName(application.inputManager()->holdStyle()).c_str());
        }
    } else if (what == "screen") {
        setScreen(args);
    } else if (what == "debug") {
        if (args.size() < 3) DebugFlags::set(std::string(), base::Variant());
        for (size_t i = 2; i < args.size(); ++i) DebugFlags::set(args[i], base::Variant());
    } else if (what == "thread") {
        if (args.size() < 4) {
            base::Log::warn(TRACE_UI_ENGINE, "/%s thread <name> <priority>", args[0].c_str());
        } else if (base::ThreadConfig* config = base::ThreadConfig::find(args[2])) {
            config->setPriority(static_cast<unsigned char>(number(args[3]) & 0xff));
        } else {
            base::Log::warn(TRACE_UI_ENGINE, "Cannot find thread: %s", args[2].c_str());
        }
    } else if (what == "cache") {
        setCache(application, args);
    } else {
        base::Log::warn(TRACE_UI_ENGINE, "/%s <cache|thread|debug|screen>", args[0].c_str());
    }
}

// "x,y+wxh" or "[x,y+wxh]"; "clear" and anything unreadable: empty.
Rect rectFromText(const std::string& text) {
    Rect rect;
    if (text == "clear") return rect;
    if (std::sscanf(text.c_str(), "%d,%d+%dx%d", &rect.x, &rect.y, &rect.width, &rect.height) == 4)
        return rect;
    if (std::sscanf(text.c_str(), "[%d,%d+%dx%d]", &rect.x, &rect.y, &rect.width, &rect.height) == 4)
        return rect;
    return Rect();
}

void overlayCommand(VelmarApplication& application, const std::vector<std::string>& args) {
    std::shared_ptr<Screen> screen = application.screen();
    if (!screen) return;
    if (args.size() == 1) {
        if (std::shared_ptr<Widget> overlay = screen->overlay()) dumpViews(overlay, 0, 0, -1);
        return;
    }
    std::shared_ptr<Widget> widget;
    Rect rect;
    auto numbers = [&](size_t from) {
        rect = Rect{int32_t(number(args[from])), int32_t(number(args[from + 1])),
                    int32_t(number(args[from + 2])), int32_t(number(args[from + 3]))};
    };
    switch (args.size()) {
        case 2:
            if (args[1].find_first_of(",x") == std::string::npos)
                widget = consoleWidget(int32_t(number(args[1])));
            if (!widget) rect = rectFromText(args[1]);
            break;
        case 3:
            widget = consoleWidget(int32_t(number(args[1])));
            rect = rectFromText(args[2]);
            break;
        case 5:
            numbers(1);
            break;
        case 6:
            widget = consoleWidget(int32_t(number(args[1])));
            numbers(2);
            break;
        default:
            break;
    }
    if (widget) {
        const Rect onScreen = widget->mapToAncestor(widget->getBoundingRect(), nullptr, true);
        if (rect.width < 1 || rect.height < 1)
            rect = onScreen;
        else
            rect = Rect{rect.x + onScreen.x, rect.y + onScreen.y, rect.width, rect.height};
    }
    screen->addOverlay(rect, Color{0, 0, 0, 0});
    base::Log::warn(TRACE_UI_ENGINE, "Creating overlay: %s", rectToString(rect).c_str());
}

void resourcesCommand(const std::vector<std::string>& args) {
    if (args.size() > 1 && base::Configuration::fileExists(args[1])) {
        const base::DataBuffer data = base::Configuration::readFile(args[1]);
        base::Log::warn(TRACE_UI_ENGINE, "Resource: %s\n%s", args[1].c_str(),
                        base::Log::hexDump(data.data(), int(data.size())).c_str());
        return;
    }
    // The registry of built-in resources is looked up by name only; it
    // offers no listing.
    if (args.size() > 1) {
        if (const base::resources::ResourceEntry* entry = base::resources::find(args[1])) {
            base::Log::warn(TRACE_UI_ENGINE, "Resource(%s): %s: %d\n", entry->tag ? entry->tag : "",
                            args[1].c_str(), int(entry->end - entry->begin));
            return;
        }
    }
    base::Log::warn(TRACE_UI_ENGINE, "Resource list unavailable.");
}

void textCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        base::Log::warn(TRACE_UI_ENGINE, "/%s [widget]", args[0].c_str());
        return;
    }
    std::shared_ptr<Widget> widget = consoleWidget(int32_t(number(args[1])));
    if (!widget) {
        base::Log::warn(TRACE_UI_ENGINE, "Widget not found!");
        return;
    }
    const std::shared_ptr<Style> style = std::dynamic_pointer_cast<Style>(widget->textStyle());
    const std::string text = widget->text();
    if (!style || text.empty()) {
        base::Log::warn(TRACE_UI_ENGINE, "%s has no text!", widget->dump(false).c_str());
        return;
    }
    // The layout the widget draws: its text in its content box.
    const Rect render = widget->getRenderRect();
    const Rect content{0, 0, render.width - widget->paddingLeft() - widget->paddingRight(),
                       render.height - widget->paddingTop() - widget->paddingBottom()};
    const TextLayout layout = TextLayout::parseRichText(text.c_str(), content, style, 0);
    std::ostringstream out;
    dumpTextLayout(out, layout);
    base::Log::warn(TRACE_UI_ENGINE) << out.str();
}

void helpCommand() {
    for (const VelmarConsole::Command* row = VelmarConsole::commands; row->name; ++row)
        if (row->help) base::Log::warn(TRACE_UI_ENGINE, "/%s -- %s", row->name, row->help);
}

void separatorCommand(const std::vector<std::string>& args) {
    std::string words;
    for (size_t i = 1; i < args.size(); ++i) words += args[i] + " ";
    if (words.empty()) words = " ";
    base::Log::warn(TRACE_UI_ENGINE, "\n\n\n\n\n\n\n%s\n", words.c_str());
}

}  // namespace

bool VelmarConsole::executeCommand(const std::string& line) {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return false;
    if (line.empty() || line[0] != '/') {
        if (line.empty()) return false;
        // A typed script runs only in debug builds: a production console
        // must not become a way to run code in the UI.
        if (!scriptLinesAccepted()) return false;
        logResult(evaluateScript(line, 5));
        return true;
    }
    std::vector<std::string> args;
    base::StringTokenizer::tokenize(line.substr(1), args, " ");
    if (args.empty()) return false;
    const Command* command = findCommand(args[0]);
    if (!command) return false;
    VelmarApplication& app = *application;
    switch (command->id) {
        case 0:
            memoryCommand(args);
            break;
        case 1:
            instrumentationCommand(args);
            break;
        case 5: {
            const bool surfaces = std::find(args.begin() + 1, args.end(), "surfaces") != args.end();
            const uint64_t freed = collectGarbage(surfaces ? 3 : 2);
            base::Log::warn(TRACE_UI_ENGINE, "Collected garbage, %zukB freed\n", size_t(freed >> 10));
            break;
        }
        case 7:
            widgetCommand(args);
            break;
        case 8:
            if (FILE* file = openWithBackup("/tmp/sample")) {
                Sample::dump(file);
                std::fclose(file);
            }
            break;
        case 9:
            sampleCommand(args);
            break;
        case 10:
            if (std::shared_ptr<NetworkManager> network = NetworkManager::instance()) network->dump();
            break;
        case 21:
            if (std::shared_ptr<NetworkManager> network = NetworkManager::instance())
                if (network->cookieManager()) network->cookieManager()->dump();
            break;
        case 11:
            if (std::shared_ptr<Widget> widget =
                    consoleWidget(args.size() > 1 ? int32_t(number(args[1])) : -1))
                widget->logVariant(true);
            break;
        case 12:
            loadCommand(app, args);
            break;
        case 23: {
            // Secret options (passwords, shared secrets) are shown masked.
            const std::vector<std::string> arguments =
                base::Configuration::arguments(VelmarConfiguration::getOptions(), true);
            base::Log::warn(TRACE_SYSTEM, "Commandline: %s", joinedWords(arguments, 0).c_str());
            break;
        }
        case 13:
            purgeCommand(app, args);
            break;
        case 40:
            dumpConsoleLines();
            break;
        case 14:
            return grabCommand(app, args);
        case 15:
            if (std::shared_ptr<Widget> root = rootWidget()) {
                base::ScopedMutex lock(Widget::mutex());
                root->layout(true, Widget::Size{INT_MAX, INT_MAX});
            }
            break;
        case 16: {
            std::shared_ptr<Widget> widget = consoleWidget(args.size() > 1 ? int32_t(number(args[1])) : -1);
            if (!widget) return false;
            widget->needsRenderRect(Rect{0, 0, 0, 0});
            break;
        }
        case 17:
            viewsCommand(std::vector<std::string>(args.begin() + 1, args.end()));
            break;
        case 18:
            app.quit();
            break;
        case 19:
            surfaceCommand(app, args);
            break;
        case 2:
            cacheCommand(args);
            break;
        case 3:
            return KeyRepeatTimer::keyCommand(std::vector<std::string>(args.begin() + 1, args.end()));
        case 22:
            fontsCommand(args);
            break;
        case 24:
            setCommand(app, args);
            break;
        case 25:
            overlayCommand(app, args);
            break;
        case 26:
            resourcesCommand(args);
            break;
        case 27:
            textCommand(args);
            break;
        case 20:
            helpCommand();
            break;
        case 29:
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
        case 38:
            scriptCommand(command->id, args);
            break;
        case 39:
            separatorCommand(args);
            break;
        default:
            // "repeat" does nothing.
            break;
    }
    return true;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
