#ifndef QUORVEX_VELMAR_VELMAREVENT_H
#define QUORVEX_VELMAR_VELMAREVENT_H

#include <string>

#include "Noncopyable.h"

namespace quorvex {
namespace application {
namespace velmar {

// Base of every piece of work that runs on the UI thread. Always held
// through shared pointers: the loop's list and the code that runs it each
// keep a reference. Published as VelmarPlatformIntegration::Event.
class VelmarEvent : private base::Noncopyable {
public:
    virtual ~VelmarEvent() = default;
    // Performs the event; UI thread only.
    virtual void run() = 0;
    virtual std::string describe() const { return "N/A"; }
    // 0, or the input type of an input event.
    virtual int type() const { return 0; }
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
