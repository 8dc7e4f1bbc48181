// The controller state text on any bytes: reading ends, never makes more
// values than the text has numbers, and a state read back from its own
// text has the same counts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ControllerState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ControllerState state;
    if (!ControllerState::Deserialize(text, state)) return 0;
    if (state.ButtonsCount() + state.AxesCount() > size) __builtin_trap();
    std::string again;
    state.Serialize(again);
    ControllerState back;
    if (!ControllerState::Deserialize(again, back)) __builtin_trap();
    if (back.ButtonsCount() != state.ButtonsCount() || back.AxesCount() != state.AxesCount())
        __builtin_trap();
    return 0;
}
