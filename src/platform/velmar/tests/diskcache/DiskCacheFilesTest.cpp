// The cache's files: names, the signed container, encryption, the key in
// the secure store, the field decoder and the directory helpers.
#include <fcntl.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Base64.h"
#include "DiskCacheTestSupport.h"
#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::DataBuffer;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class DiskCacheFilesTest : public DiskCacheFixture {};

TEST_F(DiskCacheFilesTest, FileNamesAreBase25DigitsInHex) {
    const std::pair<int32_t, const char*> cases[] = {{1, "00_/01"},
                                                     {24, "00_/18"},
                                                     {25, "01_/00"},
                                                     {624, "18_/18"},
                                                     {625, "01_/00_/00"},
                                                     {1000, "01_/0f_/00"},
                                                     {INT32_MAX, "08_/13_/16_/0d_/17_/14_/16"}};
    for (const auto& c : cases)
        EXPECT_EQ(DiskCache::fileNameIn("/d/", c.first), std::string("/d/") + c.second);
}

TEST_F(DiskCacheFilesTest, KeyIsCreatedStoredAndReplacedWhenItHasTheWrongLength) {
    struct Case {
        const char* name;
        std::string stored;  // Base64 text in the store before loading
        bool logged;
        bool kept;
    };
    const std::string good = base::Base64::encode(std::string(16, 'k'));
    const Case cases[] = {
        {"missing", "", false, false},
        {"15 bytes", base::Base64::encode(std::string(15, 'k')), true, false},
        {"17 bytes", base::Base64::encode(std::string(17, 'k')), true, false},
        {"16 bytes", good, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored.empty())
            currentStore()->remove("s", DiskCache::kKeyName);
        else
            currentStore()->set("s", DiskCache::kKeyName, c.stored);
        quorvex::test::ScopedRecordingSink log;
        signer();
        const std::string after = storedKey();
        EXPECT_EQ(base::Base64::decode(after).size(), 16u);
        EXPECT_EQ(after == c.stored, c.kept);
        EXPECT_EQ(
            log->joined(TRACE_VELMAR_DISK_CACHE).find("Invalid key loaded from system configuration (") !=
                std::string::npos,
            c.logged);
        if (c.logged) {
            EXPECT_NE(log->joined(TRACE_VELMAR_DISK_CACHE)
                          .find(std::to_string(base::Base64::decode(c.stored).size()) + " vs 16)"),
                      std::string::npos);
        }
    }
}

TEST_F(DiskCacheFilesTest, ContainerFaultsAreRefusedWithTheirMessages) {
    const std::shared_ptr<DiskCache> cache = signer();
    const std::string path = dir.path() + "/file";
    const DataBuffer payload(std::string("some payload bytes"));
    struct Case {
        const char* name;
        std::function<void()> damage;
        int64_t expected;
        std::string message;  // empty: read succeeds
        bool signatureError;
    };
    const auto sized = [&](off_t size) { return [&, size] { ASSERT_EQ(truncate(path.c_str(), size), 0); }; };
    const auto word = [&](uint32_t value) {
        return [&, value] {
            std::string bytes = readFile(path);
            for (int i = 0; i < 4; ++i) bytes[size_t(i)] = char((value >> (8 * i)) & 0xff);
            writeFile(path, bytes);
        };
    };
    const Case cases[] = {
        {"intact", [] {}, -1, "", false},
        {"intact, size as recorded", [] {}, 36 + 18, "", false},
        {"payload byte flipped",
         [&] {
             std::string bytes = readFile(path);
             bytes[40] ^= 1;
             writeFile(path, bytes);
         },
         -1, "Invalid hmac for file " + path + " (32/32)", true},
        {"signature byte flipped",
         [&] {
             std::string bytes = readFile(path);
             bytes[5] ^= 0x80;
             writeFile(path, bytes);
         },
         -1, "Invalid hmac for file " + path + " (32/32)", true},
        {"L = 65", word(65), -1, "Invalid signature size for file " + path + " (65)", false},
        {"L = 0", word(0), -1, "Can't read signature for file " + path + " 0", false},
        {"L = 16", word(16), -1, "Invalid hmac for file " + path + " (32/16)", true},
        {"cut in the length", sized(2), -1, "Invalid signature size for file " + path + " (0)", false},
        {"no payload", sized(36), -1, "Can't read data from file " + path + " 0", false},
        {"size differs from the catalog", [] {}, 99, "Invalid size, expected 99, got 54 for file " + path,
         false},
        {"75 MiB + 1, sparse", sized(78643201), -1, "File too big " + path + " errno: 78643201", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cache->writeSignedFile(payload, path, "test"), 54);
        c.damage();
        quorvex::test::ScopedRecordingSink log;
        bool signatureError = !c.signatureError;
        const DataBuffer read = cache->readSignedFile(path, c.expected, &signatureError);
        EXPECT_EQ(signatureError, c.signatureError);
        if (c.message.empty()) {
            EXPECT_EQ(read, payload);
        } else {
            EXPECT_TRUE(read.empty());
            EXPECT_EQ(log->texts(TRACE_VELMAR_DISK_CACHE), std::vector<std::string>{c.message});
        }
    }
    // A missing file is no error here.
    quorvex::test::ScopedRecordingSink log;
    EXPECT_TRUE(cache->readSignedFile(dir.path() + "/absent", -1).empty());
    EXPECT_TRUE(log->texts(TRACE_VELMAR_DISK_CACHE).empty());
}

