#ifndef QUORVEX_BASE_IPERIODICWORKERENGINE_H
#define QUORVEX_BASE_IPERIODICWORKERENGINE_H

#include <functional>
#include <memory>
#include <utility>

#include "FactorySlot.h"

namespace quorvex {

namespace zelp {
class IZelpHandler;
class Zelp;
}  // namespace zelp

namespace util {

// The periodic worker's hold on its private control-protocol engine. The
// foundation library does not link the engine's library, so the engine's
// side implements this interface and installs a factory for it before the
// core library builds its worker. Every operation may be called from any
// thread.
class IPeriodicWorkerEngine {
public:
    typedef std::function<std::shared_ptr<IPeriodicWorkerEngine>(
        const std::shared_ptr<zelp::IZelpHandler>& handler)>
        Factory;

    virtual ~IPeriodicWorkerEngine() = default;

    // The engine every action receives: one engine, built for the handler
    // with a starting attempt count of 0, for the lifetime of this object.
    virtual std::shared_ptr<zelp::Zelp> engine() = 0;
    // On the worker thread before each action: the engine's attempt count,
    // from which it computes its retry back-off, goes back to 0.
    virtual void resetAttemptCount() = 0;
    // On the thread that stops the worker, while an action may run on the
    // worker thread: sets the engine's abort flag, aborts the running
    // transaction's HTTP stream and wakes every wait of the engine, so that
    // the transaction, and with it the action, returns promptly. The flag
    // stays set: a transaction started afterwards returns at once as well.
    virtual void abort() = 0;

    // An engine for a worker whose transactions the handler observes; empty
    // without a factory.
    static std::shared_ptr<IPeriodicWorkerEngine> create(const std::shared_ptr<zelp::IZelpHandler>& handler) {
        const Factory factory = factorySlot().get();
        return factory ? factory(handler) : std::shared_ptr<IPeriodicWorkerEngine>();
    }
    // An empty factory removes the installed one.
    static void setFactory(Factory factory) { factorySlot().set(std::move(factory)); }

private:
    static base::FactorySlot<Factory>& factorySlot() {
        static base::FactorySlot<Factory> slot;
        return slot;
    }
};

}  // namespace util
}  // namespace quorvex

#endif
