#ifndef QUORVEX_VELMAR_DEBUGFLAGS_H
#define QUORVEX_VELMAR_DEBUGFLAGS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

// The UI engine's developer switches: process-wide, all off at start, read
// without locks by the code they affect and set by name from the
// "debug-flags" option, the console and the script debugger.
class DebugFlags {
public:
    // One row of the table: a flag, an alias of the flag before it, or a
    // group heading (name "group", no value). The table ends with a row of
    // nulls.
    struct Flag {
        const char* name;
        const char* description;  // the group's title on headings; null on aliases
        std::atomic<bool>* value;
        int32_t flags;
    };
    enum RowBits : int32_t {
        Redraw = 0x1,  // purge the tree's caches and redraw the screen after a change
        Alias = 0x2,
        Hidden = 0x4,  // left out of the plain listing
    };
    enum ListMode : int { ToStandardOutput = 0x1, IncludeHidden = 0x2 };
    // Every kind of cached surface, as the widget tree's purge takes them.
    static constexpr unsigned kPurgeAll = 255;

    static inline std::atomic<bool> drawWidgetRectangles{false};
    static inline std::atomic<bool> drawWidgetCache{false};
    static inline std::atomic<bool> debugWidgetLayout{false};
    static inline std::atomic<bool> debugWidgetProperties{false};
    static inline std::atomic<bool> drawTextRectangles{false};
    static inline std::atomic<bool> drawTextRunRectangles{false};
    static inline std::atomic<bool> drawTextBaselines{false};
    static inline std::atomic<bool> debugTextLayout{false};
    static inline std::atomic<bool> debugTextLayoutParams{false};
    static inline std::atomic<bool> drawScreenRectangles{false};
    static inline std::atomic<bool> debugScreenRender{false};
    static inline std::atomic<bool> debugScreenIdle{false};
    static inline std::atomic<bool> testScreenFullRender{false};
    static inline std::atomic<bool> testDiskCache{false};
    static inline std::atomic<bool> testAnimationNoIdle{false};
    static inline std::atomic<bool> testNetworkSecure{false};

    static const Flag* table();

    // Sets the flag or alias to the value (a boolean, else its conversion
    // to one; a value that does not convert inverts the flag). Empty,
    // "help" and "help_all" list the flags. 1 after a listing, -1 for an
    // unknown name (or a test-only switch this build refuses), else the
    // new value.
    static int set(const std::string& name, const base::Variant& value);
    // Applies the "debug-flags" option: each word inverts its flag; then
    // prints the listing.
    static void init();
    // The listing: mode bit 0 on standard output, else to the log; bit 1
    // includes hidden rows.
    static void list(int mode);
    // Whether this build accepts the test-only switches that weaken the
    // network's checks ("testNetworkSecure", "testDiskCache").
    static bool testSwitchesAllowed();

    // The widget tree's purge of its cached surfaces by kind, run before a
    // redraw that a flag asks for; set by the owner of the root.
    static void setTreePurge(std::function<void(unsigned kinds)> purge);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
