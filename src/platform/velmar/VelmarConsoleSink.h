#ifndef QUORVEX_VELMAR_VELMARCONSOLESINK_H
#define QUORVEX_VELMAR_VELMARCONSOLESINK_H

#include <memory>
#include <string>

#include "ConsoleSink.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarConsole;

// The UI application's console log sink: prints log lines on standard
// output while the application's console exists, nothing afterwards.
class VelmarConsoleSink : public base::Log::ConsoleSink {
public:
    explicit VelmarConsoleSink(const std::shared_ptr<VelmarConsole>& console) : m_console(console) {}
    void write(int level, const std::string& text) override;

private:
    std::weak_ptr<VelmarConsole> m_console;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
