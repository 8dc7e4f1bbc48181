// Feeds arbitrary bytes, as a stored schedule file of the day, to the
// live-TV plug-in's schedule reader: it must end with a status, leave the
// container as it was on a refusal, count what it delivered, and give what
// the reading of jsoncpp's whole tree gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CCDebug.h"
#include "NorvaScheduleFile.h"
#include "ScheduleTreeReading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        CCDebug::DebugIO.store(nullptr);
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    W::WContainer<W::WNVContent> items;
    items.setCount(7);
    const W::WDateTime base = W::WDateTime::fromString("-03:30", 4, -1);
    const int status = W::NorvaScheduleFile::parse(text, base, items);
    switch (status) {
        case 0:
            if (items.getCount() != static_cast<int>(items.getData().size())) abort();
            break;
        case -56:
        case -57:
            if (items.getCount() != 7) abort();
            break;
        case -16:
            if (items.getCount() != -1 || !items.getData().empty()) abort();
            break;
        default:
            abort();
    }
    if (norvanetest::scheduleFromScan(text, base) != norvanetest::scheduleFromTree(text, base)) abort();
    return 0;
}
