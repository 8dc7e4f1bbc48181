#include "AnimationTask.h"

#include <chrono>

#include "Animation.h"

namespace quorvex {
namespace application {
namespace velmar {

AnimationTask::~AnimationTask() {
    std::lock_guard<std::mutex> lock(m_result->mutex);
    m_result->finished = true;
    m_result->done.notify_all();
}

void AnimationTask::run() {
    m_work();
    std::lock_guard<std::mutex> lock(m_result->mutex);
    m_result->ran = true;
    m_result->finished = true;
    m_result->done.notify_all();
}

bool AnimationTask::runAndWait(std::function<void()> work, int timeoutMs) {
    auto task = std::make_shared<AnimationTask>(std::move(work));
    std::shared_ptr<Result> result = task->m_result;
    // Our reference goes before the wait: the event's last owner is then the
    // animation thread, whose release wakes us when it drops the event.
    const bool handed = Animation::sendEvent(task);
    task.reset();
    if (!handed) return false;
    std::unique_lock<std::mutex> lock(result->mutex);
    result->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return result->finished; });
    return result->ran;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
