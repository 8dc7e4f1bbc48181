#ifndef QUORVEX_BASE_THREADLOCALOBJECT_H
#define QUORVEX_BASE_THREADLOCALOBJECT_H

#include <string>

namespace quorvex {
namespace base {

// Objects kept per thread under a name. Each thread's table is created on
// first use and destroyed, with every object in it, when the thread ends.
class ThreadLocalObject {
public:
    virtual ~ThreadLocalObject() = default;

    // The calling thread's object of that name, or null; the table keeps it.
    static ThreadLocalObject* get(const std::string& name);
    // Stores the object (the table takes it over) in place of the one held
    // under the name, which is released; null empties the entry.
    static ThreadLocalObject* set(const std::string& name, ThreadLocalObject* object);
};

}  // namespace base
}  // namespace quorvex

#endif
