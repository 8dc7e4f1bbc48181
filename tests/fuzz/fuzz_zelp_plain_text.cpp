// Plain-text answers of the control server ("time action code [reason]"):
// whatever the text, an answer that reads gives numbers that read the same
// again when written in the same form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Zelp.h"

using quorvex::zelp::Zelp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t time = 0;
    uint32_t action = 0, code = 0, reason = 0;
    if (!Zelp::parsePlainTextAnswer(text, time, action, code, reason)) return 0;
    if (time < 0) __builtin_trap();
    const std::string again = std::to_string(time) + " " + std::to_string(action) + " " +
                              std::to_string(code) + (reason ? " " + std::to_string(reason) : std::string());
    int64_t time2 = -1;
    uint32_t action2 = 0, code2 = 0, reason2 = 0;
    if (!Zelp::parsePlainTextAnswer(again, time2, action2, code2, reason2) || time2 != time ||
        action2 != action || code2 != code || reason2 != reason)
        __builtin_trap();
    return 0;
}
