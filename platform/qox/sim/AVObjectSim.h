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
//       the event goes to the connection that registered it
std::string control(const std::vector<std::string>& fields);

}  // namespace avobject
}  // namespace qoxsim

#endif
