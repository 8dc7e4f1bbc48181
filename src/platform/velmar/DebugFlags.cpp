#include "DebugFlags.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Log.h"
#include "Screen.h"
#include "StringTokenizer.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

using D = DebugFlags;

const D::Flag kTable[] = {
    {"group", "Widgets:", nullptr, 0},
    {"drawWidgetRectangles", "Render: area", &D::drawWidgetRectangles, 1},
    {"widget", nullptr, &D::drawWidgetRectangles, 3},
    {"drawWidgetCache", "Render: cache updates", &D::drawWidgetCache, 1},
    {"widgetcache", nullptr, &D::drawWidgetCache, 3},
    {"debugWidgetLayout", "Debug: layout", &D::debugWidgetLayout, 0},
    {"debugWidgetProperties", "Debug: properties", &D::debugWidgetProperties, 0},
    {"properties", nullptr, &D::debugWidgetProperties, 2},
    {"group", "Text:", nullptr, 0},
    {"drawTextRectangles", "Render: boxes", &D::drawTextRectangles, 1},
    {"text", nullptr, &D::drawTextRectangles, 3},
    {"drawTextRunRectangles", "Render: text run boxes", &D::drawTextRunRectangles, 1},
    {"textruns", nullptr, &D::drawTextRunRectangles, 3},
    {"drawTextBaselines", "Render: baseline", &D::drawTextBaselines, 1},
    {"textbaselines", nullptr, &D::drawTextBaselines, 3},
    {"debugTextLayout", "Debug: layout", &D::debugTextLayout, 0},
    {"debugTextLayoutParams", "Debug: layout parameters", &D::debugTextLayoutParams, 0},
    {"group", "Screen:", nullptr, 0},
    {"drawScreenRectangles", "Render: area", &D::drawScreenRectangles, 1},
    {"screen", nullptr, &D::drawScreenRectangles, 3},
    {"debugScreenRender", "Debug: render", &D::debugScreenRender, 0},
    {"debugScreenIdle", "Debug: idle", &D::debugScreenIdle, 4},
    {"testScreenFullRender", "Test: full screen draws", &D::testScreenFullRender, 5},
    {"group", "DiskCache:", nullptr, 0},
    {"testDiskCache", "Test: forced disk cache", &D::testDiskCache, 4},
    {"group", "Animation:", nullptr, 0},
    {"testAnimationNoIdle", "Test: animation without sleep", &D::testAnimationNoIdle, 4},
    {"group", "Network:", nullptr, 0},
    {"testNetworkSecure", "Test: trusted network", &D::testNetworkSecure, 4},
    {nullptr, nullptr, nullptr, 0},
};

std::mutex& purgeMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::function<void(unsigned)>& treePurge() {
    static auto* purge = new std::function<void(unsigned)>;
    return *purge;
}

const D::Flag* findRow(const std::string& name) {
    for (const D::Flag* row = kTable; row->name; ++row)
        if (row->value && name == row->name) return row;
    return nullptr;
}

// Switches that turn off the network's security checks: a production
// build must not let a console or script debugger reach them.
bool weakensSecurity(const std::atomic<bool>* value) {
    return value == &D::testNetworkSecure || value == &D::testDiskCache;
}

void refresh() {
    VelmarApplication* app = VelmarApplication::instance();
    std::shared_ptr<Screen> screen = app ? app->screen() : nullptr;
    if (!screen) return;
    std::function<void(unsigned)> purge;
    {
        std::lock_guard<std::mutex> lock(purgeMutex());
        purge = treePurge();
    }
    if (purge) purge(D::kPurgeAll);
    screen->update(screen->getRect());
}

}  // namespace

const DebugFlags::Flag* DebugFlags::table() {
    return kTable;
}

bool DebugFlags::testSwitchesAllowed() {
#ifdef ZV_NO_TEST_SWITCHES
    return false;
#else
    return true;
#endif
}

void DebugFlags::setTreePurge(std::function<void(unsigned kinds)> purge) {
    std::lock_guard<std::mutex> lock(purgeMutex());
    treePurge() = std::move(purge);
}

int DebugFlags::set(const std::string& name, const base::Variant& value) {
    if (name.empty() || name == "help" || name == "help_all") {
        list(name == "help_all" ? IncludeHidden : 0);
        return 1;
    }
    const Flag* row = findRow(name);
    if (!row) {
        base::Log::error(TRACE_UI_ENGINE, "Cannot find debug: %s", name.c_str());
        return -1;
    }
    if (weakensSecurity(row->value) && !testSwitchesAllowed()) {
        base::Log::error(TRACE_UI_ENGINE, "Debug: %s: not available in this build", name.c_str());
        return -1;
    }
    bool next;
    if (value.type() == base::Variant::Type::Boolean) {
        next = value.boolean();
    } else {
        const base::Variant converted = value.convert(base::Variant::Type::Boolean);
        next = converted.isNull() ? !row->value->load() : converted.boolean();
    }
    row->value->store(next);
    if (row->flags & Redraw) refresh();
    base::Log::warn(TRACE_UI_ENGINE, "Debug: %s: %s", name.c_str(), next ? "enabled" : "disabled");
    return next ? 1 : 0;
}

void DebugFlags::init() {
    const std::string& option = VelmarConfiguration::values.debugFlags;
    if (option.empty()) return;
    std::vector<std::string> words;
    base::StringTokenizer::tokenize(option, words, " ,");
    for (const std::string& word : words) {
        if (word == "help" || word == "help_all")
            list(word == "help_all" ? IncludeHidden : 0);
        else
            set(word, base::Variant());
    }
    list(ToStandardOutput);
}

void DebugFlags::list(int mode) {
    const char* group = nullptr;
    for (const Flag* row = kTable; row->name; ++row) {
        if (!row->description) continue;  // aliases are listed with their flag
        if (!row->value) {
            group = row->description;
            continue;
        }
        if (!(mode & IncludeHidden) && (row->flags & Hidden)) continue;
        const bool on = row->value->load();
        if (mode & ToStandardOutput) {
            if (group) base::Log::printf("\n%s\n", group);
            base::Log::printf(" Debug: %-25s: %s: %s\n", row->name, row->description,
                              on ? "enabled" : "disabled");
        } else {
            if (group) base::Log::warn(TRACE_UI_ENGINE, " %s", group);
            std::string aliases;
            for (const Flag* alias = row + 1; alias->name && (alias->flags & Alias); ++alias) {
                if (!aliases.empty()) aliases += ", ";
                aliases += alias->name;
            }
            const std::string tail = aliases.empty() ? std::string() : " (" + aliases + ")";
            base::Log::warn(TRACE_UI_ENGINE, " [%s] %25s - %s%s", on ? "X" : " ", row->name, row->description,
                            tail.c_str());
        }
        group = nullptr;
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
