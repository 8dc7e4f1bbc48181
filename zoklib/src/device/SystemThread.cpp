#include "SystemThread.h"

namespace quorvex {
namespace device {

SystemThread::SystemThread(std::function<void()> body)
    : base::Thread(&THREAD_REFERENCE_DPI_SYSTEM, ""), m_body(std::move(body)) {
    Start();
    WaitRunning();
}

SystemThread::~SystemThread() {
    Wait(base::Time());
}

void SystemThread::Run() {
    m_body();
}

}  // namespace device
}  // namespace quorvex
