#include "CollectorThread.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "ConfigListener.h"
#include "IZokApplication.h"
#include "Log.h"
#include "SystemData.h"

namespace quorvex {
namespace zoklog {

using base::Log;
using base::Time;
using base::Variant;

namespace {

// The request that ends the loop; only finish posts it.
const int32_t kFinishType = -1;

uint64_t since(uint64_t later, uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

bool holdsEntries(const Variant& data) {
    return (data.type() == Variant::Type::Array || data.type() == Variant::Type::StringMap) &&
           data.size() > 0;
}

std::shared_ptr<config::SystemData> systemData() {
    IZokApplication* application = IZokApplication::instance();
    std::shared_ptr<IZokLib> library = application ? application->zokLib() : nullptr;
    return library ? library->getSystemData() : nullptr;
}

}  // namespace

Instrumentation::CollectorThread::CollectorThread(std::shared_ptr<Queue> queue,
                                                  std::set<std::shared_ptr<Listener>> listeners,
                                                  std::atomic<int64_t>& dropped)
    : Thread(&THREAD_INSTRUMENTATION_COLLECTOR, ""),
      m_queue(std::move(queue)),
      m_dropped(dropped),
      m_lastFlush(Time::monoMS()),
      m_stashWindow(Settings::stashWindow),
      m_listeners(std::move(listeners)) {
    Start();
}

Instrumentation::CollectorThread::~CollectorThread() {
    finish();
}

void Instrumentation::CollectorThread::addListener(const std::shared_ptr<Listener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    m_listeners.insert(listener);
}

void Instrumentation::CollectorThread::removeListener(const std::shared_ptr<Listener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    m_listeners.erase(listener);
}

std::set<std::shared_ptr<Instrumentation::Listener>> Instrumentation::CollectorThread::copyListeners() {
    base::ScopedMutex lock(m_listenerMutex);
    return m_listeners;
}

void Instrumentation::CollectorThread::finish() {
    if (!m_finishing.exchange(true)) m_queue->push(new Event(kFinishType));
    Wait(Time(0));
}

Variant Instrumentation::CollectorThread::mergeData(const Variant& first, const Variant& second) {
    const bool firstIsMap = first.type() == Variant::Type::StringMap;
    const bool secondIsMap = second.type() == Variant::Type::StringMap;
    if (firstIsMap && secondIsMap) {
        Variant merged = first;
        for (const auto& entry : second.map()) merged[entry.first] = entry.second;
        return merged;
    }
    if (firstIsMap) return first;
    if (secondIsMap) return second;
    return Variant(Variant::StringMap());
}

void Instrumentation::CollectorThread::Run() {
    if (std::shared_ptr<config::SystemData> data = systemData()) registerConfigListener(data);
    if (IZokApplication* application = IZokApplication::instance()) {
        const Variant esn = application->systemConfigList(0);
        if (esn.type() == Variant::Type::String) m_esn = esn.string();
    }
    if (Settings::stash) m_stashWindow = false;
    const uint64_t stashDeadline = Time::monoDeadlineMS(kStashWindowMs);
    m_nextDeadline = 0;
    m_throttle.restart();

    while (!m_finished) {
        if (m_queue->isStopped()) return;  // instrumentation was turned off: nothing is delivered
        const bool finishing = m_finishing.load();
        const double measured = m_throttle.elapsed();
        if (!finishing && measured < Settings::throttleMs &&
            Time::monoMS() + static_cast<uint64_t>(std::max(0, Settings::throttleMs)) < m_nextDeadline) {
            Thread::Sleep(Time(static_cast<uint64_t>(Settings::throttleMs - measured)));
        }
        m_throttle.restart();
        flush(false);

        const uint64_t now = Time::monoMS();
        if (m_stashWindow && now >= stashDeadline) {
            Log::info(TRACE_INSTRUMENTATION, "TURNING OFF STASH");
            m_stashWindow = false;
            m_stash.clear();
        }
        if (now >= m_nextDeadline) {
            m_nextDeadline = m_lastFlush + 1000 * static_cast<uint64_t>(std::max(0, Settings::maxBufferTime));
            for (auto& open : m_intervals) {
                IntervalData& interval = open.second;
                const uint64_t period = interval.startEvent->period;
                if (period == 0) continue;
                uint64_t due = interval.startTime + period;
                if (now >= due) {
                    interimSummary(open.first, interval, now);
                    due = now + period;
                }
                m_nextDeadline = std::min(m_nextDeadline, due);
            }
        }
        if (m_stashWindow && stashDeadline < m_nextDeadline) m_nextDeadline = stashDeadline;

        // A wait of at least 1 ms: a deadline that is always due (a buffer
        // time of 0) must neither spin nor keep events from being taken.
        const uint64_t wait = std::max<uint64_t>(1, since(m_nextDeadline, now));
        const uint64_t realWait =
            std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(wait / Time::multiplier())));
        Queue::Items taken;
        m_queue->popBatch(taken, Time(realWait), finishing ? 0 : Settings::throttleEvents);
        for (std::unique_ptr<Event>& event : taken) {
            if (!handle(event)) break;
            if (!m_finishing.load()) usleep(5);
        }
    }
    // Every event queued before finish is handled: deliver what is left.
    m_queue->stop(false);
    flush(true);
    if (m_sender) m_sender->stop(kFinalPostLimitMs);
}

bool Instrumentation::CollectorThread::handle(std::unique_ptr<Event>& event) {
    switch (event->type) {
        case Event::Normal:
        case Event::Switched:
        case 2:
        case 3:
            handleData(event);
            break;
        case Event::UpdateConfig:
            updateConfig();
            if (m_queue->isStopped()) return false;
            break;
        case Event::Flush:
            if (flush(true) && Settings::log) Log::Message(TRACE_INSTRUMENTATION, Log::Info, "flush").send();
            break;
        case Event::Disable:
            m_paused = true;
            m_buffer.clear();
            break;
        case Event::Enable:
            m_paused = false;
            break;
        case Event::SwitchedOn:
            m_switches.switchedEvents = true;
            Settings::switchedAlwaysOn = true;
            break;
        case Event::SwitchedOff:
            m_switches.switchedEvents = false;
            break;
        case Event::StashOn:
        case Event::StashOff:
            Settings::stash = event->type == Event::StashOn;
            m_stashWindow = false;
            break;
        case Event::StashPop:
            if (auto* pop = dynamic_cast<PopStashEvent*>(event.get())) pop->request->answer(&m_stash);
            break;
        case kFinishType:
            m_finished = true;
            return false;
        default:
            break;
    }
    return true;
}

void Instrumentation::CollectorThread::handleData(std::unique_ptr<Event>& event) {
    const auto open = m_intervals.find(event->name);
    if (event->interval == Event::Single) {
        emit(*event, nullptr);
        return;
    }
    if (event->interval == Event::Start) {
        if (open != m_intervals.end()) return;
        IntervalData& interval = m_intervals[event->name];
        interval.startTime = interval.lastMark = event->time;
        if (event->period > 0) m_nextDeadline = std::min(m_nextDeadline, event->time + event->period);
        interval.startEvent = std::move(event);
        return;
    }
    if (open == m_intervals.end()) return;
    IntervalData& interval = open->second;
    switch (event->interval) {
        case Event::Count:
            interval.counters[event->subName] += event->amount;
            break;
        case Event::Tag:
            interval.data = mergeData(interval.data, event->data);
            break;
        case Event::Mark:
            mark(interval, *event);
            break;
        case Event::CountMark:
            interval.counters[event->subName] += 1;
            mark(interval, *event);
            break;
        case Event::End: {
            Event closing(interval.startEvent->type, event->name, event->data, Event::Single, event->time);
            closing.threadId = event->threadId != 0 ? event->threadId : base::Thread::CurrentThreadId();
            emit(closing, &interval);
            m_intervals.erase(open);
            break;
        }
        case Event::Cancel:
            m_intervals.erase(open);
            break;
        default:
            break;
    }
}

void Instrumentation::CollectorThread::mark(IntervalData& interval, const Event& event) {
    interval.marks[event.subName].emplace_back(since(interval.lastMark, interval.startTime),
                                               since(event.time, interval.lastMark));
    interval.lastMark = std::max(interval.lastMark, event.time);
}

void Instrumentation::CollectorThread::interimSummary(const std::string& name, IntervalData& interval,
                                                      uint64_t now) {
    if (!interval.counters.empty() || holdsEntries(interval.data)) {
        Event summary(interval.startEvent->type, name, Variant(), Event::Single, now);
        const unsigned long poster = interval.startEvent->threadId;
        summary.threadId = poster != 0 ? poster : base::Thread::CurrentThreadId();
        emit(summary, &interval);
    }
    interval.startTime = interval.lastMark = now;
    interval.counters.clear();
    interval.data = Variant();
    interval.marks.clear();
}

int64_t Instrumentation::CollectorThread::threadNumber(unsigned long threadId) {
    const auto found = m_threadNumbers.find(threadId);
    if (found != m_threadNumbers.end()) return found->second;
    m_threadNumbers[threadId] = m_nextThreadNumber;
    return m_nextThreadNumber++;
}

void Instrumentation::CollectorThread::emit(const Event& event, const IntervalData* interval) {
    Variant record(Variant::Array{});
    record.array().push_back(InstrumentationSwitches::category(event.name));
    record.array().push_back(static_cast<int64_t>(event.time) -
                             static_cast<int64_t>(Time::MONO_STARTED.ms()));
    record.array().push_back(event.type);
    record.array().push_back(threadNumber(event.threadId));
    if (!interval) {
        record.array().push_back(mergeData(Variant(), event.data));
    } else {
        record.array().push_back(
            mergeData(mergeData(interval->startEvent->data, interval->data), event.data));
        record.array().push_back(static_cast<int64_t>(since(event.time, interval->startTime)));
        if (!interval->counters.empty() || !interval->marks.empty()) {
            Variant counters(Variant::StringMap{});
            for (const auto& counter : interval->counters) counters[counter.first] = counter.second;
            record.array().push_back(std::move(counters));
        }
        if (!interval->marks.empty()) {
            Variant marks(Variant::StringMap{});
            for (const auto& named : interval->marks) {
                Variant& list = marks[named.first];
                list = Variant(Variant::Array{});
                for (const auto& pair : named.second) {
                    list.array().push_back(Variant(
                        Variant::Array{static_cast<int64_t>(pair.first), static_cast<int64_t>(pair.second)}));
                }
            }
            record.array().push_back(std::move(marks));
        }
    }

    for (const std::shared_ptr<Listener>& listener : copyListeners()) {
        try {
            listener->onEvent(record);
        } catch (const std::exception& failure) {
            Log::error(TRACE_INSTRUMENTATION, "INSTRUMENTATION LISTENER FAILED: %s", failure.what());
        } catch (...) {
            Log::error(TRACE_INSTRUMENTATION, "INSTRUMENTATION LISTENER FAILED");
        }
    }
    if (Settings::stash || m_stashWindow) m_stash.push_back(record);
    if (!m_paused && m_switches.passes(event.type, event.name)) {
        BufferedEvent buffered{event.type, event.name, record.toString()};
        m_bufferedBytes += static_cast<int64_t>(buffered.json.size());
        if (Settings::print) Log::printf("%s\n", buffered.json.c_str());
        m_buffer.push_back(std::move(buffered));
    }
}

void Instrumentation::CollectorThread::updateConfig() {
    const std::shared_ptr<config::SystemData> data = systemData();
    if (!data) return;
    InstrumentationSwitches::Group group = data->getSystemFileGroup("streaming");
    const bool enabled = data->getInstrumentationEnabled();
    const std::string events = data->getInstrumentationEvents();
    Log::info(TRACE_INSTRUMENTATION, "  ZELP : INSTRUMENTATION ENABLED = %s", enabled ? "true" : "false");
    Log::info(TRACE_INSTRUMENTATION, "  ZELP : INSTRUMENTATION EVENTS  = [%s]", events.c_str());
    std::string& enabledValue = group[InstrumentationSwitches::kEnabledKey];
    enabledValue = enabledValue != "false" && enabled ? "true" : "false";
    if (!events.empty()) group[InstrumentationSwitches::kOnlyEventsKey] = events;
    updateSwitches(group);
}

void Instrumentation::CollectorThread::updateSwitches(const InstrumentationSwitches::Group& group) {
    const bool changed = m_switches.update(group);
    if (Settings::ignoreConfig) return;
    if (changed) {
        const bool on = m_switches.effectiveSwitched();
        for (const std::shared_ptr<Listener>& listener : copyListeners()) {
            try {
                listener->switchedChanged(on);
            } catch (...) {
                Log::error(TRACE_INSTRUMENTATION, "INSTRUMENTATION LISTENER FAILED");
            }
        }
    }
    if (m_switches.enabled) {
        const size_t before = m_buffer.size();
        m_buffer.erase(std::remove_if(m_buffer.begin(), m_buffer.end(),
                                      [this](const BufferedEvent& entry) {
                                          return !m_switches.passes(entry.type, entry.name);
                                      }),
                       m_buffer.end());
        if (m_buffer.size() != before)
            Log::info(TRACE_INSTRUMENTATION, "  DROPPED %zu EVENTS ", before - m_buffer.size());
        return;
    }
    Log::info(TRACE_INSTRUMENTATION, "INSTRUMENTATION IS OFF, THREAD EXITING");
    m_buffer.clear();
    m_intervals.clear();
    m_queue->stop(false);
    m_queue->clear();
    m_stash.clear();
}

bool Instrumentation::CollectorThread::flush(bool force) {
    const uint64_t now = Time::monoMS();
    if (!force) {
        const uint64_t seconds = since(now, m_lastFlush) / 1000;
        if (m_bufferedBytes <= Settings::maxBufferSize &&
            m_buffer.size() <= static_cast<size_t>(std::max(0, Settings::maxBufferCount)) &&
            seconds < static_cast<uint64_t>(std::max(0, Settings::maxBufferTime))) {
            return false;
        }
    }
    if (const int64_t dropped = m_dropped.exchange(0))
        Log::warn(TRACE_INSTRUMENTATION, "INSTRUMENTATION QUEUE FULL: DROPPED %lld EVENTS",
                  static_cast<long long>(dropped));
    if (!m_switches.configReceived) {
        Log::info(TRACE_INSTRUMENTATION, "HAVE NOT RECEIVED CONFIG PARAMETERS - SETTING DEFAULTS");
        updateSwitches(InstrumentationSwitches::defaults());
    }
    m_lastFlush = now;
    m_bufferedBytes = 0;
    if (m_buffer.empty()) return false;
    const std::string batch = buildBatch();
    if (Settings::log) {
        Log::Message message(TRACE_INSTRUMENTATION, Log::Info, "instrumentation");
        message.setTag("version", "1");
        message.text = batch;
        message.send();
    }
    if (!Settings::postUrl.empty()) sendBatch(batch);
    m_buffer.clear();
    return true;
}

std::string Instrumentation::CollectorThread::buildBatch() const {
    std::string batch = "[";
    for (const BufferedEvent& entry : m_buffer) {
        if (!m_switches.passes(entry.type, entry.name)) continue;
        if (batch.size() > 1) batch += ',';
        batch += entry.json;
    }
    return batch + "]";
}

void Instrumentation::CollectorThread::sendBatch(const std::string& batch) {
    if (!m_sender) m_sender.reset(new InstrumentationSender);
    if (!Settings::vlqPost) {
        m_sender->send(Settings::postUrl, batch);
        return;
    }
    Variant entry(Variant::StringMap{});
    entry["clientTimeAsMillis"] = static_cast<int64_t>(Time::now().ms());
    entry["logLevel"] = "info";
    entry["context"] = "zoka.instrumentation";
    entry["message"] = batch;
    m_sender->send(Settings::postUrl + "/" + m_esn, Variant(Variant::Array{entry}).toString());
}

}  // namespace zoklog
}  // namespace quorvex