TEST_F(DiskCacheFilesTest, LargestFileIsRead) {
    const std::shared_ptr<DiskCache> cache = signer();
    const std::string path = dir.path() + "/large";
    DataBuffer payload;
    payload.reserve(int(DiskCache::kMaxFileSize - 36));
    payload.setSize(int(DiskCache::kMaxFileSize - 36));
    payload.data()[12345] = 7;
    ASSERT_EQ(cache->writeSignedFile(payload, path, "large"), DiskCache::kMaxFileSize);
    EXPECT_EQ(cache->readSignedFile(path, DiskCache::kMaxFileSize), payload);
}

// The signature and the cipher each use their own key derived from the
// stored one; a file signed with the stored key itself (as an older cache
// wrote) is refused.
TEST_F(DiskCacheFilesTest, SignatureUsesADerivedKeyNotTheStoredOne) {
    const std::shared_ptr<DiskCache> cache = signer();
    const std::string key = base::Base64::decode(storedKey());
    const std::string path = dir.path() + "/file";
    const DataBuffer payload(std::string("payload"));
    ASSERT_GT(cache->writeSignedFile(payload, path, "test"), 0);
    const std::string bytes = readFile(path);
    unsigned char raw[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), payload.data(), size_t(payload.size()), raw, &length);
    EXPECT_NE(bytes.substr(4, 32), std::string(reinterpret_cast<char*>(raw), 32));

    writeFile(path, std::string("\x20\0\0\0", 4) + std::string(reinterpret_cast<char*>(raw), 32) + "payload");
    bool signatureError = false;
    EXPECT_TRUE(cache->readSignedFile(path, -1, &signatureError).empty());
    EXPECT_TRUE(signatureError);
}

