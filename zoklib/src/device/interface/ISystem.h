#ifndef QUORVEX_DEVICE_ISYSTEM_H
#define QUORVEX_DEVICE_ISYSTEM_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ContentProfile.h"
#include "ZVErr.h"

namespace quorvex {

// The picture's view mode; -1 stands for an unknown one.
enum ViewModeType : int32_t { ViewMode2D = 0, ViewMode3D = 1, ViewModeUnknown = -1 };

namespace config {
class SecureStore;
}

namespace device {

// The ticket of a device whose identity is an NP ticket (identity type 4).
// The device system makes and renews these objects; the system data holds
// the current one.
class NPTicket {
public:
    virtual ~NPTicket() = default;

    // True when the ticket may be used.
    virtual bool isValid() const = 0;
    // True when the ticket must be renewed before use.
    virtual bool isExpired() const = 0;
    virtual std::vector<unsigned char> getTicket() const = 0;
    // The private key that goes with the ticket, PEM text.
    virtual std::string getPrivateKey() const = 0;
    // What the device system needs to issue the next ticket (getNewNPTicket).
    virtual int32_t getRenewalData() const = 0;
    // Persist the ticket in, or read it from, the secure store under an
    // account key (the empty key for the device's own ticket).
    virtual void save(config::SecureStore& store, const std::string& accountKey) = 0;
    virtual void load(config::SecureStore& store, const std::string& accountKey) = 0;
};

// The runtime's window on the TV as a device: identity, encrypted storage,
// capabilities and network. Any thread may call; each operation says what a
// failure gives.
class ISystem {
public:
    // One network interface of the device.
    struct NetworkInterface {
        std::string ifname;
        // 0 mobile, 1 gsm, 2 cdma, 3 wimax, 4 wifi, 5 wired.
        int32_t physicalLayerType = 5;
        // 0 none, 1 2g, 2 3g, 3 4g, 4 802.11a, 5 b, 6 g, 7 n, 8 10 Mbit/s,
        // 9 100 Mbit/s, 10 1000 Mbit/s.
        int32_t physicalLayerSubtype = 0;
        std::string ipAddress;                   // dotted IPv4, empty when none
        std::vector<std::string> ipv6Addresses;  // "address/prefix"
        std::string macAddress;                  // "AA:BB:CC:DD:EE:FF", empty when none
        std::string ssid;
        int32_t wirelessChannel = -1;  // -1 unknown
        std::string mobileCarrier;
        int32_t mobileCountryCode = 0;
        int32_t mobileNetworkCode = 0;
        bool isDefault = false;     // carries the default route
        int32_t linkConnected = 2;  // 1 up, 2 down or unknown
        int32_t internetConnected = 0;
        std::string additionalInfo;
    };

    // What the device can do; one byte per flag, in this order.
    struct Capability {
        bool hasPointer = false;
        bool hasTouchSupport = false;
        bool hasKeyboard = false;
        bool hasOnScreenKeyboard = false;
        bool hasScreensaver = false;
        bool supportVideoSeamlessSwitch = true;
        bool support3DVideoSeamlessSwitch = true;
        bool supportVideoSkipBack = false;
        bool support3DVideoSkipBack = false;
        bool support2DVideoResize = false;
        bool support3DVideoResize = false;
        bool support2DVideoResizeDuringPlayback = false;
        bool support3DVideoResizeDuringPlayback = false;
        bool support2DVideoResizeAnimation = false;
        bool support3DVideoResizeAnimation = false;
        bool supportVideoOverGraphics = false;
        bool supportDrmPlaybackTransition = true;
        int32_t tcpReceiveBufferSize = 131072;
        // Content profiles the device plays, in its order of preference, and
        // those it knows but cannot play now.
        std::vector<ContentProfile> videoProfiles;
        std::vector<ContentProfile> audioProfiles;
        std::vector<ContentProfile> unavailableVideoProfiles;
        std::vector<ContentProfile> unavailableAudioProfiles;
        // Whether manifests outside profile set A may be fetched ahead of
        // playback.
        bool prefetchType2Manifests = false;

        // The stores read the sixth flag as the switch of the trust-store
        // budgets: the TV sets it, and with it the trust store and the UI's
        // certificate caches get their byte budgets.
        bool trustStoreBudgetsEnabled() const { return supportVideoSeamlessSwitch; }
    };

    // The receiver of device events, given to the device system at start.
    // No operation carries data except commandReceived.
    class EventDispatcher {
    public:
        virtual ~EventDispatcher() = default;
        virtual void capabilityChanged() = 0;
        virtual void videoOutputChanged() = 0;
        virtual void screensaverChanged() = 0;
        virtual void languageChanged() = 0;
        virtual void viewModeChanged() = 0;
        virtual void muteChanged() = 0;
        virtual void localContentChanged() = 0;
        virtual void networkInterfacesChanged() = 0;
        virtual void commandReceived(const std::string& command) = 0;
    };

    typedef std::map<std::string, std::string> StoreMap;

