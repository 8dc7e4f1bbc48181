#ifndef QUORVEX_ZOKLOG_INSTRUMENTATION_H
#define QUORVEX_ZOKLOG_INSTRUMENTATION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AsyncQueue.h"
#include "ConfigurationOption.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "Variant.h"

namespace quorvex {
namespace zoklog {

// Named, timestamped events and measured intervals from any thread of the
// runtime. A poster builds an Event, appends it to the one process-wide
// queue and returns; the collector thread turns events into records, hands
// them to listeners, keeps the stash for the script side and batches them
// for delivery. No operation here blocks a poster or reports a failure.
class Instrumentation : private base::Noncopyable {
public:
    class CollectorThread;
    struct StashRequest;

    class Event {
    public:
        enum Type {
            Normal = 0,
            Switched = 1,  // buffered for delivery only while switched events are on
            UpdateConfig = 4,
            Flush = 5,
            Disable = 6,
            Enable = 7,
            SwitchedOn = 8,
            SwitchedOff = 9,
            StashOn = 10,
            StashOff = 11,
            StashPop = 12,
        };
        enum Interval {
            Single = 0,
            Start = 1,
            Count = 2,
            Tag = 3,
            Mark = 4,
            CountMark = 5,
            End = 6,
            Cancel = 7
        };

        // A control request: time and thread 0, no name, null data.
        explicit Event(int32_t type);
        // A data event of the calling thread; time 0 stamps it now.
        Event(int32_t type, const std::string& name, const base::Variant& data, int32_t interval = Single,
              uint64_t time = 0);
        virtual ~Event() = default;

        uint64_t time;           // monotonic ms
        unsigned long threadId;  // the poster's, 0 in control requests
        int32_t type;
        std::string name;  // "category" or "category/instance"
        base::Variant data;
        int32_t interval;
        uint64_t period = 0;  // ms between interim summaries of an interval start
        std::string subName;  // counter or mark name
        int64_t amount = 1;
    };

    // The collector's answer to popStash lives here, shared by the waiting
    // caller and the request on the queue: a caller that gave up waiting
    // leaves nothing behind that the collector could still write to.
    struct StashRequest {
        base::Mutex mutex{MutexRank_Unranked, "INSTRUMENTATION_STASH_MUTEX"};
        base::ConditionVariable done;
        bool answered = false;
        std::vector<base::Variant> records;

        // Hands the records over (once) and wakes the caller.
        void answer(std::vector<base::Variant>* stash);
    };

    // A StashPop request; unanswered when destroyed, it answers with nothing.
    class PopStashEvent : public Event {
    public:
        explicit PopStashEvent(std::shared_ptr<StashRequest> request);
        ~PopStashEvent() override;
        const std::shared_ptr<StashRequest> request;
    };

    // Receives every record on the collector thread, whatever the switches
    // say. Listener sets are ordered by pointer identity.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onEvent(const base::Variant& record) = 0;
        // The effective switched-events state changed.
        virtual void switchedChanged(bool /*on*/) {}
    };

    // Measures the scope it lives in as a switched interval; the owner may
    // fill data, which closes the interval.
    class IntervalScope : private base::Noncopyable {
    public:
        IntervalScope(const std::string& name, uint64_t startTime, const base::Variant& startData);
        ~IntervalScope();
        base::Variant data;

    private:
        const std::string m_name;
    };

    // The process-wide settings of "Instrumentation Options": written by
    // option parsing before start, afterwards only by the collector.
    struct Settings {
        static inline bool switchedInitiallyOn = true;
        static inline bool switchedAlwaysOn = false;
        static inline int32_t throttleMs = 100;
        static inline int32_t throttleEvents = 100;
        static inline int32_t maxBufferSize = 102400;
        static inline int32_t maxBufferCount = 500;
        static inline int32_t maxBufferTime = 60;  // seconds
        static inline bool log = true;
        static inline std::string postUrl;
        static inline bool ignoreConfig = false;
        static inline bool print = false;
        static inline bool vlqPost = false;
        static inline bool stash = false;
        static inline bool stashWindow = true;  // the initial stash window opens at collector start
    };

    // Queued data events beyond this are dropped and counted; control
    // requests always pass.
    static constexpr int kMaxQueuedEvents = 10000;
    // How long popStash waits for the collector.
    static constexpr uint64_t kPopStashTimeoutMs = 5000;

    typedef base::AsyncQueue<Event> Queue;

    ~Instrumentation();

    // Takes the event over and queues it at the back (postEventFirst: at
    // the front, for control requests); without an instance, on a closed
    // queue or beyond the bound for data events, the event is destroyed.
    static void postEvent(std::unique_ptr<Event> event);
    static void postEventFirst(std::unique_ptr<Event> event);

    // The posting forms. Times of 0 stamp the event now.
    static void event(const std::string& name, const base::Variant& data, uint64_t time = 0);
    static void switchedEvent(const std::string& name, const base::Variant& data);
    static void intervalStart(const std::string& name, const base::Variant& data, uint32_t periodSeconds = 0,
                              bool switched = false, uint64_t time = 0);
    static void intervalCount(const std::string& name, const std::string& counter, int64_t amount = 1);
    static void intervalTag(const std::string& name, const base::Variant& data);
    static void intervalMark(const std::string& name, const std::string& mark);
    static void intervalCountMark(const std::string& name, const std::string& mark);
    static void intervalEnd(const std::string& name, const base::Variant& data = base::Variant(),
                            uint64_t time = 0);
    static void intervalCancel(const std::string& name);
    // A control request (UpdateConfig ... StashOff), ahead of queued events.
    static void control(Event::Type type);

    // The stashed records in stash order, emptying the stash. Empty without
    // an instance, on a closed queue, or when the collector has not answered
    // within kPopStashTimeoutMs.
    static std::vector<base::Variant> popStash();

    static void addListener(const std::shared_ptr<Listener>& listener);
    // Removing an absent listener does nothing.
    static void removeListener(const std::shared_ptr<Listener>& listener);

    // The option group "Instrumentation Options".
    static base::ConfigurationOptions getOptions();

    // Builds and starts the collector over the queue (once; a second call
    // while one runs does nothing). Events posted before wait for it.
    static void start();
    // Lets the collector handle what is queued, deliver its buffer (log and
    // a bounded post) and end; then destroys the instance. Later posts are
    // dropped.
    static void shutdown();

    // For tests: forgets a past shutdown, so that the next operation builds
    // a new instance.
    static void resetAfterShutdown();

private:
    friend class CollectorThread;

    Instrumentation();

    // The live instance, or null; creates it on first use.
    static std::shared_ptr<Instrumentation> instance();
    static std::shared_ptr<Instrumentation> current();

    void queueEvent(std::unique_ptr<Event> event, bool first);

    const std::shared_ptr<Queue> m_queue;
    base::Mutex m_pendingMutex{MutexRank_Default, "InstrumentationPendingListenerMutex"};
    std::set<std::shared_ptr<Listener>> m_pendingListeners;
    std::unique_ptr<CollectorThread> m_collector;  // set once by start, under m_pendingMutex
    std::atomic<bool> m_hasCollector{false};
    std::atomic<int64_t> m_dropped{0};
};

}  // namespace zoklog
}  // namespace quorvex

#endif
