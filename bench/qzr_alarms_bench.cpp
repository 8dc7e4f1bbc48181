// Lateness of a 10 ms periodic alarm of the common platform library (the
// alarm manager task sends each firing to a client task), against a
// periodic CLOCK_MONOTONIC timerfd read by a thread, in the same run. The
// lateness of a firing is how much more than 10 ms passed since the one
// before.
//   qzr_alarms_bench [firings]
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "PCAlarm.h"
#include "PCSemaphore.h"
#include "PCTask.h"
#include "QZRMain.h"

namespace {

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class TimedAlarm : public PCAlarm {
public:
    std::vector<double> times;
    PCSemaphore done;
    unsigned int wanted = 0;
    bool t_OnAlarm(const PTEvent*) override {
        times.push_back(NowMs());
        if (times.size() == wanted) done.Give();
        return true;
    }
};

std::vector<double> Lateness(const std::vector<double>& times) {
    std::vector<double> late;
    for (size_t i = 1; i < times.size(); ++i) late.push_back(times[i] - times[i - 1] - 10.0);
    std::sort(late.begin(), late.end());
    return late;
}

double Percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void Report(const char* name, const std::vector<double>& late) {
    std::printf("  %-22s p50 %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", name, Percentile(late, 0.5),
                Percentile(late, 0.99), late.back());
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned int firings = argc > 1 ? static_cast<unsigned int>(atoi(argv[1])) : 500;
    QZR_Initialize();

    PCTask client;
    client.Create("client", 0xFFFFFFFFu, 65536);
    TimedAlarm alarm;
    alarm.done.Create(0);
    alarm.wanted = firings;
    alarm.times.reserve(firings);
    alarm.Create(&client, 10, firings);
    alarm.done.Take();
    alarm.Destroy();
    const std::vector<double> ours = Lateness(alarm.times);

    const int timer = timerfd_create(CLOCK_MONOTONIC, 0);
    itimerspec period{{0, 10000000}, {0, 10000000}};
    timerfd_settime(timer, 0, &period, nullptr);
    std::vector<double> times;
    while (times.size() < firings) {
        uint64_t expirations;
        if (read(timer, &expirations, sizeof expirations) != sizeof expirations) break;
        times.push_back(NowMs());
    }
    close(timer);
    const std::vector<double> theirs = Lateness(times);

    std::printf("lateness of a 10 ms periodic timer over %u firings\n", firings);
    Report("PCAlarm", ours);
    Report("timerfd (monotonic)", theirs);
    std::printf("  p99 difference: %.3f ms\n", Percentile(ours, 0.99) - Percentile(theirs, 0.99));

    PTEvent exit{};
    exit.handler = &client;
    exit.type = PCTask::EVENT_EXIT;
    PCTask::Send(&exit, true, true);
    client.Destroy();
    alarm.done.Destroy();
    QZR_Finalize();
    return 0;
}
