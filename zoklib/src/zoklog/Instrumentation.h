#ifndef QUORVEX_ZOKLOG_INSTRUMENTATION_H
#define QUORVEX_ZOKLOG_INSTRUMENTATION_H

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Variant.h"

namespace quorvex {
namespace zoklog {

// The instrumentation channel as far as its producers use it: events go to
// the process-wide queue of the collector, and are dropped while none is
// installed. Any thread may post.
class Instrumentation {
public:
    enum Kind { IntervalStart = 1, Count = 2, Data = 3, Tag = 4, IntervalEnd = 6 };

    struct Event {
        Event(const std::string& name, uint64_t monoTime, Kind kind, base::Variant data = base::Variant(),
              const std::string& tag = std::string())
            : name(name),
              monoTime(monoTime),
              threadId(pthread_self()),
              data(std::move(data)),
              kind(kind),
              tag(tag) {}

        std::string name;
        uint64_t monoTime;  // 0 for data and count events
        unsigned long threadId;
        base::Variant data;
        Kind kind;
        std::string tag;
    };

    // What the collector takes events through.
    class Queue {
    public:
        virtual ~Queue() = default;
        virtual void post(const Event& event) = 0;
    };

    // Installs the collector's queue; an empty pointer removes it.
    static void setQueue(std::shared_ptr<Queue> queue) {
        std::lock_guard<std::mutex> lock(slot().mutex);
        slot().queue = std::move(queue);
    }
    static void postEvent(const Event& event) {
        std::shared_ptr<Queue> queue;
        {
            std::lock_guard<std::mutex> lock(slot().mutex);
            queue = slot().queue;
        }
        if (queue) queue->post(event);
    }

private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<Queue> queue;
    };
    static Slot& slot() {
        static Slot instance;
        return instance;
    }
};

}  // namespace zoklog
}  // namespace quorvex

#endif
