#include "ZelpWorkerEngine.h"

#include "Zelp.h"

namespace quorvex {
namespace zelp {

ZelpWorkerEngine::ZelpWorkerEngine(const std::shared_ptr<IZelpHandler>& handler)
    : m_engine(std::make_shared<Zelp>(handler, 0)) {}

void ZelpWorkerEngine::resetAttemptCount() {
    m_engine->setAttemptCount(0);
}

void ZelpWorkerEngine::abort() {
    m_engine->close();
}

void ZelpWorkerEngine::install() {
    util::IPeriodicWorkerEngine::setFactory([](const std::shared_ptr<IZelpHandler>& handler) {
        return std::make_shared<ZelpWorkerEngine>(handler);
    });
}

}  // namespace zelp
}  // namespace quorvex
