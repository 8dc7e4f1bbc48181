#ifndef QUORVEX_BASE_TESTS_FUNCTIONTHREAD_H
#define QUORVEX_BASE_TESTS_FUNCTIONTHREAD_H

#include <functional>
#include <string>
#include <utility>

#include "Thread.h"

namespace quorvex {
namespace base {

// A Thread whose body is a function; joined before the function goes.
class FunctionThread : public Thread {
public:
    FunctionThread(ThreadConfig* config, const std::string& name, std::function<void()> body)
        : Thread(config, name), m_body(std::move(body)) {}
    explicit FunctionThread(std::function<void()> body)
        : FunctionThread(nullptr, std::string(), std::move(body)) {}
    ~FunctionThread() override { Wait(Time(0)); }

    void Run() override { m_body(); }

private:
    std::function<void()> m_body;
};

}  // namespace base
}  // namespace quorvex

#endif
