#ifndef IVK_IVKSYNTHESIZERLOG_H
#define IVK_IVKSYNTHESIZERLOG_H

#include <array>
#include <chrono>
#include <mutex>
#include <string>

// Routes the software synthesizer's messages into the debug log as counts.
// In each interval the first message of a level is written as it comes; the
// others of that level are counted and written as one line with their
// number and the last of them when the interval is over (or at Uninstall).
// A flood of notes beyond the polyphony, where the synthesizer complains
// once a note, so costs a bounded number of lines. The synthesizer's log
// functions are process-wide: one object is installed at a time. Any
// thread.
class IVKSynthesizerLog {
public:
    typedef std::chrono::steady_clock Clock;
    static constexpr Clock::duration kInterval = std::chrono::seconds(10);

    // Sets this object as the synthesizer's log function for every level.
    void Install();
    // Writes what is counted and gives the library its own log functions
    // back. The synthesizer's threads must be over.
    void Uninstall();
    // Writes the counts of an interval that is over.
    void Flush(Clock::time_point now = Clock::now());
    // One message of the synthesizer at its level.
    void Message(int level, const char* text, Clock::time_point now = Clock::now());

    static constexpr size_t kLevels = 5;  // panic, error, warning, information, debug
    static constexpr size_t kMaxTextBytes = 200;

private:
    struct Counted {
        bool written = false;
        unsigned long more = 0;
        std::string last;
    };
    // Writes the counts of the interval that ends; a new one begins.
    void m_EndIntervalLocked(Clock::time_point now);

    std::mutex m_lock;
    Clock::time_point m_since = Clock::now();
    std::array<Counted, kLevels> m_levels;
};

#endif
