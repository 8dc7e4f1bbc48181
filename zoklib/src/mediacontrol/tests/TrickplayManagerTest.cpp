// The trick-play manager against nginx serving BIF files that a packer made
// from ffmpeg's test pictures: images by time, prefetch runs and their
// eviction (seen in nginx's access log), redirects, stale cancels, malformed
// files, a server that ignores Range, and close with requests in flight.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ImageRequester.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TrickplayManager.h"
#include "WaitFor.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using test::ImageRequester;

const uint32_t kInterval = 10000;
const int kImages = 100;

struct PackedImage {
    uint32_t frame = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string jpeg;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Threads of this process with the service thread's name (cut to 15 bytes
// by the kernel).
int trickplayThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string comm = readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
        if (comm.compare(0, 15, "MC_TRICKPLAY_MA") == 0) ++count;
    }
    closedir(tasks);
    return count;
}

// No trick-play thread runs, once the ones that were ending have gone: a
// thread that has been joined still shows in /proc for a moment, so a
// count taken at once may see the thread of a manager just closed.
bool noTrickplayThreads() {
    return quorvex::test::waitFor([] { return trickplayThreads() == 0; });
}

class TrickplayManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test::TempDir;
        const test::CommandResult packed =
            test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/bif_pack.py"), s_dir->path(),
                              "--images", std::to_string(kImages), "--interval", std::to_string(kInterval),
                              "--width", "640", "--quality", "2"});
        ASSERT_EQ(0, packed.exitCode);
        std::istringstream lines(packed.output);
        std::string word, file, path;
        int position = 0;
        PackedImage image;
        while (lines >> word >> file >> position >> image.frame >> image.offset >> image.size >> path) {
            image.jpeg = readFile(path);
            (*s_images)[file].push_back(image);
        }
        ASSERT_EQ(static_cast<size_t>(kImages), (*s_images)["good.bif"].size());
        // Small thumbnails (a few kB) for the count limit, served as thumbs.bif.
        const std::string small = s_dir->path() + "/small";
        ASSERT_EQ(0, test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/bif_pack.py"),
                                       small, "--images", std::to_string(kImages), "--interval",
                                       std::to_string(kInterval)})
                         .exitCode);
        ASSERT_EQ(0, std::rename((small + "/good.bif").c_str(), (s_dir->path() + "/thumbs.bif").c_str()));
        std::vector<std::string> args = {"--size", "1000", "--small", "10", "--redirects", "11"};
        for (const char* name :
             {"good.bif", "gaps.bif", "count0.bif", "interval0.bif", "hugecount.bif", "bigcount.bif",
              "descending.bif", "past_end.bif", "truncated.bif", "thumbs.bif"}) {
            args.push_back("--serve");
            args.push_back(s_dir->path() + "/" + name);
        }
        s_nginx = new test::PeerProcess;
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_log = s_nginx->readValue("log");
        args.push_back("--relative-redirects");
        args.push_back("--limit-rate");
        args.push_back("4k");
        s_slow = new test::PeerProcess;
        ASSERT_TRUE(s_slow->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_slowLog = s_slow->readValue("log");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        delete s_slow;
        delete s_dir;
        s_images->clear();
    }

    static std::string url(const std::string& path, test::PeerProcess* peer = nullptr) {
        return "http://127.0.0.1:" + std::to_string((peer ? peer : s_nginx)->port()) + "/" + path;
    }
    static const PackedImage& image(const std::string& file, size_t position) {
        return (*s_images)[file].at(position);
    }
    static std::string range(const std::string& file, size_t first, size_t last) {
        const std::vector<PackedImage>& images = (*s_images)[file];
        const uint32_t end = images.at(last).offset + images.at(last).size - 1;
        return "bytes=" + std::to_string(images.at(first).offset) + "-" + std::to_string(end);
    }
    // Lines of an access log asking for the range.
    static int logged(const std::string& log, const std::string& rangeValue) {
        std::istringstream lines(readFile(log));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) count += line.find("\"" + rangeValue + "\"") != std::string::npos;
        return count;
    }
    static std::shared_ptr<ImageRequester> ask(TrickplayManager& manager, uint64_t time) {
        auto requester = std::make_shared<ImageRequester>(time);
        manager.getImage(requester);
        return requester;
    }

    static test::TempDir* s_dir;
    static std::map<std::string, std::vector<PackedImage>>* s_images;
    static test::PeerProcess* s_nginx;
    static test::PeerProcess* s_slow;
    static std::string s_log;
    static std::string s_slowLog;
};

