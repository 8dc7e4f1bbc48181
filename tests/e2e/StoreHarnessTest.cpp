// The persistent stores end to end: the store harness in its own processes,
// its files read and written by the independent python checker
// (tests/peers/store_files.py), crashes and a full disk produced for real.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

typedef std::vector<std::string> Lines;

const std::string kChecker = quorvex::test::sourcePath("tests/peers/store_files.py");

Lines lines(const std::string& text) {
    Lines all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

class StoreHarnessTest : public ::testing::Test {
protected:
    // One run of the harness over the test's folder: its reply lines.
    Lines run(const std::string& commands, const std::string& logCacheCapacity = "0") {
        last = test::runCommand({quorvex::test::programPath("store-harness"), dir.path(), logCacheCapacity},
                                commands);
        return lines(last.output);
    }
    // One command of the checker; its output, or "" when it refused.
    std::string checker(const std::vector<std::string>& args, const std::string& input = std::string()) {
        std::vector<std::string> argv{"/usr/bin/python3", kChecker};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult result = test::runCommand(argv, input);
        return result.exitCode == 0 ? result.output : std::string();
    }
    std::string check() { return checker({"check", system(), cache()}); }
    std::string system() const { return dir.path() + "/system"; }
    std::string cache() const { return dir.path() + "/cache"; }
    std::string file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Where onTmpfs mounts its tmpfs.
    std::string mount() const { return dir.path() + "/mnt"; }
    // A shell step: one run of the harness over the tmpfs with the
    // commands, then a line "--".
    std::string harness(const std::string& name, const std::string& commands) {
        return quorvex::test::programPath("store-harness") + " " + mount() + " 0 < " +
               dir.write(name, commands) + "; echo --;";
    }
    // Runs the shell script in a private mount namespace with a tmpfs of
    // the size on mount(): the lines it printed, none when this machine
    // gives no such namespace.
    Lines onTmpfs(const std::string& size, const std::string& script) {
        if (mkdir(mount().c_str(), 0700) != 0) return Lines();
        const test::CommandResult result = test::runCommand(
            {"unshare", "--mount", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=" + size + " tmpfs " + mount() + " || exit 77;" + script});
        return result.exitCode == 77 || result.exitCode == 1 ? Lines() : lines(result.output);
    }

    test::TempDir dir;
    test::CommandResult last;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(StoreHarnessTest, CheckerValidatesTheRealFilesByteForByte) {
    run("quit\n");
    std::string report = check();
    EXPECT_TRUE(contains(report, R"("contexts": [], "files": {}, "manifestSize": 44)")) << report;

    EXPECT_EQ(run("disk-context log-cache 1048576 1 1\n"), Lines{"ok 0"});
    report = check();
    EXPECT_TRUE(
        contains(report, R"({"encryption": true, "name": "log-cache", "signature": true, "size": 1048576})"))
        << report;
    EXPECT_TRUE(contains(report, R"("manifestSize": 63)")) << report;

    EXPECT_EQ(run("disk-context plain -1 0 0\ndisk-create 1 abc abc\ndisk-create 0 abc abc\n"),
              (Lines{"ok 1", "ok", "ok"}));
    report = check();
    EXPECT_TRUE(contains(report, R"("log-cache/abc": {"size": 52, "value": "abc"})")) << report;
    EXPECT_TRUE(contains(report, R"("plain/abc": {"size": 7, "value": "abc"})")) << report;
    EXPECT_EQ(test::hex(file(cache() + "/diskstore/plain/abc")), "00000000616263");

    // The secure store's own entries, with a checksum that holds.
    const std::string map = checker({"unseal", system()});
    EXPECT_TRUE(contains(map, R"("checksum": true)")) << map;
    EXPECT_TRUE(contains(map, R"("ver": "1")")) << map;
}

TEST_F(StoreHarnessTest, StoresReadWhatTheCheckerWrites) {
    run("quit\n");  // makes the device key
    const std::string diskKey = "AAECAwQFBgcICQoLDA0ODw==";
    ASSERT_EQ(checker({"seal", system()}, R"({"s/DISKSTORE/key": ")" + diskKey +
                                              R"(", "s/greeting": "hello world", "3/N/cTckt": "t\u00ff",)"
                                              R"( "wc": "41", "ver": "1"})"),
              "ok\n");
    ASSERT_EQ(checker({"write-manifest", system(), cache()},
                      R"([{"name": "ui-cache", "signature": 1, "encryption": 1, "size": 4096},)"
                      R"( {"name": "plain", "signature": 0, "encryption": 0, "size": -1}])"),
              "ok\n");
    ASSERT_EQ(checker({"write-value", system(), cache(), "ui-cache", "k1", "1", "1"}, "secret value"),
              "ok\n");
    ASSERT_EQ(checker({"write-value", system(), cache(), "plain", "k2", "0", "0"}, "plain value"), "ok\n");

    EXPECT_EQ(run("get s greeting\ndisk-read 0 k1\ndisk-read 1 k2\ndisk-keys 0\nset s greeting bye\n"),
              (Lines{"ok hello world", "ok secret value", "ok plain value", "ok k1", "ok"}));
    const std::string map = checker({"unseal", system()});
    EXPECT_TRUE(contains(map, R"("checksum": true)")) << map;
    EXPECT_TRUE(contains(map, R"("s/greeting": "bye")")) << map;
    EXPECT_TRUE(contains(map, R"("3/N/cTckt": "t\u00ff")")) << map;
    EXPECT_TRUE(contains(map, R"("wc": "43")")) << map;
    EXPECT_TRUE(contains(check(), R"("ui-cache/k1": {"size": 52, "value": "secret value"})"));
}

TEST_F(StoreHarnessTest, OnlyAMapWithItsChecksumSurvives) {
    run("quit\n");
    struct Case {
        const char* kind;
        bool kept;
        bool logged;
    };
    const Case cases[] = {
        {"right", true, false}, {"wrong", false, true}, {"literal", false, true}, {"none", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(checker({"seal", system(), c.kind}, R"({"s/a": "1", "wc": "5", "ver": "1"})"), "ok\n");
        const Lines replies = run("get s a\nlog SECURE_STORE\n");
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0], c.kept ? "ok 1" : "ok ");
        EXPECT_EQ(contains(replies[1], "Invalid checksum, clearing secure store"), c.logged) << replies[1];
        // What the device holds afterwards checks out again.
        EXPECT_TRUE(contains(checker({"unseal", system()}), R"("checksum": true)"));
    }
}

TEST_F(StoreHarnessTest, KilledRunIsCountedAsACrash) {
    EXPECT_EQ(run("get s BOOT/crashCount\nboot-start\ncrash\nquit\n"), (Lines{"ok ", "ok"}));
    EXPECT_EQ(last.exitCode, -1);  // killed, no orderly end
    EXPECT_EQ(run("get s BOOT/crashCount\n"), Lines{"ok 1"});
    // Still no orderly end: the next start counts again.
    EXPECT_EQ(run("get s BOOT/crashCount\nboot-end\n"), (Lines{"ok 2", "ok"}));
    EXPECT_EQ(run("get s BOOT/crashCount\nboot-start\nquit\n"), (Lines{"ok ", "ok", "ok"}));
    EXPECT_EQ(run("get s BOOT/crashCount\n"), Lines{"ok 1"});
}

TEST_F(StoreHarnessTest, FullDiskFailsTheWritesAndKeepsTheOldValues) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
    // On the full disk even the save of each start fails: flush owes it.
    const Lines replies =
        onTmpfs("512k", harness("1", "set s k old\ndisk-context c -1 0 0\ndisk-create 0 v old\n") +
                            "dd if=/dev/zero of=" + mount() + "/filler bs=4k 2>/dev/null;" +
                            harness("2", "set s k new\ndisk-create 0 v new\nflush\n") +
                            harness("3", "get s k\ndisk-read 0 v\n") + "rm " + mount() + "/filler;" +
                            harness("4", "get s k\nset s k newer\ndisk-create 0 v newer\n") +
                            harness("5", "get s k\ndisk-read 0 v\n"));
    if (replies.empty()) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(replies, (Lines{"ok", "ok 0", "ok", "--", "error ZVErr_SysError", "error ERROR - no space left",
                              "error ZVErr_SysError", "--", "ok old", "ok old", "--", "ok old", "ok", "ok",
                              "--", "ok newer", "ok newer", "--"}));
}

