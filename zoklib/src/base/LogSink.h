#ifndef QUORVEX_BASE_LOGSINK_H
#define QUORVEX_BASE_LOGSINK_H

#include <memory>

#include "Log.h"

namespace quorvex {
namespace base {

// A receiver of log records, registered with Log::addSink as direct or
// queued. Records arrive on many threads at once, so a sink serialises its
// own state. A sink may log, and may add or remove sinks, from receive.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void receive(const Log::Message& message) { (void)message; }
    virtual bool isForwarder() const { return false; }
};

// Hands records to an owner that it does not keep alive: the owner's
// member function is called on the delivering thread while the owner exists.
template <typename Owner>
class LogSinkForwarder : public LogSink {
public:
    typedef void (Owner::*Receiver)(const Log::Message& message);

    LogSinkForwarder(const std::weak_ptr<Owner>& owner, Receiver receiver)
        : m_owner(owner), m_receiver(receiver) {}

    void receive(const Log::Message& message) override {
        if (std::shared_ptr<Owner> owner = m_owner.lock()) ((*owner).*m_receiver)(message);
    }
    bool isForwarder() const override { return true; }

private:
    std::weak_ptr<Owner> m_owner;
    Receiver m_receiver;
};

}  // namespace base
}  // namespace quorvex

#endif