test::TempDir* TrickplayManagerTest::s_dir = nullptr;
std::map<std::string, std::vector<PackedImage>>* TrickplayManagerTest::s_images =
    new std::map<std::string, std::vector<PackedImage>>;
test::PeerProcess* TrickplayManagerTest::s_nginx = nullptr;
test::PeerProcess* TrickplayManagerTest::s_slow = nullptr;
std::string TrickplayManagerTest::s_log;
std::string TrickplayManagerTest::s_slowLog;

TEST_F(TrickplayManagerTest, ImagesByTimeAreThePackersJpegs) {
    struct Case {
        const char* file;
        uint64_t time;
        int status;
        size_t position;
    };
    // gaps.bif's frames: 10, 11, 15, 16, 18, ...
    const Case cases[] = {
        {"good.bif", 0, 200, 0},       {"good.bif", 9999, 200, 0},    {"good.bif", 10000, 200, 1},
        {"good.bif", 205000, 200, 20}, {"good.bif", 990000, 200, 99}, {"good.bif", 990001, 400, 0},
        {"gaps.bif", 99999, 400, 0},   {"gaps.bif", 100000, 200, 0},  {"gaps.bif", 110000, 200, 1},
        {"gaps.bif", 120000, 200, 2},  {"gaps.bif", 149999, 200, 2},  {"gaps.bif", 150000, 200, 2},
        {"gaps.bif", 160000, 200, 3},
    };
    std::map<std::string, std::shared_ptr<TrickplayManager>> managers;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.time);
        auto& manager = managers[c.file];
        if (!manager) {
            manager = std::make_shared<TrickplayManager>();
            ASSERT_TRUE(manager->open(url(c.file)));
        }
        auto requester = ask(*manager, c.time);
        ASSERT_TRUE(requester->wait());
        const ImageRequester::Answer answer = requester->answer();
        EXPECT_FALSE(answer.failed) << answer.error;
        // From the server the image keeps its status, 206.
        EXPECT_EQ(c.status, answer.status == 206 ? 200 : answer.status);
        if (c.status == 200) {
            EXPECT_TRUE(answer.body == image(c.file, c.position).jpeg);
        } else {
            EXPECT_EQ(std::this_thread::get_id(), answer.thread);
        }
    }
    // Asking started the run around each image: once it is in, the same
    // image comes from memory on the asking thread with the JPEG type.
    TrickplayManager& good = *managers["good.bif"];
    ASSERT_TRUE(quorvex::test::waitFor([&] { return good.impl()->hasImage(205000); }));
    auto cached = ask(good, 205000);
    ASSERT_EQ(1, cached->answer().answers);
    EXPECT_EQ(std::this_thread::get_id(), cached->answer().thread);
    EXPECT_EQ(net::HttpHeaderList({{"Content-Type", "image/jpeg"}}), cached->answer().headers);
    EXPECT_TRUE(cached->answer().body == image("good.bif", 20).jpeg);
}