// One value the device cannot hold fails alone: it never shows, and the
// writes after it go on, before and after a restart.
TEST_F(StoreHarnessTest, ValueTooBigForTheDeviceFailsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
    const std::string big(96 * 1024, 'x');
    Lines replies = onTmpfs(
        "64k", harness("1", "set s k old\n") +
                   harness("2", "set s big " + big + "\nget s big\nset s k new\nset 3 N/cTckt t\nflush\n") +
                   harness("3", "get s k\nget s big\nget 3 N/cTckt\nset s k newer\n"));
    if (replies.empty()) GTEST_SKIP() << "no private mount namespace here";
    for (std::string& reply : replies)
        if (reply.size() > 40) reply = reply.substr(0, 40) + "...";
    EXPECT_EQ(replies, (Lines{"ok", "--", "error ZVErr_SysError", "ok ", "ok", "ok", "ok", "--", "ok new",
                              "ok ", "ok t", "ok", "--"}));
}

TEST_F(StoreHarnessTest, DiskstoreConsoleCommand) {
    EXPECT_EQ(run("disk-context ui-cache 0 1 1\n"
                  "disk-context logs 100 0 0\n"
                  "disk-create 1 1 abc\n"
                  "console /diskstore ui-cache\n"
                  "console /diskstorelogs\n"
                  "console /diskstore\n"
                  "console /diskstore nope\n"),
              (Lines{"ok 0", "ok 1", "ok", "ok ui-cache: 0 bytes used / 0 bytes total / 0 entries",
                     "ok logs: 7 bytes used / 100 bytes total / 1 entries",
                     "ok usage: diskstore <context_name>", "ok context not found - 'nope'"}));
}

TEST_F(StoreHarnessTest, LogCacheSurvivesARestart) {
    EXPECT_EQ(run("log-push first\nlog-push second\n", "4096"), (Lines{"ok", "ok"}));
    EXPECT_EQ(run("log-empty\nlog-front\nlog-pop\nlog-front\nlog-pop\nlog-empty\n", "4096"),
              (Lines{"ok false", "ok first", "ok", "ok second", "ok", "ok true"}));
    EXPECT_EQ(run("log-front\n", "0"), Lines{"ok "});
}

}  // namespace
}  // namespace quorvex
