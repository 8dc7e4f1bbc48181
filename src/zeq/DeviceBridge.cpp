#include "DeviceBridge.h"

#include <ares.h>
#include <curl/curl.h>
#include <expat.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <zlib.h>

#include "BuildKind.h"
#include "ContentProfiles.h"
#include "DiskStore.h"
#include "IDeviceLib.h"
#include "IRegister.h"
#include "Instrumentation.h"
#include "Log.h"
#include "RegistrationBridge.h"
#include "StringTokenizer.h"
#include "SystemData.h"
#include "Time.h"
#include "ZEQ.h"
#include "ZokLib.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Log;
using base::ScopedMutex;
using base::Variant;

namespace {

const ZvObject::PropertyInfo kDeviceProperties[] = {
    {"ESN", ZvObject::ReadOnly},
    {"ESNPrefix", ZvObject::ReadOnly},
    {"SDKVersion", ZvObject::ReadOnly},
    {"UILanguages", ZvObject::ReadWrite},
    {"UIVersion", ZvObject::ReadWrite},
    {"availableViewModes", ZvObject::ReadOnly},
    {"capability", ZvObject::ReadOnly},
    {"certificationVersion", ZvObject::ReadOnly},
    {"currentViewMode", ZvObject::ReadOnly},
    {"deviceModel", ZvObject::ReadOnly},
    {"dnslist", ZvObject::ReadOnly},
    {"friendlyName", ZvObject::ReadOnly},
    {"iflist", ZvObject::ReadOnly},
    {"language", ZvObject::ReadOnly},
    {"localContent", ZvObject::ReadOnly},
    {"mute", ZvObject::ReadOnly},
    {"screensaverOn", ZvObject::ReadOnly},
    {"softwareVersion", ZvObject::ReadOnly},
    {"videoOutput", ZvObject::ReadOnly},
    {"volume", ZvObject::ReadWrite},
    {"volumeControlType", ZvObject::ReadOnly},
    {"volumeStep", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* deviceMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"addComponent", ZvObject::argumentNames("name", "compiled")},
        {"addLibrary", ZvObject::argumentNames("name", "runtime", "compiled", "options")},
        {"checkLibraryVersions", {}},
        {"clearErrorCache", {}},
        {"factoryReset", {}},
        {"setViewMode", ZvObject::argumentNames("viewMode")},
        {nullptr, {}},
    };
    return table;
}

const char kVersion[] = "2013.2.64";
const char kBuildTime[] = __TIME__;
const char kBuildDate[] = __DATE__;

// The device system of the application's device library, asked anew.
std::shared_ptr<device::ISystem> deviceSystem() {
    const std::shared_ptr<device::IDeviceLib> lib = device::IDeviceLib::instance();
    return lib ? lib->getSystem() : nullptr;
}

Variant textOrNull(const char* text) {
    return text ? Variant(text) : Variant();
}

Variant profileNames(const std::vector<ContentProfile>& profiles) {
    Variant::Array names;
    for (ContentProfile profile : profiles) {
        std::string name = contentProfileToName(profile);
        if (!name.empty()) names.emplace_back(std::move(name));
    }
    return Variant(std::move(names));
}

const char* physicalLayerTypeName(int32_t code) {
    static const char* const names[] = {"mobile", "gsm", "cdma", "wimax", "wifi", "wired"};
    return code >= 0 && code < 6 ? names[code] : "";
}

const char* physicalLayerSubtypeName(int32_t code) {
    static const char* const names[] = {"",  "2g", "3g",     "4g",      "a",       "b",
                                        "g", "n",  "10Mbps", "100Mbps", "1000Mbps"};
    return code > 0 && code < 11 ? names[code] : "";
}

// A record's entry as text: empty unless it is a string.
std::string recordText(const Variant& record, const char* key) {
    const Variant& value = record[key];
    return value.type() == Variant::Type::String ? value.string() : std::string();
}

