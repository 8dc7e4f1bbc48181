#include "LinuxSystem.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "DeviceEvents.h"
#include "NetNamespace.h"
#include "Provisioning.h"
#include "SyscallFilter.h"
#include "TempDir.h"

namespace quorvex {
namespace platform {
namespace {

class LinuxSystemTest : public ::testing::Test {
protected:
    // A file with the given mode.
    std::string privateFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::string path = dir.write(name, text);
        chmod(path.c_str(), mode);
        return path;
    }
    std::string data() const { return dir.path() + "/data"; }

    test::TempDir dir;
};

TEST_F(LinuxSystemTest, KeyFileIsMadeOnceAndPrivate) {
    LinuxSystem first(data());
    EXPECT_EQ(first.keyError(), "");
    struct stat info;
    ASSERT_EQ(stat(first.keyPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    ASSERT_TRUE(first.storeEncrypted({{"s/secret", "kce-bytes"}}).ok());

    LinuxSystem second(data());
    EXPECT_EQ(second.loadEncrypted(), (device::ISystem::StoreMap{{"s/secret", "kce-bytes"}}));
    // Nothing of the map is in the clear.
    std::string sealed;
    ASSERT_TRUE(readWholeFile(second.sealedMapPath(), sealed));
    EXPECT_EQ(sealed.find("kce-bytes"), std::string::npos);
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
}

TEST_F(LinuxSystemTest, RefusedKeyFileMakesTheStorageUnusable) {
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
    };
    const Case cases[] = {{"readable by others", std::string(32, 'k'), 0644},
                          {"readable by the group", std::string(32, 'k'), 0640},
                          {"too short", std::string(16, 'k'), 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { LinuxSystem(data()).storeEncrypted({{"a", "1"}}); }
        const std::string key = data() + "/systemData.key";
        unlink(key.c_str());
        ASSERT_TRUE(dir.write("data/systemData.key", c.bytes).size());
        chmod(key.c_str(), c.mode);
        LinuxSystem system(data());
        EXPECT_NE(system.keyError(), "");
        EXPECT_TRUE(system.loadEncrypted().empty());
        EXPECT_FALSE(system.storeEncrypted({{"a", "2"}}).ok());
        unlink(key.c_str());
        unlink((data() + "/systemData.secure").c_str());
    }
}

TEST_F(LinuxSystemTest, UnreadableSealedFileReadsAsEmpty) {
    LinuxSystem system(data());
    EXPECT_TRUE(system.loadEncrypted().empty());
    ASSERT_TRUE(system.storeEncrypted({{"a", "1"}}).ok());
    privateFile("data/systemData.secure", "ZVSM\x01 not a sealed map at all");
    EXPECT_TRUE(system.loadEncrypted().empty());
}

// A crash between writing the new copy and renaming it into place leaves
// its temporary file behind; the next start removes it, and the copy from
// before the crash stays.
TEST_F(LinuxSystemTest, TemporariesOfCrashedStoresAreRemovedAtStart) {
    ASSERT_TRUE(LinuxSystem(data()).storeEncrypted({{"a", "1"}}).ok());
    auto crashAtTheRename = [&] {
        LinuxSystem system(data());
        if (!test::SyscallFilter::killAt({SYS_rename, SYS_renameat, SYS_renameat2})) _exit(2);
        system.storeEncrypted({{"a", std::string(30000, '2')}});
        _exit(3);
    };
    auto temporaries = [&] {
        size_t count = 0;
        if (DIR* folder = opendir(data().c_str())) {
            while (const dirent* entry = readdir(folder))
                count += std::string(entry->d_name).rfind(".tmp-", 0) == 0;
            closedir(folder);
        }
        return count;
    };
    // A crash loop leaves one temporary, not one per crash.
    for (int crash = 0; crash < 3; ++crash) {
        EXPECT_EXIT(crashAtTheRename(), ::testing::KilledBySignal(SIGSYS), "");
        EXPECT_EQ(temporaries(), 1u);
    }

    LinuxSystem restarted(data());
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(restarted.loadEncrypted(), (device::ISystem::StoreMap{{"a", "1"}}));
}

TEST_F(LinuxSystemTest, ProvisioningGivesIdentityAndCapabilities) {
    const std::string key = privateFile("device.key", "-----BEGIN PRIVATE KEY-----\nk\n");
    const std::string certificate = privateFile("device.crt", "-----BEGIN CERTIFICATE-----\nc\n", 0644);
    const std::string path = privateFile("provisioning",
                                         "# factory data\n"
                                         "esn=ZVDEV-0001\n"
                                         "model=ZV-40\n"
                                         "authenticationType=2\n"
                                         "kpe=AAECAw==\n"
                                         "kph=\n"
                                         "x509Certificate=" +
                                             certificate +
                                             "\n"
                                             "x509PrivateKey=" +
                                             key +
                                             "\n"
                                             "hasPointer=1\n"
                                             "supportVideoSeamlessSwitch=false\n"
                                             "secureStoreCapacity=65536\n"
                                             "\n");
    LinuxSystem system(data(), path);
    EXPECT_EQ(system.provisioningError(), "");
    EXPECT_EQ(system.getEsn(), "ZVDEV-0001");
    std::string model;
    EXPECT_TRUE(system.getDeviceModel(model));
    EXPECT_EQ(model, "ZV-40");
    EXPECT_EQ(system.getAuthenticationType(), 2);
    EXPECT_EQ(system.provisioning().kpe, (std::vector<unsigned char>{0, 1, 2, 3}));
    EXPECT_TRUE(system.provisioning().kph.empty());
    EXPECT_EQ(system.provisioning().x509PrivateKeyPem, "-----BEGIN PRIVATE KEY-----\nk\n");
    EXPECT_EQ(system.provisioning().x509CertificatePem, "-----BEGIN CERTIFICATE-----\nc\n");
    EXPECT_TRUE(system.getCapability().hasPointer);
    EXPECT_FALSE(system.getCapability().trustStoreBudgetsEnabled());
    EXPECT_EQ(system.getSecureStoreCapacity(), 65536);
    EXPECT_FALSE(system.getNPTicket());
}

// An NP-ticket identity: the ticket and its key; without the key the
// ticket cannot be used.
TEST_F(LinuxSystemTest, ProvisionedNPTicket) {
    const std::string key = privateFile("ticket.key", "-----BEGIN PRIVATE KEY-----\nt\n");
    for (const bool withKey : {true, false}) {
        SCOPED_TRACE(withKey);
        LinuxSystem system(
            data(),
            privateFile("provisioning", "authenticationType=4\nnpTicket=AQID\n" +
                                            (withKey ? "npTicketPrivateKey=" + key + "\n" : std::string())));
        EXPECT_EQ(system.provisioningError(), "");
        const std::shared_ptr<device::NPTicket> ticket = system.getNPTicket();
        ASSERT_TRUE(ticket);
        EXPECT_EQ(ticket->getTicket(), (std::vector<unsigned char>{1, 2, 3}));
        EXPECT_EQ(ticket->isValid(), withKey);
        EXPECT_FALSE(ticket->isExpired());
        EXPECT_EQ(ticket->getPrivateKey(), withKey ? "-----BEGIN PRIVATE KEY-----\nt\n" : "");
        EXPECT_EQ(system.getNewNPTicket(ticket->getRenewalData())->getTicket(), ticket->getTicket());
    }
}

TEST_F(LinuxSystemTest, RefusedProvisioningLeavesNoIdentity) {
    const std::string openKey = privateFile("open.key", "key", 0644);
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
    };
    const Case cases[] = {
        {"readable by others", "esn=X\n", 0644},
        {"unknown name", "esn=X\nesnn=Y\n", 0600},
        {"type out of range", "esn=X\nauthenticationType=7\n", 0600},
        {"type not a number", "authenticationType=2x\n", 0600},
        {"flag not a flag", "hasKeyboard=yes\n", 0600},
        {"line without value", "esn\n", 0600},
        {"private key readable by others", "esn=X\nx509PrivateKey=" + openKey + "\n", 0600},
        {"ticket key readable by others", "esn=X\nnpTicket=AQI=\nnpTicketPrivateKey=" + openKey + "\n", 0600},
        {"certificate missing", "x509Certificate=" + dir.path() + "/absent\n", 0600},
    };
    // The capabilities the device options gave stay.
    device::ISystem::Capability given;
    given.supportVideoSkipBack = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxSystem system(data(), privateFile("provisioning", c.text, c.mode), LinuxSystem::kResolverFile,
                           given);
        EXPECT_NE(system.provisioningError(), "");
        EXPECT_EQ(system.getEsn(), "");
        EXPECT_EQ(system.getAuthenticationType(), 6);
        std::string model;
        EXPECT_FALSE(system.getDeviceModel(model));
        EXPECT_TRUE(system.getCapability().trustStoreBudgetsEnabled());
        EXPECT_TRUE(system.getCapability().supportVideoSkipBack);
        EXPECT_EQ(system.getSecureStoreCapacity(), 1048576);
    }
    LinuxSystem none(data(), dir.path() + "/absent");
    EXPECT_NE(none.provisioningError(), "");
}

TEST_F(LinuxSystemTest, TheRestAnswersAsTheTv) {
    const std::string resolver = dir.write("resolv.conf",
                                           "# nameserver 10.9.9.9\n"
                                           "search example.test\n"
                                           "nameserver 10.0.0.53\n"
                                           "nameserver   2001:db8::53 ; comment\n"
                                           "options ndots:2\n"
                                           "nameserver\n");
    LinuxSystem system(data(), "", resolver);
    EXPECT_EQ(system.getDnsServers(), (std::vector<std::string>{"10.0.0.53", "2001:db8::53"}));
    EXPECT_TRUE(LinuxSystem(data(), "", dir.path() + "/absent").getDnsServers().empty());
    EXPECT_EQ(system.getIpConnectivityMode(), 0);
    EXPECT_EQ(system.getAuthenticationType(), 6);
    EXPECT_EQ(system.getNPTicket(), nullptr);
    std::vector<uint32_t> values;
    for (int i = 0; i < 4; ++i) values.push_back(system.getRandomValue());
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end());
    for (int32_t index = 0; index < 12; ++index)
        EXPECT_EQ(system.getThreadPriority(index), index == 6 || index == 9 || index == 10 ? 80 : 0) << index;
}

// Interfaces and the default route of a network namespace of the test's own.
TEST_F(LinuxSystemTest, InterfacesOfARealNetwork) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::NetNamespace device;
    test::NetNamespace router;
    std::string why;
    if (!device.create(&why) || !router.create(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(device.link("zvs0", "10.78.0.1/24", router, "zvs1", "10.78.0.2/24"));
    ASSERT_TRUE(device.ip({"addr", "add", "fd00:78::1/64", "dev", "zvs0", "nodad"}));
    ASSERT_TRUE(device.ip({"link", "set", "zvs0", "address", "02:00:5e:10:00:01"}));
    ASSERT_TRUE(device.ip({"route", "add", "default", "via", "10.78.0.2"}));

    LinuxSystem system(data());
    test::NetNamespace::Enter inside(device);
    ASSERT_TRUE(inside.ok());
    const std::vector<device::ISystem::NetworkInterface> interfaces = system.getNetworkInterfaces();
    ASSERT_EQ(interfaces.size(), 2u);
    const auto& lo = interfaces[0].ifname == "lo" ? interfaces[0] : interfaces[1];
    const auto& veth = interfaces[0].ifname == "lo" ? interfaces[1] : interfaces[0];
    EXPECT_EQ(lo.ipAddress, "127.0.0.1");
    EXPECT_FALSE(lo.isDefault);
    EXPECT_EQ(veth.ifname, "zvs0");
    EXPECT_TRUE(veth.isDefault);
    EXPECT_EQ(veth.ipAddress, "10.78.0.1");
    EXPECT_EQ(veth.macAddress, "02:00:5E:10:00:01");
    EXPECT_EQ(veth.linkConnected, 1);
    EXPECT_EQ(veth.physicalLayerType, 5);
    EXPECT_NE(std::find(veth.ipv6Addresses.begin(), veth.ipv6Addresses.end(), "fd00:78::1/64"),
              veth.ipv6Addresses.end());

    // Down, it loses its link and its routes.
    ASSERT_TRUE(device.ip({"link", "set", "zvs0", "down"}));
    for (const auto& record : system.getNetworkInterfaces()) {
        EXPECT_FALSE(record.isDefault);
        if (record.ifname == "zvs0") {
            EXPECT_EQ(record.linkConnected, 2);
        }
    }
}

// Records the device events by name ("command:<text>" for a command) and
// lets a test wait for them.
class DeviceEvents : public device::ISystem::EventDispatcher {
public:
    void capabilityChanged() override { add("capability"); }
    void videoOutputChanged() override { add("videoOutput"); }
    void screensaverChanged() override { add("screensaver"); }
    void languageChanged() override { add("language"); }
    void viewModeChanged() override { add("viewMode"); }
    void muteChanged() override { add("volume"); }
    void localContentChanged() override { add("localContent"); }
    void networkInterfacesChanged() override { add("network"); }
    void commandReceived(const std::string& command) override { add("command:" + command); }

    // True once more than `than` events of the name arrived, false after
    // 10 s.
    bool waitForMore(int than, const std::string& name = "network") {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return countLocked(name) > than; });
    }
    int count(const std::string& name = "network") {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(name);
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }

private:
    void add(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names.push_back(name);
        m_changed.notify_all();
    }
    int countLocked(const std::string& name) const {
        return static_cast<int>(std::count(m_names.begin(), m_names.end(), name));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
};

// After init, links and routes of the namespace of the thread that called
// it raise networkInterfacesChanged; after shutdown nothing does.
TEST_F(LinuxSystemTest, NetworkChangesRaiseEventsUntilShutdown) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::NetNamespace device;
    std::string why;
    if (!device.create(&why)) GTEST_SKIP() << why;
    LinuxSystem system(data());
    auto events = std::make_shared<DeviceEvents>();
    {
        test::NetNamespace::Enter inside(device);
        ASSERT_TRUE(inside.ok());
        system.init(events);
    }
    EXPECT_EQ(system.dispatcher(), events);
    ASSERT_TRUE(device.ip({"link", "add", "zvm0", "type", "veth", "peer", "name", "zvm1"}));
    ASSERT_TRUE(events->waitForMore(0));
    const int before = events->count();
    ASSERT_TRUE(device.ip({"addr", "add", "10.79.0.1/24", "dev", "zvm0"}));
    ASSERT_TRUE(device.ip({"link", "set", "zvm0", "up"}));
    ASSERT_TRUE(device.ip({"route", "add", "default", "via", "10.79.0.2", "dev", "zvm0"}));
    ASSERT_TRUE(events->waitForMore(before));

