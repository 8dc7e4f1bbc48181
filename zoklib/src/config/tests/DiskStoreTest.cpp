#include "DiskStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "Base64.h"
#include "BlockedFile.h"
#include "Configuration.h"
#include "DiskStoreFiles.h"
#include "HexText.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "SyscallFilter.h"
#include "TempDir.h"

namespace quorvex {
namespace config {
namespace {

const uint8_t kNone = DiskStore::NoContext;

class DiskStoreTest : public ::testing::Test {
public:
    DiskStoreTest() {
        base::Configuration::cachePath = dir.path() + "/cache";
        start();
    }

    // A start of the runtime over the same files.
    void start() { data = owner.start(); }
    DiskStore& store() { return *data->getDiskStore(); }
    SecureStore& secure() { return *data->getSecureStore(); }
    std::string root() const { return dir.path() + "/cache/diskstore"; }
    std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void writeFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::vector<unsigned char> key() {
        const std::string bytes = base::Base64::decode(secure().getItem("s", "DISKSTORE/key"));
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    }
    bool logged(const test::ScopedRecordingSink& log, const std::string& text) {
        return log->joined(TRACE_DISK_STORE).find(text) != std::string::npos;
    }

    test::TempDir dir;
    test::StoreOwnerStandIn owner{std::make_shared<platform::LinuxSystem>(dir.path() + "/system")};
    std::shared_ptr<SystemData> data;
};

TEST_F(DiskStoreTest, FileSizeFollowsTheContextsFlags) {
    struct Case {
        bool signature;
        bool encryption;
        size_t valueSize;
        int32_t fileSize;
    };
    const Case cases[] = {
        {true, true, 0, 52},   {true, true, 15, 52},    {true, true, 16, 68}, {true, true, 100, 148},
        {true, false, 0, 36},  {true, false, 100, 136}, {false, false, 0, 4}, {false, false, 100, 104},
        {false, true, 15, 20}, {false, true, 16, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signature) + std::to_string(c.encryption) + " " +
                     std::to_string(c.valueSize));
        const uint8_t id = store().createContext("sizes", -1, c.signature, c.encryption);
        ASSERT_NE(id, kNone);
        store().clearContext(id);
        const std::string value(c.valueSize, 'v');
        ASSERT_TRUE(store().create(id, "k", value));
        EXPECT_EQ(store().getContextUsedSize(id), c.fileSize);
        std::string back;
        EXPECT_TRUE(store().read(id, "k", back, -1, -1));
        EXPECT_EQ(back, value);
        store().releaseContext(id);
    }
}

TEST_F(DiskStoreTest, FilesHaveTheirDocumentedLayout) {
    EXPECT_EQ(test::hex(readFile(root() + "/manifest")).substr(0, 24), "76312e320000000020000000");
    EXPECT_EQ(readFile(root() + "/manifest").size(), 44u);

    const uint8_t logs = store().createContext("log-cache", 1048576, true, true);
    const std::string manifest = readFile(root() + "/manifest");
    ASSERT_EQ(manifest.size(), 63u);
    EXPECT_EQ(test::hex(manifest.substr(0, 27)),
              "76312e3201000000"
              "09000000" +
                  test::hex(std::string("log-cache")) +
                  "0101"
                  "00001000");
    EXPECT_EQ(test::hex(manifest.substr(27, 4)), "20000000");

    const uint8_t plain = store().createContext("plain", -1, false, false);
    ASSERT_TRUE(store().create(plain, "abc", "abc"));
    EXPECT_EQ(test::hex(readFile(root() + "/plain/abc")), "00000000616263");
    ASSERT_TRUE(store().create(logs, "abc", "abc"));
    const std::string sealed = readFile(root() + "/log-cache/abc");
    ASSERT_EQ(sealed.size(), 52u);
    EXPECT_EQ(test::hex(sealed.substr(0, 4)), "20000000");

    struct stat info;
    ASSERT_EQ(stat((root() + "/log-cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DiskStoreTest, BudgetsDecideWhatFits) {
    test::ScopedRecordingSink log;
    const uint8_t none = store().createContext("none", 0, false, false);
    EXPECT_FALSE(store().create(none, "k", ""));
    EXPECT_TRUE(logged(log, "ERROR - no space left"));
    EXPECT_EQ(store().getContextFreeSize(none), 0);

    const uint8_t unlimited = store().createContext("unlimited", -1, false, false);
    EXPECT_TRUE(store().create(unlimited, "k", std::string(100000, 'x')));
    EXPECT_EQ(store().getContextFreeSize(unlimited), -1);

    const uint8_t small = store().createContext("small", 20, false, false);
    EXPECT_TRUE(store().create(small, "a", std::string(10, 'a')));  // 14 bytes
    EXPECT_EQ(store().getContextFreeSize(small), 6);
    EXPECT_FALSE(store().create(small, "b", std::string(3, 'b')));  // 7 > 6
    // Overwriting needs room only for the difference.
    EXPECT_TRUE(store().create(small, "a", std::string(16, 'a')));
    EXPECT_EQ(store().getContextUsedSize(small), 20);
    EXPECT_FALSE(store().create(small, "a", std::string(17, 'a')));
    std::string value;
    EXPECT_TRUE(store().read(small, "a", value, -1, -1));
    EXPECT_EQ(value, std::string(16, 'a'));
}

TEST_F(DiskStoreTest, SixteenContextsAtMost) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(store().createContext("c" + std::to_string(i), 10, true, true), i);
    test::ScopedRecordingSink log;
    EXPECT_EQ(store().createContext("c16", 10, true, true), kNone);
    EXPECT_TRUE(logged(log, "ERROR - max contexts reserved"));
    EXPECT_EQ(store().findContext("c15"), 15);
    EXPECT_EQ(store().findContext("c16"), kNone);
}

TEST_F(DiskStoreTest, ReservingAgainKeepsOrClearsTheContext) {
    const uint8_t id = store().createContext("ui-cache", 1000, true, true);
    ASSERT_TRUE(store().create(id, "k", "v"));
    EXPECT_EQ(store().createContext("ui-cache", 1000, true, true), id);
    EXPECT_EQ(store().getKeys(id).size(), 1u);
    EXPECT_EQ(store().createContext("ui-cache", 2000, true, true), id);
    EXPECT_TRUE(store().getKeys(id).empty());
    EXPECT_EQ(store().getContextUsedSize(id), 0);
    ASSERT_TRUE(store().create(id, "k", "v"));
    EXPECT_EQ(store().createContext("ui-cache", 2000, false, true), id);
    EXPECT_TRUE(store().getKeys(id).empty());
}

TEST_F(DiskStoreTest, ContextsAndValuesSurviveARestartWithDenseIds) {
    store().createContext("a", -1, true, true);
    const uint8_t b = store().createContext("b", -1, true, true);
    const uint8_t c = store().createContext("c", 500, false, true);
    ASSERT_TRUE(store().create(c, "10", "ten"));
    ASSERT_TRUE(store().create(c, "9", "nine"));
    store().releaseContext(b);
    EXPECT_FALSE(std::ifstream(root() + "/b").good());

    start();
    EXPECT_EQ(store().findContext("a"), 0);
    EXPECT_EQ(store().findContext("b"), kNone);
    const uint8_t moved = store().findContext("c");
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(store().getContextSize(moved), 500);
    EXPECT_EQ(store().getKeys(moved), (std::vector<std::string>{"10", "9"}));
    std::string value;
    EXPECT_TRUE(store().read(moved, "9", value, -1, -1));
    EXPECT_EQ(value, "nine");
}

TEST_F(DiskStoreTest, DamagedManifestEmptiesTheStore) {
    struct Case {
        const char* name;
        std::function<void(DiskStoreTest&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"foreign version",
         [](DiskStoreTest& t) {
             std::string m = t.readFile(t.root() + "/manifest");
             m[3] = '3';
             t.writeFile(t.root() + "/manifest", m);
         },
         "ERROR - incompatible version"},
        {"flag changed",
         [](DiskStoreTest& t) {
             std::string m = t.readFile(t.root() + "/manifest");
             m[4 + 4 + 4 + 4] ^= 1;  // the signature flag of "keep"
             t.writeFile(t.root() + "/manifest", m);
         },
         "ERROR - signature mismatch"},
        {"name length shifted",
         [](DiskStoreTest& t) {
             std::string m = t.readFile(t.root() + "/manifest");
             m[8] = 3;
             t.writeFile(t.root() + "/manifest", m);
         },
         "ERROR -"},
        {"oversize name length",
         [](DiskStoreTest& t) {
             std::string m = t.readFile(t.root() + "/manifest");
             m.replace(8, 4, std::string("\xff\xff\xff\x7f", 4));
             t.writeFile(t.root() + "/manifest", m);
         },
         "ERROR - damaged manifest"},
        {"seventeen contexts, signed",
         [](DiskStoreTest& t) {
             std::vector<DiskStoreFiles::ContextRecord> records(17);
             for (size_t i = 0; i < records.size(); ++i) records[i].name = "x" + std::to_string(i);
             t.writeFile(t.root() + "/manifest", DiskStoreFiles::writeManifest(records, t.key()));
         },
         "ERROR - damaged manifest"},
        {"signature over 64 bytes",
         [](DiskStoreTest& t) {
             std::string m = t.readFile(t.root() + "/manifest");
             m.replace(m.size() - 36, 4, std::string("\x41\0\0\0", 4));
             t.writeFile(t.root() + "/manifest", m);
         },
         "ERROR - unexpected signature size"},
        {"key lost", [](DiskStoreTest& t) { t.secure().removeItem("s", "DISKSTORE/key"); },
         "ERROR - signature mismatch"},
        {"key of 8 bytes",
         [](DiskStoreTest& t) { t.secure().setItem("s", "DISKSTORE/key", base::Base64::encode("12345678")); },
         "ERROR - unexpected key size"},
        {"missing", [](DiskStoreTest& t) { unlink((t.root() + "/manifest").c_str()); },
         "could not open manifest or does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().releaseContext(store().findContext("keep"));
        const uint8_t id = store().createContext("keep", -1, true, true);
        ASSERT_EQ(id, 0);
        ASSERT_TRUE(store().create(id, "k", "v"));
        c.damage(*this);
        test::ScopedRecordingSink log;
        start();
        EXPECT_TRUE(logged(log, c.message)) << log->joined(TRACE_DISK_STORE);
        EXPECT_EQ(store().findContext("keep"), kNone);
        EXPECT_FALSE(std::ifstream(root() + "/keep/k").good());
        EXPECT_EQ(readFile(root() + "/manifest").size(), 44u);
        EXPECT_EQ(key().size(), 16u);
    }
}

TEST_F(DiskStoreTest, UnreadableValuesAreDeletedAndTheReadFails) {
    struct Case {
        const char* name;
        bool signature;
        std::function<void(const std::string& path)> damage;
        const char* message;
    };
    auto rewrite = [this](const std::string& path, const std::function<void(std::string&)>& change) {
        std::string bytes = readFile(path);
        change(bytes);
        writeFile(path, bytes);
    };
    const Case cases[] = {
        {"payload altered", true,
         [&](const std::string& p) { rewrite(p, [](std::string& b) { b.back() ^= 1; }); },
         "ERROR - signature mismatch - key[k]"},
        {"signature length 65", true,
         [&](const std::string& p) { rewrite(p, [](std::string& b) { b[0] = 65; }); },
         "ERROR - unexpected signature size - key[k]"},
        {"unsigned file, now signed", true,
         [&](const std::string& p) { writeFile(p, std::string(4, '\0') + std::string(16, 'x')); },
         "ERROR - signature mismatch - key[k]"},
        {"shorter than its signature", true, [&](const std::string& p) { writeFile(p, "\x20\0\0\0abc"); },
         "ERROR - damaged file - key[k]"},
        // Not a changed byte: CBC decrypts that to a block whose padding
        // passes about once in 256 keys.
        {"ciphertext not whole blocks", false,
         [&](const std::string& p) { rewrite(p, [](std::string& b) { b.pop_back(); }); },
         "ERROR - could not decrypt file - key[k]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().releaseContext(store().findContext("ctx"));
        const uint8_t id = store().createContext("ctx", -1, c.signature, true);
        ASSERT_TRUE(store().create(id, "k", "some value"));
        c.damage(root() + "/ctx/k");
        start();  // sizes are read from the folder at start
        const uint8_t again = store().findContext("ctx");
        test::ScopedRecordingSink log;
        std::string value = "stale";
        EXPECT_FALSE(store().read(again, "k", value, -1, -1));
        EXPECT_EQ(value, "");
        EXPECT_TRUE(logged(log, c.message)) << log->joined(TRACE_DISK_STORE);
        EXPECT_TRUE(store().getKeys(again).empty());
        EXPECT_FALSE(std::ifstream(root() + "/ctx/k").good());
        EXPECT_EQ(store().getContextUsedSize(again), 0);
    }
}

TEST_F(DiskStoreTest, VanishedFilesAndFolders) {
    const uint8_t id = store().createContext("ctx", -1, true, true);
    ASSERT_TRUE(store().create(id, "k", "v"));
    unlink((root() + "/ctx/k").c_str());
    {
        test::ScopedRecordingSink log;
        std::string value;
        EXPECT_FALSE(store().read(id, "k", value, -1, -1));
        EXPECT_TRUE(logged(log, "ERROR - could not open file - key[k]"));
        EXPECT_TRUE(logged(log, "ERROR - could not remove file - key[k]"));
        EXPECT_EQ(store().getKeys(id), std::vector<std::string>{"k"});
    }
    store().clearContext(id);
    rmdir((root() + "/ctx").c_str());
    start();
    const uint8_t again = store().findContext("ctx");
    ASSERT_NE(again, kNone);
    EXPECT_TRUE(store().getKeys(again).empty());
    {
        test::ScopedRecordingSink log;
        EXPECT_FALSE(store().create(again, "k", "v"));
        EXPECT_TRUE(logged(log, "ERROR - could not open file - key[k]"));
    }
    store().clearContext(again);
    EXPECT_TRUE(store().create(again, "k", "v"));
}

TEST_F(DiskStoreTest, ReadRanges) {
    struct Case {
        int32_t begin;
        int32_t end;
        const char* expected;
    };
    const Case cases[] = {{-1, -1, "abcdef"}, {2, 4, "cde"}, {-5, -1, "abcdef"}, {2, 100, "cdef"},
                          {0, 0, "a"},        {5, 5, "f"},   {4, 2, ""},         {10, -1, ""}};
    const uint8_t id = store().createContext("ctx", -1, true, true);
    ASSERT_TRUE(store().create(id, "k", "abcdef"));
    ASSERT_TRUE(store().create(id, "empty", ""));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
        std::string value;
        EXPECT_TRUE(store().read(id, "k", value, c.begin, c.end));
        EXPECT_EQ(value, c.expected);
    }
    std::string value = "x";
    EXPECT_TRUE(store().read(id, "empty", value, 2, 4));
    EXPECT_EQ(value, "");
    test::ScopedRecordingSink log;
    EXPECT_FALSE(store().read(id, "absent", value, -1, -1));
    EXPECT_TRUE(logged(log, "not in manifest - key[absent]"));
}

TEST_F(DiskStoreTest, AppendReplacesTheValueInOneStep) {
    const uint8_t id = store().createContext("ctx", 60, false, false);
    EXPECT_TRUE(store().append(id, "k", "abc"));
    EXPECT_TRUE(store().append(id, "k", "def"));
    std::string value;
    EXPECT_TRUE(store().read(id, "k", value, -1, -1));
    EXPECT_EQ(value, "abcdef");
    EXPECT_FALSE(store().append(id, "k", std::string(60, 'x')));
    EXPECT_TRUE(store().read(id, "k", value, -1, -1));
    EXPECT_EQ(value, "abcdef");
    EXPECT_EQ(store().getContextUsedSize(id), 10);
    EXPECT_FALSE(store().append(id, "new", std::string(60, 'x')));
    EXPECT_EQ(store().getKeys(id), std::vector<std::string>{"k"});
}

TEST_F(DiskStoreTest, KeysAndNamesArePlainFileNames) {
    const uint8_t id = store().createContext("ctx", -1, false, false);
    const std::string manifest = readFile(root() + "/manifest");
    for (const std::string& key : {std::string("../manifest"), std::string("a/b"), std::string(".."),
                                   std::string("."), std::string(""), std::string("a\0b", 3)}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store().create(id, key, "x"));
        EXPECT_FALSE(store().append(id, key, "x"));
    }
    EXPECT_EQ(readFile(root() + "/manifest"), manifest);
    EXPECT_EQ(store().createContext("../up", -1, false, false), kNone);
    EXPECT_EQ(store().createContext("", -1, false, false), kNone);
    EXPECT_TRUE(store().create(id, "..a", "fine"));
}

TEST_F(DiskStoreTest, ConsoleCommandReportsAContext) {
    struct Case {
        const char* line;
        bool handled;
        const char* reply;
    };
    const Case cases[] = {
        {"/diskstore", true, "usage: diskstore <context_name>"},
        {"/diskstore   ", true, "usage: diskstore <context_name>"},
        {"/diskstore ui-cache", true, "ui-cache: 0 bytes used / 0 bytes total / 0 entries"},
        {"/diskstoreui-cache", true, "ui-cache: 0 bytes used / 0 bytes total / 0 entries"},
        {"/diskstore logs", true, "logs: 7 bytes used / 100 bytes total / 1 entries"},
        {"/diskstore nope", true, "context not found - 'nope'"},
        {"/threads", false, ""},
    };
    store().createContext("ui-cache", 0, true, true);
    const uint8_t logs = store().createContext("logs", 100, false, false);
    store().create(logs, "1", "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::ScopedRecordingSink log;
        std::string reply;
        const bool handled = base::Log::ConsoleSink::handleCommand(c.line, reply);
        if (!c.handled) {
            EXPECT_TRUE(log->texts(TRACE_DISK_STORE).empty());
            continue;
        }
        EXPECT_TRUE(handled);
        const std::vector<base::Log::Message> records = log->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].text, c.reply);
        EXPECT_EQ(records[0].level, base::Log::Warn);
    }
}

TEST_F(DiskStoreTest, FactoryResetKeepsTheReservations) {
    const uint8_t id = store().createContext("ui-cache", 100, true, true);
    ASSERT_TRUE(store().create(id, "k", "v"));
    const std::vector<unsigned char> oldKey = key();
    store().factoryReset();
    EXPECT_TRUE(store().getKeys(id).empty());
    EXPECT_EQ(key(), oldKey);

    secure().clear();
    store().factoryReset();
    EXPECT_NE(key(), oldKey);
    ASSERT_TRUE(store().create(id, "k2", "v2"));
    start();
    const uint8_t again = store().findContext("ui-cache");
    ASSERT_EQ(again, id);
    EXPECT_EQ(store().getContextSize(again), 100);
    std::string value;
    EXPECT_TRUE(store().read(again, "k2", value, -1, -1));
    EXPECT_EQ(value, "v2");
}

// A new key that the secure store does not keep signs files that no later
// start can read: nothing is reserved or written under it until it is kept.
TEST_F(DiskStoreTest, NothingIsStoredUnderAKeyTheSecureStoreDidNotKeep) {
    const std::string sealedMap =
        std::static_pointer_cast<platform::LinuxSystem>(owner.getSystem())->sealedMapPath();
    auto keptKey = [&] { return secure().getItem("s", "DISKSTORE/key"); };
    // The secure store keeps a change the device refused in memory: what
    // counts is the device's copy.
    auto deviceKey = [&] {
        return std::static_pointer_cast<platform::LinuxSystem>(owner.getSystem())
            ->loadEncrypted()["s/DISKSTORE/key"];
    };

    // At start: a new key, its store refused.
    secure().removeItem("s", "DISKSTORE/key");
    std::shared_ptr<DiskStore> fresh;
    {
        test::BlockedFile blocked(sealedMap);
        ASSERT_TRUE(blocked.blocked());
        test::ScopedRecordingSink log;
        fresh = std::make_shared<DiskStore>(data->getSecureStore());
        EXPECT_EQ(fresh->createContext("ctx", -1, true, true), kNone);
        EXPECT_TRUE(logged(log, "ERROR - could not store key in secure store"));
        EXPECT_EQ(deviceKey(), "");
    }
    // The next reservation stores it.
    const uint8_t id = fresh->createContext("ctx", -1, true, true);
    ASSERT_NE(id, kNone);
    EXPECT_NE(deviceKey(), "");
    EXPECT_EQ(deviceKey(), keptKey());
    ASSERT_TRUE(fresh->create(id, "k", "v"));
    fresh.reset();
    start();
    std::string value;
    EXPECT_TRUE(store().read(store().findContext("ctx"), "k", value, -1, -1));
    EXPECT_EQ(value, "v");

    // A factory reset after the secure store was cleared: the reservations
    // stay, but no value is written before the new key is kept.
    secure().clear();
    {
        test::BlockedFile blocked(sealedMap);
        ASSERT_TRUE(blocked.blocked());
        store().factoryReset();
        EXPECT_FALSE(store().create(store().findContext("ctx"), "k2", "v2"));
        EXPECT_EQ(deviceKey(), "");
    }
    ASSERT_TRUE(store().create(store().findContext("ctx"), "k2", "v2"));
    start();
    EXPECT_TRUE(store().read(store().findContext("ctx"), "k2", value, -1, -1));
    EXPECT_EQ(value, "v2");
}

// A process whose kernel refuses random bytes gets no key, never a weak one.
TEST_F(DiskStoreTest, NoRandomSourceLeavesTheStoreWithoutKey) {
    secure().removeItem("s", "DISKSTORE/key");
    const std::shared_ptr<SecureStore> secureStore = data->getSecureStore();
    auto withoutRandomSource = [&] {
        if (!test::SyscallFilter::fail({SYS_getrandom}, ENOSYS)) _exit(2);
        DiskStore store(secureStore);
        const bool refused = store.createContext("ctx", -1, true, true) == DiskStore::NoContext;
        _exit(refused && secureStore->getItem("s", "DISKSTORE/key").empty() ? 0 : 1);
    };
    EXPECT_EXIT(withoutRandomSource(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace config
}  // namespace quorvex
