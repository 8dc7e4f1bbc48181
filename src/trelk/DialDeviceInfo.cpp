#include "DialDeviceInfo.h"

#include "HttpHeadersToVariantMap.h"
#include "ListenerEvent.h"
#include "PeerText.h"
#include "TrelkInternal.h"
#include "TrelkLog.h"
#include "XmlToVariantMap.h"

namespace quorvex {
namespace trelk {

void reportDialDeviceInfo(TrelkInternal& core, const std::string& url, const std::string& usn,
                          const std::string& serviceType, const DialFetchResult& result) {
    base::Variant headers{base::Variant::StringMap()}, description{base::Variant::StringMap()};
    if (result.transferred && result.status == 200) {
        headers = base::Variant(HttpHeadersToVariantMap().parse(result.headerLines));
        description = base::Variant(XmlToVariantMap().parse(result.body));
    } else {
        trelkLog(50, "Error with GetDialDeviceInfo -- %s %d %s %s", peerText(url).c_str(), result.status,
                 result.transferError.c_str(), peerText(result.body).c_str());
    }
    DialDeviceInfoResponseEvent<ITrelk::Listener> event(url, usn, serviceType, headers, description);
    core.notifyListeners(event);
}

}  // namespace trelk
}  // namespace quorvex
