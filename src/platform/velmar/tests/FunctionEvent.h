#pragma once

#include <functional>
#include <utility>

#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// An event that runs a function on the UI thread; `released`, if given,
// runs when the queue lets the event go, run or not.
class FunctionEvent : public VelmarEvent {
public:
    explicit FunctionEvent(std::function<void()> body, std::function<void()> released = nullptr)
        : m_body(std::move(body)), m_released(std::move(released)) {}
    ~FunctionEvent() override {
        if (m_released) m_released();
    }
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
    std::function<void()> m_released;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
