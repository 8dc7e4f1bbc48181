#include "StreamingPersistentStore.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "JsonText.h"
#include "LinuxSystem.h"
#include "ProcessRunner.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ZLib.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using Key = ase::IPersistentStore::PersistentStoreKey;

const char kStoreProvisioning[] =
    "esn=ESN-STORE\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

using quorvex::test::parseJson;

std::string encoded(const base::Variant& value) {
    std::string text;
    EXPECT_TRUE(base::ZLib::compressBase64(text, value.toString()).ok());
    return text;
}

// What the store peer, written from the sealed file's format, reads of the
// device's secure store: a JSON object with "checksum" and "map".
test::CommandResult unseal(const std::string& dataDir) {
    return test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/store_files.py"), "unseal", dataDir});
}

class StreamingPersistentStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kStoreProvisioning};
};

TEST_F(StreamingPersistentStoreTest, EachKeyIsItsSecureStoreEntry) {
    StreamingPersistentStore store(lib);
    const std::shared_ptr<config::SystemData> data = lib.getSystemData();
    struct Case {
        Key key;
        std::string (config::SystemData::*get)();
    };
    const Case cases[] = {
        {ase::IPersistentStore::StreamDownloadSpeed, &config::SystemData::getStreamDownloadSpeed},
        {ase::IPersistentStore::PersistedPdr, &config::SystemData::getPersistedPdr},
        {ase::IPersistentStore::PersistedPfr, &config::SystemData::getPersistedPfr},
        {ase::IPersistentStore::PersistedLnc, &config::SystemData::getPersistedLnc},
    };
    for (const Case& c : cases) {
        const std::string text = "value of " + std::to_string(c.key);
        EXPECT_EQ(0, store.saveString(c.key, text));
        EXPECT_EQ(text, ((*data).*c.get)());
        EXPECT_EQ(text, store.loadString(c.key));
    }
    EXPECT_EQ(0, store.saveString(Key(7), "anything"));
    EXPECT_EQ("", store.loadString(Key(7)));
    EXPECT_EQ(0, store.saveString(Key(-1), "anything"));
    EXPECT_EQ("", store.loadString(Key(-1)));
}

TEST_F(StreamingPersistentStoreTest, DocumentsRoundTripAndAnUnwrittenOrCorruptKeyReadsNull) {
    StreamingPersistentStore store(lib);
    EXPECT_TRUE(store.loadVariant(ase::IPersistentStore::StreamDownloadSpeed).isNull());
    const base::Variant value = parseJson(R"({"a": [1, 2.5, "x"], "b": {"c": true}, "d": null})");
    ASSERT_EQ(0, store.saveVariant(ase::IPersistentStore::StreamDownloadSpeed, value));
    // The stored form is the compressed, encoded JSON text.
    EXPECT_EQ(encoded(value), lib.getSystemData()->getStreamDownloadSpeed());
    EXPECT_EQ(value.toString(), store.loadVariant(ase::IPersistentStore::StreamDownloadSpeed).toString());
    ASSERT_EQ(0, store.saveString(ase::IPersistentStore::StreamDownloadSpeed, "not base64 at all!"));
    EXPECT_TRUE(store.loadVariant(ase::IPersistentStore::StreamDownloadSpeed).isNull());
}

TEST_F(StreamingPersistentStoreTest, TheLimitAppliesToTheEncodedText) {
    StreamingPersistentStore store(lib);
    const Key key = ase::IPersistentStore::StreamDownloadSpeed;
    const base::Variant first = parseJson(R"({"first": 1})");
    ASSERT_EQ(0, store.saveVariant(key, first));
    std::string big = R"({"samples": [)";
    for (int i = 0; i < 400; ++i) big += (i ? "," : "") + std::to_string(i * 7919 % 1000003);
    big += "]}";
    const base::Variant second = parseJson(big);
    const uint32_t length = static_cast<uint32_t>(encoded(second).size());

    store.setSizeLimit(key, length - 1);
    EXPECT_EQ(ase::IPersistentStore::TOO_LONG, store.saveVariant(key, second));
    EXPECT_EQ(first.toString(), store.loadVariant(key).toString());
    store.setSizeLimit(key, length);
    EXPECT_EQ(0, store.saveVariant(key, second));
    EXPECT_EQ(second.toString(), store.loadVariant(key).toString());

    // A limit on another key applies to plain texts too; 0 is none.
    store.setSizeLimit(ase::IPersistentStore::PersistedLnc, 1);
    EXPECT_EQ(ase::IPersistentStore::TOO_LONG, store.saveString(ase::IPersistentStore::PersistedLnc, "12"));
    EXPECT_EQ(0, store.saveString(ase::IPersistentStore::PersistedLnc, "4"));
    store.setSizeLimit(ase::IPersistentStore::PersistedLnc, 0);
    EXPECT_EQ(0, store.saveString(ase::IPersistentStore::PersistedLnc, "12345"));
}

