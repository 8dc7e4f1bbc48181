#include "McZelpHandler.h"

#include "IZelp.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

McZelpHandler::McZelpHandler(std::shared_ptr<zelp::IZelpHandler> wrapped)
    : zelp::IZelpHandler(wrapped ? wrapped->getLibrary() : nullptr), m_wrapped(std::move(wrapped)) {}

void McZelpHandler::startTransaction(zelp::IZelp& engine, const std::string& transactionName) {
    bool quiet = false;
    {
        base::ScopedMutex lock(m_mutex);
        m_engine = &engine;
        m_transactionName = transactionName;
        quiet = m_suppressed;
    }
    if (!quiet && m_wrapped) m_wrapped->startTransaction(engine, transactionName);
}

void McZelpHandler::stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode,
                                    const std::string& message, const std::string& language) {
    {
        base::ScopedMutex lock(m_mutex);
        m_engine = nullptr;
        if (m_suppressed) {
            m_heldBack = HeldBackStop{actionId, code, reasonCode, message, language};
            return;
        }
    }
    if (m_wrapped) m_wrapped->stopTransaction(actionId, code, reasonCode, message, language);
}

bool McZelpHandler::handleActionId(zelp::IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                                   const std::string& message, const std::string& language,
                                   uint32_t retryLimit, uint32_t attemptCount) {
    return m_wrapped && m_wrapped->handleActionId(engine, actionId, code, reasonCode, message, language,
                                                  retryLimit, attemptCount);
}

void McZelpHandler::reportNetworkingError(const ZVErr& error) {
    {
        base::ScopedMutex lock(m_mutex);
        if (m_suppress) {
            base::Log::warn(TRACE_MEDIACONTROL, "Suppressing network error %s", error.toString().c_str());
            m_suppressed = true;
            return;
        }
    }
    if (m_wrapped) m_wrapped->reportNetworkingError(error);
}

void McZelpHandler::flushHeldBackStop() {
    HeldBackStop stop;
    {
        base::ScopedMutex lock(m_mutex);
        stop = m_heldBack;
        m_heldBack = HeldBackStop();
    }
    if (m_wrapped)
        m_wrapped->stopTransaction(stop.actionId, stop.code, stop.reasonCode, stop.message, stop.language);
}

void McZelpHandler::abort() {
    base::ScopedMutex lock(m_mutex);
    if (m_engine) m_engine->abort();
}

void McZelpHandler::setSuppress(bool suppress) {
    base::ScopedMutex lock(m_mutex);
    m_suppress = suppress;
    m_suppressed = false;
    m_heldBack = HeldBackStop();
}

bool McZelpHandler::hasHeldBackFailure() {
    base::ScopedMutex lock(m_mutex);
    return m_suppressed && m_heldBack.actionId != 0;
}

}  // namespace mediacontrol
}  // namespace quorvex
