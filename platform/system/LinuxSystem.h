#ifndef QUORVEX_PLATFORM_LINUXSYSTEM_H
#define QUORVEX_PLATFORM_LINUXSYSTEM_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "EventSocket.h"
#include "FileWatch.h"
#include "ISystem.h"
#include "NetlinkMonitor.h"
#include "Provisioning.h"

namespace quorvex {
namespace platform {

// The device system on a Linux machine, standing in for the TV's.
//
// Storage: the secure store's map is sealed (SealedMap, AES-256-GCM) into
// "<dataDir>/systemData.secure" under the key in "<dataDir>/systemData.key"
// (32 random bytes, mode 0600, made at the first construction), and every
// store replaces the file in one step (synced temporary file, rename, synced
// folder: AtomicFile), so a crash or a full disk leaves the previous copy
// and a store once acknowledged survives a power loss; flush syncs the
// folder once more. Construction removes the temporaries that crashes left.
// Nothing is written in the clear. A key file that others may read, or of the wrong size, is refused:
// the store then reads as empty and every write fails.
//
// Identity comes from the provisioning file (Provisioning), and so do the
// capabilities it names; the others are the given record's (the device
// options'). Without a file, or when it is refused, the device has no
// identity (type 6) and the given capabilities. What the TV's system
// plug-in answers comes from the command table "<dataDir>/commands.json"
// (CommandTable) when it has the command: "getDeviceModel" and "getLanguage" before the
// provisioning file, "getFriendlyName", "isScreensaverOn" ("true" when on). Interfaces come
// from getifaddrs and the calling thread's routing table, DNS servers from
// the resolver file. The NP ticket and its private key are the
// provisioning file's, when it has them. The rest answers as the TV does:
// IPv4 only, priority 80 for the thread configurations 6, 9 and 10. Whether
// the device is registered and the player's last playback status are only
// kept in memory (isRegistered, playbackState), for tests to read.
//
// Events: after init, a routing-socket monitor in the network namespace of
// the thread that called init raises networkInterfacesChanged after every
// batch of link or IPv4 route changes, and so does a watch of the resolver
// file (FileWatch) after it was written, replaced or removed; the socket
// "<dataDir>/events" (EventSocket) takes the device's other events, one
// line each:
//   capability, videoOutput, viewMode, localContent, network
//   volume                   volume, step or mute changed
//   language [tag]           with a tag, getLanguage answers it from now on
//   screensaver [on|off]     with a state, isScreensaverOn answers it
//   command <text>           a command from the device, with its text
// Other lines are logged and dropped.
//
// Any thread may call; nothing but the registered flag, the dispatcher and
// the answers the events change changes after construction.
class LinuxSystem : public device::ISystem {
public:
    static constexpr const char* kResolverFile = "/etc/resolv.conf";

    // provisioningFile: empty for none. resolverFile: where the DNS servers
    // are read. capability: what the provisioning file does not name.
    explicit LinuxSystem(const std::string& dataDir, const std::string& provisioningFile = std::string(),
                         const std::string& resolverFile = kResolverFile,
                         const Capability& capability = Capability());
    ~LinuxSystem() override;

    void init(const std::shared_ptr<EventDispatcher>& dispatcher) override;
    void shutdown() override;
    int32_t getThreadPriority(int32_t index) override;
    void reseedSslEntropy() override;
    // The dispatcher given to init; none before init and after shutdown.
    std::shared_ptr<EventDispatcher> dispatcher();

    // Why the provisioning file, the command table or the key file was
    // refused; empty when not.
    const std::string& provisioningError() const { return m_provisioningError; }
    const std::string& commandsError() const { return m_commandsError; }
    const std::string& keyError() const { return m_keyError; }
    // The identity's key material, for the device library's crypto set-up.
    const Provisioning& provisioning() const { return m_provisioning; }
    // Writes the identity's keys and certificate into the crypto factory's
    // credential slots, as the TV's identity variants do while they are
    // built; call while no factory is in use.
    void publishCredentials() const;
    std::string sealedMapPath() const { return m_dataDir + "/systemData.secure"; }
    std::string keyPath() const { return m_dataDir + "/systemData.key"; }
    std::string commandsPath() const { return m_dataDir + "/commands.json"; }
    std::string eventSocketPath() const { return m_dataDir + "/events"; }

    // A failed write carries the system's error number (a SysError over
    // ZVErr_IOError); without a usable key it is a bare ZVErr_IOError.
    ZVErr storeEncrypted(const StoreMap& map) override;
    // Whether a failure of storeEncrypted was the data folder's lack of space.
    static bool isOutOfSpace(const ZVErr& result);
    StoreMap loadEncrypted() override;
    void flush() override;

    void setRegistered(bool registered) override { m_registered = registered; }
    bool isRegistered() const { return m_registered; }
    // This machine has no front display: the player's last status is kept
    // in memory, for tests to read (0 until the first notice).
    void notifyPlaybackState(int32_t state, int64_t) override { m_playbackState = state; }
    int32_t playbackState() const { return m_playbackState; }

    std::string getEsn() override { return m_provisioning.esn; }
    bool getDeviceModel(std::string& model) override;
    std::string getLanguage() override;
    // The name the TV is shown under to other devices; empty without one.
    std::string getFriendlyName() override;
    bool isScreensaverOn() override;
    Capability getCapability() override { return m_provisioning.capability; }
    int32_t getCertificationVersion() override { return m_provisioning.certificationVersion; }
    std::string getDeviceType() override { return m_provisioning.deviceType; }
    std::string getSoftwareVersion() override { return m_provisioning.softwareVersion; }
    int32_t getAuthenticationType() override { return m_provisioning.authenticationType; }
    uint32_t getRandomValue() override;
    int32_t getIpConnectivityMode() override { return 0; }
    int64_t getSecureStoreCapacity() override { return m_provisioning.secureStoreCapacity; }
    // The provisioned NP ticket with its key; none without one. It never
    // expires, and a new one is the same ticket: it lives in the
    // provisioning file, not in the secure store.
    std::shared_ptr<device::NPTicket> getNPTicket() override;
    std::shared_ptr<device::NPTicket> getNewNPTicket(int32_t) override { return getNPTicket(); }
    std::vector<NetworkInterface> getNetworkInterfaces() override;
    std::vector<std::string> getDnsServers() override;

private:
    void loadKey();

    void networkChanged();
    // One line of the event socket.
    void injected(const std::string& line);

    const std::string m_dataDir;
    const std::string m_resolverFile;
    Provisioning m_provisioning;
    std::string m_provisioningError;
    CommandTable m_commands;
    std::string m_commandsError;
    std::vector<unsigned char> m_key;
    std::string m_keyError;
    std::atomic<bool> m_registered{false};
    std::atomic<int32_t> m_playbackState{0};
    std::mutex m_dispatcherMutex;
    std::shared_ptr<EventDispatcher> m_dispatcher;
    NetlinkMonitor m_monitor{[this] { networkChanged(); }};
    FileWatch m_resolverWatch{m_resolverFile, [this] { networkChanged(); }};
    EventSocket m_events{[this](const std::string& line) { injected(line); }};
};

}  // namespace platform
}  // namespace quorvex

#endif
