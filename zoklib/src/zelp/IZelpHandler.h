#ifndef QUORVEX_ZELP_IZELPHANDLER_H
#define QUORVEX_ZELP_IZELPHANDLER_H

#include <cstdint>
#include <string>

#include "ZVErr.h"

namespace quorvex {

class IZelpLib;

namespace zelp {

class IZelp;

// Observes the transactions of an engine and decides which of the server's
// requests for action the engine carries out. Every engine has one; its
// operations run on the transaction's thread.
class IZelpHandler {
public:
    explicit IZelpHandler(IZelpLib* lib) : m_lib(lib) {}
    virtual ~IZelpHandler() = default;

    // The core library that engines built with this handler work for.
    IZelpLib* getLibrary() const { return m_lib; }

    // An outermost transaction begins.
    virtual void startTransaction(IZelp& engine, const std::string& transactionName) = 0;
    // Its outcome: action id 0 and codes 0 for success, else the server's
    // error (or 1 and 0 when there was none).
    virtual void stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode,
                                 const std::string& message, const std::string& language) = 0;
    // Whether the engine may act on the server's request for action; it is
    // told the retry limit and how often the engine tried so far.
    virtual bool handleActionId(IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                                const std::string& message, const std::string& language, uint32_t retryLimit,
                                uint32_t attemptCount) = 0;
    // An exchange failed at the network level.
    virtual void reportNetworkingError(const ZVErr& error) = 0;

private:
    IZelpLib* const m_lib;
};

}  // namespace zelp
}  // namespace quorvex

#endif
