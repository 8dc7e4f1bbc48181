#include "ConsoleDumps.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Log.h"
#include "Screen.h"
#include "Style.h"
#include "TextLayout.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// "Style {(family, size, Bold: .., Variant: ..) ([colour], U:0, S:0)}".
void fontPart(std::ostream& out, const Style& style) {
    out << "Style {(" << style.family << ", " << style.size << ", Bold: ";
    if (style.weight == 0) out << "no";
    if (style.weight == 1) out << "yes";
    out << ", Variant: ";
    if (style.variant == 0) out << "normal";
    if (style.variant == 1) out << "italic";
    out << ") (" << colorToString(style.color) << ", U:" << (style.underline ? 1 : 0)
        << ", S:" << (style.strikethrough ? 1 : 0) << ")}";
}

const char* edgeName(int32_t type) {
    static const char* const names[] = {"none", "depressed", "raised", "outline"};
    return type >= 0 && type < 4 ? names[type] : "";
}

const char* truncationName(int32_t position) {
    static const char* const names[] = {"none", "start", "middle", "end"};
    return position >= 0 && position < 4 ? names[position] : "";
}

}  // namespace

std::shared_ptr<Widget> rootWidget() {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application || !application->screen()) return nullptr;
    return application->screen()->root();
}

std::shared_ptr<Widget> consoleWidget(int32_t id) {
    return id == -1 ? rootWidget() : Widget::find(id);
}

std::string indentPrefix(int depth) {
    std::string prefix = "[" + std::to_string(depth) + "]";
    for (int i = 0; i < depth; ++i) prefix += "  ";
    return prefix;
}

std::string rectToString(const Rect& rect) {
    return "[" + std::to_string(rect.x) + "," + std::to_string(rect.y) + "+" + std::to_string(rect.width) +
           "x" + std::to_string(rect.height) + "]";
}

std::string colorToString(const Color& color) {
    char text[16];
    std::snprintf(text, sizeof text, "[%02x%02x%02x%02x]", color.r, color.g, color.b, color.a);
    return text;
}

int dumpViews(const std::shared_ptr<Widget>& widget, int flags, int depth, int remaining) {
    if (!widget || remaining == 0) return 0;
    if ((flags & DumpOnScreen) && !widget->isOnScreen()) return 0;
    if ((flags & DumpContent) && (widget->contentMask() != 0 ? 1 : 0) + widget->descendantsWithContent() == 0)
        return 0;
    base::Log::error(TRACE_UI_ENGINE) << indentPrefix(depth) << widget->dump(true) << "\n";
    if ((flags & DumpUncached) && widget->effectiveCacheMode() != Widget::CacheOff) return 1;
    widget->sortDrawList();
    int count = 1;
    for (const std::shared_ptr<Widget>& child : widget->drawList())
        count += dumpViews(child, flags, depth + 1, remaining - 1);
    return count;
}

int dumpAllViews() {
    std::shared_ptr<Widget> root = rootWidget();
    return root ? dumpViews(root, 0, 0, -1) : 0;
}

void checkViewPositions(const std::shared_ptr<Widget>& widget, bool skip) {
    if (skip || !widget || !widget->isOnScreen()) return;
    const Rect own = widget->getRenderRect();
    const std::vector<std::shared_ptr<Widget>> children = widget->children();
    if (!(widget->flags() & Widget::FlagClip)) {
        for (const std::shared_ptr<Widget>& child : children) {
            const Rect rect = child->getRenderRect();
            const std::string name = child->dump(false);
            // The child's rectangle is relative to the widget; the widget's
            // own x and y enter the bottom and right comparisons.
            if (rect.x < 0) base::Log::warn(TRACE_UI_ENGINE, "%s is off the left!\n", name.c_str());
            if (rect.y < 0) base::Log::warn(TRACE_UI_ENGINE, "%s is off the top!\n", name.c_str());
            if (int64_t(own.y) + own.height < int64_t(rect.y) + rect.height)
                base::Log::warn(TRACE_UI_ENGINE, "%s is off the bottom!\n", name.c_str());
            if (int64_t(own.x) + own.width < int64_t(rect.x) + rect.width)
                base::Log::warn(TRACE_UI_ENGINE, "%s is off the right!\n", name.c_str());
        }
    }
    for (const std::shared_ptr<Widget>& child : children) checkViewPositions(child, false);
}

