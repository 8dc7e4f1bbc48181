#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "SharingPeer.h"
#include "WaitFor.h"

namespace velbrooktest {
namespace {

using brastletest::fileText;
using brastletest::pattern;

struct Downloaded {
    Signal signal;
    int status = 1;
    std::string name;
    std::string bytes;
    bool streamGood = false;
    static void file(int status, const W::WContentProvider&, const std::string& name, uint64_t, void* self) {
        auto& d = *static_cast<Downloaded*>(self);
        d.status = status;
        d.name = name;
        d.signal.notify();
    }
    static void stream(int status, const W::WContentProvider&, const W::WMediaResource&, std::istream& in,
                       void* self) {
        auto& d = *static_cast<Downloaded*>(self);
        d.status = status;
        d.streamGood = bool(in);
        d.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        d.signal.notify();
    }
};

class WVBOAIDownloadsTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
    }
    int download(const std::string& url, const std::string& name, Downloaded& into,
                 const std::string& directory = std::string()) {
        return plugin->download(plugin->getContentProvider(), url,
                                directory.empty() ? folder.path() : directory, name, &Downloaded::file, &into,
                                status);
    }

    test::TempDir folder;
    W::WRequestStatus status;
};

TEST_F(WVBOAIDownloadsTest, TheFileNameIsGivenOrTakenFromTheAddress) {
    struct Case {
        std::string path;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/files/a.bin?size=700", "", "a.bin"},
        {"/files/a.bin?size=700", "given.dat", "given.dat"},
        {"/files/b.bin?size=700&x=/y", "", "b.bin"},
        {"/files/c.bin", "", "c.bin"},
    };
    for (const Case& c : cases) {
        Downloaded got;
        ASSERT_EQ(download(s_peer->base() + c.path, c.name, got), 0) << c.path;
        EXPECT_EQ(status.getRequestID(), 22u);
        EXPECT_NE(status.getReqRefernce(), 0u);
        ASSERT_TRUE(got.signal.waitFor(1));
        EXPECT_EQ(got.status, 0) << c.path;
        EXPECT_EQ(got.name, c.expected) << c.path;
        EXPECT_EQ(fileText(folder.path() + "/" + c.expected), pattern(c.path == "/files/c.bin" ? 1000 : 700));
    }
}

TEST_F(WVBOAIDownloadsTest, RefusalsSendNothing) {
    const W::WContentProvider other("Norvane", W::SERVICE_NORVANE);
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    Downloaded got;
    const Case cases[] = {
        {"no address", [&] { return download("", "x", got); }, -1},
        {"no folder",
         [&] {
             return plugin->download(plugin->getContentProvider(), s_peer->base() + "/files/a", "", "",
                                     nullptr, nullptr, status);
         },
         -1},
        {"a name that is the folder", [&] { return download(s_peer->base() + "/files/", "", got); }, -1},
        {"a name that is the parent", [&] { return download(s_peer->base() + "/files/..", "", got); }, -1},
        {"a name that is the folder itself",
         [&] { return download(s_peer->base() + "/files/.?x=1", "", got); }, -1},
        {"another provider",
         [&] {
             return plugin->download(other, s_peer->base() + "/files/a", folder.path(), "", nullptr, nullptr,
                                     status);
         },
         -16},
    };
    for (const Case& c : cases) {
        status.setReqRefernce(7);
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(status.getRequestID(), 22u) << c.what;
        EXPECT_EQ(status.getReqRefernce(), 0u) << c.what;
        EXPECT_EQ(status.getWStatus(), c.result) << c.what;
    }
    EXPECT_EQ(s_peer->log(), R"({"log": []})");
    W::WVBOAI loggedOut;
    EXPECT_EQ(loggedOut.download(loggedOut.getContentProvider(), "https://x/a", "/tmp", "", nullptr, nullptr,
                                 status),
              -202);
}

TEST_F(WVBOAIDownloadsTest, FailedTransfersReportWhy) {
    Downloaded missing, notFound;
    ASSERT_EQ(download(s_peer->base() + "/files/a.bin", "", missing, folder.path() + "/no/such/folder"), 0);
    ASSERT_EQ(download(s_peer->base() + "/nothing/here.bin", "", notFound), 0);
    ASSERT_TRUE(missing.signal.waitFor(1));
    ASSERT_TRUE(notFound.signal.waitFor(1));
    EXPECT_EQ(missing.status, -403);
    EXPECT_EQ(notFound.status, -211);
}

TEST_F(WVBOAIDownloadsTest, ACancelMidTransferRemovesThePartialFile) {
    Downloaded got;
    ASSERT_EQ(download(s_peer->base() + "/files/big.bin?size=1000000&slow=1", "", got), 0);
    const uint64_t reference = status.getReqRefernce();
    ASSERT_TRUE(test::waitFor([&] { return s_peer->command(R"({"op": "held"})") == R"({"held": 1})"; }));
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(folder.path() + "/big.bin"); }));
    double done = 0, total = 0;
    EXPECT_EQ(plugin->progressStatus(plugin->getContentProvider(), done, total, reference), 0);
    EXPECT_EQ(plugin->cancel(plugin->getContentProvider(), reference), 600);
    ASSERT_TRUE(got.signal.waitFor(1));
    EXPECT_EQ(got.status, 600);
    EXPECT_EQ(got.name, "big.bin");
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/big.bin"));
    // Once cleaned the request is unknown.
    EXPECT_TRUE(test::waitFor([&] { return plugin->cancel(plugin->getContentProvider(), reference) == -9; }));
}

TEST_F(WVBOAIDownloadsTest, TheContentDownloaderStreamsAPrivateFileAndRemovesIt) {
    W::WMediaResource picture;
    picture.setResourceURL(s_peer->base() + "/files/p.jpg?size=3000");
    picture.setDownloader(&W::fnContentDownloader, plugin.get());
    Downloaded got;
    ASSERT_EQ(picture.download(&Downloaded::stream, &got), 0);
    ASSERT_TRUE(got.signal.waitFor(1));
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(got.streamGood);
    EXPECT_EQ(got.bytes, pattern(3000));

    // The folder is the plug-in's own, and the fetched file is gone.
    const std::string probe = plugin->makeDownloadFile("p.jpg");
    ASSERT_FALSE(probe.empty());
    const std::string folder = std::filesystem::path(probe).parent_path();
    EXPECT_EQ(std::filesystem::path(probe).filename().string().rfind("p.jpg.", 0), 0u) << probe;
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    unlink(probe.c_str());
    // The file goes once the host's completion has returned.
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::is_empty(folder); }));

    Downloaded failed;
    W::WMediaResource missing;
    missing.setResourceURL(s_peer->base() + "/nothing");
    missing.setDownloader(&W::fnContentDownloader, plugin.get());
    ASSERT_EQ(missing.download(&Downloaded::stream, &failed), 0);
    ASSERT_TRUE(failed.signal.waitFor(1));
    EXPECT_EQ(failed.status, -211);
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::is_empty(folder); }));

    plugin.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(WVBOAIDownloadsTest, TheContentDownloaderRefusesWithoutPluginOrAddress) {
    W::WMediaResource picture;
    EXPECT_EQ(W::fnContentDownloader(picture, &Downloaded::stream, nullptr, nullptr), -58);
    EXPECT_EQ(W::fnContentDownloader(picture, &Downloaded::stream, plugin.get(), nullptr), -1);
}

}  // namespace
}  // namespace velbrooktest
