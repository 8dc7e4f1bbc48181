#ifndef QUORVEX_VELMAR_CONSOLEDUMPS_H
#define QUORVEX_VELMAR_CONSOLEDUMPS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Rect.h"

namespace quorvex {
namespace application {
namespace velmar {

class Style;
class TextLayout;
class TextLayoutLine;
class Widget;

// What the console prints of the widget tree and of text layouts. UI
// thread; everything goes to the log.

// The screen's root widget; none without an application or root.
std::shared_ptr<Widget> rootWidget();
// The widget with that script id, the root for -1; none when absent.
std::shared_ptr<Widget> consoleWidget(int32_t id);

// dumpViews flags.
enum DumpViewsFlag : int { DumpOnScreen = 0x1, DumpUncached = 0x2, DumpContent = 0x4 };

// Logs the widget and, unless a filter stops there, its children in draw
// order; remaining limits the depth (negative: no limit). Widgets printed.
int dumpViews(const std::shared_ptr<Widget>& widget, int flags, int depth, int remaining);
// The screen's whole tree; 0 without a root.
int dumpAllViews();
// "[depth]" and two blanks per level.
std::string indentPrefix(int depth);
// Logs the children that lie outside their parents, for the on-screen part
// of the tree; nothing with skip.
void checkViewPositions(const std::shared_ptr<Widget>& widget, bool skip);
// "[x,y+wxh]".
std::string rectToString(const Rect& rect);
// A colour as "[rrggbbaa]".
std::string colorToString(const Color& color);

std::ostream& dumpTextLayout(std::ostream& out, const TextLayout& layout);
std::ostream& dumpTextLayoutLine(std::ostream& out, const TextLayoutLine& line);
std::ostream& dumpStyle(std::ostream& out, const std::shared_ptr<Style>& style);

// The "views" command's arguments: filters, "check", "-N" and a widget id.
void viewsCommand(const std::vector<std::string>& arguments);

// The key code and text of a word of the "key" command.
struct ConsoleKey {
    int key;
    std::string text;
};
ConsoleKey consoleKey(const std::string& word);

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
