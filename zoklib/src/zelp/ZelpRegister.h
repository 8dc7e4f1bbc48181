#ifndef QUORVEX_ZELP_ZELPREGISTER_H
#define QUORVEX_ZELP_ZELPREGISTER_H

#include <memory>
#include <string>

#include "IRegister.h"

namespace quorvex {

class IZelpLib;
class PeriodicAuthRenew;

namespace util {
class PeriodicWorker;
}

namespace zelp {

// The registration service of the core library. Account-changing operations
// take the system data's account lock for writing only where they read or
// change stored state, never across an exchange with the service: a
// registration's answer is committed whole by its response. It also owns
// the periodic renewal of the current account's authentication.
class ZelpRegister : public IRegister {
public:
    explicit ZelpRegister(IZelpLib* lib);
    // Takes the renewal action off the system data's listeners.
    ~ZelpRegister() override;

    // Builds the periodic renewal, makes it a system-data listener and hands
    // it to the worker; a renewal built before is replaced.
    void startPeriodicAuthRenew(const std::shared_ptr<util::PeriodicWorker>& worker);
    std::shared_ptr<PeriodicAuthRenew> getPeriodicAuthRenew() const { return m_renewal; }

    bool isRegistered() override;
    ZVErr ping(IZelp& engine) override;
    // Fetches the device's identity pair into the ID cookie.
    ZVErr getDeviceTokens(IZelp& engine) override;
    ZVErr tokenActivate(const std::string& accountId, const std::string& secureAccountId,
                        IZelp& engine) override;
    ZVErr emailActivate(const std::string& email, const std::string& password, IZelp& engine) override;
    ZVErr esnMigration(IZelp& engine) override;
    ZVErr trelkActivate(std::shared_ptr<TrelkRegisterResponse>& response, const std::string& controllerTicket,
                        int64_t nonce, const std::string& pin, const std::string& secondPin,
                        const std::string& registerDataHmac, IZelp& engine) override;
    void deactivate() override;
    // New transactions are refused while running ones are aborted (waiting
    // a bounded time), then the whole secure store, the current account and
    // the account list are cleared, with the play records.
    void factoryReset() override;
    // Renews every device account that holds a client ticket, and
    // registers again by its stored identity every other one that has one,
    // each on a private engine that may retry but takes no other server
    // action: the service's request to delete an account's credentials
    // reaches the listener instead. The results are not reported: always
    // ZVErr_OK. The account lock is held only around the reads and the
    // commits of each account, never across an exchange or its retry waits.
    ZVErr checkCredentials(DeactivateListener* listener) override;

private:
    // The provisioning that the device's authentication type needs before a
    // registration: certificate (2), ECC link (3) and NP ticket (4); none,
    // and ZVErr_OK, for the other types.
    ZVErr provisionDevice(IZelp& engine);

    IZelpLib* const m_lib;
    std::shared_ptr<PeriodicAuthRenew> m_renewal;
};

}  // namespace zelp
}  // namespace quorvex

#endif
