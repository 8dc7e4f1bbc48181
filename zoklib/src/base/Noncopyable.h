#ifndef QUORVEX_BASE_NONCOPYABLE_H
#define QUORVEX_BASE_NONCOPYABLE_H

namespace quorvex {
namespace base {

// Base of classes whose objects own a system resource or an identity
// (threads, locks, queues) and therefore must not be copied.
class Noncopyable {
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;
};

}  // namespace base
}  // namespace quorvex

#endif
