#include "VelmarConsoleSink.h"

#include "VelmarConsole.h"

namespace quorvex {
namespace application {
namespace velmar {

void VelmarConsoleSink::write(int, const std::string& text) {
    // One printf per record keeps the records of different threads apart;
    // Log::printf flushes it, so a reader on a pipe gets it at once.
    if (m_console.lock()) base::Log::printf("%s", text.c_str());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
