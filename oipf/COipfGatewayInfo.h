#ifndef OIPF_COIPFGATEWAYINFO_H
#define OIPF_COIPFGATEWAYINFO_H

#include <cstdint>
#include <map>
#include <utility>

#include "CDAEBrowserAPI.h"
#include "JSNPObject.h"
#include "PCMutex.h"

namespace OipfGatewayInfo {

// The script object of "application/oipfGatewayInfo": whether CSPG-CI+ is
// supported (always) and discovered (while the SAS session with the CI+
// module is open), the module's DRM types, and the page's
// "onDiscoverCSPGCIPlus" handler, called when the session opens or closes.
// Only trusted applications may use it; others get "SecurityError".
//
// Session changes arrive on the browser extension's thread; they are queued
// under s_mutex and handed to the plug-in thread through
// NPN_PluginThreadAsyncCall, where the flag changes and the handler runs. An
// invalidated object accepts no more changes, and those still queued for it
// are dropped.
class COipfGatewayInfo : public OipfJavaScript::JSNPObject, public ISASListener {
public:
    struct Event_t {
        int32_t kind;   // kSASSessionEvent
        int32_t value;  // 1 opened, 0 closed
    };
    static constexpr int32_t kSASSessionEvent = 1000;
    // Events waiting for the plug-in thread, at most: beyond that a stalled
    // plug-in thread loses the oldest, and the newest state still arrives.
    static constexpr size_t kMaxPendingEvents = 256;

    COipfGatewayInfo(NPP npp, NPNetscapeFuncs* browserFuncs);
    ~COipfGatewayInfo() override;

    static const char* PluginName();
    static const char* PluginDescription();

    void Invalidate() override;
    // The extension's callbacks; any thread.
    void OnSASMessageReceived(SASMessage* message) override;
    void OnSASSession(bool open) override;
    // Queues the event for the plug-in thread; any thread.
    void OnEvent(const Event_t& event);
    // Plug-in thread: delivers the queued event of that number, if its
    // object is still there.
    static void s_HandleAsyncCall(void* number);

    // Events queued and not yet delivered (all objects).
    static size_t PendingEvents();

private:
    void m_OnSASSession(bool open);
    bool m_Trusted(const char* property);
    bool m_GetOnDiscover(NPVariant* result);
    bool m_SetOnDiscover(const NPVariant* value);
    bool m_GetDiscovered(NPVariant* result);
    bool m_GetSupported(NPVariant* result);
    bool m_GetDRMType(NPVariant* result);

    NPObject* m_handler = nullptr;
    bool m_discovered = false;
    bool m_listening = false;

    static PCMutex s_mutex;
    static std::map<uint32_t, std::pair<COipfGatewayInfo*, Event_t>> s_asyncEvent;
    static uint32_t s_id;
};

}  // namespace OipfGatewayInfo

#endif
