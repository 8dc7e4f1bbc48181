#include "KeyEvent.h"

#include <cstdio>

#include "Instrumentation.h"
#include "Time.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

using zoklog::Instrumentation;

struct TvKey {
    int tvCode;
    int uiKey;
};

// TV framework key codes to DOM key codes.
const TvKey kTvKeys[] = {
    {4, 37},   {5, 39},   {31, 100}, {37, 98}, {45, 123},  {69, 118},   {70, 121},   {71, 119},
    {72, 120}, {74, 117}, {88, 27},  {89, 98}, {104, 122}, {29443, 13}, {29460, 38}, {29461, 40},
};

void post(int32_t type, const std::string& name, const base::Variant& data, int32_t interval, uint64_t time) {
    Instrumentation::postEvent(std::make_unique<Instrumentation::Event>(type, name, data, interval, time));
}

}  // namespace

std::atomic<int> KeyEvent::lastKey{0};

void InputEvent::run() {
    if (VelmarApplication* application = VelmarApplication::instance()) application->sendInputEvent(*this);
}

KeyEvent::KeyEvent(int type, int key, const std::string& text, uint8_t mod, bool repeat, int count,
                   uint64_t time)
    : InputEvent(type, time), m_key(key), m_text(text), m_count(count), m_repeat(repeat), m_mod(mod) {
    base::Variant data;
    data["type"] = static_cast<int64_t>(type);
    data["key"] = static_cast<int64_t>(key);
    data["mod"] = static_cast<int64_t>(mod);
    data["repeat"] = repeat;
    data["text"] = text;
    data["count"] = static_cast<int64_t>(count);
    post(Instrumentation::Event::Switched, intervalName(), data, Instrumentation::Event::Start,
         base::Time::monoMS());
}

KeyEvent::KeyEvent(int type, int key, const std::string& text, bool repeat, uint64_t time)
    : KeyEvent(type, key, text, 0, repeat, 1, time) {}

KeyEvent::~KeyEvent() {
    post(Instrumentation::Event::Normal, intervalName(), base::Variant(), Instrumentation::Event::Cancel, 0);
}

void KeyEvent::run() {
    post(Instrumentation::Event::Normal, intervalName(), base::Variant(), Instrumentation::Event::End,
         base::Time::monoMS());
    InputEvent::run();
}

std::string KeyEvent::intervalName() const {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%p", "velmar.key-event", static_cast<const void*>(this));
    return name;
}

int KeyEvent::uiKeyForTvCode(int tvCode) {
    for (const TvKey& row : kTvKeys)
        if (row.tvCode == tvCode) return row.uiKey;
    return 0;
}

std::shared_ptr<KeyEvent> KeyEvent::fromTvKey(int action, int tvCode) {
    const int key = uiKeyForTvCode(tvCode);
    if (key == 0) return nullptr;
    const uint64_t time = base::Time::monoMS();
    if (action == 1) {
        const bool repeat = lastKey.exchange(key) == key;
        return std::make_shared<KeyEvent>(Press, key, std::string(), 0, repeat, 1, time);
    }
    lastKey.store(0);
    return std::make_shared<KeyEvent>(Release, key, std::string(), 0, false, 1, time);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