// The runtime's reset steps, on the core library and its stores.
class CoreResetSteps : public DeviceBridge::ResetSteps {
public:
    explicit CoreResetSteps(std::shared_ptr<ZokLib> core) : m_core(std::move(core)) {}

    void resetServerTimeOffset() override { base::Time::resetServerTimeOffset(); }
    void shutdownCertCaches() override { m_core->shutdownCertCaches(); }
    void resetRegistration() override {
        if (const std::shared_ptr<zelp::IRegister> registration = m_core->getRegister())
            registration->factoryReset();
    }
    void resetDiskStore() override {
        const std::shared_ptr<config::SystemData> data = m_core->getSystemData();
        if (data && data->getDiskStore()) data->getDiskStore()->factoryReset();
    }
    void initCertCaches() override { m_core->initCertCaches(); }
    void restoreZelpUrl() override {
        if (const std::shared_ptr<config::SystemData> data = m_core->getSystemData())
            data->setZelpUrl(ZokLibConfiguration::zelpUrl);
    }

private:
    const std::shared_ptr<ZokLib> m_core;
};

}  // namespace

std::string viewModeName(int32_t mode) {
    switch (mode) {
        case ViewMode2D:
            return "2D";
        case ViewMode3D:
            return "3D";
        default:
            return std::string();
    }
}

DeviceBridge::DeviceBridge()
    : ZvObject("device", kDeviceProperties, deviceMethods()), m_mutex(MutexRank_Default, "DeviceBridge") {
    m_components["zoklib"] = kVersion;
    m_components["sdk"] = "4.0.64-release-2239055";
}

std::string DeviceBridge::curlFeatures() {
    static const struct {
        int bit;
        const char* name;
    } features[] = {
        {0x1, "IPV6"},         {0x2, "KERBEROS4"},     {0x4, "SSL"},    {0x8, "LIBZ"},
        {0x10, "NTLM"},        {0x20, "GSSNEGOTIATE"}, {0x40, "DEBUG"}, {0x100, "SPNEGO"},
        {0x200, "LARGEFILE"},  {0x400, "IDN"},         {0x800, "SSPI"}, {0x1000, "CONV"},
        {0x2000, "CURLDEBUG"}, {0x80, "ASYNCHDNS"},
    };
    const curl_version_info_data* info = curl_version_info(CURLVERSION_FOURTH);
    std::string text;
    if (!info) return text;
    for (const auto& feature : features) {
        if (!(info->features & feature.bit)) continue;
        if (!text.empty()) text += ' ';
        text += feature.name;
        if (feature.bit == 0x8)
            text += std::string(" (") + (info->libz_version ? info->libz_version : "") + ")";
    }
    if (info->ares) text += std::string(" (ares ") + info->ares + ")";
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        text += std::string(" ") + *protocol;
    return text;
}

Variant DeviceBridge::sdkVersion() {
    Variant::Array libraries;
    const auto library = [&libraries](const char* name, Variant runtime, const std::string& compiled) {
        Variant record;
        record["name"] = name;
        record["runtime"] = std::move(runtime);
        record["compiled"] = compiled;
        libraries.push_back(std::move(record));
        return &libraries.back();
    };
    (*library("openssl", textOrNull(OpenSSL_version(OPENSSL_VERSION)), OPENSSL_VERSION_TEXT))["options"] =
        textOrNull(OpenSSL_version(OPENSSL_CFLAGS));
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_FOURTH);
    (*library("libcurl", textOrNull(curl ? curl->version : nullptr), LIBCURL_VERSION))["options"] =
        curlFeatures();
    library("cares", textOrNull(ares_version(nullptr)), ARES_VERSION_STR);
    library("libz", textOrNull(zlibVersion()), ZLIB_VERSION);
    const XML_Expat_Version expat = XML_ExpatVersionInfo();
    library(
        "expat",
        std::to_string(expat.major) + "." + std::to_string(expat.minor) + "." + std::to_string(expat.micro),
        std::to_string(XML_MAJOR_VERSION) + "." + std::to_string(XML_MINOR_VERSION) + "." +
            std::to_string(XML_MICRO_VERSION));

    Variant report;
    report["debug"] = !base::kReleaseBuild;
    report["production"] = base::kReleaseBuild;
    report["string"] = std::string("ZOKLIB ") + kVersion + " - Built " + kBuildTime + " " + kBuildDate;
    report["version"] = kVersion;
    report["versionString"] = kVersion;
    report["buildTime"] = kBuildTime;
    report["buildDate"] = kBuildDate;
    report["libraries"] = Variant(std::move(libraries));
    ScopedMutex lock(m_mutex);
    report["uiLibraries"] = Variant(Variant::Array(m_uiLibraries));
    report["components"] = Variant(Variant::StringMap(m_components.begin(), m_components.end()));
    return report;
}

