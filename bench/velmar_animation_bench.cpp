// One animation step (Animation::advance) with 1,000 and 10,000 running
// tasks, against the frame budget of 16 ms and against a bare loop that
// computes the same linear values and sets them through the same virtual
// call, without the engine's table, locks and update list.
//   build/bench/velmar_animation_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Animation.h"
#include "AnimationObject.h"
#include "BenchTiming.h"

using namespace quorvex::application::velmar;

namespace {

class Plain : public AnimationObject {
public:
    std::string propertyName(int) const override { return "x"; }
    int propertyFromName(const std::string&) const override { return 1; }
    bool isIntegralProperty(int property) const override { return property == 1; }
    float getAnimatedValue(int) const override { return value; }
    bool setAnimatedValue(int, float v) override {
        value = v;
        return true;
    }
    float value = 0;
};

class Hold : public VelmarEvent {
public:
    explicit Hold(std::atomic<bool>& release) : m_release(release) {}
    void run() override {
        while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool>& m_release;
};

std::atomic<uint32_t> s_now{1000};
uint32_t benchClock() {
    return s_now.load();
}

void measure(int tasks) {
    // Two properties (x, whole numbers, and opacity) per object; a tenth
    // ease out with a bounce, the rest are linear.
    std::vector<std::shared_ptr<Plain>> objects;
    for (int i = 0; i < tasks / 2; ++i) objects.push_back(std::make_shared<Plain>());
    s_now = 1000;
    for (size_t i = 0; i < objects.size(); ++i) {
        const int32_t curve = i % 10 == 0 ? Animation::EaseOutBounce : Animation::Linear;
        Animation::start(objects[i], 0x1, 0, {{NAN, 300, 1000000, 0, curve}}, false);
        Animation::start(objects[i], 0x400, 0, {{NAN, 1, 1000000, 0, curve}}, false);
    }
    uint32_t frame = 1000;
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        frame += 16;
        const auto start = std::chrono::steady_clock::now();
        Animation::advance(frame);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // The same values set through the same call, with nothing around them.
    uint32_t t = 0;
    const double bareNs = bestNsPerRun(200, [&] {
        t += 16;
        for (auto& object : objects) {
            const float p = float(t) / 1000000.0f;
            object->setAnimatedValue(0x1, std::ceil(300 * p));
            object->setAnimatedValue(0x400, p);
        }
    });
    std::printf(
        "%6d tasks: advance median %.3f ms, p99 %.3f ms, max %.3f ms (frame budget 16 ms); "
        "bare loop %.3f ms; ratio %.1fx\n",
        tasks, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), bareNs / 1e6,
        ms[ms.size() / 2] / (bareNs / 1e6));
    for (auto& object : objects) Animation::stop(object, 0, false);
}

}  // namespace

int main() {
    Animation::setClock(&benchClock);
    Animation::setFPS(60);
    Animation::setHost(nullptr, [](std::shared_ptr<VelmarEvent>) {});
    Animation::startThread();
    // The engine's thread waits inside an event: only this program steps.
    std::atomic<bool> release{false};
    Animation::postEvent(std::make_shared<Hold>(release));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    measure(1000);
    measure(10000);
    release = true;
    Animation::shutdown();
    return 0;
}
