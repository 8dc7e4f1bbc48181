#ifndef QUORVEX_ZEQ_QUITDEADLINE_H
#define QUORVEX_ZEQ_QUITDEADLINE_H

#include <cstdint>
#include <functional>
#include <string>

#include "Deadline.h"

namespace quorvex {
namespace zeq {

// The last resort of a quit. A quit waits for script hosts, for requests
// that run, for the core library and the UI to end; one of them that never
// returns would keep the process up for ever. Once a quit is asked, the
// process ends by itself when it is still there after the setting
// "quit-deadline" (ms): one line names what did not return, what can be
// flushed without the threads that hang is flushed, and the process exits
// with its own status. The hub's shutdown waits by the same deadline and
// names what it waited for.
class QuitDeadline {
public:
    // The status of a process ended at its quit deadline.
    static constexpr int kExitStatus = 124;
    // How long after the deadline the guard ends the process by itself:
    // a wait of the quit that passed the deadline names what it waited for
    // first.
    static constexpr uint64_t kGraceMs = 500;

    // Starts the count from now, unless one runs or the setting is 0.
    static void arm();
    // The quit has run to its end (the hub is gone): the count stops.
    static void disarm();
    // The deadline of the quit that runs; without one, a deadline of the
    // setting's length from now; null when the setting is 0.
    static bool deadline(base::Deadline* deadline);
    // What the quit waits for now, named should the deadline pass.
    static void waitingFor(const std::string& what);
    // Ends the process: logs that what did not return, runs the flush,
    // exits with kExitStatus. A second caller waits for the first's exit.
    [[noreturn]] static void expire(const std::string& what);
    // Run before the exit, on the thread that ends the process: flushes
    // what takes none of the locks a hanging thread may hold.
    static void setFlush(std::function<void()> flush);
};

}  // namespace zeq
}  // namespace quorvex

#endif
