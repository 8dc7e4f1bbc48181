#ifndef QUORVEX_VELMAR_VELMAREVENTCONNECTIONJSC_H
#define QUORVEX_VELMAR_VELMAREVENTCONNECTIONJSC_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "EventConnection.h"
#include "Mutex.h"
#include "RateLimitedCount.h"
#include "ScriptBinding.h"
#include "ScriptEngine.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// The UI script's event connection: the hub's messages, from whatever thread
// raises them, are collected into one batch that the UI thread hands to the
// script's callback, at most kMaxCallArguments messages per call. The
// debugger object's own messages never reach the page.
class VelmarEventConnectionJSC : public zeq::EventConnection,
                                 public std::enable_shared_from_this<VelmarEventConnectionJSC> {
public:
    static constexpr size_t kMaxCallArguments = 256;
    // Messages waiting for the script beyond this many (it runs long, or the
    // debugger holds it and nothing is delivered) are dropped and counted,
    // the count logged at most every 10 s.
    static constexpr size_t kMaxHeldMessages = 20000;
    static constexpr const char* kDebuggerObject = "zoka.velmar.debugger";

    // The batch on its way to the UI thread; the pending one of a
    // connection still takes new messages.
    class VelmarJSEvent : public VelmarEvent, public std::enable_shared_from_this<VelmarJSEvent> {
    public:
        explicit VelmarJSEvent(const std::shared_ptr<VelmarEventConnectionJSC>& connection);
        void run() override;
        std::string describe() const override { return "VelmarJSEvent"; }

        VelmarEventConnectionJSC* const owner;
        const std::weak_ptr<VelmarEventConnectionJSC> connection;
        // Guarded by the event-connection mutex.
        std::vector<base::Variant> batch;
    };

    // The process-wide mutex (rank 48) of every connection, every
    // context's connection pointer and every batch.
    static base::Mutex& mutex();

    VelmarEventConnectionJSC(ScriptEngine::JSCState* state, const ProtectedJSValue& callback);
    ~VelmarEventConnectionJSC() override;

    // One message from the hub; any thread. Always true.
    bool deliver(const zeq::Response& response);
    // Releases the callback and waits until no delivery is calling the
    // script. Never from inside a delivery.
    void close();
    // Delivers the pending batch now, on the calling (UI) thread.
    void flush();
    // The debugger let the script go: a batch parked during the stop goes
    // to the UI loop again. Any thread.
    void resumeHeld();
    // Context teardown, under the mutex: the callback and the pending
    // batch go, and the context is forgotten.
    void detach();

    // Messages dropped because the script was held too long.
    size_t droppedMessages() const;
    // Deliveries calling the script right now.
    int inFlight() const;
    // The script heap size as last measured after a delivery (at most once
    // a second); what the script-heap-size cell names.
    static int* scriptHeapSize();

protected:
    bool write(const zeq::Response& response) override { return deliver(response); }

private:
    void deliverBatch(const std::shared_ptr<VelmarJSEvent>& event);
    bool stillAttached() const;

    ScriptEngine::JSCState* m_contextState;
    ProtectedJSValue m_callback;
    base::ConditionVariable m_idle;
    int m_inFlight = 0;
    std::shared_ptr<VelmarJSEvent> m_pending;
    // The pending batch came round during a stop and waits for its end
    // rather than being posted again on every pass of the nested loop.
    bool m_parked = false;
    size_t m_dropped = 0;
    base::RateLimitedCount m_dropReports{10000};
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
