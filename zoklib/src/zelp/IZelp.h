#ifndef QUORVEX_ZELP_IZELP_H
#define QUORVEX_ZELP_IZELP_H

#include <cstdint>

#include "ZVErr.h"

namespace quorvex {

class IZelpLib;

namespace zelp {

class ZelpRequest;
class ZelpResponse;

// A control-protocol transaction engine: runs one transaction at a time on
// the caller's thread. abort may come from any thread.
class IZelp {
public:
    virtual ~IZelp() = default;

    // Ends the running exchange or back-off wait; the transaction then
    // returns ZVErr_Aborted. Never waits.
    virtual void abort() = 0;
    // Runs the transaction to its end: attempts, server actions, retries
    // after retryDelay seconds (negative: a random exponential back-off).
    // The transaction's result; on success what the response's complete
    // answers.
    virtual ZVErr execute(ZelpRequest& request, ZelpResponse& response, int retryDelay) = 0;
    // Waits the seconds; true when they passed, false when abort woke it.
    virtual bool wait(uint64_t seconds) = 0;
    // The core library whose stores and services the engine uses.
    virtual IZelpLib* getLibrary() const = 0;
};

}  // namespace zelp
}  // namespace quorvex

#endif
