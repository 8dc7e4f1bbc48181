#ifndef QUORVEX_ZELP_ZELPWORKERENGINE_H
#define QUORVEX_ZELP_ZELPWORKERENGINE_H

#include <memory>

#include "IPeriodicWorkerEngine.h"

namespace quorvex {
namespace zelp {

class IZelpHandler;
class Zelp;

// The periodic worker's private engine, built for the worker's handler.
class ZelpWorkerEngine : public util::IPeriodicWorkerEngine {
public:
    explicit ZelpWorkerEngine(const std::shared_ptr<IZelpHandler>& handler);

    std::shared_ptr<Zelp> engine() override { return m_engine; }
    void resetAttemptCount() override;
    // Closes the engine: the running transaction ends, and so does every
    // later one at once.
    void abort() override;

    // Installs the factory through which periodic workers build their
    // engines; the core library calls it before it builds its worker.
    static void install();

private:
    const std::shared_ptr<Zelp> m_engine;
};

}  // namespace zelp
}  // namespace quorvex

#endif
