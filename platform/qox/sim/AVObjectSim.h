#ifndef QOX_SIM_AVOBJECTSIM_H
#define QOX_SIM_AVOBJECTSIM_H

#include <string>
#include <vector>

namespace qoxsim {

// What the control plug-in may ask of the simulated "AVObject".
namespace avobject {

// fields after "avobject":
//   "calls" [connection] -> every command received (of that connection),
//       one a line: connection, command and parameters, tab-separated, with
//       tab, line break and backslash escaped as backslash-t, backslash-n
//       and two backslashes
//   "clear" -> "T", the record emptied
//   "raise" handle type [param1] -> "T" when that handle's object exists:
//       its player takes that state by itself (as the TV's player does on
//       the viewer's remote or at the stream's end) and reports it; the
//       event goes to the connection that registered the object
//   "hold" -> "T": from now on events wait, in order, instead of going out
//   "release" [count] -> "T": the first count waiting events go out, in
//       order, and holding goes on; without a count every waiting event
//       goes out and holding ends
//   "held" -> how many events wait
std::string control(const std::vector<std::string>& fields);

}  // namespace avobject
}  // namespace qoxsim

#endif
