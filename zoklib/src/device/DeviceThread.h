#ifndef QUORVEX_DEVICE_DEVICETHREAD_H
#define QUORVEX_DEVICE_DEVICETHREAD_H

#include "Thread.h"

namespace quorvex {
namespace device {
namespace esplayer {

class ESPlayerNative;

// Runs one member function of a stream player (its feeding loop) on a
// thread of its own. The constructor returns once the thread runs; the
// destructor waits without limit for the function to return, so the player
// ends its loop first.
class DeviceThread : private base::Thread {
public:
    typedef void (ESPlayerNative::*Task)();

    DeviceThread(ESPlayerNative* player, Task task, base::ThreadConfig* config);
    ~DeviceThread() override;

private:
    void Run() override;

    ESPlayerNative* const m_player;
    const Task m_task;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
