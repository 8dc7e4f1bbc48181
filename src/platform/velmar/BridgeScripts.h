#ifndef QUORVEX_VELMAR_BRIDGESCRIPTS_H
#define QUORVEX_VELMAR_BRIDGESCRIPTS_H

namespace quorvex {
namespace application {
namespace velmar {

// The UI's own scripts, compiled in and served by the local backend:
// "/js/QuorvexBridge.js" (the `zoka` tree over the platform object),
// "/js/PartnerBridge.js" and the error page's "/js/error.js".
class BridgeScripts {
public:
    // Adds them to the compiled-in resources, unless a resource of that
    // name is there already. Idempotent.
    static void registerResources();

    static const char* const quorvexBridge;
    static const char* const partnerBridge;
    static const char* const errorPage;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
