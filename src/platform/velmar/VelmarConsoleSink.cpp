#include "VelmarConsoleSink.h"

#include <cstdio>

#include "VelmarConsole.h"

namespace quorvex {
namespace application {
namespace velmar {

void VelmarConsoleSink::write(int, const std::string& text) {
    // One printf per record: stdio keeps the records of different threads
    // apart without a lock of the sink's own.
    if (m_console.lock()) std::printf("%s", text.c_str());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