std::ostream& dumpTextLayout(std::ostream& out, const TextLayout& layout) {
    out << "\nText layout - lines: " << layout.lines.size() << " " << rectToString(layout.bounds) << "\n";
    dumpStyle(out, layout.style) << "\n";
    int number = 1;
    for (const TextLayoutLine& line : layout.lines) {
        char index[16];
        std::snprintf(index, sizeof index, "[%02d] ", number++);
        out << index;
        dumpTextLayoutLine(out, line);
    }
    return out;
}

std::ostream& dumpTextLayoutLine(std::ostream& out, const TextLayoutLine& line) {
    out << "Runs: " << line.runs.size() << " " << rectToString(line.rect) << " (" << line.firstChar << " - "
        << line.lastChar << ")\n";
    for (const TextLayoutRun& run : line.runs) {
        const char* kind = run.kind == TextLayoutRun::Text       ? "T"
                           : run.kind == TextLayoutRun::Ellipsis ? "E"
                                                                 : "-";
        out << "   |" << run.text << "| " << rectToString(run.rect) << " (" << run.firstChar << " - "
            << run.lastChar << ") " << kind << " ";
        if (run.style) fontPart(out, *run.style);
        out << "\n";
        out.flush();
    }
    return out;
}

std::ostream& dumpStyle(std::ostream& out, const std::shared_ptr<Style>& style) {
    if (!style) return out << "Style {}";
    const Style& s = *style;
    out << "Style {";
    fontPart(out, s);
    out << ", (richText=" << (s.richText ? 1 : 0) << ", lineHeight=" << s.lineHeight
        << ", maxLines=" << s.maxLines << ", wrap=" << (s.wrap ? 1 : 0) << "), ";
    out << "(Shadow (";
    if (s.shadow.offsetX != 0 || s.shadow.offsetY != 0)
        out << "[" << s.shadow.offsetX << "," << s.shadow.offsetY
            << "], color=" << colorToString(s.shadow.color);
    else
        out << "empty";
    out << ")), (Truncation (" << truncationName(s.truncation.position);
    if (!s.truncation.ellipsis.empty()) out << ", ellipsis=|" << s.truncation.ellipsis << "|";
    out << ")), (Edge effect (" << edgeName(s.edgeEffect.type) << ", width=" << s.edgeEffect.width << ", "
        << colorToString(s.edgeEffect.color1) << ", " << colorToString(s.edgeEffect.color2) << "))";
    return out << "}";
}

void viewsCommand(const std::vector<std::string>& arguments) {
    std::shared_ptr<Widget> start = rootWidget();
    int flags = 0;
    int remaining = -1;
    bool check = false;
    for (const std::string& word : arguments) {
        if (word == "all") {
            flags = 0;
        } else if (word == "check") {
            check = true;
        } else if (word == "onscreen") {
            flags |= DumpOnScreen;
        } else if (word == "uncached") {
            flags |= DumpUncached;
        } else if (word == "content") {
            flags |= DumpContent;
        } else if (word[0] == '-') {
            // "-N": the widget and N levels below it.
            remaining = 1 - int(std::strtol(word.c_str(), nullptr, 10));
        } else if (std::shared_ptr<Widget> widget =
                       consoleWidget(int32_t(std::strtol(word.c_str(), nullptr, 10)))) {
            start = widget;
        }
    }
    if (!start) {
        base::Log::warn(TRACE_UI_ENGINE, "No views!\n");
    } else if (check) {
        checkViewPositions(start, !(flags & DumpOnScreen));
    } else {
        base::Log::warn(TRACE_UI_ENGINE, "Views: %d\n", dumpViews(start, flags, 0, remaining));
    }
}

ConsoleKey consoleKey(const std::string& word) {
    static const struct {
        const char* word;
        int key;
    } names[] = {
        {"up", 38},  {"down", 40}, {"left", 37}, {"right", 39}, {"end", 35},    {"home", 36},   {"f1", 112},
        {"f2", 113}, {"f3", 114},  {"f4", 115},  {"f5", 116},   {"f6", 117},    {"f7", 118},    {"f8", 119},
        {"f9", 120}, {"f10", 121}, {"f11", 122}, {"f12", 123},  {"return", 13}, {"select", 13}, {"enter", 13},
    };
    for (const auto& name : names)
        if (word == name.word) return {name.key, std::string()};
    if (word.compare(0, 2, "0x") == 0) return {int(std::strtoul(word.c_str(), nullptr, 0)), std::string()};
    const unsigned char first = word.empty() ? 0 : static_cast<unsigned char>(word[0]);
    return {std::isalnum(first) ? std::toupper(first) : 0, word};
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
