#include "KeyRepeatTimer.h"

#include <cstdlib>

#include "ConsoleDumps.h"
#include "KeyEvent.h"
#include "Log.h"
#include "StringTokenizer.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

void sendKey(int type, int key, const std::string& text, bool repeat) {
    if (VelmarApplication* application = VelmarApplication::instance())
        application->sendEvent(std::make_shared<KeyEvent>(type, key, text, repeat, base::Time::monoMS()));
}

}  // namespace

void KeyRepeatTimer::timerFired() {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return;
    std::shared_ptr<PlatformTimer> self = shared_from_this();
    if (m_sent == 1) {
        // From the second firing on, the repeat interval.
        application->stopTimer(self);
        if (m_repeatInterval != -1) interval = m_repeatInterval;
        application->startTimer(self);
    }
    ++m_sent;
    base::Log::warn(TRACE_UI_ENGINE, "Send Key: %s [%d] (%d/%d)", m_text.c_str(), m_key, m_sent, m_total);
    sendKey(InputEvent::Press, m_key, m_text, true);
    if (m_sent >= m_total) {
        sendKey(InputEvent::Release, m_key, m_text, false);
        application->stopTimer(self);
    }
}

bool KeyRepeatTimer::keyCommand(const std::vector<std::string>& arguments) {
    VelmarApplication* application = VelmarApplication::instance();
    if (arguments.empty() || !application) return false;
    std::vector<std::string> words;
    base::StringTokenizer::tokenize(arguments[0], words, ",");
    const int count = arguments.size() > 1 ? int(std::strtol(arguments[1].c_str(), nullptr, 10)) : 1;
    const int repeatInterval = arguments.size() > 2 ? int(std::strtol(arguments[2].c_str(), nullptr, 10))
                                                    : VelmarConfiguration::values.keyRepeatInterval;
    for (const std::string& word : words) {
        const ConsoleKey key = consoleKey(word);
        sendKey(InputEvent::Press, key.key, key.text, false);
        if (count > 1) {
            application->startTimer(std::make_shared<KeyRepeatTimer>(
                VelmarConfiguration::values.keyRepeatDelay, repeatInterval, key.text, key.key, 1, count));
        } else {
            sendKey(InputEvent::Release, key.key, key.text, false);
        }
    }
    return true;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
