#ifndef QOX_SIM_PLAYERSIM_H
#define QOX_SIM_PLAYERSIM_H

#include <string>

namespace qoxsim {

// What the control plug-in may ask of the simulated TV player.
namespace player {

// The conformance failures so far, one a line; empty when none.
std::string report();
// Sends an event on the connection registered with that caller value;
// false when there is none.
bool raise(int caller, int type, const std::string& param1, const std::string& param2);
// The last command received on a connection registered with that caller
// value (0: any connection not registered yet), wire-encoded fields.
std::string lastCommand(int caller);
// Queue depths and state as "video audio playing initialised position".
std::string state();

}  // namespace player
}  // namespace qoxsim

#endif
