#ifndef QUORVEX_ZOKLOG_COLLECTORTHREAD_H
#define QUORVEX_ZOKLOG_COLLECTORTHREAD_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Instrumentation.h"
#include "InstrumentationSender.h"
#include "InstrumentationSwitches.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace zoklog {

// The one consumer of the instrumentation queue. It keeps the open
// intervals, turns data events and closed or due intervals into records (a
// Variant array each), hands every record to the listeners and the stash,
// buffers the records that pass the switches, and delivers the buffer as a
// batch to the log and, when configured, to a URL. It paces itself with a
// throttle and with its deadlines: delivery, interim interval summaries and
// the end of the initial stash window.
class Instrumentation::CollectorThread : public base::Thread {
public:
    struct IntervalData {
        std::unique_ptr<Event> startEvent;
        uint64_t startTime = 0;  // moved on by each interim summary
        std::map<std::string, int64_t> counters;
        base::Variant data;
        uint64_t lastMark = 0;
        std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> marks;  // (offset, length)
    };
    struct BufferedEvent {
        int32_t type;
        std::string name;
        std::string json;
    };

    // How long the initial stash window stays open, in ms.
    static constexpr uint64_t kStashWindowMs = 20000;
    // How long the delivery at the end may spend on its post, in ms.
    static constexpr double kFinalPostLimitMs = 5000;

    // Starts the thread. dropped counts the data events the full queue
    // refused; each delivery decision reports and resets it.
    CollectorThread(std::shared_ptr<Queue> queue, std::set<std::shared_ptr<Listener>> listeners,
                    std::atomic<int64_t>& dropped);
    ~CollectorThread() override;

    void addListener(const std::shared_ptr<Listener>& listener);
    void removeListener(const std::shared_ptr<Listener>& listener);

    // Lets the thread handle every event queued before the call, without its
    // throttle, deliver its buffer and end; returns when it has ended.
    void finish();

    // Both maps: the first's keys with the second's added or replacing; one
    // map: a copy of it; otherwise an empty map.
    static base::Variant mergeData(const base::Variant& first, const base::Variant& second);

private:
    void Run() override;
    // False once the event ended the loop.
    bool handle(std::unique_ptr<Event>& event);
    void handleData(std::unique_ptr<Event>& event);
    void mark(IntervalData& interval, const Event& event);
    void interimSummary(const std::string& name, IntervalData& interval, uint64_t now);
    void emit(const Event& event, const IntervalData* interval);
    int64_t threadNumber(unsigned long threadId);
    std::set<std::shared_ptr<Listener>> copyListeners();

    void updateConfig();
    void updateSwitches(const InstrumentationSwitches::Group& group);

    bool flush(bool force);
    std::string buildBatch() const;
    void sendBatch(const std::string& batch);

    const std::shared_ptr<Queue> m_queue;
    std::atomic<int64_t>& m_dropped;
    std::vector<BufferedEvent> m_buffer;
    std::map<std::string, IntervalData> m_intervals;
    int64_t m_bufferedBytes = 0;  // since the last delivery decision; dropping entries keeps it
    uint64_t m_lastFlush;
    uint64_t m_nextDeadline = 0;
    int64_t m_nextThreadNumber = 1;
    std::map<unsigned long, int64_t> m_threadNumbers;
    bool m_paused = false;
    std::string m_esn;
    base::Stopwatch m_throttle;
    InstrumentationSwitches m_switches;
    bool m_stashWindow;  // the initial stash window is open
    std::vector<base::Variant> m_stash;
    std::unique_ptr<InstrumentationSender> m_sender;  // made for the first post
    std::atomic<bool> m_finishing{false};
    bool m_finished = false;

    base::Mutex m_listenerMutex{MutexRank_Default, "InstrumentationThreadListenerMutex"};
    std::set<std::shared_ptr<Listener>> m_listeners;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
