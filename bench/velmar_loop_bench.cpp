// Post-to-run latency of the UI loop from 1 to 4 posting threads, against
// a raw pipe ping-pong between two threads in the same run; and the CPU
// time the loop spends asleep with nothing to do.
//   build/bench/velmar_loop_bench [posts per thread]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "InputManager.h"
#include "PosixEventLoop.h"
#include "VelmarEvent.h"

using quorvex::application::velmar::InputManager;
using quorvex::application::velmar::PosixEventLoop;
using quorvex::application::velmar::VelmarEvent;

namespace {

using Clock = std::chrono::steady_clock;

double p99(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() * 99 / 100];
}

class Stamp : public VelmarEvent {
public:
    Stamp(Clock::time_point posted, std::vector<double>* out) : m_posted(posted), m_out(out) {}
    void run() override {
        m_out->push_back(std::chrono::duration<double, std::micro>(Clock::now() - m_posted).count());
    }

private:
    Clock::time_point m_posted;
    std::vector<double>* m_out;
};

class Quit : public VelmarEvent {
public:
    explicit Quit(PosixEventLoop* loop) : m_loop(loop) {}
    void run() override { m_loop->quit(); }

private:
    PosixEventLoop* m_loop;
};

// Posts paced a little apart, so that each measures a wake of the loop.
double loopP99(int posters, int posts) {
    auto input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", "/nonexistent");
    auto loop = std::make_shared<PosixEventLoop>();
    loop->setInputManager(input);
    std::vector<double> samples;
    samples.reserve(size_t(posters) * posts);
    std::thread runner([&] { loop->run(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < posts; ++i) {
                loop->postEvent(std::make_shared<Stamp>(Clock::now(), &samples));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    for (auto& thread : threads) thread.join();
    loop->postEvent(std::make_shared<Quit>(loop.get()));
    runner.join();
    return p99(samples);
}

double pipeP99(int posts) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    std::vector<double> samples;
    std::thread reader([&] {
        Clock::time_point sent;
        while (read(ends[0], &sent, sizeof sent) == sizeof sent && sent != Clock::time_point())
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    });
    for (int i = 0; i < posts; ++i) {
        const Clock::time_point now = Clock::now();
        if (write(ends[1], &now, sizeof now) != sizeof now) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::time_point end{};
    if (write(ends[1], &end, sizeof end) != sizeof end) return -1;
    reader.join();
    close(ends[0]);
    close(ends[1]);
    return p99(samples);
}

double idleCpuMs(int seconds) {
    auto input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", "/nonexistent");
    auto loop = std::make_shared<PosixEventLoop>();
    loop->setInputManager(input);
    double used = 0;
    std::thread runner([&] {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        loop->run();
        getrusage(RUSAGE_THREAD, &after);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        used = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    loop->quit();
    runner.join();
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    const int posts = argc > 1 ? std::atoi(argv[1]) : 5000;
    const double raw = pipeP99(posts);
    std::printf("raw pipe ping-pong: p99 %.1f us\n", raw);
    for (int posters = 1; posters <= 4; ++posters) {
        const double loop = loopP99(posters, posts);
        std::printf("UI loop, %d poster(s): p99 %.1f us (%.2fx the pipe)\n", posters, loop, loop / raw);
    }
    // A smoke run watches the idle loop for a second.
    const int idleSeconds = bench::smokeOr(3, 1);
    std::printf("idle loop: %.2f ms of CPU in %d s\n", idleCpuMs(idleSeconds), idleSeconds);
    return 0;
}
