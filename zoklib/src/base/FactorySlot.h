#ifndef QUORVEX_BASE_FACTORYSLOT_H
#define QUORVEX_BASE_FACTORYSLOT_H

#include <mutex>
#include <utility>

namespace quorvex {
namespace base {

// The place where the library that implements an interface installs its
// factory, for a lower library that declares the interface and builds
// through it. Any thread may install or read.
template <typename Factory>
class FactorySlot {
public:
    // A copy of the installed factory; empty when none is.
    Factory get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_factory;
    }
    // An empty factory removes the installed one.
    void set(Factory factory) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_factory = std::move(factory);
    }

private:
    mutable std::mutex m_mutex;
    Factory m_factory;
};

}  // namespace base
}  // namespace quorvex

#endif
