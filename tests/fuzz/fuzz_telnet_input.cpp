// Feeds arbitrary bytes, as a telnet console client's reads of arbitrary
// sizes, to the console's input parser. Every request it hands out must
// consume input, lines must hold no line break or NUL, raw input no "/",
// levels must be real levels, the input must stay within its bound, and the
// area specifications it passes on must parse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TelnetInputParser.h"
#include "TraceArea.h"

using quorvex::net::TelnetInputParser;

namespace {

bool holds(const std::string& text, const char* bytes, size_t count) {
    return std::any_of(text.begin(), text.end(), [&](char c) { return memchr(bytes, c, count) != nullptr; });
}

void check(const TelnetInputParser::Item& item, bool rawBefore, bool rawAfter) {
    typedef TelnetInputParser P;
    const bool rawItem = item.kind == P::RAW_INPUT || item.kind == P::END_RAW;
    if (rawItem != rawBefore) __builtin_trap();
    if (rawAfter != (item.kind == P::RAW || item.kind == P::RAW_INPUT)) __builtin_trap();
    if (item.level != 0 && (item.level % 10 != 0 || item.level < 10 || item.level > 60)) __builtin_trap();
    if (holds(item.text, "\0", 1)) __builtin_trap();
    if (rawItem && holds(item.text, "/", 1)) __builtin_trap();
    if (item.kind == P::RAW_INPUT && item.text.empty()) __builtin_trap();
    if (!rawItem && holds(item.text, "\r\n", 2)) __builtin_trap();
    if (item.kind == P::COMMAND && item.text.empty()) __builtin_trap();
    if (item.kind == P::HELLO || (item.kind == P::TRACE && item.hasAreas))
        quorvex::base::TraceAreas::parse(item.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 64;
    const char* wire = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;

    TelnetInputParser parser;
    TelnetInputParser::Item item;
    while (left) {
        const size_t n = std::min(piece, left);
        if (!parser.append(wire, n) && parser.pending() + n <= TelnetInputParser::kMaxInput) __builtin_trap();
        wire += n;
        left -= n;
        for (;;) {
            const size_t before = parser.pending();
            const bool rawBefore = parser.rawMode();
            if (!parser.next(item)) break;
            if (parser.pending() >= before) __builtin_trap();
            check(item, rawBefore, parser.rawMode());
        }
        if (parser.pending() > TelnetInputParser::kMaxInput) __builtin_trap();
    }
    return 0;
}
