#ifndef QUORVEX_BASE_PROCESSEND_H
#define QUORVEX_BASE_PROCESSEND_H

namespace quorvex {
namespace base {

// Ends the whole process at once with this status: no exit handlers, no
// destructors, no flush of streams (the caller flushes what it must first).
// Not through _exit: a process-wide exit hook (a race detector's, which
// waits a second and then reports every thread left running, with a status
// of its own) would let the threads that made the end necessary go on
// meanwhile, and would change the status the caller's parent reads.
[[noreturn]] void endProcessAtOnce(int status);

}  // namespace base
}  // namespace quorvex

#endif
