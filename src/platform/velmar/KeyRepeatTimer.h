#ifndef QUORVEX_VELMAR_KEYREPEATTIMER_H
#define QUORVEX_VELMAR_KEYREPEATTIMER_H

#include <string>
#include <vector>

#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

// Repeats a key the console pressed: the first firing comes after the
// repeat delay, the others every repeat interval; the last one releases
// the key. UI thread.
class KeyRepeatTimer : public PlatformIntegration::PlatformTimer {
public:
    // sent counts the press already made (1); -1 as repeat interval keeps
    // the first interval.
    KeyRepeatTimer(int firstInterval, int repeatInterval, std::string text, int key, int sent, int total)
        : PlatformTimer(firstInterval),
          m_repeatInterval(repeatInterval),
          m_text(std::move(text)),
          m_key(key),
          m_sent(sent),
          m_total(total) {}

    void timerFired() override;

    int sent() const { return m_sent; }

    // The "key" command: presses (and releases, or repeats count times every
    // interval ms) each comma-separated key word. False without keys.
    static bool keyCommand(const std::vector<std::string>& arguments);

private:
    const int m_repeatInterval;
    const std::string m_text;
    const int m_key;
    int m_sent;
    const int m_total;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
