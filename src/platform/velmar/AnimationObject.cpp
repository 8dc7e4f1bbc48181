#include "AnimationObject.h"

namespace quorvex {
namespace application {
namespace velmar {

base::Mutex& AnimationObject::treeMutex() {
    // Never destroyed: the animation thread and script threads may still
    // lock it while statics are torn down.
    static base::Mutex* mutex = new base::Mutex(MutexRank_VelmarWidget, "VelmarWidget");
    return *mutex;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
