// The cache directory against an independent python reader and writer of
// the file format (tests/peers/diskcache_files.py).
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "Base64.h"
#include "DiskCacheTestSupport.h"
#include "LogRecorder.h"
#include "ProcessRunner.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::DataBuffer;

const std::string kPeer = quorvex::test::sourcePath("tests/peers/diskcache_files.py");

class DiskCacheReaderTest : public DiskCacheFixture {
protected:
    quorvex::test::CommandResult peer(const std::string& command, const std::string& input = std::string()) {
        return quorvex::test::runCommand({ZV_PYTHON3, kPeer, command, cacheDir(), storedKey()}, input);
    }
    static base::Variant json(const std::string& text) {
        std::istringstream in(text);
        return base::Variant::fromJSON(in);
    }
};

TEST_F(DiskCacheReaderTest, PeerNamesFilesAsWeDo) {
    for (int32_t number : {1, 24, 25, 624, 625, 1000, 15625, INT32_MAX}) {
        const auto result = quorvex::test::runCommand({ZV_PYTHON3, kPeer, "name", std::to_string(number)});
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, DiskCache::fileNameIn("", number) + "\n");
    }
}

TEST_F(DiskCacheReaderTest, PeerReadsWhatWeWrite) {
    const std::shared_ptr<DiskCache> cache = open();
    const std::string binary("bin\0\xff\x80 body", 11);
    store(cache, "plain-key", "http://host/app.js", "var x = 1;", 1, {{"Content-Type", "text/javascript"}});
    store(cache, std::string("\0secure", 7), "https://host/img.png", binary, 2,
          {{"ETag", "\"abc\""}, {"Last-Modified", "Thu, 01 Jan 2026 00:00:00 GMT"}});
    store(cache, "empty", "HTTPS://host/empty", "", 0);
    cache->flush();
    ASSERT_TRUE(waitForCatalog());

    const auto result = peer("check");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const base::Variant read = json(result.output);
    const base::Variant& entries = read["entries"];
    ASSERT_EQ(entries.size(), 3u);
    const base::Variant& plain = entries[size_t(1)];
    EXPECT_EQ(plain["url"].toString(), "http://host/app.js");
    EXPECT_EQ(plain["body"].toString(), "var x = 1;");
    EXPECT_EQ(plain["encrypted"], base::Variant(false));
    EXPECT_EQ(plain["headers"].toString(), "[[\"Content-Type\",\"text/javascript\"]]");
    const base::Variant& secure = entries[size_t(2)];
    EXPECT_EQ(secure["url"].toString(), "https://host/img.png");
    EXPECT_EQ(secure["encrypted"], base::Variant(true));
    EXPECT_EQ(secure["headers"][size_t(1)][size_t(1)].toString(), "Thu, 01 Jan 2026 00:00:00 GMT");
    EXPECT_EQ(entries[size_t(0)]["url"].toString(), "HTTPS://host/empty");
    EXPECT_EQ(entries[size_t(0)]["encrypted"], base::Variant(true));
    const base::Variant& catalog = read["catalog"];
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[size_t(2)]["key"].toString(), base::Base64::encode(std::string("\0secure", 7)));
    EXPECT_EQ(catalog[size_t(2)]["priority"], base::Variant(2));
    EXPECT_EQ(catalog[size_t(1)]["insecure"], base::Variant(1));

    // Tampered files are refused by both readers.
    const std::string file = DiskCache::fileNameIn(cacheDir(), 2);
    FILE* handle = std::fopen(file.c_str(), "r+b");
    std::fseek(handle, 60, SEEK_SET);
    std::fputc(0x55, handle);
    std::fclose(handle);
    EXPECT_NE(peer("check").exitCode, 0);
    auto request = std::make_shared<RecordingRequest>(std::string("\0secure", 7), DiskCache::AnyData);
    ASSERT_TRUE(cache->read(request));
    request->wait(0);
    EXPECT_FALSE(request->response());
}

TEST_F(DiskCacheReaderTest, WeReadWhatThePeerWrites) {
    signer();  // makes and stores the key
    const std::string entries =
        "[{\"number\": 1, \"url\": \"http://host/a\", \"status\": 200, \"headers\": [[\"ETag\", "
        "\"\\\"e\\\"\"]], "
        "\"body\": \"plain body\", \"key\": \"" +
        base::Base64::encode("key-a") +
        "\", \"priority\": 4, \"expiration\": 2000000000},"
        " {\"number\": 626, \"url\": \"https://host/b\", \"status\": 404, \"headers\": [], \"body\": "
        "\"secret\", "
        "\"key\": \"" +
        base::Base64::encode("key-b") + "\", \"priority\": 1, \"expiration\": 0}]";
    ASSERT_TRUE(DiskCache::makeDirectories(cacheDir()));
    const auto written = peer("write", entries);
    ASSERT_EQ(written.exitCode, 0);
    restartStore();
    const std::shared_ptr<DiskCache> cache = open();
    EXPECT_EQ(keys(cache), (std::vector<std::string>{"key-a", "key-b"}));
    {
        base::ScopedMutex lock(DiskCache::mutex());
        const DiskCache::Entry* a = cache->peek(DataBuffer(std::string("key-a")));
        EXPECT_EQ(a->currentPriority, 2);
        EXPECT_EQ(a->expiration, 2000000000000ull);
    }
    const auto a = readBack(cache, "key-a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->headers, (DiskCache::Headers{{"ETag", "\"e\""}}));
    EXPECT_EQ(a->data.toString(), "plain body");
    const auto b = readBack(cache, "key-b", DiskCache::SecureOnly);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 404);
    EXPECT_EQ(b->data.toString(), "secret");
    EXPECT_EQ(b->fileNumber, 626);
    // Our next file number is above the peer's.
    store(cache, "key-c", "http://host/c", "c");
    base::ScopedMutex lock(DiskCache::mutex());
    EXPECT_EQ(cache->peek(DataBuffer(std::string("key-c")))->fileNumber, 627);
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