void DeviceBridge::checkLibraryVersions() {
    const Variant report = sdkVersion();
    const auto check = [](const Variant& record, const char* mismatch) {
        const std::string name = recordText(record, "name");
        const std::string runtime = recordText(record, "runtime");
        const std::string compiled = recordText(record, "compiled");
        Log::info(TRACE_STARTUP, "%s %s (compiled: %s)", name.c_str(), runtime.c_str(), compiled.c_str());
        if (!runtime.empty() && !compiled.empty() && runtime != compiled)
            Log::error(TRACE_STARTUP, mismatch, name.c_str(), runtime.c_str(), compiled.c_str());
    };
    for (const Variant& record : report["libraries"].array())
        check(record, "Library '%s' reports version '%s' but '%s' was used when compiling");
    for (const Variant& record : report["uiLibraries"].array())
        check(record, "UI library '%s' reports version '%s' but '%s' was used when compiling");
}

Variant DeviceBridge::capability() {
    const std::shared_ptr<device::ISystem> system = deviceSystem();
    if (!system) return Variant();
    const device::ISystem::Capability record = system->getCapability();
    Variant map;
    map["hasPointer"] = record.hasPointer;
    map["hasTouchSupport"] = record.hasTouchSupport;
    map["hasKeyboard"] = record.hasKeyboard;
    map["hasOnScreenKeyboard"] = record.hasOnScreenKeyboard;
    map["hasScreensaver"] = record.hasScreensaver;
    map["supportVideoSeamlessSwitch"] = record.supportVideoSeamlessSwitch;
    map["support3DVideoSeamlessSwitch"] = record.support3DVideoSeamlessSwitch;
    map["supportVideoSkipBack"] = record.supportVideoSkipBack;
    map["support3DVideoSkipBack"] = record.support3DVideoSkipBack;
    map["support2DVideoResize"] = record.support2DVideoResize;
    map["support3DVideoResize"] = record.support3DVideoResize;
    map["support2DVideoResizeDuringPlayback"] = record.support2DVideoResizeDuringPlayback;
    map["support3DVideoResizeDuringPlayback"] = record.support3DVideoResizeDuringPlayback;
    map["support2DVideoResizeAnimation"] = record.support2DVideoResizeAnimation;
    map["support3DVideoResizeAnimation"] = record.support3DVideoResizeAnimation;
    map["supportVideoOverGraphics"] = record.supportVideoOverGraphics;
    map["supportDrmPlaybackTransition"] = record.supportDrmPlaybackTransition;
    // This device library offers no audio mixer.
    map["supportUiSoundEffect"] = false;
    map["supportOnTheFlyAudioSwitch"] = true;
    map["tcpReceiveBufferSize"] = record.tcpReceiveBufferSize;
    map["videoProfiles"] = profileNames(record.videoProfiles);
    map["audioProfiles"] = profileNames(record.audioProfiles);
    map["unavailableVideoProfiles"] = profileNames(record.unavailableVideoProfiles);
    map["unavailableAudioProfiles"] = profileNames(record.unavailableAudioProfiles);
    return map;
}

