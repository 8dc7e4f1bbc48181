#include "ScriptInstrumenter.h"

namespace quorvex {
namespace platform {
namespace jsc {

InstrumentedScript ScriptInstrumenter::instrument(std::string_view source, int, int) {
    InstrumentedScript out;
    out.text.assign(source);
    out.scopes.push_back(ScriptScope{"(program)", 1, -1, {}});
    out.error = "not implemented";
    return out;
}

}  // namespace jsc
}  // namespace platform
}  // namespace quorvex