    virtual ~ISystem() = default;

    // Keeps the dispatcher, which from now on receives every device event on
    // the device system's own threads, and starts watching the network. A
    // second call replaces the dispatcher.
    virtual void init(const std::shared_ptr<EventDispatcher>& /*dispatcher*/) {}
    // Stops the device system's threads; no event is raised afterwards.
    virtual void shutdown() {}
    // The priority (1 to 99) for the threads of configuration index 0 to 11;
    // 0 keeps the platform default.
    virtual int32_t getThreadPriority(int32_t /*index*/) { return 0; }
    // Mixes up to 64 bytes of the device's random source into the TLS
    // library's generator, with no entropy claimed; nothing when the source
    // cannot be read.
    virtual void reseedSslEntropy() {}

    // Replaces the device's encrypted copy of the secure store by this map.
    // ZVErr_OK once the new copy has replaced the previous one, so that a
    // restart finds it; ZVErr_NoMemory when the device has no space for it,
    // another failure code when it could not be written. The previous copy
    // stays intact on every failure.
    virtual ZVErr storeEncrypted(const StoreMap& map) = 0;
    // The map stored last; empty when there is none or it cannot be read.
    virtual StoreMap loadEncrypted() = 0;
    // Makes the stored copy permanent, through a power loss too.
    virtual void flush() = 0;

    // Whether some device account holds a client ticket.
    virtual void setRegistered(bool registered) = 0;

    // The media player's playback status, which the TV shows on its front
    // display and by which it switches its screen saver: 0 idle (after a
    // close), 1 opening, 2 closing, 3 play requested or buffering, 4
    // playing, 5 paused, 6 stopped. time: the position to show in ms, 0 for
    // none. The player calls it on its control and pumping threads.
    virtual void notifyPlaybackState(int32_t state, int64_t time) = 0;

    virtual std::string getEsn() = 0;
    // Names and values the start-up record carries as extra keys; none here.
    virtual std::map<std::string, std::string> getStartupValues() { return {}; }
    // Writes the model and returns true; false when there is none.
    virtual bool getDeviceModel(std::string& model) = 0;
    // The platform's UI language as a BCP 47 tag ("en-US"); empty when unknown.
    virtual std::string getLanguage() = 0;
    virtual Capability getCapability() = 0;
    virtual int32_t getCertificationVersion() = 0;
    // The device type text that the control server knows the device by.
    virtual std::string getDeviceType() = 0;
    // The device software's version text.
    virtual std::string getSoftwareVersion() = 0;
    // 0 pre-shared keys, 1 account identity, 2 X.509, 3 ECC link, 4 NP
    // ticket, 5 model-group keys, 6 none set up.
    virtual int32_t getAuthenticationType() = 0;

    // Identity type 4 only: a new ticket object, a renewed one given the
    // renewal data of the old, and dropping the device's ticket. None when
    // the device has no tickets.
    virtual std::shared_ptr<NPTicket> getNPTicket() { return nullptr; }
    virtual std::shared_ptr<NPTicket> getNewNPTicket(int32_t /*renewalData*/) { return nullptr; }
    virtual void resetNPTicket() {}

    // Four random bytes.
    virtual uint32_t getRandomValue() = 0;
    // 0 IPv4 only, 1 IPv6 only, 2 dual stack.
    virtual int32_t getIpConnectivityMode() = 0;
    // Bytes the secure store may use.
    virtual int64_t getSecureStoreCapacity() = 0;
    // One record per interface; empty when they cannot be listed.
    virtual std::vector<NetworkInterface> getNetworkInterfaces() = 0;
    // The DNS server addresses in configuration order.
    virtual std::vector<std::string> getDnsServers() = 0;

    // The TV's picture, sound and screen state. The defaults are this TV's
    // fixed answers: 1920x1080, view mode unknown, volume 0 in steps of 1,
    // muted, no volume control (type 0), so the setters change nothing.
    virtual std::string getFriendlyName() { return std::string(); }
    virtual bool isScreensaverOn() { return false; }
    // Writes the output size; a device that does not know it leaves the
    // values as given.
    virtual void getVideoOutputResolution(int32_t& width, int32_t& height) {
        width = 1920;
        height = 1080;
    }
    virtual std::vector<ViewModeType> getAvailableViewModes() { return {ViewModeUnknown}; }
    virtual ViewModeType getCurrentViewMode() { return ViewModeUnknown; }
    virtual void setViewMode(ViewModeType /*mode*/) {}
    virtual uint32_t getVolume() { return 0; }
    virtual uint32_t getVolumeStep() { return 1; }
    // 0 when the runtime cannot change volume or mute.
    virtual int32_t getVolumeControlType() { return 0; }
    virtual bool isMuted() { return true; }
    virtual void setVolume(int32_t /*volume*/) {}
    virtual void setMute(bool /*mute*/) {}
    // Writes whether local content is available; unchanged when unknown.
    virtual void hasLocalContent(bool& /*available*/) {}
};

}  // namespace device
}  // namespace quorvex

#endif
