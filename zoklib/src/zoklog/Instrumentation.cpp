#include "Instrumentation.h"

#include <limits>
#include <mutex>
#include <utility>

#include "CollectorThread.h"
#include "Thread.h"
#include "Time.h"

namespace quorvex {
namespace zoklog {

using base::Variant;

namespace {

// Posters copy the instance pointer atomically; shutdown swaps it out, and
// whoever holds the last copy frees the instance.
std::shared_ptr<Instrumentation> s_instance;
// The once-only guard: the instance is built at most once per process
// (until a test resets it), so a poster racing with shutdown cannot bring
// it back.
std::mutex s_createMutex;
bool s_created = false;

bool isControlRequest(int32_t type) {
    return type >= Instrumentation::Event::UpdateConfig && type <= Instrumentation::Event::StashPop;
}

}  // namespace

Instrumentation::Event::Event(int32_t type) : time(0), threadId(0), type(type), interval(Single) {}

Instrumentation::Event::Event(int32_t type, const std::string& name, const Variant& data, int32_t interval,
                              uint64_t time)
    : time(time != 0 ? time : base::Time::monoMS()),
      threadId(base::Thread::CurrentThreadId()),
      type(type),
      name(name),
      data(data),
      interval(interval) {}

void Instrumentation::StashRequest::answer(std::vector<Variant>* stash) {
    base::ScopedMutex lock(mutex);
    if (answered) return;
    if (stash) records.swap(*stash);
    answered = true;
    done.broadcast();
}

Instrumentation::PopStashEvent::PopStashEvent(std::shared_ptr<StashRequest> request)
    : Event(StashPop), request(std::move(request)) {}

Instrumentation::PopStashEvent::~PopStashEvent() {
    request->answer(nullptr);
}

Instrumentation::IntervalScope::IntervalScope(const std::string& name, uint64_t startTime,
                                              const Variant& startData)
    : m_name(name) {
    intervalStart(name, startData, 0, true, startTime);
}

Instrumentation::IntervalScope::~IntervalScope() {
    intervalEnd(m_name, data);
}

Instrumentation::Instrumentation() : m_queue(std::make_shared<Queue>()) {}

Instrumentation::~Instrumentation() {
    m_collector.reset();
    m_queue->stop(false);
    m_queue->clear();
}

std::shared_ptr<Instrumentation> Instrumentation::current() {
    return std::atomic_load(&s_instance);
}

std::shared_ptr<Instrumentation> Instrumentation::instance() {
    std::shared_ptr<Instrumentation> live = current();
    if (live) return live;
    std::lock_guard<std::mutex> lock(s_createMutex);
    live = current();
    if (!live && !s_created) {
        live.reset(new Instrumentation);
        std::atomic_store(&s_instance, live);
        s_created = true;
    }
    return live;
}

void Instrumentation::resetAfterShutdown() {
    std::lock_guard<std::mutex> lock(s_createMutex);
    if (!current()) s_created = false;
}

void Instrumentation::queueEvent(std::unique_ptr<Event> event, bool first) {
    if (first) {
        m_queue->pushFront(std::move(event));
        return;
    }
    const int limit = isControlRequest(event->type) ? std::numeric_limits<int>::max() : kMaxQueuedEvents;
    int count;
    if (m_queue->tryPush(event, limit, count) == Queue::TryPush::Full) ++m_dropped;
}

void Instrumentation::postEvent(std::unique_ptr<Event> event) {
    if (std::shared_ptr<Instrumentation> live = instance()) live->queueEvent(std::move(event), false);
}

void Instrumentation::postEventFirst(std::unique_ptr<Event> event) {
    if (std::shared_ptr<Instrumentation> live = instance()) live->queueEvent(std::move(event), true);
}

void Instrumentation::event(const std::string& name, const Variant& data, uint64_t time) {
    postEvent(std::make_unique<Event>(Event::Normal, name, data, Event::Single, time));
}

void Instrumentation::switchedEvent(const std::string& name, const Variant& data) {
    postEvent(std::make_unique<Event>(Event::Switched, name, data));
}

void Instrumentation::intervalStart(const std::string& name, const Variant& data, uint32_t periodSeconds,
                                    bool switched, uint64_t time) {
    auto start =
        std::make_unique<Event>(switched ? Event::Switched : Event::Normal, name, data, Event::Start, time);
    start->period = static_cast<uint64_t>(periodSeconds) * 1000;
    postEvent(std::move(start));
}

void Instrumentation::intervalCount(const std::string& name, const std::string& counter, int64_t amount) {
    auto count = std::make_unique<Event>(Event::Normal, name, Variant(), Event::Count);
    count->time = 0;
    count->subName = counter;
    count->amount = amount;
    postEvent(std::move(count));
}

void Instrumentation::intervalTag(const std::string& name, const Variant& data) {
    auto tag = std::make_unique<Event>(Event::Normal, name, data, Event::Tag);
    tag->time = 0;
    postEvent(std::move(tag));
}

void Instrumentation::intervalMark(const std::string& name, const std::string& mark) {
    auto event = std::make_unique<Event>(Event::Normal, name, Variant(), Event::Mark);
    event->subName = mark;
    postEvent(std::move(event));
}

void Instrumentation::intervalCountMark(const std::string& name, const std::string& mark) {
    auto event = std::make_unique<Event>(Event::Normal, name, Variant(), Event::CountMark);
    event->subName = mark;
    postEvent(std::move(event));
}

void Instrumentation::intervalEnd(const std::string& name, const Variant& data, uint64_t time) {
    postEvent(std::make_unique<Event>(Event::Normal, name, data, Event::End, time));
}

void Instrumentation::intervalCancel(const std::string& name) {
    auto cancel = std::make_unique<Event>(Event::Normal, name, Variant(), Event::Cancel);
    cancel->time = 0;
    postEvent(std::move(cancel));
}

void Instrumentation::control(Event::Type type) {
    postEventFirst(std::make_unique<Event>(type));
}

std::vector<Variant> Instrumentation::popStash() {
    auto request = std::make_shared<StashRequest>();
    {
        base::ScopedMutex lock(request->mutex);
        postEvent(std::make_unique<PopStashEvent>(request));
        const base::Deadline deadline{base::Time(kPopStashTimeoutMs)};
        while (!request->answered) {
            if (!request->done.waitUntil(&request->mutex, deadline).ok()) break;
        }
    }
    // Whatever came after the time-out stays with the request.
    base::ScopedMutex lock(request->mutex);
    if (!request->answered) return {};
    return std::move(request->records);
}

void Instrumentation::addListener(const std::shared_ptr<Listener>& listener) {
    std::shared_ptr<Instrumentation> live = instance();
    if (!live) return;
    base::ScopedMutex lock(live->m_pendingMutex);
    if (live->m_collector)
        live->m_collector->addListener(listener);
    else
        live->m_pendingListeners.insert(listener);
}

void Instrumentation::removeListener(const std::shared_ptr<Listener>& listener) {
    std::shared_ptr<Instrumentation> live = instance();
    if (!live) return;
    base::ScopedMutex lock(live->m_pendingMutex);
    if (live->m_collector)
        live->m_collector->removeListener(listener);
    else
        live->m_pendingListeners.erase(listener);
}

void Instrumentation::start() {
    std::shared_ptr<Instrumentation> live = instance();
    if (!live) return;
    base::ScopedMutex lock(live->m_pendingMutex);
    if (live->m_collector) return;
    live->m_collector.reset(
        new CollectorThread(live->m_queue, std::move(live->m_pendingListeners), live->m_dropped));
    live->m_pendingListeners.clear();
}

void Instrumentation::shutdown() {
    std::shared_ptr<Instrumentation> live;
    {
        std::lock_guard<std::mutex> lock(s_createMutex);
        live = std::atomic_exchange(&s_instance, std::shared_ptr<Instrumentation>());
    }
    if (!live) return;
    CollectorThread* collector;
    {
        base::ScopedMutex lock(live->m_pendingMutex);
        collector = live->m_collector.get();
    }
    if (collector) collector->finish();
    live->m_queue->stop(true);
    // Events still queued are destroyed here; a waiting popStash is answered
    // with nothing.
    live->m_queue->clear();
}

base::ConfigurationOptions Instrumentation::getOptions() {
    using O = base::ConfigurationOption;
    return {
        O(0, nullptr, 0, nullptr, "Instrumentation Options"),
        O(0, "inst-switched-events-initially-on", O::Switch, &Settings::switchedInitiallyOn,
          "Whether switched events are on initially"),
        O(0, "inst-switched-events-always-on", O::Switch, &Settings::switchedAlwaysOn,
          "Whether switched events are always on regardless of config parameters"),
        O(0, "inst-thread-throttle-ms", O::Integer, &Settings::throttleMs,
          "Number of ms to wait before each iteration"),
        O(0, "inst-thread-throttle-events", O::Integer, &Settings::throttleEvents,
          "Maximum number of events to pop each iteration"),
        O(0, "inst-max-buffer-size", O::Integer, &Settings::maxBufferSize,
          "Max amount of bytes to buffer before flushing"),
        O(0, "inst-max-buffer-count", O::Integer, &Settings::maxBufferCount,
          "Max number of events to buffer before flushing"),
        O(0, "inst-max-buffer-time", O::Integer, &Settings::maxBufferTime,
          "Max number of seconds to wait before flushing"),
        O(0, "inst-disable-log", O::Switch | O::Inverted, &Settings::log,
          "If disabled, events will not be logged"),
        O(0, "inst-post-url", O::String, &Settings::postUrl,
          "If this is set, events will be posted to the URL"),
        O(0, "inst-ignore-config", O::Switch, &Settings::ignoreConfig,
          "If set, streaming config parameters will be ignored"),
        O(0, "inst-print", O::Switch, &Settings::print, "If set, events will be printed immediately"),
        O(0, "inst-vlq-post", O::Switch, &Settings::vlqPost, "If set, events will be posted to VLQ"),
        O(0, "inst-stash", O::Switch, &Settings::stash,
          "If set, events will be stashed in memory for later retrieval from JS"),
        O(0, "inst-stash-initially-off", O::Switch | O::Inverted, &Settings::stashWindow,
          "If set, the event stash will be off initially"),
    };
}

}  // namespace zoklog
}  // namespace quorvex
