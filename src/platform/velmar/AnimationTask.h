#ifndef QUORVEX_VELMAR_ANIMATIONTASK_H
#define QUORVEX_VELMAR_ANIMATIONTASK_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ConditionVariableAny.h"
#include "DataBuffer.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// Work that needs the GL context, asked for by another thread (the local
// HTTP server's): it runs on the animation thread, and its result goes
// back under the event's own lock. An event released unrun (the thread
// restarted or quit) wakes its waiter too, which never holds another lock
// and waits a bounded time.
class AnimationTask : public VelmarEvent {
public:
    explicit AnimationTask(std::function<void()> work) : m_work(std::move(work)) {}
    ~AnimationTask() override;
    void run() override;
    std::string describe() const override { return "SurfaceDataWriteEvent"; }

    // Hands the work to the animation thread and waits for what it returns
    // (bytes, a surface); an empty value when it cannot run, did not run or
    // ran out of time.
    template <typename Work>
    static auto runOnAnimationThread(Work work, int timeoutMs) -> decltype(work()) {
        using Value = decltype(work());
        struct Out {
            std::mutex mutex;
            Value value;
        };
        auto out = std::make_shared<Out>();
        const bool ran = runAndWait(
            [out, work] {
                Value value = work();
                std::lock_guard<std::mutex> lock(out->mutex);
                out->value = std::move(value);
            },
            timeoutMs);
        std::lock_guard<std::mutex> lock(out->mutex);
        return ran ? out->value : Value();
    }
    // Runs work there and waits for it; false when it cannot run, did not
    // run or ran out of time (it may still run later: work keeps what it
    // writes to alive itself).
    static bool runAndWait(std::function<void()> work, int timeoutMs);

private:
    struct Result {
        std::mutex mutex;
        base::ConditionVariableAny done;
        bool finished = false;
        bool ran = false;
    };

    std::function<void()> m_work;
    std::shared_ptr<Result> m_result = std::make_shared<Result>();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