TEST_F(TrickplayManagerTest, PrefetchRunsFollowPlaybackAndTheFarthestRunIsEvicted) {
    TrickplayManager manager;
    // Nothing happens before open.
    manager.updatePts(5000);
    ASSERT_TRUE(manager.open(url("good.bif")));
    auto impl = manager.impl();
    const auto runOf = [&](size_t first) { return range("good.bif", first, first + 19); };
    const int before[] = {logged(s_log, runOf(0)), logged(s_log, runOf(20)), logged(s_log, runOf(40))};

    manager.updatePts(0);  // 0 is not past the unset point
    EXPECT_EQ(0u, impl->pendingCount());
    manager.updatePts(5000);
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->caches().size() == 1; }));
    EXPECT_EQ(0u, impl->caches()[0]->firstImageTime());
    manager.updatePts(5000);  // not past the point: nothing more
    manager.updatePts(5001);  // the point moves one run on, to 205,000
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->caches().size() == 2; }));
    EXPECT_EQ(200000u, impl->caches()[1]->firstImageTime());
    // Runs of 20 images of about 20 kB: a third one does not fit in 1 MiB
    // with the two, and the run farthest from its time goes first.
    manager.updatePts(205001);
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->caches().size() == 2 && impl->hasImage(405000); }));
    EXPECT_FALSE(impl->hasImage(0));
    EXPECT_TRUE(impl->hasImage(200000));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->pendingCount() == 0; }));
    EXPECT_EQ(before[0] + 1, logged(s_log, runOf(0)));
    EXPECT_EQ(before[1] + 1, logged(s_log, runOf(20)));
    EXPECT_EQ(before[2] + 1, logged(s_log, runOf(40)));

    // After a reset the point starts at the next time; the evicted run is
    // fetched again.
    manager.resetPrefetch();
    manager.updatePts(90000);
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->hasImage(90000); }));
    EXPECT_EQ(before[0] + 2, logged(s_log, runOf(0)));
    for (const auto& cache : impl->caches()) EXPECT_LE(cache->dataSize(), 1048576u);
    manager.close();
    EXPECT_TRUE(impl->caches().empty());
}

// Small runs stay far below 1 MiB: the count limit trims the list instead.
// A fourth cache joins without removal; the next prefetch removes the run
// farthest from its time.
TEST_F(TrickplayManagerTest, MoreThanThreeCachesAreTrimmedAtTheNextPrefetch) {
    TrickplayManager manager;
    ASSERT_TRUE(manager.open(url("thumbs.bif")));
    auto impl = manager.impl();
    // Each time passes the prefetch point, which then moves one run on:
    // 5,000, then 205,000, 405,000, 605,000 and 805,000.
    const uint64_t times[] = {5000, 5001, 205001, 405001, 605001};
    for (size_t step = 0; step < 5; ++step) {
        manager.updatePts(times[step]);
        if (step < 4) {
            ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->caches().size() == step + 1; })) << step;
        }
    }
    ASSERT_TRUE(quorvex::test::waitFor([&] { return impl->pendingCount() == 0 && impl->hasImage(800000); }));
    EXPECT_EQ(4u, impl->caches().size());
    EXPECT_FALSE(impl->hasImage(0));
    for (const uint64_t kept : {200000, 400000, 600000}) EXPECT_TRUE(impl->hasImage(kept)) << kept;
}

TEST_F(TrickplayManagerTest, ARunAtTheEndOfTheFileStopsAtTheLastImage) {
    TrickplayManager manager;
    ASSERT_TRUE(manager.open(url("good.bif")));
    uint32_t first = 0, last = 0;
    int64_t start = 0, end = 0;
    manager.impl()->chunkRange(985000, first, last, start, end);
    EXPECT_EQ(80u, first);
    EXPECT_EQ(99u, last);
    EXPECT_EQ("bytes=" + std::to_string(start) + "-" + std::to_string(end), range("good.bif", 80, 99));
    // Runs are found by frame number: gaps.bif's time 220,000 is served by
    // position 6 (frame 23) and its last frame is 198, far beyond position
    // 99; counting positions as frames would pick runs past the file.
    TrickplayManager gaps;
    ASSERT_TRUE(gaps.open(url("gaps.bif")));
    gaps.impl()->chunkRange(220000, first, last, start, end);
    EXPECT_EQ(0u, first);
    const uint32_t lastFrame = image("gaps.bif", 99).frame;
    gaps.impl()->chunkRange(uint64_t(lastFrame) * kInterval, first, last, start, end);
    EXPECT_EQ(80u, first);
    EXPECT_EQ(99u, last);
}

