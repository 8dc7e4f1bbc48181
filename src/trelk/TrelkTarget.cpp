#include "TrelkTarget.h"

#include <cstdio>
#include <memory>

#include "Base64.h"
#include "TrelkLog.h"
#include "UpnpApi.h"

namespace quorvex {
namespace trelk {

namespace {

std::unique_ptr<TrelkTarget> s_target;

}  // namespace

TrelkTarget::TrelkTarget(int32_t advertisingPeriod, int32_t listeningPort, int32_t numSsdpReplies,
                         const std::string& udn, const std::string& friendlyName)
    : m_advertisingPeriod(advertisingPeriod),
      m_listeningPort(listeningPort),
      m_numSsdpReplies(numSsdpReplies),
      m_udn(udn),
      m_friendlyName(friendlyName) {}

TrelkTarget::~TrelkTarget() = default;

TrelkTarget* TrelkTarget::getInstance(int32_t advertisingPeriod, int32_t listeningPort,
                                      int32_t numSsdpReplies, const std::string& udn,
                                      const std::string& friendlyName) {
    if (!s_target)
        s_target.reset(new TrelkTarget(advertisingPeriod, listeningPort, numSsdpReplies, udn, friendlyName));
    return s_target.get();
}

void TrelkTarget::deleteInstance() {
    s_target.reset();
}

std::string TrelkTarget::description(const std::string& serviceType) const {
    return "<?xml version=\"1.0\"?><root "
           "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:trelkdevice:1</"
           "deviceType>"
           "<friendlyName>" +
           base::Base64::encode(m_friendlyName) + "</friendlyName><UDN>" + m_udn +
           "</UDN><UPC>123456789</UPC><serviceList><service><serviceType>" + serviceType +
           "</serviceType><serviceId>urn:upnp-org:serviceId:trelkcontrol1</serviceId></service></serviceList>"
           "<presentationURL>/tvdevicepres.html</presentationURL></device></root>";
}

int TrelkTarget::registerRootDevice(const std::string& serviceType) {
    const std::string text = description(serviceType);
    const char* address = upnp::UpnpGetServerIpAddress();
    char location[128];
    snprintf(location, sizeof(location), "http://%s:%d", address ? address : "", m_listeningPort);
    const int result =
        upnp::UpnpRegisterRootDevice(location, text.c_str(), text.size(), 1, m_numSsdpReplies,
                                     TargetCallbackEventHandler, &m_deviceHandle, &m_deviceHandle);
    if (result != 0) {
        trelkLog(50, "Error registering the rootdevice : %d %s", result, upnp::UpnpGetErrorMessage(result));
        return -1;
    }
    return 0;
}

int TrelkTarget::setDeviceReplyHeaders(const std::vector<std::string>& headers) {
    std::vector<const char*> lines;
    for (const std::string& line : headers) lines.push_back(line.c_str());
    const int result =
        upnp::UpnpSetDeviceReplyHeaders(m_deviceHandle, lines.data(), static_cast<int>(lines.size()));
    if (result != 0) {
        trelkLog(50, "Could not set device reply headers : %d %s", result, upnp::UpnpGetErrorMessage(result));
        return result == upnp::UPNP_E_INVALID_PARAM ? -2 : -1;
    }
    return 0;
}

int TrelkTarget::unregisterRootDevice() {
    upnp::UpnpUnRegisterRootDevice(m_deviceHandle);
    return 0;
}

int TrelkTarget::sendAdvertisements() {
    const int result = upnp::UpnpSendAdvertisement(m_deviceHandle, m_advertisingPeriod);
    if (result != 0) {
        trelkLog(50, "Error sending advertisements : %d %s", result, upnp::UpnpGetErrorMessage(result));
        return -1;
    }
    return 0;
}

int TrelkTarget::stopAdvertisements() {
    const int result = upnp::UpnpStopAdvertisement(m_deviceHandle);
    return result == 0 || result == upnp::UPNP_E_INVALID_HANDLE ? 0 : -1;
}

int TargetCallbackEventHandler(int eventType, const void* /*event*/, void* /*cookie*/) {
    if (static_cast<unsigned>(eventType) > 3)
        trelkLog(40, "TargetCallbackEventHandler: unknown event type %d", eventType);
    return 0;
}

}  // namespace trelk
}  // namespace quorvex
