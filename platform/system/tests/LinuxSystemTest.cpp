#include "LinuxSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "NetNamespace.h"
#include "Provisioning.h"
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxSystem system(data(), privateFile("provisioning", c.text, c.mode));
        EXPECT_NE(system.provisioningError(), "");
        EXPECT_EQ(system.getEsn(), "");
        EXPECT_EQ(system.getAuthenticationType(), 6);
        std::string model;
        EXPECT_FALSE(system.getDeviceModel(model));
        EXPECT_TRUE(system.getCapability().trustStoreBudgetsEnabled());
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
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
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

// Counts network events and lets a test wait for the next.
class NetworkEvents : public device::ISystem::EventDispatcher {
public:
    void capabilityChanged() override {}
    void videoOutputChanged() override {}
    void screensaverChanged() override {}
    void languageChanged() override {}
    void viewModeChanged() override {}
    void muteChanged() override {}
    void localContentChanged() override {}
    void networkInterfacesChanged() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    void commandReceived(const std::string&) override {}

    // True once more than `than` events arrived, false after 10 s.
    bool waitForMore(int than) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > than; });
    }
    int count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// After init, links and routes of the namespace of the thread that called
// it raise networkInterfacesChanged; after shutdown nothing does.
TEST_F(LinuxSystemTest, NetworkChangesRaiseEventsUntilShutdown) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    test::NetNamespace device;
    std::string why;
    if (!device.create(&why)) GTEST_SKIP() << why;
    LinuxSystem system(data());
    auto events = std::make_shared<NetworkEvents>();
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

}  // namespace
}  // namespace platform
}  // namespace quorvex
