// Conversions between the engine's strings and UTF-8 byte strings, shared by
// the debugger, its stand-in and their tests.
#pragma once

#include <string>

#include "QuorvexJSC.h"

namespace quorvex::jsc {

inline std::string toUtf8(JSStringRef s) {
    if (!s) return {};
    size_t max = JSStringGetMaximumUTF8CStringSize(s);
    std::string out(max, '\0');
    size_t n = JSStringGetUTF8CString(s, out.data(), max);
    out.resize(n ? n - 1 : 0);
    return out;
}

// The caller releases the result.
inline JSStringRef toJS(const std::string& s) {
    return Quorvex_JSStringCreate(s.data(), s.size());
}

}  // namespace quorvex::jsc
