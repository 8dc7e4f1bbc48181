#include "VelmarEventConnectionJSC.h"

#include <algorithm>

#include "Instrumentation.h"
#include "Log.h"
#include "MutexRank.h"
#include "QuorvexJSC.h"
#include "Thread.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const char* const kCallbackEvent = "velmar.jsc.callback";

// The script heap as last measured after a delivery.
int g_deliveredHeapSize = 0;

// Measuring the heap takes a census of every cell in it (milliseconds on a
// page's heap, many times the cost of the delivery itself); the figure is
// for the memory page to show, where once a second is fresh enough. UI
// thread only, like deliveries.
constexpr uint64_t kHeapSizeIntervalMs = 1000;
bool g_heapSizeMeasured = false;
uint64_t g_heapSizeMeasuredAt = 0;

bool heapSizeDue() {
    const uint64_t now = base::Time::monoMS();
    if (g_heapSizeMeasured && now - g_heapSizeMeasuredAt < kHeapSizeIntervalMs) return false;
    g_heapSizeMeasured = true;
    g_heapSizeMeasuredAt = now;
    return true;
}

// The thread that is calling the script for a delivery, 0 when none: a
// teardown started from inside a delivery (a handler that reloads the page)
// must not wait for the delivery it runs in.
unsigned long g_deliveringThread = 0;

}  // namespace

base::Mutex& VelmarEventConnectionJSC::mutex() {
    static base::Mutex instance(MutexRank_VelmarEventConnectionJSC, "VelmarEventConnectionJSC");
    return instance;
}

VelmarEventConnectionJSC::VelmarJSEvent::VelmarJSEvent(const std::shared_ptr<VelmarEventConnectionJSC>& from)
    : owner(from.get()), connection(from) {}

void VelmarEventConnectionJSC::VelmarJSEvent::run() {
    if (std::shared_ptr<VelmarEventConnectionJSC> target = connection.lock())
        target->deliverBatch(shared_from_this());
}

VelmarEventConnectionJSC::VelmarEventConnectionJSC(ScriptEngine::JSCState* state,
                                                   const ProtectedJSValue& callback)
    : zeq::EventConnection("JSC"), m_contextState(state), m_callback(callback) {
    m_exclude.insert(kDebuggerObject);
    setTrusted(true);
}

VelmarEventConnectionJSC::~VelmarEventConnectionJSC() {
    base::ScopedMutex lock(mutex());
    m_callback.reset();
    m_pending.reset();
}

bool VelmarEventConnectionJSC::deliver(const zeq::Response& response) {
    // The filter holds for messages that reach the connection by any path.
    if (response.object == kDebuggerObject) return true;
    base::Variant message = response.toVariant();
    uint64_t dropped = 0;
    bool report = false;
    {
        base::ScopedMutex lock(mutex());
        if (!m_contextState) return true;
        if (!m_pending) {
            m_pending = std::make_shared<VelmarJSEvent>(shared_from_this());
            m_pending->batch.push_back(std::move(message));
            if (VelmarApplication* application = VelmarApplication::instance()) application->postEvent(m_pending);
        } else if (m_pending->batch.size() < kMaxHeldMessages) {
            m_pending->batch.push_back(std::move(message));
        } else {
            ++m_dropped;
            report = m_dropReports.add(dropped);
        }
    }
    if (report)
        base::Log::warn(TRACE_UI_SCRIPT,
                        "Bridge messages dropped, the script not taking them (busy or held by the debugger): %llu",
                        static_cast<unsigned long long>(dropped));
    return true;
}

void VelmarEventConnectionJSC::resumeHeld() {
    base::ScopedMutex lock(mutex());
    if (!m_parked || !m_pending) return;
    m_parked = false;
    if (VelmarApplication* application = VelmarApplication::instance()) application->postEvent(m_pending);
}

void VelmarEventConnectionJSC::flush() {
    std::shared_ptr<VelmarJSEvent> event;
    {
        base::ScopedMutex lock(mutex());
        event = m_pending;
    }
    if (event) deliverBatch(event);
}

