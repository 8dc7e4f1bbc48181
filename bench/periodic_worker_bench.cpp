// Wake-ups of the periodic worker's thread: its voluntary context switches
// while it holds five idle actions (intervals of 60 to 300 s, none due in
// the window), and while it holds one action due every second, against the
// number of runs that action made.
//   periodic_worker_bench [seconds]
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "IPeriodicWorkerEngine.h"
#include "PeriodicWorker.h"
#include "Thread.h"

using namespace quorvex;

namespace {

class IdleEngine : public util::IPeriodicWorkerEngine {
public:
    std::shared_ptr<zelp::Zelp> engine() override { return std::shared_ptr<zelp::Zelp>(); }
    void resetAttemptCount() override {}
    void abort() override {}
};

class CountingAction : public util::PeriodicAction {
public:
    explicit CountingAction(uint64_t intervalSeconds) : PeriodicAction("counting", intervalSeconds, true) {}
    void execute(std::shared_ptr<zelp::Zelp>) override { ++runs; }
    std::atomic<long> runs{0};
};

// The voluntary context switches of the thread named PERIODIC_WORKER; -1
// when it is not found.
long workerSwitches() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    long switches = -1;
    while (const dirent* entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != "PERIODIC_WORKER") continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::atol(line.c_str() + 24);
    }
    closedir(tasks);
    return switches;
}

// Wake-ups of a worker holding the actions over the window.
template <typename Fill>
long wakeups(int seconds, Fill fill) {
    auto worker = std::make_shared<util::PeriodicWorker>(nullptr);
    fill(*worker);
    base::Thread::Sleep(base::Time(100));  // past the first computation of the due time
    const long before = workerSwitches();
    base::Thread::Sleep(base::Time(static_cast<uint64_t>(seconds) * 1000));
    const long after = workerSwitches();
    worker->beginStop();
    worker->stop();
    return before < 0 || after < 0 ? -1 : after - before;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    util::IPeriodicWorkerEngine::setFactory(
        [](const std::shared_ptr<zelp::IZelpHandler>&) { return std::make_shared<IdleEngine>(); });

    const long idle = wakeups(seconds, [](util::PeriodicWorker& worker) {
        for (uint64_t interval : {60, 120, 180, 240, 300})
            worker.addAction(std::make_shared<CountingAction>(interval));
    });
    std::printf("5 idle actions, %d s: %ld wake-ups (0 due times)\n", seconds, idle);

    auto everySecond = std::make_shared<CountingAction>(1);
    const long busy = wakeups(seconds, [&](util::PeriodicWorker& worker) { worker.addAction(everySecond); });
    std::printf("1 action every second, %d s: %ld wake-ups, %ld runs\n", seconds, busy,
                everySecond->runs.load());
    return 0;
}
