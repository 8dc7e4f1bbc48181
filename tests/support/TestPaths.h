#pragma once

#include <string>

namespace quorvex {
namespace test {

// Where tests find the repository's scripts and data and the build's own
// programs. The paths live in one source file that the build generates, so
// no other compile line names the clone's folder (objects compiled in one
// clone serve every other clone through ccache).

// <repository>/<relative>; the repository itself for "".
std::string sourcePath(const std::string& relative);

// <repository>/tests/data/<relative>.
std::string testDataPath(const std::string& relative);

// The path of a program this build makes ("qoxsim", "bif_probe", "mc-auth");
// empty for a name the build does not know.
std::string programPath(const std::string& name);

}  // namespace test
}  // namespace quorvex
