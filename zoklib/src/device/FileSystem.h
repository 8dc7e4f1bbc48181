#ifndef QUORVEX_DEVICE_FILESYSTEM_H
#define QUORVEX_DEVICE_FILESYSTEM_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceOptions.h"
#include "ISystem.h"
#include "ShutdownWatcher.h"
#include "SystemPluginLink.h"
#include "SystemThread.h"

namespace quorvex {
namespace device {

// The system services of this TV: most answers come from the TV's system
// plug-in "ZOKA401" over three connections of their own (general, front
// display, secure store), so that store writes, display updates and the
// other commands do not wait for each other. The network is read from
// sysfs, procfs and the resolver file (NetworkMonitor.h). The identity
// variants (PresharedFileSystem.h, X509FileSystem.h, ECCLinkFileSystem.h)
// fill in the ESN, the identity type and the crypto factory's credentials.
//
// Any thread may call; each connection is used by one caller at a time.
class FileSystem : public ISystem, public std::enable_shared_from_this<FileSystem> {
public:
    class NetworkMonitor;

    // Where the services look; the defaults are the TV's. Tests point them
    // into folders of their own.
    struct Paths {
        std::string sysClassNet = "/sys/class/net";
        std::string procIfInet6 = "/proc/net/if_inet6";
        std::string procRoute = "/proc/net/route";
        std::string resolvConf = "/etc/resolv.conf";
        std::string activatedMarker = "/zok/activated";
        std::string notifierSocket = "/tmp/quorvexnotifier";
        std::string localContentLink = "data/resources/local";
        // Folders under which an attached local-content path must lie (after
        // symbolic links are resolved): the TV's removable-media mounts.
        std::vector<std::string> localContentRoots{"/mnt", "/media", "/dtv/usb"};
        // The uid the notifier process must run as; -1 accepts only the
        // services' own uid.
        long notifierUid = -1;
        // The network monitor's cycle.
        int networkPollMs = 2000;
    };

    // What every variant is built from.
    struct Setup {
        SystemPluginLink::Factory links = SystemPluginLink::frameworkFactory();
        DeviceOptions options;
        // The hotel-TV flag text; the stereo profiles are offered only when
        // it is exactly "false".
        std::string hotelTvFlag = "false";
        Paths paths;
        // Asks the application to quit (the shutdown watcher on SIGTERM).
        std::function<void()> quitApplication;
        // Whether the application is ready for local-content changes; the
        // watcher holds a record back until it is.
        std::function<bool()> applicationReady;
    };

    // Identity type codes.
    enum { Preshared = 0, X509 = 2, ECCLink = 3, ModelGroup = 5, NoIdentity = 6 };

    // The plug-in-backed services: the three connections, the profile lists
    // and the "Screen" query of the stereo picture.
    explicit FileSystem(const Setup& setup);
    // Services with a system-data file of their own, whose folder is made
    // (mode 0700) when missing. They open the plug-in connections too, so
    // that the secure store and the device texts work with this identity
    // as well.
    FileSystem(const Setup& setup, const std::string& systemDataPath);
    ~FileSystem() override;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    void init(const std::shared_ptr<EventDispatcher>& dispatcher) override;
    void shutdown() override;
    int32_t getThreadPriority(int32_t index) override;
    void reseedSslEntropy() override;

    // A failed or missing reply is ZVErr_IOError (ZVErr_NoMemory when the
    // plug-in reports the store full); keys and values may hold any byte.
    ZVErr storeEncrypted(const StoreMap& map) override;
    // Empty when the plug-in fails.
    StoreMap loadEncrypted() override;
    // Writes the services' own map to the system-data file, replacing it in
    // one step; an empty map leaves the file as it is.
    void flush() override;
    void setRegistered(bool registered) override;

