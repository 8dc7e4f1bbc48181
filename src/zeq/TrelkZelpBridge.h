#ifndef QUORVEX_ZEQ_TRELKZELPBRIDGE_H
#define QUORVEX_ZEQ_TRELKZELPBRIDGE_H

#include <map>
#include <memory>
#include <string>

#include "Mutex.h"
#include "ZvObject.h"

namespace quorvex {

class IZelpLib;

namespace zelp {
class Zelp;
}

namespace zeq {

class TRELKZelpHandler;

// "zoka.trelkzelp": pairs a second-screen controller with this device
// through the control protocol and hands the grant (shared secrets, user
// ids, nonce, grant HMAC) to the requester in a confidential "pairing"
// event. One pairing runs per controller: a newer one, or "abort", stops the
// one under way, whose later reports then say "aborted".
class TrelkZelpBridge : public ZvObject {
public:
    enum Method { Abort = 0, Pair = 1 };

    TrelkZelpBridge();

    bool invoke(int method, const Request& request) override;

private:
    struct Pairing {
        zelp::Zelp* engine;
        std::shared_ptr<TRELKZelpHandler> reporter;
    };

    IZelpLib* zelpLib() const;
    bool pair(const Request& request);
    // With m_mutex held.
    void abortPairing(const Pairing& pairing);

    base::Mutex m_mutex{MutexRank_TrelkZelpBridge, "TrelkZelpBridge"};
    // The pairings under way by controller uuid; the engines belong to the
    // running pair calls, which remove their entry (under the mutex) before
    // they release the engine.
    std::map<std::string, Pairing> m_activePairings;
};

}  // namespace zeq
}  // namespace quorvex

#endif