TEST(StreamingPersistentStoreLimit, MaxNetworkMonitorStore) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 4096},       {"32", 4096},     {"63", 4096}, {"64", 64},
        {"65536", 65536}, {"100000", 4096}, {"x", 4096},  {"2048", 2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, StreamingPersistentStore::networkMonitorLimit(c.first)) << c.first;
}

// The values outlive the runtime: a store over the same secure-store folder
// after a restart reads them, and so does the peer that reads the sealed
// file from its format alone.
TEST_F(StreamingPersistentStoreTest, ValuesSurviveARestartAndThePeerReadsThem) {
    const base::Variant monitor = parseJson(R"({"bw": [1500, 2400], "ts": 1700000000})");
    {
        StreamingPersistentStore store(lib);
        ASSERT_EQ(0, store.saveString(ase::IPersistentStore::PersistedPfr, "2"));
        ASSERT_EQ(0, store.saveString(ase::IPersistentStore::PersistedPdr, "1:1700000000"));
        ASSERT_EQ(0, store.saveString(ase::IPersistentStore::PersistedLnc, "4"));
        ASSERT_EQ(0, store.saveVariant(ase::IPersistentStore::StreamDownloadSpeed, monitor));
    }
    lib.restart();
    StreamingPersistentStore store(lib);
    EXPECT_EQ("2", store.loadString(ase::IPersistentStore::PersistedPfr));
    EXPECT_EQ("1:1700000000", store.loadString(ase::IPersistentStore::PersistedPdr));
    EXPECT_EQ("4", store.loadString(ase::IPersistentStore::PersistedLnc));
    EXPECT_EQ(monitor.toString(), store.loadVariant(ase::IPersistentStore::StreamDownloadSpeed).toString());
    // A clean playback resets the count.
    ASSERT_EQ(0, store.saveString(ase::IPersistentStore::PersistedPfr, "0"));

    const test::CommandResult peerRun = unseal(dir.path() + "/system");
    const std::string& out = peerRun.output;
    ASSERT_EQ(0, peerRun.exitCode) << out;
    const base::Variant peer = parseJson(out);
    EXPECT_TRUE(peer["checksum"].boolean()) << out;
    const base::Variant map = peer["map"];
    EXPECT_EQ("0", map["s/MC/PFR"].stringValue()) << out;
    EXPECT_EQ("1:1700000000", map["s/MC/PDR"].stringValue()) << out;
    EXPECT_EQ("4", map["s/MC/LNC"].stringValue()) << out;
    EXPECT_EQ(encoded(monitor), map["s/MC/SDS"].stringValue()) << out;
}

// A device that refuses every write of its secure store.
class FullDevice : public platform::LinuxSystem {
public:
    using platform::LinuxSystem::LinuxSystem;
    ZVErr storeEncrypted(const StoreMap&) override { return ZVErr(ZVErr_NoMemory); }
};

TEST_F(StreamingPersistentStoreTest, AWriteTheSecureStoreRefusesIsReported) {
    lib.owner.stop();
    lib.owner.setSystem(std::make_shared<FullDevice>(dir.path() + "/full"));
    lib.owner.start();
    StreamingPersistentStore store(lib);
    EXPECT_EQ(StreamingPersistentStore::WRITE_FAILED,
              store.saveString(ase::IPersistentStore::PersistedPfr, "1"));
    EXPECT_EQ(StreamingPersistentStore::WRITE_FAILED,
              store.saveVariant(ase::IPersistentStore::StreamDownloadSpeed, parseJson(R"({"a": 1})")));
    // Without system data nothing can be stored or read.
    lib.owner.stop();
    EXPECT_EQ(StreamingPersistentStore::WRITE_FAILED,
              store.saveString(ase::IPersistentStore::PersistedLnc, "4"));
    EXPECT_EQ("", store.loadString(ase::IPersistentStore::PersistedLnc));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
