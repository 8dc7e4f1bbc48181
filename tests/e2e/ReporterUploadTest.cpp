// Playback records through the log upload end to end: the store harness
// registers with the python control server, uploads its log there and
// replays a seeded playback through the real reporters; the records the
// server finds in the log blobs must be those the report model
// (tests/peers/report_model.py) computes for the same calls and times.

#include <gtest/gtest.h>

#include <string>

#include "ControlServerTest.h"
#include "ProcessRunner.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

class ReporterUploadTest : public test::ControlServerTest {
protected:
    static std::string checker() { return quorvex::test::sourcePath("tests/e2e/reporter_replay_check.py"); }
};

TEST_F(ReporterUploadTest, UploadedRecordsAreTheModelsForTheReplayedCalls) {
    provisionPsk();
    ASSERT_EQ(peer(R"({"op": "account", "quorvexid": "QID-7", "securequorvexid": "SQID-7"})"),
              R"({"ok": true})");
    const std::string script = dir.path() + "/script.json";
    const std::string replayed = dir.path() + "/replay.jsonl";
    // Five minutes of playback at 100 times the clock's rate.
    const test::CommandResult written =
        test::runCommand({ZV_PYTHON3, checker(), "--write-script", script, "300"});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    const Lines replies =
        run("zelp-url " + url + "\naccount-create\naccount-select 1\nzelp-register QID-7 SQID-7\n" + "logs " +
            url + "\nreplay " + script + " " + replayed + " 100\nlogs-flush\n");
    ASSERT_EQ(replies.size(), 7u);
    EXPECT_EQ(Lines(replies.begin(), replies.end() - 1), (Lines{"ok", "ok 1", "ok", "ok", "ok", "ok"}));
    // No blob lost, no record dropped.
    EXPECT_EQ(replies.back().compare(0, 7, "ok 0 0 "), 0) << replies.back();

    const std::string log = dir.write("exchanges.json", peer(R"({"op": "log"})"));
    const test::CommandResult check =
        test::runCommand({ZV_PYTHON3, checker(), "--check-upload", script, replayed, log});
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

}  // namespace
}  // namespace quorvex
