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
// Requests run on the hub's pool; the mutex guards the registry and the
// reset steps. The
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

    // What a factory reset asks of the runtime, in this order, before the
    // object's own messages. The runtime's steps work on the core library.
    class ResetSteps {
    public:
        virtual ~ResetSteps() = default;
        // The clock drops its server-time correction.
        virtual void resetServerTimeOffset() = 0;
        // The certificate-status caches are saved and released.
        virtual void shutdownCertCaches() = 0;
        // Running transactions end; the secure store, queued play data and
        // the device accounts are cleared.
        virtual void resetRegistration() = 0;
        // Every file of the disk store is deleted.
        virtual void resetDiskStore() = 0;
        virtual void initCertCaches() = 0;
        // The control server's address is the configured one again.
        virtual void restoreZelpUrl() = 0;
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
    // Replaces the runtime's reset steps (tests record them); null restores
    // them.
    void setResetSteps(std::shared_ptr<ResetSteps> steps);

private:
    void factoryReset(const std::string& idx);
    std::shared_ptr<ResetSteps> resetSteps();
    base::Variant capability();
    base::Variant networkInterfaces();

    std::shared_ptr<EventDispatcher> m_dispatcher;
    base::Mutex m_mutex;
    std::vector<base::Variant> m_uiLibraries;
    std::map<std::string, base::Variant> m_components;
    std::shared_ptr<ResetSteps> m_resetSteps;
};

}  // namespace zeq
}  // namespace quorvex

#endif
