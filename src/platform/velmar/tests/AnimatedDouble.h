#ifndef QUORVEX_VELMAR_TESTS_ANIMATEDDOUBLE_H
#define QUORVEX_VELMAR_TESTS_ANIMATEDDOUBLE_H

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AnimationObject.h"

namespace quorvex {
namespace test {

using application::velmar::AnimationObject;

// An animated object with the widget's animatable properties (x 0x1, y 0x2,
// width 0x4, height 0x8 whole numbers; scale 0x200, opacity 0x400) that
// records every call the engine makes, in order.
class AnimatedDouble : public AnimationObject {
public:
    struct Call {
        std::string what;  // "started", "finished", "set"
        int property;
        float value;  // the value set, or the fps of "finished"
    };

    void animationStarted(int property) override { record({"started", property, 0}); }
    void animationFinished(int property, float fps) override { record({"finished", property, fps}); }
    std::string propertyName(int property) const override {
        switch (property) {
            case 0x1:
                return "x";
            case 0x2:
                return "y";
            case 0x4:
                return "width";
            case 0x8:
                return "height";
            case 0x200:
                return "scale";
            case 0x400:
                return "opacity";
            default:
                return std::string();
        }
    }
    int propertyFromName(const std::string& name) const override {
        for (int bit : {0x1, 0x2, 0x4, 0x8, 0x200, 0x400})
            if (propertyName(bit) == name) return bit;
        return 0;
    }
    bool isIntegralProperty(int property) const override { return property <= 0x8; }
    float getAnimatedValue(int property) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_values.find(property);
        return found == m_values.end() ? 0.0f : found->second;
    }
    bool setAnimatedValue(int property, float value) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_values[property] = value;
        }
        record({"set", property, value});
        if (onSet) onSet(property, value);
        return propertyName(property) != std::string();
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<Call> takeCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Call> taken;
        taken.swap(m_calls);
        return taken;
    }
    void setValue(int property, float value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values[property] = value;
    }

    // Called after each set, outside the double's own lock.
    std::function<void(int, float)> onSet;

private:
    void record(const Call& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    mutable std::mutex m_mutex;
    std::map<int, float> m_values;
    std::vector<Call> m_calls;
};

}  // namespace test
}  // namespace quorvex

#endif
