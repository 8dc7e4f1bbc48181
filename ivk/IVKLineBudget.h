#ifndef IVK_IVKLINEBUDGET_H
#define IVK_IVKLINEBUDGET_H

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

// Lines about events that a peer can repeat at will, such as devices that
// come and go: in each interval the first few are written as they come,
// the others are counted by kind and written as one line when the interval
// is over (at the next event or Flush) or when the count is forced out.
// A flood of such events so costs a bounded number of lines. Any thread.
class IVKLineBudget {
public:
    typedef std::chrono::steady_clock Clock;
    enum Kind { kArrival, kDeparture, kKinds };

    // what names the things counted ("MIDI device"); lines go to write (the
    // debug log at information level when none is given).
    IVKLineBudget(const std::string& what, unsigned lines, Clock::duration interval,
                  std::function<void(const std::string&)> write = std::function<void(const std::string&)>());

    // Writes line when the interval's budget allows it, else counts it.
    void Note(Kind kind, const std::string& line, Clock::time_point now = Clock::now());
    // Writes the counts of an interval that is over, or at once when forced
    // (at the end of the watcher); a new interval begins.
    void Flush(Clock::time_point now = Clock::now(), bool force = false);

private:
    void m_EndIntervalLocked(Clock::time_point now, bool force);

    const std::string m_what;
    const unsigned m_lines;
    const Clock::duration m_interval;
    std::function<void(const std::string&)> m_write;
    std::mutex m_lock;
    Clock::time_point m_since;
    unsigned m_written = 0;
    std::array<unsigned long, kKinds> m_counted{};
};

#endif
