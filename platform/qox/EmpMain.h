#ifndef QOX_EMPMAIN_H
#define QOX_EMPMAIN_H

#include "CEmpAppBase.h"

namespace qox {

// The framework's module main loop; it owns the process from the call on.
// It asks app for its engine, then reads commands, one JSON object per
// line, from standard input, or from one client of the UNIX socket named by
// "--qox-socket PATH" (or the environment's QOX_SOCKET):
//   {"cmd": C, "params": [up to 4 texts]}    -> engine Execute
//   {"cmdl": C, "params": [up to 8 texts]}   -> engine ExecuteWithParamList
//   {"app": "CheckVersion", "params": [v]}   -> app CheckVersion
// and answers each with {"cmd"|"cmdl"|"app": C, "ret": n[, "result": v]}
// ("result" only when the engine stored one). Engine events come out as
// {"event": type, "text": t}. The loop ends after the event (1, "exit"), or
// at the end of input: a started module is then sent "quit" and given
// 20 s to answer "exit". Returns 0, or 1 when the module never exited.
int EmpMain(int argc, char** argv, CEmpAppBase* app);

}  // namespace qox

#endif
