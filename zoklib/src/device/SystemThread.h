#ifndef QUORVEX_DEVICE_SYSTEMTHREAD_H
#define QUORVEX_DEVICE_SYSTEMTHREAD_H

#include <functional>

#include "Thread.h"

namespace quorvex {
namespace device {

// Runs one member function of the device's system services on a
// "REFERENCE_DPI_SYSTEM" thread. The constructor returns once the thread
// runs; the destructor waits without limit for the function to return.
class SystemThread : private base::Thread {
public:
    template <class System>
    SystemThread(System* system, void (System::*task)())
        : SystemThread([system, task] { (system->*task)(); }) {}
    ~SystemThread() override;

private:
    explicit SystemThread(std::function<void()> body);
    void Run() override;

    const std::function<void()> m_body;
};

}  // namespace device
}  // namespace quorvex

#endif
