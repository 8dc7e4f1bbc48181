#ifndef QOX_ZOKA40_CEMPENGINEZOKA40_H
#define QOX_ZOKA40_CEMPENGINEZOKA40_H

#include <string>

#include "CEmpEngineBase.h"
#include "QOXZOKA40.h"
#include "ShutdownWatcher.h"

namespace qox {

// The module's engine: the framework's command table, and the launch
// request whose payload (param7) is folded into param6. For as long as it
// exists SIGTERM (or SIGHUP) ends the module as "quit" does, its "exit"
// coming back through this engine, and no start follows (the device's
// shutdown watcher, QOXZOKA40::Terminate).
class CEmpEngineZOKA40 : public CEmpEngineBase {
public:
    CEmpEngineZOKA40();
    // Ends the shutdown watcher first: its quit reaches this engine.
    ~CEmpEngineZOKA40() override;

    int Execute(std::string& result, const std::string& command, const std::string& param1,
                const std::string& param2, const std::string& param3, const std::string& param4) override;
    bool ExecuteWithParamList(std::string& result, const std::string& command,
                              const ParamList& params) override;

    // Every occurrence of from replaced by to, searching from the start
    // each time; from must not be empty nor contained in to.
    std::string ReplacePayload(std::string text, std::string from, std::string to);
    // The new param6 for a launch whose payload is param7.
    std::string rewriteLaunchParam6(const std::string& param6, const std::string& param7);
    // A payload value as the dial field carries it: percent-encoded, with
    // "=" as "%3d" and "&" as "%26".
    std::string encodePayload(const std::string& text);

private:
    QOXZOKA40 m_controller;
    // Declared last: it goes first.
    quorvex::device::ShutdownWatcher m_shutdownWatcher;
};

}  // namespace qox

#endif
