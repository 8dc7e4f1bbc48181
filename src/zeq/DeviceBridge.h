#ifndef QUORVEX_ZEQ_DEVICEBRIDGE_H
#define QUORVEX_ZEQ_DEVICEBRIDGE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ISystem.h"
#include "Mutex.h"
#include "Variant.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The name of a view mode: "2D", "3D", empty for any other value.
std::string viewModeName(int32_t mode);

// "zoka.device": the identity and state of the TV, the UI settings the
// runtime keeps, the version report with its registry of components and UI
// libraries, and the device's events as property updates. Nothing is
// cached: every reading asks the device system anew.
//
// Requests run on the hub's pool; the mutex guards only the registry. The
// dispatcher's callbacks run on the device system's threads.
class DeviceBridge : public ZvObject {
public:
    enum Property {
        ESN = 0,
        ESNPrefix,
        SDKVersion,
        UILanguages,
        UIVersion,
        AvailableViewModes,
        CapabilityMap,
        CertificationVersion,
        CurrentViewMode,
        DeviceModel,
        DnsList,
        FriendlyName,
        IfList,
        Language,
        LocalContent,
        Mute,
        ScreensaverOn,
        SoftwareVersion,
        VideoOutput,
        Volume,
        VolumeControlType,
        VolumeStep,
    };
    enum Method {
        AddComponent = 0,
        AddLibrary,
        CheckLibraryVersions,
        ClearErrorCache,
        FactoryReset,
        SetViewMode
    };

    // Turns device events into updates of its object while that exists.
    class EventDispatcher : public device::ISystem::EventDispatcher {
    public:
        explicit EventDispatcher(const std::weak_ptr<DeviceBridge>& device) : m_device(device) {}
        void capabilityChanged() override;
        void videoOutputChanged() override;
        void screensaverChanged() override;
        void languageChanged() override;
        void viewModeChanged() override;
        void muteChanged() override;
        void localContentChanged() override;
        void networkInterfacesChanged() override;
        void commandReceived(const std::string& command) override;

    private:
        void update(std::vector<int> properties);
        const std::weak_ptr<DeviceBridge> m_device;
    };

    DeviceBridge();

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    // The version report ("SDKVersion").
    base::Variant sdkVersion();
    // Logs every library's versions and an error for each mismatch.
    void checkLibraryVersions();
    // The libcurl feature text: its feature names, c-ares version and
    // protocols.
    static std::string curlFeatures();

private:
    void factoryReset(const std::string& idx);
    base::Variant capability();
    base::Variant networkInterfaces();

    std::shared_ptr<EventDispatcher> m_dispatcher;
    base::Mutex m_mutex;
    std::vector<base::Variant> m_uiLibraries;
    std::map<std::string, base::Variant> m_components;
};

}  // namespace zeq
}  // namespace quorvex

#endif
