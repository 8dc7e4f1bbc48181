#ifndef QOX_SIM_ZOKA401SIM_H
#define QOX_SIM_ZOKA401SIM_H

#include <string>

namespace qoxsim {

// What the control plug-in may ask of the simulated system plug-in.
namespace zoka401 {

// The commands "ZOKA401" received so far whose name starts with prefix,
// in order, one a line as "name p1" (line breaks inside shown as "\n").
std::string calls(const std::string& prefix);

}  // namespace zoka401
}  // namespace qoxsim

#endif
