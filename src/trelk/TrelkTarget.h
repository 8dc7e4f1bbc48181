#ifndef QUORVEX_TRELK_TRELKTARGET_H
#define QUORVEX_TRELK_TRELKTARGET_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace trelk {

// The TV's UPnP root device: its description, registration, extra reply
// headers and advertisements. One per process, made and deleted by the
// multi-device core under its state lock. Results 0, or -1 on failure.
class TrelkTarget {
public:
    TrelkTarget(int32_t advertisingPeriod, int32_t listeningPort, int32_t numSsdpReplies,
                const std::string& udn, const std::string& friendlyName);
    virtual ~TrelkTarget();

    virtual int registerRootDevice(const std::string& serviceType);
    // -2 when a line is not one whole "Name: value" line.
    virtual int setDeviceReplyHeaders(const std::vector<std::string>& headers);
    virtual int unregisterRootDevice();
    virtual int sendAdvertisements();
    // Ends the periodic alive re-sends; the device stays found by searches.
    virtual int stopAdvertisements();

    // The existing instance, unchanged, or a new one from the arguments.
    static TrelkTarget* getInstance(int32_t advertisingPeriod, int32_t listeningPort, int32_t numSsdpReplies,
                                    const std::string& udn, const std::string& friendlyName);
    static void deleteInstance();

    // The one-line description document.
    std::string description(const std::string& serviceType) const;

private:
    int32_t m_advertisingPeriod;
    int32_t m_listeningPort;
    int32_t m_numSsdpReplies;
    std::string m_udn;
    std::string m_friendlyName;
    int32_t m_deviceHandle = -1;
};

// The root device's callback; the core raises no device events.
int TargetCallbackEventHandler(int eventType, const void* event, void* cookie);

}  // namespace trelk
}  // namespace quorvex

#endif
