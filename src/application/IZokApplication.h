#ifndef QUORVEX_APPLICATION_IZOKAPPLICATION_H
#define QUORVEX_APPLICATION_IZOKAPPLICATION_H

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ConsoleSink.h"
#include "IZokLib.h"
#include "MicroTime.h"
#include "Time.h"
#include "Variant.h"

namespace quorvex {

// What the bridge hub, its script objects, the instrumentation collector and
// the network tools use of the application: the console sink it supplies,
// the time it was built, its core library, its system configuration list and
// the trust of the network tools' TLS connections. The one application
// object of the process is its instance from the start of its start-up
// (publish(), once every constructor of it has run) to its retirement:
// another thread never finds an object still under construction.
class IZokApplication {
public:
    IZokApplication(const IZokApplication&) = delete;
    IZokApplication& operator=(const IZokApplication&) = delete;
    virtual ~IZokApplication() {
        IZokApplication* self = this;
        s_instance.compare_exchange_strong(self, nullptr);
    }

    // The process's application, or null.
    static IZokApplication* instance() { return s_instance.load(); }

    // A new console sink for the hub to own, or none; the hub's constructor
    // asks once.
    virtual std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() = 0;
    // The monotonic time at which the application object was built.
    virtual base::Time startTime() const = 0;
    // The core library, or none while it is not built.
    virtual std::shared_ptr<IZokLib> zokLib() { return nullptr; }
    // An entry of the system configuration list, null when absent; entry 0
    // is the device's ESN when it is a string.
    virtual base::Variant systemConfigList(int /*index*/) const { return base::Variant(); }
    // A player opened a title (state 0) or closed it (state 4) in that
    // session. Called on the player's event thread; the base application
    // does nothing, the UI application resizes its surface caches.
    virtual void playbackStarted(uint64_t /*sessionId*/) {}
    virtual void playbackStopped(uint64_t /*sessionId*/) {}
    // The trust anchors (PEM text) of a network tool's request, read when
    // the request is made; the base application has none.
    virtual std::string networkTrustAnchors() { return std::string(); }
    // The certificate-status check of each certificate of a chain that a
    // network tool's TLS connection receives, as the body of an OpenSSL
    // verify callback (non-zero accepts); status takes the check's outcome
    // detail; no revocation download runs past the deadline (the caller's
    // share of its exchange's time). Runs on the tool's thread. The base
    // application refuses every chain.
    virtual int verifyNetworkCertificate(int /*preverify*/, X509_STORE_CTX* /*store*/, int* /*status*/,
                                         const net::MicroTime& /*deadline*/) {
        return 0;
    }

protected:
    IZokApplication() = default;
    // Makes the whole object the process's instance; called on the thread
    // that built it, after its constructors.
    void publish() { s_instance.store(this); }
    // Takes the object out of instance() before any part of it is torn
    // down: callers that find it afterwards must not reach a dying object.
    void unpublish() {
        IZokApplication* self = this;
        s_instance.compare_exchange_strong(self, nullptr);
    }

private:
    static inline std::atomic<IZokApplication*> s_instance{nullptr};
};

}  // namespace quorvex

#endif
