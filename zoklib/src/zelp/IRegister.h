#ifndef QUORVEX_ZELP_IREGISTER_H
#define QUORVEX_ZELP_IREGISTER_H

#include <cstdint>
#include <memory>
#include <string>

#include "ZVErr.h"

namespace quorvex {
namespace zelp {

class IZelp;
class TrelkRegisterResponse;

// The registration service: activates the device account (by identity
// tokens, by e-mail and password, by migration, or as a second-screen
// controller), deactivates, checks, pings and wipes it. Transactions run on
// the engine the caller passes, on the caller's thread.
class IRegister {
public:
    // Told of each device account that the service deactivated.
    class DeactivateListener {
    public:
        virtual ~DeactivateListener() = default;
        virtual void deactivated(const std::string& account) = 0;
    };

    virtual ~IRegister() = default;

    // Whether the current device account holds a client ticket.
    virtual bool isRegistered() = 0;
    virtual ZVErr ping(IZelp& engine) = 0;
    virtual ZVErr getDeviceTokens(IZelp& engine) = 0;
    virtual ZVErr tokenActivate(const std::string& accountId, const std::string& secureAccountId,
                                IZelp& engine) = 0;
    virtual ZVErr emailActivate(const std::string& email, const std::string& password, IZelp& engine) = 0;
    virtual ZVErr esnMigration(IZelp& engine) = 0;
    // The controller's client ticket, a nonce, its PIN, the second PIN and
    // the HMAC of its register data, passed on unchanged.
    virtual ZVErr trelkActivate(std::shared_ptr<TrelkRegisterResponse>& response,
                                const std::string& controllerTicket, int64_t nonce, const std::string& pin,
                                const std::string& secondPin, const std::string& registerDataHmac,
                                IZelp& engine) = 0;
    // Forgets the current account's credentials; the account stays.
    virtual void deactivate() = 0;
    // Ends every transaction and wipes all account state of the device.
    virtual void factoryReset() = 0;
    virtual ZVErr checkCredentials(DeactivateListener* listener) = 0;
};

}  // namespace zelp
}  // namespace quorvex

#endif
