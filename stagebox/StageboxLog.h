#ifndef STAGEBOX_STAGEBOXLOG_H
#define STAGEBOX_STAGEBOXLOG_H

#include "BrowserPrintHook.h"
#include "LineBudget.h"

namespace NSPlAVObject {

// Most lines are a page's to repeat at will (each property set, each call):
// each place that prints writes at most kLineBurst lines an interval, and
// counts the rest.
constexpr unsigned kLineBurst = 20;
constexpr std::chrono::seconds kLineInterval{10};

}  // namespace NSPlAVObject

// One line through the browser's print hook, when the browser has one,
// within the budget of its place: the format begins "[%s:%s:%d]" (source
// file, function, line), which this fills in before the format's own
// arguments; the number of the place's lines left out goes before its next
// one.
#define STAGEBOX_LOG(format, ...)                                                                    \
    do {                                                                                             \
        if (&browserPrintHook == nullptr || !browserPrintHook) break;                                \
        static quorvex::base::LineBudget stageboxBudget(NSPlAVObject::kLineBurst,                    \
                                                        NSPlAVObject::kLineInterval);                \
        uint64_t stageboxLeft = 0;                                                                   \
        if (!stageboxBudget.take(stageboxLeft)) break;                                               \
        if (stageboxLeft)                                                                            \
            browserPrintHook(2, 5, "[%s:%s:%d]\n          (%llu lines like the next were left out)", \
                             __FILE_NAME__, __func__, __LINE__,                                      \
                             static_cast<unsigned long long>(stageboxLeft));                         \
        browserPrintHook(2, 5, format, __FILE_NAME__, __func__, __LINE__, ##__VA_ARGS__);            \
    } while (0)

#endif
