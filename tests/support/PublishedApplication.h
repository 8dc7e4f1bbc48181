#ifndef QUORVEX_TEST_PUBLISHED_APPLICATION_H
#define QUORVEX_TEST_PUBLISHED_APPLICATION_H

#include <utility>

namespace quorvex {
namespace test {

// An application a test builds and uses without running its start-up: once
// whole it is the process's instance, as its init() would make it. Not for
// an application whose destructor ends a thread that calls into it: this
// class's end would come first, beneath that thread; such an application
// publishes itself at the end of its own constructor.
template <class App>
class PublishedApplication : public App {
public:
    template <class... Args>
    explicit PublishedApplication(Args&&... args) : App(std::forward<Args>(args)...) {
        this->publish();
    }
};

}  // namespace test
}  // namespace quorvex

#endif
