#ifndef QUORVEX_MEDIACONTROL_MCZELPHANDLER_H
#define QUORVEX_MEDIACONTROL_MCZELPHANDLER_H

#include <cstdint>
#include <memory>
#include <string>

#include "IZelpHandler.h"
#include "Mutex.h"
#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// The transaction handler of one playback session, over the caller's own
// handler. It lets the engine abort the running transaction and keep the
// network failures of early authorisation attempts quiet: while suppressing,
// a network error is held back and, after it, every end of transaction too,
// so the caller's handler sees only the last attempt's failure.
class McZelpHandler : public zelp::IZelpHandler {
public:
    explicit McZelpHandler(std::shared_ptr<zelp::IZelpHandler> wrapped);

    void startTransaction(zelp::IZelp& engine, const std::string& transactionName) override;
    void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode, const std::string& message,
                         const std::string& language) override;
    bool handleActionId(zelp::IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                        const std::string& message, const std::string& language, uint32_t retryLimit,
                        uint32_t attemptCount) override;
    void reportNetworkingError(const ZVErr& error) override;

    // Passes the held-back end of transaction on and forgets it.
    void flushHeldBackStop();
    // Aborts the running transaction, if any.
    void abort();

    // The quiet phase: suppress on or off; both clear what was held back.
    void setSuppress(bool suppress);
    // A network error was held back and the held-back end is a failure.
    bool hasHeldBackFailure();

private:
    struct HeldBackStop {
        int32_t actionId = 0;
        int32_t code = 0;
        int32_t reasonCode = 0;
        std::string message;
        std::string language;
    };

    const std::shared_ptr<zelp::IZelpHandler> m_wrapped;
    base::Mutex m_mutex{MutexRank_MCZelpHandler, "MCZelpHandler"};
    // Under m_mutex.
    zelp::IZelp* m_engine = nullptr;
    std::string m_transactionName;
    bool m_suppress = false;
    bool m_suppressed = false;
    HeldBackStop m_heldBack;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
