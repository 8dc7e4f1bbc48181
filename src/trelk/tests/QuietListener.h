#ifndef QUORVEX_TRELK_TESTS_QUIETLISTENER_H
#define QUORVEX_TRELK_TESTS_QUIETLISTENER_H

#include "ITrelk.h"

namespace quorvex {
namespace trelk {
// A listener that ignores every event; tests override the callbacks they
// watch.
class QuietListener : public ITrelk::Listener {
public:
    void stateChanged(int32_t, const std::string&) override {}
    void advertisingStateChanged(int32_t) override {}
    void discoveryStateChanged(int32_t) override {}
    void deviceFound(const std::string&, const std::string&, const std::string&, const std::string&,
                     const HeaderPairs&, bool, bool) override {}
    void deviceByeBye(const std::string&, const std::string&) override {}
    void httpResponse(const std::string&, int32_t, int64_t, int32_t, const std::string&,
                      const std::string&) override {}
    void incomingMessage(const std::string&, const base::Variant&, const std::string&) override {}
    void webSocketMessage(const base::Variant&, const std::string&) override {}
    void interfaceChanged(const std::string&, const std::string&, bool) override {}
    void error(int32_t) override {}
    void upnpInitComplete() override {}
    void upnpDeinitComplete() override {}
    void dialDeviceInfoResponse(const std::string&, const std::string&, const std::string&,
                                const base::Variant&, const base::Variant&) override {}
    void webSocketConnect(const std::string&) override {}
    void webSocketDisconnect(const std::string&) override {}
    void webSocketSent(const std::string&, int64_t) override {}
};

}  // namespace trelk
}  // namespace quorvex

#endif
