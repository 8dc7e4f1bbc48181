#ifndef QUORVEX_VELMAR_NETWORKHOST_H
#define QUORVEX_VELMAR_NETWORKHOST_H

#include <memory>
#include <string>

#include "DataBuffer.h"
#include "PlatformIntegration.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

// What the network manager, its cookie jar and its cache road need of the
// running application: the UI thread and its timers, the current location,
// the stored cookie jar, the URL filter and the local backend. The default
// host reaches the UI application; tests run the same code on their own
// event loop and store.
class NetworkHost {
public:
    virtual ~NetworkHost() = default;

    // The process's host (the default one until another is set).
    static std::shared_ptr<NetworkHost> get();
    // Null restores the default.
    static void set(std::shared_ptr<NetworkHost> host);

    virtual bool isUiThread();
    // Runs at once on the UI thread, posts from others; false when there is
    // no UI loop (the event is dropped).
    virtual bool sendEvent(const std::shared_ptr<VelmarEvent>& event);
    virtual bool startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);
    virtual void stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);
    virtual bool isAnimationIdle();
    // The URL of the loaded UI page.
    virtual std::string currentLocation();
    // Tells the scripts that the "cookie" property changed.
    virtual void cookieChanged();
    // The system services' "cookies" property; the write happens under the
    // application lock and is skipped (false) without lock or services.
    virtual std::string storedCookies();
    virtual bool storeCookies(const std::string& value);
    // The insecure-request filter (off with "disable-url-filter").
    virtual bool urlFilterEnabled();
    virtual bool isLocalBackendUrl(const std::string& url);
    virtual bool isHttpSchemeAllowed(const std::string& url);
    // The application's own answers for the local backend.
    virtual bool resolveLocalRequest(std::string& url, base::DataBuffer& data);
    virtual base::DataBuffer loadResource(const std::string& url);
    virtual std::string mimeType(const std::string& url);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