Variant DeviceBridge::networkInterfaces() {
    Variant::Array list;
    const std::shared_ptr<device::ISystem> system = deviceSystem();
    if (!system) return Variant(std::move(list));
    for (const device::ISystem::NetworkInterface& record : system->getNetworkInterfaces()) {
        Variant map;
        map["ifname"] = record.ifname;
        map["physicalLayerType"] = physicalLayerTypeName(record.physicalLayerType);
        map["physicalLayerSubtype"] = physicalLayerSubtypeName(record.physicalLayerSubtype);
        map["ipAddress"] = record.ipAddress;
        Variant::Array ipv6;
        for (const std::string& address : record.ipv6Addresses) ipv6.emplace_back(address);
        map["ipv6Addresses"] = Variant(std::move(ipv6));
        map["macAddress"] = record.macAddress;
        map["ssid"] = record.ssid;
        map["wirelessChannel"] = record.wirelessChannel;
        map["mobileCarrier"] = record.mobileCarrier;
        map["mobileCountryCode"] = static_cast<long long>(static_cast<uint32_t>(record.mobileCountryCode));
        map["mobileNetworkCode"] = static_cast<long long>(static_cast<uint32_t>(record.mobileNetworkCode));
        map["isDefault"] = record.isDefault;
        map["linkConnected"] = record.linkConnected;
        map["internetConnected"] = record.internetConnected;
        map["additionalInfo"] = record.additionalInfo;
        list.push_back(std::move(map));
    }
    return Variant(std::move(list));
}

bool DeviceBridge::getProperty(int property, Variant* value) {
    const std::shared_ptr<IZokLib> zokLib = library();
    if (!zokLib) {
        *value = Variant();
        return true;
    }
    if (property == SDKVersion) {
        *value = sdkVersion();
        return true;
    }
    if (property == UILanguages || property == UIVersion || property == ESNPrefix) {
        const std::shared_ptr<config::SystemData> data = zokLib->getSystemData();
        if (property == UIVersion) {
            *value = data ? Variant(data->getUIVersion()) : Variant();
        } else if (property == UILanguages) {
            Variant::Array languages;
            if (data)
                for (const std::string& language : data->getUILanguagesForAccount(std::string()))
                    languages.emplace_back(language);
            *value = Variant(std::move(languages));
        } else {
            const auto core = std::dynamic_pointer_cast<ZokLib>(zokLib);
            *value = core ? Variant(core->getEsnPrefix()) : Variant();
        }
        return true;
    }
    if (property == CapabilityMap) {
        *value = capability();
        return true;
    }
    if (property == IfList) {
        *value = networkInterfaces();
        return true;
    }
    const std::shared_ptr<device::ISystem> system = deviceSystem();
    if (!system) {
        *value = Variant();
        return property >= 0 && property <= VolumeStep;
    }
    switch (property) {
        case ESN:
            *value = system->getEsn();
            return true;
        case AvailableViewModes: {
            Variant::Array modes;
            for (ViewModeType mode : system->getAvailableViewModes()) {
                std::string name = viewModeName(mode);
                if (!name.empty()) modes.emplace_back(std::move(name));
            }
            *value = Variant(std::move(modes));
            return true;
        }
        case CertificationVersion:
            *value = static_cast<long long>(static_cast<uint32_t>(system->getCertificationVersion()));
            return true;
        case CurrentViewMode:
            *value = viewModeName(system->getCurrentViewMode());
            return true;
        case DeviceModel: {
            std::string model;
            system->getDeviceModel(model);
            *value = model;
            return true;
        }
        case DnsList: {
            Variant::Array servers;
            for (const std::string& server : system->getDnsServers()) servers.emplace_back(server);
            *value = Variant(std::move(servers));
            return true;
        }
        case FriendlyName:
            *value = system->getFriendlyName();
            return true;
        case Language:
            *value = system->getLanguage();
            return true;
        case LocalContent: {
            bool available = false;
            system->hasLocalContent(available);
            Variant map;
            map["available"] = available;
            *value = map;
            return true;
        }
        case Mute:
            *value = system->isMuted();
            return true;
        case ScreensaverOn:
            *value = system->isScreensaverOn();
            return true;
        case SoftwareVersion:
            *value = system->getSoftwareVersion();
            return true;
        case VideoOutput: {
            int32_t width = 1920;
            int32_t height = 1080;
            system->getVideoOutputResolution(width, height);
            Variant map;
            map["width"] = width;
            map["height"] = height;
            *value = map;
            return true;
        }
        case Volume:
            *value = static_cast<long long>(system->getVolume());
            return true;
        case VolumeControlType:
            *value = system->getVolumeControlType();
            return true;
        case VolumeStep:
            *value = static_cast<long long>(system->getVolumeStep());
            return true;
        default:
            return false;
    }
}