TEST_F(TrickplayManagerTest, MalformedFilesAreRefusedAndLeaveNoThread) {
    const char* const names[] = {"count0.bif",    "interval0.bif",  "hugecount.bif",
                                 "bigcount.bif",  "descending.bif", "past_end.bif",
                                 "truncated.bif", "missing.bif",    "r11/good.bif"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TrickplayManager manager;
        EXPECT_FALSE(manager.open(url(name)));
        EXPECT_FALSE(manager.isOpen());
        EXPECT_TRUE(noTrickplayThreads());
        auto requester = ask(manager, 0);
        EXPECT_EQ(0, requester->answer().answers);
    }
    TrickplayManager manager;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.open("not a url"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TrickplayManagerTest, TenRedirectsAreFollowedKeepingTheRange) {
    struct Case {
        std::string url;
        bool opens;
        bool fetch;
    };
    const Case cases[] = {
        {url("r10/good.bif"), true, true},
        {url("r11/good.bif"), false, false},
        // A path-only Location is resolved against the request's URL.
        {url("r2/good.bif", s_slow), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TrickplayManager manager;
        ASSERT_EQ(c.opens, manager.open(c.url));
        if (!c.fetch) continue;
        // An image through the same redirects.
        auto requester = ask(manager, 30000);
        ASSERT_TRUE(requester->wait(30000));
        EXPECT_TRUE(requester->answer().body == image("good.bif", 3).jpeg);
    }
}

// The service thread's plain road takes http alone, so an https file is
// refused at once instead of being asked for in clear: here nginx's plain
// port would have answered it.
TEST_F(TrickplayManagerTest, AnHttpsFileIsNeverAskedForInClear) {
    const std::string clear = "https://127.0.0.1:" + std::to_string(s_nginx->port()) + "/good.bif?in-clear";
    TrickplayManager manager;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.open(clear));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(0u, manager.impl()->pendingCount());
    EXPECT_TRUE(noTrickplayThreads());
    EXPECT_EQ(std::string::npos, readFile(s_log).find("in-clear"));
}

TEST_F(TrickplayManagerTest, AServerThatIgnoresRangeIsRefused) {
    test::PeerProcess peer;
    ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/paced_body_peer.py"),
                                 {"--dir", s_dir->path()}));
    TrickplayManager manager;
    EXPECT_FALSE(manager.open("http://127.0.0.1:" + std::to_string(peer.port()) + "/whole/good.bif"));
}

