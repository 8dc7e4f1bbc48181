#ifndef QUORVEX_E2E_REPORTERSCRIPT_H
#define QUORVEX_E2E_REPORTERSCRIPT_H

#include <ostream>

#include "IZokLib.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// Replays a script of playback-reporter calls with their times through a
// real PlaybackReporter (and its DownloadReporter) over the core library's
// system data, and writes what happened to out as JSON lines:
//   {"start": {...}}                      the clocks and the network the run saw
//   {"call": i, "mono": ms, "wall": ms}   just before call i was made
//   {"record": {"type", "level", "tags"}} each structured record, as written
// The script: {"movieId", "streaming": {name: value}, "manifest": {...},
// "calls": [{"t": ms, "op": name, ...}]}.
//
// The foundation's monotonic clock runs at the raised rate for the run; each
// call is made when its time "t" (ms after the start, on that clock) has
// come, and the reporters read that clock as it stood when the call was
// made, so a busy machine delays calls but does not move what one call sees.
// Engine time stamps in the script are ms after the start too, null meaning
// unset. The clock's rate is 1 again when the replay returns.
void replayReporterScript(const base::Variant& script, IZokLib& core, float rate, std::ostream& out);

}  // namespace test
}  // namespace quorvex

#endif
