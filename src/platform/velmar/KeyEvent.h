#ifndef QUORVEX_VELMAR_KEYEVENT_H
#define QUORVEX_VELMAR_KEYEVENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// One user input for the script, run on the UI thread.
class InputEvent : public VelmarEvent {
public:
    enum Type { Press = 1, Release = 2, Click = 3 };

    InputEvent(int type, uint64_t time) : m_type(type), m_time(time) {}
    // Hands the event to the application's script side; dropped when there
    // is none.
    void run() override;
    std::string describe() const override { return "InputEvent"; }
    int type() const override { return m_type; }
    uint64_t time() const { return m_time; }

private:
    int m_type;
    uint64_t m_time;
};

// A key press or release. Each one is an instrumentation interval named
// after itself ("velmar.key-event/<address>"): started when made, ended
// when run, cancelled when destroyed.
class KeyEvent : public InputEvent {
public:
    KeyEvent(int type, int key, const std::string& text, uint8_t mod, bool repeat, int count, uint64_t time);
    // The console's form: count 1, no modifiers.
    KeyEvent(int type, int key, const std::string& text, bool repeat, uint64_t time);
    ~KeyEvent() override;

    void run() override;

    // The UI key code of a TV key code, 0 for a code outside the table.
    static int uiKeyForTvCode(int tvCode);
    // The event for a TV key (a press for action 1, else a release), with
    // repeat set on a press of the key pressed last; null for a code
    // outside the table. Updates lastKey; any thread.
    static std::shared_ptr<KeyEvent> fromTvKey(int action, int tvCode);

    int key() const { return m_key; }
    const std::string& text() const { return m_text; }
    int count() const { return m_count; }
    bool repeat() const { return m_repeat; }
    uint8_t mod() const { return m_mod; }

    // UI key code of the last press sent for a TV key; 0 after a release.
    static std::atomic<int> lastKey;

private:
    std::string intervalName() const;

    int m_key;
    std::string m_text;
    int m_count;
    bool m_repeat;
    uint8_t m_mod;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