    std::string getEsn() override;
    bool getDeviceModel(std::string& model) override;
    std::string getLanguage() override;
    Capability getCapability() override;
    int32_t getCertificationVersion() override { return 0; }
    // The model text: the TV has no type text of its own.
    std::string getDeviceType() override;
    std::string getSoftwareVersion() override;
    std::string getFriendlyName() override;
    int32_t getAuthenticationType() override { return m_authenticationType; }
    bool isScreensaverOn() override;
    void hasLocalContent(bool& available) override;
    // Four bytes of the kernel's generator; never a made-up value.
    uint32_t getRandomValue() override;
    int32_t getIpConnectivityMode() override { return m_ipConnectivityMode.load(); }
    int64_t getSecureStoreCapacity() override { return 1048576; }
    std::vector<NetworkInterface> getNetworkInterfaces() override;
    std::vector<std::string> getDnsServers() override;

    // The front display ("DisplayVFD_Status", with "DisplayVFD_Time" when
    // playing at a known time) and the screensaver follow the player's state.
    void notifyPlaybackState(int32_t state, int64_t time) override;

    // The secure-store text of a map and its reading: "key\nvalue\n" per
    // entry in key order, with "\\" and "\n" inside keys and values escaped
    // as "\\\\" and "\\n".
    static std::string storeText(const StoreMap& map);
    static StoreMap parseStoreText(const std::string& text);
    // One 132-byte record of the local-content notifier: the action and the
    // path; false when the path bytes hold no terminating NUL.
    static bool parseNotifierRecord(const unsigned char (&record)[132], int32_t& action, std::string& path);

    const std::vector<ContentProfile>& videoProfiles() const { return m_videoProfiles; }
    const std::vector<ContentProfile>& unavailableVideoProfiles() const { return m_unavailableVideoProfiles; }
    const std::string& systemDataPath() const { return m_systemDataPath; }
    // The local-content path now attached; empty when none.
    std::string localContentPath();

protected:
    // For the identity variants, during their construction.
    void setIdentity(int32_t type, const std::string& esn);
    // Sends a command on the general connection; true with the reply's text
    // after its first character when the plug-in answered with success.
    bool generalCommand(const std::string& command, std::string& text, const std::string& p1 = std::string());

private:
    struct Connection;
    struct CachedText {
        std::mutex mutex;
        bool fetched = false;
        std::string text;
    };

    void openConnections();
    static bool send(Connection* connection, const std::string& command, const std::string& p1,
                     std::string& text);
    std::string cached(CachedText& cache, const std::string& command, const char* suffix);
    void raise(void (EventDispatcher::*event)());
    void setIpConnectivityMode(int32_t mode) { m_ipConnectivityMode.store(mode); }

    void watchLocalContent();
    bool handleNotifierRecord(int32_t action, const std::string& path);

    const Setup m_setup;
    std::unique_ptr<Connection> m_general;
    std::unique_ptr<Connection> m_display;
    std::unique_ptr<Connection> m_store;
    std::mutex m_identityMutex;
    std::string m_esn;
    int32_t m_authenticationType = NoIdentity;
    std::vector<ContentProfile> m_videoProfiles;
    std::vector<ContentProfile> m_audioProfiles;
    std::vector<ContentProfile> m_unavailableVideoProfiles;
    std::vector<ContentProfile> m_unavailableAudioProfiles;
    const std::string m_systemDataPath;
    StoreMap m_storeMap;
    std::atomic<int32_t> m_ipConnectivityMode{0};
    CachedText m_language;
    CachedText m_softwareVersion;
    CachedText m_friendlyName;

    std::mutex m_dispatcherMutex;
    std::shared_ptr<EventDispatcher> m_dispatcher;
    std::unique_ptr<NetworkMonitor> m_monitor;

    std::mutex m_localMutex;
    std::string m_localContentPath;
    std::atomic<bool> m_stopLocalContentWatcher{false};
    std::unique_ptr<SystemThread> m_localContentWatcher;
    std::unique_ptr<ShutdownWatcher> m_shutdownWatcher;

    friend class NetworkMonitor;
};

}  // namespace device
}  // namespace quorvex

#endif