void VelmarEventConnectionJSC::detach() {
    base::ScopedMutex lock(mutex());
    m_callback.reset();
    m_pending.reset();
    m_parked = false;
    m_contextState = nullptr;
}

void VelmarEventConnectionJSC::close() {
    base::ScopedMutex lock(mutex());
    m_callback.reset();
    const unsigned long self = base::Thread::CurrentThreadId();
    while (m_inFlight != 0 && g_deliveringThread != self) m_idle.wait(&mutex(), base::Time(0));
}

size_t VelmarEventConnectionJSC::droppedMessages() const {
    base::ScopedMutex lock(mutex());
    return m_dropped;
}

int* VelmarEventConnectionJSC::scriptHeapSize() {
    return &g_deliveredHeapSize;
}

int VelmarEventConnectionJSC::inFlight() const {
    base::ScopedMutex lock(mutex());
    return m_inFlight;
}

bool VelmarEventConnectionJSC::stillAttached() const {
    base::ScopedMutex lock(mutex());
    return m_contextState != nullptr;
}

void VelmarEventConnectionJSC::deliverBatch(const std::shared_ptr<VelmarJSEvent>& event) {
    std::vector<base::Variant> batch;
    ProtectedJSValue callback;
    JSGlobalContextRef context = nullptr;
    unsigned long outerThread = 0;
    {
        base::ScopedMutex lock(mutex());
        if (event->batch.empty()) return;
        if (m_pending == event) {
            if (m_contextState && m_contextState->pauseDepth.load() != 0) {
                // Held by the debugger: the batch waits in its event, which
                // keeps taking messages (up to the cap), until the stop ends.
                m_parked = true;
                return;
            }
            m_pending.reset();
            m_parked = false;
        }
        batch.swap(event->batch);
        if (!m_contextState) return;
        callback = m_callback;
        context = m_contextState->context;
        ++m_inFlight;
        outerThread = g_deliveringThread;
        g_deliveringThread = base::Thread::CurrentThreadId();
    }
    std::vector<ProtectedJSValue> holders;
    {
        ScopedCurrentContext current(context);
        JSObjectRef function = callback.object();
        if (function && !batch.empty()) {
            base::Variant start;
            start["type"] = batch.front()["type"];
            start["name"] = batch.front()["name"];
            zoklog::Instrumentation::postEvent(std::make_unique<zoklog::Instrumentation::Event>(
                zoklog::Instrumentation::Event::Normal, kCallbackEvent, start,
                zoklog::Instrumentation::Event::Start));
            holders.resize(std::min(batch.size(), kMaxCallArguments));
            std::vector<JSValueRef> arguments(holders.size());
            for (size_t first = 0; first < batch.size() && stillAttached(); first += kMaxCallArguments) {
                const size_t count = std::min(kMaxCallArguments, batch.size() - first);
                for (size_t i = 0; i < count; ++i) {
                    holders[i] = variantToJS(batch[first + i]);
                    arguments[i] = holders[i].value();
                }
                // An exception of the callback stays in the script; the rest
                // of the batch is still delivered.
                JSValueRef ignored = nullptr;
                JSObjectCallAsFunction(context, function, function, count, arguments.data(), &ignored);
            }
            zoklog::Instrumentation::postEvent(std::make_unique<zoklog::Instrumentation::Event>(
                zoklog::Instrumentation::Event::Normal, kCallbackEvent, base::Variant(),
                zoklog::Instrumentation::Event::End));
        }
    }
    bool alive = false;
    {
        base::ScopedMutex lock(mutex());
        --m_inFlight;
        g_deliveringThread = outerThread;
        m_idle.broadcast();
        alive = m_contextState != nullptr;
    }
    {
        ScopedCurrentContext current(context);
        if (alive) {
            holders.clear();
            callback.reset();
        } else {
            // A handler tore the context down (a reload from inside the
            // delivery): its values go with it, the engine is not asked to
            // unprotect them in a released context.
            for (ProtectedJSValue& holder : holders) holder.abandon();
            callback.abandon();
        }
    }
    if (alive && heapSizeDue()) {
        ScopedCurrentContext current(context);
        g_deliveredHeapSize = Quorvex_HeapSize(context);
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