TEST_F(DiskCacheFilesTest, HttpsEntriesAreEncryptedWithAFreshIvEachAndHttpEntriesArePlain) {
    const std::shared_ptr<DiskCache> cache = signer();
    VelmarConfiguration::values.diskCachePath = dir.path() + "/ui";
    cache->init();
    cache->shutdown();
    const DiskCache::Headers headers{{"Content-Type", "text/plain"}, {"ETag", "\"1\""}};
    const DataBuffer body(std::string(100, 'B') + "secret body");
    struct Case {
        const char* url;
        bool encrypted;
    };
    const Case cases[] = {{"https://host/a", true}, {"HTTPS://host/a", true}, {"HtTpS://host/a", true},
                          {"http://host/a", false}, {"file:///a", false},     {"https:/host", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const int64_t first = cache->writeEntryFile(1, c.url, 203, headers, body, !c.encrypted, 0);
        const std::string firstBytes = readFile(cache->fileName(1));
        cache->writeEntryFile(2, c.url, 203, headers, body, !c.encrypted, 0);
        const std::string secondBytes = readFile(cache->fileName(2));
        ASSERT_GT(first, 0);
        EXPECT_EQ(first, int64_t(firstBytes.size()));
        EXPECT_EQ(firstBytes.find("secret body") == std::string::npos, c.encrypted);
        // A random IV per file: the same entry never encrypts the same way twice.
        EXPECT_EQ(firstBytes.substr(36) != secondBytes.substr(36), c.encrypted);
        EXPECT_EQ(DiskCache::isSecureUrl(c.url), c.encrypted);

        const DataBuffer plain = cache->readEntryFile(1, first, !c.encrypted);
        std::string url;
        int32_t status = 0;
        DiskCache::Headers readHeaders;
        DataBuffer readBody;
        DiskCache::decodeEntryPayload(plain, url, status, readHeaders, readBody);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(status, 203);
        EXPECT_EQ(readHeaders, headers);
        EXPECT_EQ(readBody, body);
    }
}

TEST_F(DiskCacheFilesTest, PayloadFieldsAndLenientDecoding) {
    const std::shared_ptr<DiskCache> cache = signer();
    bool ok = false;
    const DataBuffer empty = cache->encodeEntryPayload("http://u", 200, {}, DataBuffer(), true, 0, &ok);
    ASSERT_TRUE(ok);
    // url, status, N = 0, body length 0 and no body bytes.
    EXPECT_EQ(empty.toString(), std::string("\x08\0\0\0http://u\xc8\0\0\0\0\0\0\0\0\0\0\0", 24));

    const DiskCache::Headers headers{{"Name-One", "value one"}, {"Name-Two", "value two"}, {"Name-3", "v3"}};
    const DataBuffer full =
        cache->encodeEntryPayload("http://u", 200, headers, DataBuffer(std::string("body")), true, 0, &ok);
    struct Case {
        const char* name;
        int cut;  // bytes kept
        size_t headerCount;
        size_t namedHeaders;
        bool body;
    };
    const int afterFirst = 12 + 4 + 4 + (4 + 8) + (4 + 9);
    const Case cases[] = {
        {"whole", full.size(), 3, 3, true},
        {"inside the second header", afterFirst + 6, 3, 1, false},
        {"inside the body", full.size() - 1, 3, 3, false},
        {"inside the url", 6, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url;
        int32_t status = 0;
        DiskCache::Headers read;
        DataBuffer body;
        DiskCache::decodeEntryPayload(DataBuffer(full.data(), c.cut), url, status, read, body);
        EXPECT_EQ(url, c.cut > 12 ? "http://u" : "");
        EXPECT_EQ(status, c.cut > 12 ? 200 : 0);
        ASSERT_EQ(read.size(), c.headerCount);
        for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].first.empty(), i >= c.namedHeaders);
        EXPECT_EQ(body.toString(), c.body ? "body" : "");
    }
    // A header count that no payload of this size could hold sizes nothing.
    std::string huge("\x00\x00\x00\x00\xc8\x00\x00\x00\xff\xff\xff\x7f", 12);
    std::string url;
    int32_t status = 0;
    DiskCache::Headers read;
    DataBuffer body;
    DiskCache::decodeEntryPayload(DataBuffer(huge), url, status, read, body);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(read.empty());
}

TEST_F(DiskCacheFilesTest, DirectoriesAreMadeAndRemovedWithoutFollowingLinks) {
    const std::string base = dir.path() + "/tree";
    EXPECT_TRUE(DiskCache::makeDirectories(base + "/a/b/c/"));
    struct stat st;
    ASSERT_EQ(stat((base + "/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(DiskCache::makeDirectories(base + "/a/b"));
    EXPECT_FALSE(DiskCache::makeDirectories(""));
    EXPECT_FALSE(DiskCache::makeDirectories(base + "/" + std::string(4096 - base.size() - 1, 'x')));
    EXPECT_TRUE(DiskCache::removeDirectory(dir.path() + "/absent"));

    // Outside files reached through links inside the tree survive.
    const std::string outside = dir.path() + "/outside";
    ASSERT_TRUE(DiskCache::makeDirectories(outside));
    writeFile(outside + "/keep", "keep");
    writeFile(base + "/a/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (base + "/a/b/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (base + "/a/filelink").c_str()), 0);
    EXPECT_TRUE(DiskCache::removeDirectory(base + "/"));
    EXPECT_NE(stat(base.c_str(), &st), 0);
    EXPECT_EQ(readFile(outside + "/keep"), "keep");
    // The directory itself given as a link is not entered.
    ASSERT_EQ(symlink(outside.c_str(), base.c_str()), 0);
    DiskCache::removeDirectory(base);
    EXPECT_EQ(readFile(outside + "/keep"), "keep");
}

// Writing a file never follows a link planted in the cache directory.
TEST_F(DiskCacheFilesTest, WritesDoNotFollowLinks) {
    const std::shared_ptr<DiskCache> cache = signer();
    writeFile(dir.path() + "/victim", "victim");
    ASSERT_EQ(symlink((dir.path() + "/victim").c_str(), (dir.path() + "/planted").c_str()), 0);
    quorvex::test::ScopedRecordingSink log;
    EXPECT_EQ(cache->writeSignedFile(DataBuffer(std::string("x")), dir.path() + "/planted", "what"), -1);
    EXPECT_EQ(readFile(dir.path() + "/victim"), "victim");
    EXPECT_EQ(log->texts(TRACE_VELMAR_DISK_CACHE),
              std::vector<std::string>{"Failed to open " + dir.path() + "/planted for writing (what)"});
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