TEST_F(TrickplayManagerTest, StaleSingleImageRequestsAreCancelled) {
    // The slow server sends 4 kB a second: requests stay pending.
    TrickplayManager manager;
    ASSERT_TRUE(manager.open(url("good.bif", s_slow)));
    auto impl = manager.impl();
    auto first = ask(manager, 0);
    EXPECT_NE(0u, impl->findPendingRequestByTime(0));
    auto near = ask(manager, 100000);
    EXPECT_EQ(0u, impl->findPendingRequestByTime(0));
    auto edge = ask(manager, 100001);
    EXPECT_NE(0u, impl->findPendingRequestByTime(100000));
    auto far = ask(manager, 200000);
    // 100,000 is more than 99,999 ms away from 200,000; 100,001 is not.
    EXPECT_EQ(0u, impl->findPendingRequestByTime(100000));
    EXPECT_NE(0u, impl->findPendingRequestByTime(100001));
    EXPECT_NE(0u, impl->findPendingRequestByTime(200000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    manager.close();
    EXPECT_EQ(0u, impl->pendingCount());
    for (auto* requester : {first.get(), near.get(), edge.get(), far.get()}) {
        EXPECT_EQ(0, requester->answer().answers) << requester->imageTime();
    }
}

TEST_F(TrickplayManagerTest, CloseWithRequestsInFlightEndsThemSilently) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto manager = std::make_shared<TrickplayManager>();
        ASSERT_TRUE(manager->open(url("good.bif")));
        std::vector<std::shared_ptr<ImageRequester>> requesters;
        for (uint64_t time = 0; time < 990000; time += 97000) {
            manager->updatePts(time + 1);
            requesters.push_back(ask(*manager, time));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        manager->close();
        std::vector<int> answers;
        for (const auto& requester : requesters) answers.push_back(requester->answer().answers);
        EXPECT_EQ(0u, manager->impl()->pendingCount());
        EXPECT_TRUE(manager->impl()->caches().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (size_t i = 0; i < requesters.size(); ++i) {
            EXPECT_EQ(answers[i], requesters[i]->answer().answers);
            EXPECT_LE(answers[i], 1);
        }
        // A closed manager answers nothing.
        EXPECT_EQ(0, ask(*manager, 0)->answer().answers);
    }
}

// Media control's position updates and the screen's image requests come on
// threads of their own and go on while the title closes on another: the
// completions and those calls meet close, and a closed manager starts
// nothing new, answers nothing and keeps no cache.
TEST_F(TrickplayManagerTest, CallsOnOtherThreadsMeetClose) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto manager = std::make_shared<TrickplayManager>();
        ASSERT_TRUE(manager->open(url("good.bif")));
        std::atomic<bool> running{true};
        std::vector<std::thread> callers;
        for (int t = 0; t < 2; ++t)
            callers.emplace_back([&, t] {
                for (uint64_t n = 1; running; ++n) {
                    const uint64_t time = (n * 97000 + static_cast<uint64_t>(t) * 45000) % 990000;
                    if (t == 0)
                        manager->updatePts(time + 1);
                    else
                        ask(*manager, time);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 15));
        manager->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::shared_ptr<ImageRequester> late = ask(*manager, 0);
        running = false;
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(0u, manager->impl()->pendingCount());
        EXPECT_TRUE(manager->impl()->caches().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(0, late->answer().answers);
    }
}

// A server that accepts and never answers: the open fails within its wait
// of 30 s (the service thread's own deadline for the request may end it a
// little sooner), leaves nothing pending and no thread, and neither a late
// answer nor a late signal disturbs the next open.
TEST_F(TrickplayManagerTest, AHeaderThatNeverComesFailsTheOpenAfterItsWait) {
    test::PeerProcess silent;
    ASSERT_TRUE(silent.start({ZV_PYTHON3, "-c",
                              "import socket,sys\n"
                              "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
                              "print(s.getsockname()[1], flush=True)\n"
                              "held=[]\n"
                              "s.settimeout(0.2)\n"
                              "while not held or sys.stdin.readable():\n"
                              "    try: held.append(s.accept()[0])\n"
                              "    except socket.timeout: pass\n"}));
    TrickplayManager manager;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.open("http://127.0.0.1:" + std::to_string(silent.port()) + "/good.bif"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(35));
    EXPECT_EQ(0u, manager.impl()->pendingCount());
    EXPECT_TRUE(noTrickplayThreads());
    ASSERT_TRUE(manager.open(url("good.bif")));
    auto requester = ask(manager, 10000);
    ASSERT_TRUE(requester->wait());
    EXPECT_TRUE(requester->answer().body == image("good.bif", 1).jpeg);
}

TEST(TrickplayRequestTest, TheRedirectTargetIsTheLastNonEmptyLocationHeader) {
    struct Case {
        net::HttpHeaderList headers;
        std::string location;
    };
    const Case cases[] = {
        {{{"location", "http://a/x"}, {"Location", "http://b/x"}}, "http://b/x"},
        {{{"LOCATION", "/c"}}, "/c"},
        // Only the header of that exact name counts.
        {{{"Locations", "http://x/"}, {"Location-Hint", "http://y/"}}, ""},
        {{{"Location", ""}}, ""},
        {{{"Location", "http://a/"}, {"Location", ""}}, "http://a/"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.location, TrickplayRequest::findLocation(c.headers));
    }
}

TEST_F(TrickplayManagerTest, TheProbeWritesThePackersImages) {
    test::TempDir out;
    const test::CommandResult probe =
        test::runCommand({quorvex::test::programPath("bif_probe"), url("gaps.bif"), "--out", out.path(),
                          "100000", "150000", "990000"});
    ASSERT_EQ(0, probe.exitCode) << probe.output;
    EXPECT_EQ(image("gaps.bif", 0).jpeg, readFile(out.path() + "/100000.jpg"));
    EXPECT_EQ(image("gaps.bif", 2).jpeg, readFile(out.path() + "/150000.jpg"));
    size_t position = 0;
    while (image("gaps.bif", position).frame < 99) ++position;
    EXPECT_EQ(image("gaps.bif", position).jpeg, readFile(out.path() + "/990000.jpg"));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
