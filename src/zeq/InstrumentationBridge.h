#ifndef QUORVEX_ZEQ_INSTRUMENTATIONBRIDGE_H
#define QUORVEX_ZEQ_INSTRUMENTATIONBRIDGE_H

#include <atomic>
#include <memory>
#include <string>

#include "Instrumentation.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// "zoka.instrumentation": the script's point events and intervals on the
// instrumentation channel, the event stash, and whether verbose (switched)
// instrumentation is on. Requests run on the posting thread; the verbose
// flag changes on the collector's thread.
class InstrumentationBridge : public ZvObject {
public:
    enum Method {
        EventMethod = 0,
        IntervalCancel,
        IntervalCount,
        IntervalEnd,
        IntervalStart,
        IntervalTag,
        PopStash,
        Stash
    };

    InstrumentationBridge();

    // Registers the object's listener with the channel; the object must be
    // owned by a shared pointer.
    void init();

    bool handlesSynchronously(const Request& request) override;
    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;

    void verboseChanged(bool verbose);

private:
    // Category, name and, for the methods that take it, the value; false
    // (the first bad one reported) when one is missing or bad.
    bool parseEventArguments(int method, const Request& request, int32_t* category, std::string* name,
                             base::Variant* value);

    std::atomic<bool> m_verbose{true};
};

}  // namespace zeq
}  // namespace quorvex

#endif
