#include "DeviceThread.h"

#include "ESPlayerNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

DeviceThread::DeviceThread(ESPlayerNative* player, Task task, base::ThreadConfig* config)
    : base::Thread(config, ""), m_player(player), m_task(task) {
    Start();
    WaitRunning();
}

DeviceThread::~DeviceThread() {
    Wait(base::Time());
}

void DeviceThread::Run() {
    (m_player->*m_task)();
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