    system.shutdown();
    EXPECT_EQ(system.dispatcher(), nullptr);
    const int stopped = events->count();
    ASSERT_TRUE(device.ip({"link", "del", "zvm0"}));
    EXPECT_EQ(events->count(), stopped);
}

// The resolver file written in place, replaced in one step or removed
// raises networkInterfacesChanged; other files of its folder do not.
TEST_F(LinuxSystemTest, ResolverChangesRaiseNetworkEvents) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::NetNamespace quiet;
    std::string why;
    if (!quiet.create(&why)) GTEST_SKIP() << why;
    mkdir((dir.path() + "/etc").c_str(), 0700);
    const std::string resolver = dir.write("etc/resolv.conf", "nameserver 10.0.0.53\n");
    LinuxSystem system(data(), "", resolver);
    auto events = std::make_shared<DeviceEvents>();
    {
        test::NetNamespace::Enter inside(quiet);
        ASSERT_TRUE(inside.ok());
        system.init(events);
    }
    const struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> servers;
    } steps[] = {
        {"written in place", [&] { dir.write("etc/resolv.conf", "nameserver 10.0.0.54\n"); }, {"10.0.0.54"}},
        {"replaced by a rename",
         [&] {
             dir.write("etc/resolv.conf.new", "nameserver 10.0.0.55\nnameserver 10.0.0.56\n");
             std::rename((resolver + ".new").c_str(), resolver.c_str());
         },
         {"10.0.0.55", "10.0.0.56"}},
        {"removed", [&] { unlink(resolver.c_str()); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = events->count();
        step.change();
        ASSERT_TRUE(events->waitForMore(before));
        EXPECT_EQ(system.getDnsServers(), step.servers);
    }
    // Another file of the folder changes nothing.
    const int before = events->count();
    dir.write("etc/hosts", "127.0.0.1 localhost\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events->count(), before);
}

// The plug-in's answers come from the command table when it has the
// command, else from the provisioning file; a refused table is none.
TEST_F(LinuxSystemTest, CommandTableAnswersBeforeProvisioning) {
    const std::string provisioning = privateFile("provisioning", "model=ZV-40\nlanguage=en-US\n");
    struct Case {
        const char* name;
        const char* json;  // nullptr: no table
        bool refused;
        const char* model;
        const char* language;
        bool screensaver;
    };
    const Case cases[] = {
        {"no table", nullptr, false, "ZV-40", "en-US", false},
        {"full table",
         R"({"getDeviceModel": "ZV-55X", "getLanguage": "de-DE", "isScreensaverOn": true, "getVolume": 7})",
         false, "ZV-55X", "de-DE", true},
        {"only the screensaver", "{\"isScreensaverOn\": \"false\"}\n\n", false, "ZV-40", "en-US", false},
        {"a model of digits", R"({"getDeviceModel": 5500})", false, "5500", "en-US", false},
        {"not an object", R"(["getDeviceModel", "ZV-55X"])", true, "ZV-40", "en-US", false},
        {"not JSON", "getDeviceModel=ZV-55X", true, "ZV-40", "en-US", false},
        {"text after the object", R"({"getLanguage": "de-DE"} {"x": 1})", true, "ZV-40", "en-US", false},
        {"an answer of another kind", R"({"getLanguage": "de-DE", "isScreensaverOn": [true]})", true, "ZV-40",
         "en-US", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((data() + "/commands.json").c_str());
        if (c.json) {
            ASSERT_FALSE(dir.write("data/commands.json", c.json).empty());
        }
        LinuxSystem system(data(), provisioning);
        EXPECT_EQ(system.commandsError().empty(), !c.refused) << system.commandsError();
        std::string model;
        EXPECT_TRUE(system.getDeviceModel(model));
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(system.getLanguage(), c.language);
        EXPECT_EQ(system.isScreensaverOn(), c.screensaver);
    }
    // The friendly name of the table, with "<", "&" and UTF-8 as written.
    ASSERT_FALSE(dir.write("data/commands.json", R"({"getFriendlyName": "K\u00fcche <1> & 2"})").empty());
    EXPECT_EQ("K\xc3\xbc" "che <1> & 2", LinuxSystem(data(), provisioning).getFriendlyName());
    unlink((data() + "/commands.json").c_str());
    EXPECT_EQ("", LinuxSystem(data(), provisioning).getFriendlyName());
}

class EventSocketTest : public LinuxSystemTest {
protected:
    void SetUp() override {
        mkdir(data().c_str(), 0700);
        ASSERT_FALSE(dir.write("data/commands.json", R"({"getLanguage": "en-US"})").empty());
        system.reset(new LinuxSystem(data()));
        system->init(events);
    }
    void TearDown() override { system.reset(); }
    // Sends the lines and waits until `expected` events in all have arrived.
    void inject(const std::string& lines, size_t expected) {
        ASSERT_TRUE(test::injectDeviceEvents(system->eventSocketPath(), lines));
        // The end marker shows that everything before it was read.
        const int marks = events->count("command:mark");
        ASSERT_TRUE(test::injectDeviceEvents(system->eventSocketPath(), "command mark\n"));
        ASSERT_TRUE(events->waitForMore(marks, "command:mark"));
        std::vector<std::string> names = events->names();
        names.pop_back();
        EXPECT_EQ(names.size(), expected);
    }

    std::shared_ptr<DeviceEvents> events = std::make_shared<DeviceEvents>();
    std::unique_ptr<LinuxSystem> system;
};

// Every line names one event, in the order sent; a language or screensaver
// state carried by the line becomes the plug-in's answer.
TEST_F(EventSocketTest, EachLineRaisesItsEvent) {
    EXPECT_FALSE(system->isScreensaverOn());
    EXPECT_EQ(system->getLanguage(), "en-US");
    inject(
        "capability\nvideoOutput\nscreensaver on\nlanguage fr-CA\nviewMode\r\nvolume\nlocalContent\n"
        "network\ncommand power off\nscreensaver\nlanguage\ncommand \xc3\xa9t\xc3\xa9 \"quoted\"",
        12);
    EXPECT_EQ(events->names(), (std::vector<std::string>{
                                   "capability", "videoOutput", "screensaver", "language", "viewMode",
                                   "volume", "localContent", "network", "command:power off", "screensaver",
                                   "language", "command:\xc3\xa9t\xc3\xa9 \"quoted\"", "command:mark"}));
    EXPECT_TRUE(system->isScreensaverOn());
    EXPECT_EQ(system->getLanguage(), "fr-CA");
    inject("screensaver off\n", 14);
    EXPECT_FALSE(system->isScreensaverOn());
}

// Lines that name no event, or carry what their event does not take, and
// overlong lines are dropped; the lines around them still count.
TEST_F(EventSocketTest, MalformedLinesAreDropped) {
    const std::string overlong = "command " + std::string(EventSocket::MaxLine, 'x') + "\n";
    inject("\nnetworks\nNetwork\nnetwork now\ncommand\ncommand \nscreensaver maybe\nvolume 3\n" + overlong +
               "network\n",
           1);
    EXPECT_EQ(events->names(), (std::vector<std::string>{"network", "command:mark"}));
    EXPECT_FALSE(system->isScreensaverOn());
}

// Only the device's own user may raise events: a connection of another
// user is closed unread, even when the socket's mode would let it in.
TEST_F(EventSocketTest, OtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    chmod(dir.path().c_str(), 0711);
    chmod(data().c_str(), 0711);
    struct stat info;
    ASSERT_EQ(stat(system->eventSocketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // As the socket is made, another user cannot even connect.
    EXPECT_FALSE(test::injectDeviceEvents(system->eventSocketPath(), "command intruder\n", 65534));
    chmod(system->eventSocketPath().c_str(), 0666);
    test::injectDeviceEvents(system->eventSocketPath(), "command intruder\n", 65534);
    inject("command owner\n", 1);
    EXPECT_EQ(events->names(), (std::vector<std::string>{"command:owner", "command:mark"}));
}

// Shutdown closes the socket and removes its file; a new init listens
// again, replacing a socket file left behind but never another file.
TEST_F(EventSocketTest, ShutdownRemovesTheSocket) {
    const std::string path = system->eventSocketPath();
    system->shutdown();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(test::injectDeviceEvents(path, "network\n"));

    // A socket file of a run that ended without shutdown.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    system->init(events);
    inject("network\n", 1);
    system->shutdown();

    dir.write("data/events", "not a socket");
    system->init(events);
    EXPECT_EQ(dir.read("data/events"), "not a socket");
    EXPECT_FALSE(test::injectDeviceEvents(path, "network\n"));
}

}  // namespace
}  // namespace platform
}  // namespace quorvex