bool DeviceBridge::setProperty(int property, const Variant& value) {
    const std::shared_ptr<IZokLib> zokLib = library();
    const std::shared_ptr<config::SystemData> data = zokLib ? zokLib->getSystemData() : nullptr;
    switch (property) {
        case UILanguages: {
            const Variant text = value.convert(Variant::Type::String);
            if (text.isNull() || !data) break;
            std::vector<std::string> languages;
            base::StringTokenizer::tokenize(text.string(), languages, ",");
            data->setUILanguagesForAccount(std::string(), languages);
            sendPropertyUpdate({UILanguages});
            break;
        }
        case UIVersion: {
            const Variant text = value.convert(Variant::Type::String);
            if (text.isNull() || !data) break;
            data->setUIVersion(text.string());
            sendPropertyUpdate({UIVersion});
            Variant event;
            event["uiversion"] = text.string();
            zoklog::Instrumentation::switchedEvent("zoka.device", event);
            break;
        }
        case Mute:
        case Volume: {
            const std::shared_ptr<device::ISystem> system = deviceSystem();
            if (!system || system->getVolumeControlType() == 0) break;
            // The device's own event brings the update.
            if (property == Mute) {
                const Variant mute = value.convert(Variant::Type::Boolean);
                if (!mute.isNull()) system->setMute(mute.boolean());
            } else {
                const Variant volume = value.convert(Variant::Type::Integer);
                if (!volume.isNull()) system->setVolume(static_cast<int32_t>(volume.integer()));
            }
            break;
        }
        default:
            break;
    }
    return true;
}

bool DeviceBridge::invoke(int method, const Request& request) {
    bool found = false;
    const std::string idx = ZokaBridge::stringArgument(request, "idx", &found);
    switch (method) {
        case AddComponent: {
            const std::string name = ZokaBridge::stringArgument(request, "name", &found);
            if (!found) {
                missingArgumentAt(AddComponent, "name");
                return false;
            }
            const std::string compiled = ZokaBridge::stringArgument(request, "compiled", &found);
            if (!found) {
                missingArgumentAt(AddComponent, "compiled");
                return false;
            }
            ScopedMutex lock(m_mutex);
            m_components[name] = compiled;
            return true;
        }
        case AddLibrary: {
            Variant record;
            for (const char* key : {"name", "runtime", "compiled"}) {
                record[key] = ZokaBridge::stringArgument(request, key, &found);
                if (!found) {
                    missingArgumentAt(AddLibrary, key);
                    return false;
                }
            }
            const std::string options = ZokaBridge::stringArgument(request, "options", &found);
            if (found) record["options"] = options;
            ScopedMutex lock(m_mutex);
            for (const Variant& existing : m_uiLibraries)
                if (existing["name"] == record["name"]) return true;
            m_uiLibraries.push_back(std::move(record));
            return true;
        }
        case CheckLibraryVersions:
            checkLibraryVersions();
            return true;
        case ClearErrorCache:
            if (const auto core = std::dynamic_pointer_cast<ZokLib>(library())) core->clearErrorCache();
            return true;
        case FactoryReset:
            factoryReset(idx);
            return true;
        case SetViewMode: {
            const std::string text = ZokaBridge::stringArgument(request, "viewMode", &found);
            const ViewModeType mode = text == "3D" ? ViewMode3D : text == "2D" ? ViewMode2D : ViewModeUnknown;
            if (const std::shared_ptr<device::ISystem> system = deviceSystem()) system->setViewMode(mode);
            return true;
        }
        default:
            return ZvObject::invoke(method, request);
    }
}

