#ifndef QUORVEX_TEST_DEVICEEVENTS_H
#define QUORVEX_TEST_DEVICEEVENTS_H

#include <string>

#include "ProcessRunner.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

// Sends the lines to the device system's event socket from a process of
// its own (tests/peers/device_events.py), as the user `uid` when it is not
// -1 (root only); true when the peer sent them all.
inline bool injectDeviceEvents(const std::string& socketPath, const std::string& lines, int uid = -1) {
    std::vector<std::string> argv = {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/device_events.py"),
                                     socketPath};
    if (uid >= 0) argv.push_back(std::to_string(uid));
    return runCommand(argv, lines).exitCode == 0;
}

}  // namespace test
}  // namespace quorvex

#endif