void DeviceBridge::setResetSteps(std::shared_ptr<ResetSteps> steps) {
    ScopedMutex lock(m_mutex);
    m_resetSteps = std::move(steps);
}

std::shared_ptr<DeviceBridge::ResetSteps> DeviceBridge::resetSteps() {
    {
        ScopedMutex lock(m_mutex);
        if (m_resetSteps) return m_resetSteps;
    }
    const auto core = std::dynamic_pointer_cast<ZokLib>(library());
    return core ? std::make_shared<CoreResetSteps>(core) : nullptr;
}

void DeviceBridge::factoryReset(const std::string& idx) {
    if (const std::shared_ptr<ResetSteps> steps = resetSteps()) {
        steps->resetServerTimeOffset();
        steps->shutdownCertCaches();
        steps->resetRegistration();
        steps->resetDiskStore();
        steps->initCertCaches();
        steps->restoreZelpUrl();
    }
    sendPropertyUpdate({UILanguages, UIVersion});
    if (const auto registration =
            std::dynamic_pointer_cast<RegistrationBridge>(lookupObject("zoka.registration")))
        registration->refreshAccountProperties();
    if (ZEQ* zeq = hub())
        zeq->sendResponse(Response::event(std::string(), "factoryReset", Variant(), messageTime()));
    Variant data;
    data["idx"] = idx;
    sendEvent("factoryReset", data, messageTime());
}

void DeviceBridge::libraryChanged(const std::shared_ptr<IZokLib>& library) {
    const auto core = std::dynamic_pointer_cast<ZokLib>(library);
    if (!core) return;
    auto dispatcher =
        std::make_shared<EventDispatcher>(std::static_pointer_cast<DeviceBridge>(shared_from_this()));
    m_dispatcher = dispatcher;
    core->addSystemEventListener(dispatcher);
}

void DeviceBridge::EventDispatcher::update(std::vector<int> properties) {
    if (const std::shared_ptr<DeviceBridge> device = m_device.lock()) device->sendPropertyUpdate(properties);
}

void DeviceBridge::EventDispatcher::capabilityChanged() {
    update({CapabilityMap});
}
void DeviceBridge::EventDispatcher::videoOutputChanged() {
    update({VideoOutput});
}
void DeviceBridge::EventDispatcher::screensaverChanged() {
    update({ScreensaverOn});
}
void DeviceBridge::EventDispatcher::languageChanged() {
    update({Language});
}
void DeviceBridge::EventDispatcher::viewModeChanged() {
    update({CurrentViewMode});
}
void DeviceBridge::EventDispatcher::muteChanged() {
    update({Volume, VolumeStep, Mute});
}
void DeviceBridge::EventDispatcher::localContentChanged() {
    update({LocalContent});
}
void DeviceBridge::EventDispatcher::networkInterfacesChanged() {
    update({DnsList, IfList});
}

void DeviceBridge::EventDispatcher::commandReceived(const std::string& command) {
    const std::shared_ptr<DeviceBridge> device = m_device.lock();
    if (!device) return;
    if (const std::shared_ptr<ZvObject> parent = device->parent())
        parent->sendEvent("commandReceived", command, messageTime());
}

}  // namespace zeq
}  // namespace quorvex
